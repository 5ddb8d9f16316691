// --verify on the Linux machine linked in but for its start-up, on an image
// file whose sector transfers are replaced in-process: a drive that takes
// every write and keeps its old bytes from one sector on, one whose
// read-back fails there, and one whose write fails there. The run's last
// line names the sector whose failed write was sent as one that may have
// changed. Each run is the whole tool, in a child process of
// its own (the drive, the order and the run's record are the process's),
// with "Y" as its key and its output and errors in files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/major.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hosted/host.h"
#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

constexpr int END_SLOT_LBA = 174;  // two pictures, in slots 0 and 1
constexpr int FAILING_LBA = 200;

// How the replaced transfers treat the sectors from FAILING_LBA on, and
// the transfers they saw, "r LBA" or "w LBA".
enum drive_kind : uint8_t {
  DRIVE_HONEST,
  DRIVE_KEEPS_OLD_BYTES,
  DRIVE_READ_BACK_FAILS,
  DRIVE_WRITE_FAILS,
  DRIVE_LAST_WRITE_FAILS,  // the write of the diskette's last sector, alone
  DRIVE_WRITE_REFUSED,     // refused as write-protected, as a read-only device is
};
drive_kind kind = DRIVE_HONEST;
std::string transfers;

// Tells whether the transfer at offset lies on the sectors that fail.
bool on_failing_sector(off_t offset) {
  return kind == DRIVE_LAST_WRITE_FAILS ? offset / SECTOR_SIZE == DISK_SECTORS - 1
                                        : offset / SECTOR_SIZE >= FAILING_LBA;
}

