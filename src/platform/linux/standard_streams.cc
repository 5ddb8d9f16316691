// The refusal of a run whose standard output or error reaches the drive:
// `wipefold >>drive.img` would write its messages into the diskette, the
// boot sector and pictures included, whatever the drive's own checks say.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// Compares the descriptor with the drive's layers; reason says why when the
// answer is unknown.
hosted_stream compare(int fd, const linux_layers &drive, char *reason, size_t capacity) {
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    linux_describe(reason, capacity, HOSTED_STREAM_UNEXAMINED, errno);
    return STREAM_UNKNOWN;
  }
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  linux_layers layers = {};
  if (!linux_layers_of(info, name, &layers, reason, capacity)) {
    return STREAM_UNKNOWN;
  }
  return linux_layers_meet(layers, drive) ? STREAM_IS_DRIVE : STREAM_CLEAR;
}

}  // namespace

// Nothing has been written yet: the banner comes after this.
bool linux_standard_streams_clear() {
  const struct stat *named = linux_named_drive();
  char reason[LINUX_REASON_CAPACITY];
  linux_layers drive = {};
  // A name that names nothing the run could take is refused at the first
  // request, and no transfer ever reaches it.
  if (named == nullptr) {
    return true;
  }
  if (!linux_layers_of(*named, linux_drive_path(), &drive, reason, sizeof reason)) {
    hosted_report_refusal(linux_drive_path(), reason);
    return false;
  }
  char why_output[LINUX_REASON_CAPACITY];
  char why_error[LINUX_REASON_CAPACITY];
  const hosted_stream output = compare(STDOUT_FILENO, drive, why_output, sizeof why_output);
  const hosted_stream error = compare(STDERR_FILENO, drive, why_error, sizeof why_error);
  return hosted_streams_clear(linux_drive_path(), output, why_output, error, why_error);
}
