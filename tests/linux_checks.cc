// The Linux drive's checks where a plain run cannot make the system fail:
// its system calls are replaced through linux_calls, in-process.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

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

class LinuxExamination : public ::testing::TestWithParam<examination> {
 protected:
  void SetUp() override { saved = linux_calls; }
  void TearDown() override { linux_calls = saved; }

 private:
  linux_system_calls saved = {};
};

// The machine examines the block device through the stand-ins, and the
// shared drive judges what it found.
TEST_P(LinuxExamination, JudgesWhatTheDeviceAnswers) {
  const examination &row = GetParam();
  wanted = row.device;
  linux_calls.fstat = fake_fstat;
  linux_calls.ioctl = fake_ioctl;
  host_drive drive = {"/dev/fd0", DRIVE_FD, true, false, 0};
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

}  // namespace
