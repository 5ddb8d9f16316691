// The Linux drive's checks where a plain run cannot make the system fail:
// its system calls are replaced through linux_calls, in-process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

// The machine's start-up, which the checks stand in for.
const char HOST_MANUAL[] = "wipefold(1)";
volatile sig_atomic_t linux_interrupted = 0;
bool host_interrupted() { return false; }
void host_exit(int status) { exit(status); }

namespace {

constexpr int DRIVE_FD = 7;
constexpr uint64_t DISKETTE_SIZE = 1474560;

// What the stand-in calls answer: the size and the sector size of a block
// device, or the error each fails with (0: it succeeds).
struct answers {
  uint64_t size;
  int size_error;
  int sector_bytes;
  int sector_error;
};

answers wanted = {};

// Says the descriptor is a block device.
int fake_fstat(int, struct stat *info) {
  *info = {};
  info->st_mode = S_IFBLK | 0600;
  info->st_rdev = makedev(2, 0);
  return 0;
}

// Answers the two ioctls of the examination as wanted says.
int fake_ioctl(int, unsigned long request, void *argument) {
  const int error = request == BLKGETSIZE64 ? wanted.size_error : wanted.sector_error;
  if (error != 0) {
    errno = error;
    return -1;
  }
  if (request == BLKGETSIZE64) {
    memcpy(argument, &wanted.size, sizeof wanted.size);
  } else {
    memcpy(argument, &wanted.sector_bytes, sizeof wanted.sector_bytes);
  }
  return 0;
}

// A row of the table: what the device answers, and the refusal expected
// ("" for a drive that is taken).
struct examination {
  const char *name;
  answers device;
  const char *refusal;
};

const examination EXAMINATIONS[] = {
    {"a diskette of 512-byte sectors is taken", {DISKETTE_SIZE, 0, 512, 0}, ""},
    {"a sector size that cannot be read refuses",
     {DISKETTE_SIZE, 0, 512, EIO},
     "cannot read the sector size (Input/output error)"},
    {"a sector size that cannot be read is never taken as 512",
     {DISKETTE_SIZE, 0, 0, ENOTTY},
     "cannot read the sector size (Inappropriate ioctl for device)"},
    {"4096-byte sectors refuse",
     {DISKETTE_SIZE, 0, 4096, 0},
     "its logical sector size is 4096 bytes, not 512"},
    {"a size that cannot be read refuses",
     {0, EIO, 512, 0},
     "not a 1.44 MB diskette (size is not 1474560 bytes)"},
};

// A table's test whose stand-ins are taken out again after each row, so
// that no row leaves its calls to the next.
template <typename Row>
class CallsRestored : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { saved = linux_calls; }
  void TearDown() override { linux_calls = saved; }

 private:
  linux_system_calls saved = {};
};

class LinuxExamination : public CallsRestored<examination> {};

