// --verify on the Linux machine linked in but for its start-up, on an image
// file whose sector transfers are replaced in-process: a drive that takes
// every write and keeps its old bytes from one sector on, and one whose
// read-back fails there. Each run is the whole tool, in a child process of
// its own (the drive, the order and the run's record are the process's),
// with "Y" as its key and its output and errors in files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

constexpr int END_SLOT_LBA = 174;  // two pictures, in slots 0 and 1
constexpr int FAILING_LBA = 200;

// How the replaced transfers treat the sectors from FAILING_LBA on, and
// the transfers they saw, "r LBA" or "w LBA".
enum drive_kind : uint8_t { DRIVE_HONEST, DRIVE_KEEPS_OLD_BYTES, DRIVE_READ_BACK_FAILS };
drive_kind kind = DRIVE_HONEST;
std::string transfers;

// Tells whether the transfer at offset lies on the sectors that fail.
bool on_failing_sector(off_t offset) { return offset / SECTOR_SIZE >= FAILING_LBA; }

// Writes, unless the drive keeps its old bytes there, and answers success.
ssize_t lying_pwrite(int fd, const void *bytes, size_t length, off_t offset) {
  transfers += "w " + std::to_string(offset / SECTOR_SIZE) + "\n";
  if (kind == DRIVE_KEEPS_OLD_BYTES && on_failing_sector(offset)) {
    return static_cast<ssize_t>(length);
  }
  return pwrite(fd, bytes, length, offset);
}

// Reads, unless the drive fails the read-back there, as a drive emptied
// right after the write does.
ssize_t failing_pread(int fd, void *bytes, size_t length, off_t offset) {
  const std::string write = "w " + std::to_string(offset / SECTOR_SIZE) + "\n";
  const bool read_back =
      transfers.size() >= write.size() &&
      transfers.compare(transfers.size() - write.size(), write.size(), write) == 0;
  transfers += "r " + std::to_string(offset / SECTOR_SIZE) + "\n";
  if (kind == DRIVE_READ_BACK_FAILS && read_back && on_failing_sector(offset)) {
    errno = ENOMEDIUM;
    return -1;
  }
  return pread(fd, bytes, length, offset);
}

// A row: the drive, the arguments after the image's name, and what the run
// must give.
struct verify_row {
  const char *name;
  drive_kind drive;
  std::vector<std::string> args;
  int status;
  const char *output_holds;  // "" for nothing to look for
  std::vector<std::string> errors;
  int first_kept;  // the first sector of the erase that holds its old bytes after
};

// The image's path and the files the child's output and errors go to.
struct scratch {
  std::string folder;
  std::string image() const { return folder + "/d.img"; }
  std::string output() const { return folder + "/out"; }
  std::string errors() const { return folder + "/err"; }
  std::string log() const { return folder + "/transfers"; }
};

// Reads a whole file.
std::string slurp(const std::string &path) {
  std::string text;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return text;
  }
  char part[4096];
  for (size_t got = 0; (got = fread(part, 1, sizeof part, file)) > 0;) {
    text.append(part, got);
  }
  fclose(file);
  return text;
}

// Writes a whole file.
void spill(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

// An image of zeros with pictures in slots 0 and 1.
std::string two_pictures() {
  std::string disk(static_cast<size_t>(DISKETTE_BYTES), '\0');
  disk.replace(size_t{48} * SECTOR_SIZE, 2, "BM");
  disk.replace(size_t{111} * SECTOR_SIZE, 2, "BM");
  return disk;
}

// Puts fd's place to the file at path.
void redirect(int fd, const std::string &path) {
  const int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(opened, fd);
  close(opened);
}

// The child: "Y" on standard input, output and errors into files, the
// transfers replaced, then the tool as the machine's start-up runs it; the
// transfers seen go to a file just before the exit.
[[noreturn]] void run_tool(const scratch &where, const verify_row &row) {
  int keys[2];
  if (pipe(keys) != 0 || write(keys[1], "Y", 1) != 1) {
    _exit(99);
  }
  close(keys[1]);
  dup2(keys[0], STDIN_FILENO);
  redirect(STDOUT_FILENO, where.output());
  redirect(STDERR_FILENO, where.errors());
  kind = row.drive;
  linux_calls.pwrite = lying_pwrite;
  linux_calls.pread = failing_pread;
  std::vector<std::string> words = {"wipefold", "--drive", where.image()};
  words.insert(words.end(), row.args.begin(), row.args.end());
  std::vector<char *> args;
  for (std::string &word : words) {
    args.push_back(&word[0]);
  }
  args.push_back(nullptr);
  static const std::string image = where.image();
  linux_name_drive(image.c_str());
  const int status = hosted_main(static_cast<int>(words.size()), args.data());
  spill(where.log(), transfers.substr(transfers.find("w ")));
  platform_exit(status);
}

class HostedVerify : public ::testing::TestWithParam<verify_row> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wipefold-verify-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    where.folder = name;
    spill(where.image(), two_pictures());
  }
  void TearDown() override {
    for (const std::string &path : {where.image(), where.output(), where.errors(), where.log()}) {
      unlink(path.c_str());
    }
    rmdir(where.folder.c_str());
  }
  scratch where;
};