// Writes, unless the drive keeps its old bytes there and answers success,
// or fails the write there with an input/output error or as write-protected.
ssize_t lying_pwrite(int fd, const void *bytes, size_t length, off_t offset) {
  transfers += "w " + std::to_string(offset / SECTOR_SIZE) + "\n";
  if (kind == DRIVE_KEEPS_OLD_BYTES && on_failing_sector(offset)) {
    return static_cast<ssize_t>(length);
  }
  if ((kind == DRIVE_WRITE_FAILS || kind == DRIVE_LAST_WRITE_FAILS) && on_failing_sector(offset)) {
    errno = EIO;
    return -1;
  }
  if (kind == DRIVE_WRITE_REFUSED && on_failing_sector(offset)) {
    errno = EROFS;
    return -1;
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
  int status;
  std::vector<std::string> args;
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
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes a whole file.
void spill(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  ASSERT_TRUE(file.good());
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
  if (opened >= 0) {
    dup2(opened, fd);
    close(opened);
  }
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
  const std::string drive = "wipefold: failed: drive A: " + where.image() + ": ";
  const size_t own = std::min(said.find(drive + "verify"), said.find(drive + "write of"));
  const size_t from = std::min(own, said.find("wipefold: stopped:"));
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
  const verify_row row = {"", DRIVE_HONEST, 0, {"-o"}, "", {}, DISK_SECTORS};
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
  const verify_row row = {"", DRIVE_HONEST, 0, {"-o", "--verify"}, "", {}, DISK_SECTORS};
  EXPECT_EXIT(run_tool(where, row), ::testing::ExitedWithCode(0), "");
  std::string wanted;
  for (int lba = END_SLOT_LBA; lba < DISK_SECTORS; ++lba) {
    wanted += "w " + std::to_string(lba) + "\nr " + std::to_string(lba) + "\n";
  }
  EXPECT_EQ(slurp(where.log()), wanted);
  EXPECT_NE(slurp(where.output()).find("Deleting and verifying... left 2706 sector(s)"),
            std::string::npos);
}

// The offsets the floppy's read-back preparation reads, and whether it wrote.
std::vector<off_t> floppy_reads;
bool floppy_written = false;

// Notes a read and reads nothing; the drive's bytes do not matter here.
ssize_t noting_pread(int, void *, size_t length, off_t offset) {
  floppy_reads.push_back(offset);
  return static_cast<ssize_t>(length);
}

// Notes that a write was made.
ssize_t noting_pwrite(int, const void *, size_t length, off_t) {
  floppy_written = true;
  return static_cast<ssize_t>(length);
}

// On the floppy driver, the read-back of each sector, the first and the last
// cylinder's included, is prepared by one read of the first sector of the
// neighbouring cylinder: inside the diskette, never the sector's own
// cylinder, and never a write.
TEST(FloppyReadBack, ReadsOneSectorOfTheNeighbouringCylinderInsideTheDiskette) {
  const linux_system_calls saved = linux_calls;
  linux_calls.pread = noting_pread;
  linux_calls.pwrite = noting_pwrite;
  struct stat floppy = {};
  floppy.st_mode = S_IFBLK;
  floppy.st_rdev = makedev(FLOPPY_MAJOR, 0);
  const int fd = open("/dev/null", O_RDONLY);
  linux_note_medium(fd, floppy);
  const host_drive drive = {"/dev/fd0", fd, true, false, 0, 0, false};
  constexpr off_t CYLINDER = off_t{SECTORS_PER_CYLINDER} * SECTOR_SIZE;
  for (int lba = 0; lba < DISK_SECTORS; ++lba) {
    floppy_reads.clear();
    host_before_read_back(&drive, off_t{lba} * SECTOR_SIZE);
    ASSERT_EQ(floppy_reads.size(), 1U) << "LBA " << lba;
    const off_t read = floppy_reads[0];
    EXPECT_EQ(read % CYLINDER, 0) << "LBA " << lba;
    EXPECT_TRUE(read >= 0 && read + SECTOR_SIZE <= DISKETTE_BYTES) << "LBA " << lba;
    const off_t distance = read / CYLINDER - lba / SECTORS_PER_CYLINDER;
    EXPECT_TRUE(distance == 1 || distance == -1) << "LBA " << lba;
  }
  EXPECT_FALSE(floppy_written);
  struct stat file = {};
  file.st_mode = S_IFREG;
  linux_note_medium(fd, file);
  close(fd);
  linux_calls = saved;
}

const verify_row ROWS[] = {
    {"KeepsOldBytes",
     DRIVE_KEEPS_OLD_BYTES,
     2,
     {"-o", "--verify"},
     "ENCOUNTED ERROR!!:CODE=32",
     {"failed: drive A: PATH: verify: LBA 200 reads back other bytes",
      "stopped: erased LBA 174 to 199 (26 sectors); LBA 200, whose write failed, may have "
      "changed; the sectors from LBA 201 on were left as they were"},
     FAILING_LBA},
    {"ReadBackFails",
     DRIVE_READ_BACK_FAILS,
     2,
     {"-o", "--verify"},
     "ENCOUNTED ERROR!!:CODE=128",
     {"failed: drive A: PATH: verify: read of LBA 200: No medium found",
      "stopped: erased LBA 174 to 199 (26 sectors); LBA 200, whose write failed, may have "
      "changed; the sectors from LBA 201 on were left as they were"},
     FAILING_LBA + 1},
    {"KeepsOldBytesUnseenWithoutVerify",
     DRIVE_KEEPS_OLD_BYTES,
     0,
     {"-o"},
     "Deleting... left 1 sector(s)",
     {},
     FAILING_LBA},
    // A write that fails is no proof that the sector kept its bytes.
    {"WriteFails",
     DRIVE_WRITE_FAILS,
     2,
     {"-o"},
     "ENCOUNTED ERROR!!:CODE=32",
     {"failed: drive A: PATH: write of LBA 200: Input/output error",
      "stopped: erased LBA 174 to 199 (26 sectors); LBA 200, whose write failed, may have "
      "changed; the sectors from LBA 201 on were left as they were"},
     FAILING_LBA},
    {"LastWriteFails",
     DRIVE_LAST_WRITE_FAILS,
     2,
     {"-o", "--verify"},
     "ENCOUNTED ERROR!!:CODE=32",
     {"failed: drive A: PATH: write of LBA 2879: Input/output error",
      "stopped: erased LBA 174 to 2878 (2705 sectors); LBA 2879, whose write failed, may have "
      "changed"},
     DISK_SECTORS - 1},
    // A write refused as write-protected wrote nothing: its sector is one of
    // those left as they were.
    {"WriteRefused",
     DRIVE_WRITE_REFUSED,
     2,
     {"-o", "--verify"},
     "ENCOUNTED ERROR!!:CODE=3",
     {"failed: drive A: PATH: write of LBA 200: Read-only file system",
      "stopped: erased LBA 174 to 199 (26 sectors); the sectors from LBA 200 on were left as "
      "they were"},
     FAILING_LBA},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostedVerify, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<verify_row> &row) {
                           return std::string(row.param.name);
                         });

}  // namespace