// The machine examines the block device through the stand-ins, and the
// shared drive judges what it found.
TEST_P(LinuxExamination, JudgesWhatTheDeviceAnswers) {
  const examination &row = GetParam();
  wanted = row.device;
  linux_calls.fstat = fake_fstat;
  linux_calls.ioctl = fake_ioctl;
  host_drive drive = {"/dev/fd0", DRIVE_FD, true, false, 0, 0, false};
  host_drive_size size = {};
  char reason[LINUX_REASON_CAPACITY] = {};
  ASSERT_TRUE(host_examine_drive(&drive, &size, reason, sizeof reason)) << reason;
  const bool accepted = hosted_size_accepted(&size, reason, sizeof reason);
  EXPECT_EQ(accepted, row.refusal[0] == '\0');
  EXPECT_EQ(std::string(accepted ? "" : reason), row.refusal);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxExamination, ::testing::ValuesIn(EXAMINATIONS),
                         [](const ::testing::TestParamInfo<examination> &row_info) {
                           std::string name = row_info.param.name;
                           for (char &c : name) {
                             c = isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

// Counts the descriptors the process holds.
int open_descriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  }
  return count;
}

// Makes a file of the given size, every byte 0xF6, in a folder of its own.
std::string scratch_file(const char *name, size_t size) {
  char folder[] = "/tmp/wipefold_look_XXXXXX";
  EXPECT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/" + name;
  const std::string bytes(size, '\xf6');
  FILE *file = fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  return path;
}

// Reads a whole file.
std::string contents(const std::string &path) {
  std::string bytes;
  FILE *file = fopen(path.c_str(), "rb");
  for (int c = file == nullptr ? EOF : fgetc(file); c != EOF; c = fgetc(file)) {
    bytes += static_cast<char>(c);
  }
  if (file != nullptr) {
    fclose(file);
  }
  return bytes;
}

// Each row: the file looked at (its size; none for a missing one), a lock
// another run holds on it, and what the look must find.
struct look_row {
  const char *what;
  long size;  // -1: no file
  bool held;
  bool open;
  const char *refusal;  // "" when the run would take it
};

const look_row LOOKS[] = {
    {"a diskette image is taken", static_cast<long>(DISKETTE_SIZE), false, true, ""},
    {"a short file is refused by the size rule", 1000, false, true,
     "not a 1.44 MB diskette (size is not 1474560 bytes)"},
    {"an image another run holds is refused", static_cast<long>(DISKETTE_SIZE), true, true,
     "in use by another run"},
    {"a missing file is refused", -1, false, false, "No such file or directory"},
};

class LinuxDriveLook : public ::testing::TestWithParam<look_row> {};

// The look opens the drive as the run does, makes the run's checks and lets
// go of it: no descriptor is left, no lock is held, nothing is written.
TEST_P(LinuxDriveLook, MakesTheRunsChecksAndHoldsNothingAfter) {
  const look_row &row = GetParam();
  const std::string path = row.size < 0 ? "/tmp/wipefold_look_missing/drive.img"
                                        : scratch_file("drive.img", static_cast<size_t>(row.size));
  const std::string before = contents(path);
  const int holder = row.held ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  ASSERT_TRUE(!row.held || flock(holder, LOCK_EX | LOCK_NB) == 0);
  const int descriptors = open_descriptors();
  static hosted_drive_look look;
  hosted_look_at_drive(path.c_str(), &look);
  EXPECT_EQ(look.open, row.open);
  EXPECT_EQ(look.refused, row.refusal[0] != '\0');
  EXPECT_EQ(std::string(look.refused ? look.reason : ""), row.refusal);
  EXPECT_EQ(open_descriptors(), descriptors);
  if (holder >= 0) {
    close(holder);
  }
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  EXPECT_TRUE(other < 0 ||
              (flock(other, LOCK_EX | LOCK_NB) == 0 && fcntl(other, F_OFD_SETLK, &whole) == 0))
      << "a lock of the look is still held";
  if (other >= 0) {
    close(other);
  }
  EXPECT_EQ(contents(path), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxDriveLook, ::testing::ValuesIn(LOOKS),
                         [](const ::testing::TestParamInfo<look_row> &row) {
                           return "Row" + std::to_string(row.index);
                         });

// ---- What holds a refused drive: /proc replaced ----

// One process the stand-in /proc shows: its number ("$" for this one), the
// error its descriptor folder fails with (0: it can be read), whether one of
// its descriptors leads to the drive, and its command name.
struct fake_process {
  const char *pid;
  int fd_error;
  bool holds;
  const char *command;
};

// A row: the processes, and the reason after the holder was looked for.
struct holder_row {
  const char *what;
  std::vector<fake_process> processes;
  const char *reason;
};

// The stand-in /proc of the running row, and one open folder of it: /proc
// itself (process -1) or a process's fd folder.
struct fake_folder {
  int process;
  size_t next;
  dirent entry;
};

std::vector<fake_process> shown;
fake_folder folders[2];
constexpr dev_t DRIVE_DEVICE = 0x801;
constexpr ino_t DRIVE_INODE = 4711;

// The number of process i as /proc names it.
std::string pid_of(size_t i) {
  const char *pid = shown[i].pid;
  return pid[0] == '$' ? std::to_string(getpid()) : std::string(pid);
}

// Finds the process whose number begins the path after "/proc/"; -1 if none.
int process_at(const char *path, const char *tail) {
  for (size_t i = 0; i < shown.size(); ++i) {
    if (std::string(path) == "/proc/" + pid_of(i) + tail) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

DIR *fake_opendir(const char *path) {
  const bool all = strcmp(path, "/proc") == 0;
  const int process = all ? -1 : process_at(path, "/fd");
  if (!all && (process < 0 || shown[static_cast<size_t>(process)].fd_error != 0)) {
    errno = process < 0 ? ENOENT : shown[static_cast<size_t>(process)].fd_error;
    return nullptr;
  }
  fake_folder *folder = &folders[all ? 0 : 1];
  *folder = {process, 0, {}};
  return reinterpret_cast<DIR *>(folder);
}

// /proc lists ".", "self" and then the processes; an fd folder ".", "0"
// and "1".
dirent *fake_readdir(DIR *handle) {
  auto *folder = reinterpret_cast<fake_folder *>(handle);
  const size_t at = folder->next++;
  std::string name;
  if (folder->process < 0) {
    name = at == 0 ? "." : at == 1 ? "self" : at - 2 < shown.size() ? pid_of(at - 2) : "";
  } else {
    name = at == 0 ? "." : at == 1 ? "0" : at == 2 ? "1" : "";
  }
  if (name.empty()) {
    return nullptr;
  }
  snprintf(folder->entry.d_name, sizeof folder->entry.d_name, "%s", name.c_str());
  return &folder->entry;
}

int fake_closedir(DIR *) { return 0; }

// Descriptor 1 of a process that holds the drive leads to it; every other
// descriptor to another file.
int fake_stat(const char *path, struct stat *info) {
  *info = {};
  info->st_mode = S_IFREG | 0600;
  info->st_dev = DRIVE_DEVICE;
  const int process = process_at(path, "/fd/1");
  info->st_ino = process >= 0 && shown[static_cast<size_t>(process)].holds ? DRIVE_INODE : 1;
  return 0;
}

// A process's command name, with the line end the kernel puts after it.
int fake_open_read(const char *path) {
  const int process = process_at(path, "/comm");
  if (process < 0) {
    errno = ENOENT;
    return -1;
  }
  const int fd = memfd_create("comm", MFD_CLOEXEC);
  const std::string text = std::string(shown[static_cast<size_t>(process)].command) + "\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

const holder_row HOLDER_ROWS[] = {
    {"a holder is named with its command",
     {{"17", 0, false, "bash"}, {"4242", 0, true, "mcopy"}},
     "in use by another run: held by PID 4242 (mcopy)"},
    {"a command's control byte is quoted",
     {{"4242", 0, true, "mc\x1bo\npy"}},
     "in use by another run: held by PID 4242 (mc\\033o\\npy)"},
    {"an unreadable descriptor folder gives another program",
     {{"1", EACCES, false, "init"}, {"77", 0, false, "cat"}},
     "in use by another run: held by another program"},
    {"a holder found after an unreadable folder is named",
     {{"1", EACCES, false, "init"}, {"4242", 0, true, "mcopy"}},
     "in use by another run: held by PID 4242 (mcopy)"},
    {"the run's own process is skipped",
     {{"$", 0, true, "wipefold"}, {"77", 0, false, "cat"}},
     "in use by another run"},
    {"the run's own process is skipped, another holder named",
     {{"$", 0, true, "wipefold"}, {"4243", 0, true, "wipefold"}},
     "in use by another run: held by PID 4243 (wipefold)"},
    {"a process that ended holds nothing",
     {{"88", ENOENT, false, "gone"}},
     "in use by another run"},
};

class LinuxHolder : public CallsRestored<holder_row> {};

// Puts the stand-in /proc in place of the real one, and gives the image the
// holders are looked for.
struct stat use_shown_processes() {
  linux_calls.opendir = fake_opendir;
  linux_calls.readdir = fake_readdir;
  linux_calls.closedir = fake_closedir;
  linux_calls.stat = fake_stat;
  linux_calls.open_read = fake_open_read;
  struct stat drive = {};
  drive.st_mode = S_IFREG | 0600;
  drive.st_dev = DRIVE_DEVICE;
  drive.st_ino = DRIVE_INODE;
  return drive;
}

// The holder is looked for through the stand-in /proc and named after the
// reason; where none can be named, the reason stays as it was.
TEST_P(LinuxHolder, NamesWhatHoldsTheImage) {
  shown = GetParam().processes;
  const struct stat drive = use_shown_processes();
  char reason[HOST_REASON_CAPACITY] = "in use by another run";
  linux_add_holder(drive, "/tmp/drive.img", reason, sizeof reason);
  EXPECT_EQ(std::string(reason), GetParam().reason);
}

// A reason with no room for the holder whole is left as it was.
TEST(LinuxHolderRoom, AHolderThatDoesNotFitIsLeftOut) {
  const linux_system_calls saved = linux_calls;
  shown = {{"4242", 0, true, "mcopy"}};
  const struct stat drive = use_shown_processes();
  char reason[32] = "in use by another run";
  linux_add_holder(drive, "/tmp/drive.img", reason, sizeof reason);
  linux_calls = saved;
  EXPECT_EQ(std::string(reason), "in use by another run");
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxHolder, ::testing::ValuesIn(HOLDER_ROWS),
                         [](const ::testing::TestParamInfo<holder_row> &row) {
                           return "Row" + std::to_string(row.index);
                         });

}  // namespace
