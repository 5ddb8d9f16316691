// The refusal of a run whose standard output or error reaches the drive, as
// every hosted machine words it: `wipefold >>drive.img` would write the
// run's messages into the diskette, the boot sector and pictures included,
// whatever the drive's own checks say. Each machine compares its own
// handles with the drive; the judgement and its texts are written here once.
#include <stdio.h>

#include "platform/hosted/hosted.h"

const char HOSTED_STREAM_UNEXAMINED[] = "cannot be examined";

// A stream that cannot be compared is refused too, for the same reason as
// the drive's own checks: a check that cannot be made never lets the bytes
// through. The refusal goes to standard error only when that is known not
// to be the drive.
bool hosted_streams_clear(const char *drive_path, hosted_stream output, const char *why_output,
                          hosted_stream error, const char *why_error) {
  const bool error_is_clear = error == STREAM_CLEAR;
  const char *reason = nullptr;
  char unknown[HOST_REASON_CAPACITY];
  if (output == STREAM_IS_DRIVE) {
    reason = "standard output is the drive";
  } else if (error == STREAM_IS_DRIVE) {
    reason = "standard error is the drive";
  } else if (output == STREAM_UNKNOWN) {
    // A reason cut short still refuses; the cut only shortens what is said.
    reason = snprintf(unknown, sizeof unknown,
                      "cannot tell whether standard output is the drive: %s", why_output) < 0
                 ? why_output
                 : unknown;
  } else if (error == STREAM_UNKNOWN) {
    reason = why_error;
  } else {
    return true;
  }
  if (error_is_clear) {
    hosted_report_refusal(drive_path, reason);
  }
  return false;
}