TEST_P(HostedVerify, FailsTheWriteThatDoesNotReadBackAndClaimsNoSectorItKept) {
  const verify_row &row = GetParam();
  EXPECT_EXIT(run_tool(where, row), ::testing::ExitedWithCode(row.status), "");
  std::string wanted;
  for (std::string line : row.errors) {
    const size_t path = line.find("PATH");
    wanted +=
        "wipefold: " + (path == std::string::npos ? line : line.replace(path, 4, where.image())) +
        "\n";
  }
  // The first lines say what the run erases and what lies after the end.
  const std::string said = slurp(where.errors());
  const size_t own = said.find("wipefold: drive A: " + where.image() + ": verify");
  const size_t from = std::min(own, said.find("wipefold: failed:"));
  EXPECT_EQ(from == std::string::npos ? std::string() : said.substr(from), wanted);
  EXPECT_NE(slurp(where.output()).find(row.output_holds), std::string::npos);
  const std::string disk = slurp(where.image());
  ASSERT_EQ(disk.size(), static_cast<size_t>(DISKETTE_BYTES));
  for (int lba = END_SLOT_LBA; lba < DISK_SECTORS; ++lba) {
    const std::string sector = disk.substr(static_cast<size_t>(lba) * SECTOR_SIZE, SECTOR_SIZE);
    EXPECT_EQ(sector, std::string(SECTOR_SIZE, lba < row.first_kept ? '\xff' : '\0'))
        << "LBA " << lba;
  }
}

// Without --verify the transfers from the first write on are the erase's
// writes alone: a write is never read back.
TEST_F(HostedVerify, WithoutVerifyNoWriteIsReadBack) {
  const verify_row row = {"", DRIVE_HONEST, {"-o"}, 0, "", {}, DISK_SECTORS};
  EXPECT_EXIT(run_tool(where, row), ::testing::ExitedWithCode(0), "");
  std::string wanted;
  for (int lba = END_SLOT_LBA; lba < DISK_SECTORS; ++lba) {
    wanted += "w " + std::to_string(lba) + "\n";
  }
  EXPECT_EQ(slurp(where.log()), wanted);
}

// With it, each write is followed by the read of the same sector, and the
// progress line says so.
TEST_F(HostedVerify, WithVerifyEachWriteIsReadBack) {
  const verify_row row = {"", DRIVE_HONEST, {"-o", "--verify"}, 0, "", {}, DISK_SECTORS};
  EXPECT_EXIT(run_tool(where, row), ::testing::ExitedWithCode(0), "");
  std::string wanted;
  for (int lba = END_SLOT_LBA; lba < DISK_SECTORS; ++lba) {
    wanted += "w " + std::to_string(lba) + "\nr " + std::to_string(lba) + "\n";
  }
  EXPECT_EQ(slurp(where.log()), wanted);
  EXPECT_NE(slurp(where.output()).find("Deleting and verifying... left 2706 sector(s)"),
            std::string::npos);
}

const verify_row ROWS[] = {
    {"KeepsOldBytes",
     DRIVE_KEEPS_OLD_BYTES,
     {"-o", "--verify"},
     2,
     "ENCOUNTED ERROR!!:CODE=32",
     {"drive A: PATH: verify: LBA 200 reads back other bytes",
      "failed: erased LBA 174 to 199 (26 sectors); the sectors from LBA 200 on were left as "
      "they were"},
     FAILING_LBA},
    {"ReadBackFails",
     DRIVE_READ_BACK_FAILS,
     {"-o", "--verify"},
     2,
     "ENCOUNTED ERROR!!:CODE=128",
     {"drive A: PATH: verify: read of LBA 200: No medium found",
      "failed: erased LBA 174 to 199 (26 sectors); the sectors from LBA 200 on were left as "
      "they were"},
     FAILING_LBA + 1},
    {"KeepsOldBytesUnseenWithoutVerify",
     DRIVE_KEEPS_OLD_BYTES,
     {"-o"},
     0,
     "Deleting... left 1 sector(s)",
     {},
     FAILING_LBA},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostedVerify, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<verify_row> &row) {
                           return std::string(row.param.name);
                         });

}  // namespace
