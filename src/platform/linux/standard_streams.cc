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

// What one standard descriptor is, against the drive.
enum stream_answer : uint8_t { STREAM_CLEAR, STREAM_IS_DRIVE, STREAM_UNKNOWN };

// Compares the descriptor with the drive's layers; reason says why when the
// answer is unknown.
stream_answer compare(int fd, const linux_layers &drive, char *reason, size_t capacity) {
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    linux_describe(reason, capacity, "cannot be examined", errno);
    return STREAM_UNKNOWN;
  }
  linux_layers layers = {};
  if (!linux_layers_of(info, &layers, reason, capacity)) {
    return STREAM_UNKNOWN;
  }
  return linux_layers_meet(layers, drive) ? STREAM_IS_DRIVE : STREAM_CLEAR;
}

// Says why the run is refused, on standard error unless it is the drive too.
bool refuse(bool error_is_drive, const char *reason) {
  if (!error_is_drive) {
    hosted_report_refusal(linux_drive_path(), reason);
  }
  return false;
}

}  // namespace

// Nothing has been written yet: the banner comes after this. A stream that
// cannot be compared is refused too, for the same reason as the drive's own
// checks: a check that cannot be made never lets the bytes through.
bool linux_standard_streams_clear() {
  const struct stat *named = linux_named_drive();
  char reason[LINUX_REASON_CAPACITY];
  linux_layers drive = {};
  // A name that names nothing the run could take is refused at the first
  // request, and no transfer ever reaches it.
  if (named == nullptr) {
    return true;
  }
  if (!linux_layers_of(*named, &drive, reason, sizeof reason)) {
    return refuse(false, reason);
  }
  char why_output[LINUX_REASON_CAPACITY];
  char why_error[LINUX_REASON_CAPACITY];
  const stream_answer output = compare(STDOUT_FILENO, drive, why_output, sizeof why_output);
  const stream_answer error = compare(STDERR_FILENO, drive, why_error, sizeof why_error);
  const bool error_is_drive = error != STREAM_CLEAR;
  if (error == STREAM_IS_DRIVE || output == STREAM_IS_DRIVE) {
    return refuse(error_is_drive, output == STREAM_IS_DRIVE ? "standard output is the drive"
                                                            : "standard error is the drive");
  }
  if (output == STREAM_UNKNOWN) {
    // A reason cut short still refuses; the cut only shortens what is said.
    if (snprintf(reason, sizeof reason, "cannot tell whether standard output is the drive: %s",
                 why_output) < 0) {
      return refuse(error_is_drive, why_output);
    }
    return refuse(error_is_drive, reason);
  }
  if (error == STREAM_UNKNOWN) {
    return refuse(true, why_error);
  }
  return true;
}
