// The reasons the Linux machine gives when it refuses a drive, written one
// way for every check, however deep it lies.
#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

bool linux_refused(char *reason, size_t capacity, const char *text, int error) {
  linux_describe(reason, capacity, text, error);
  return false;
}

void linux_describe(char *out, size_t capacity, const char *text, int error) {
  hosted_describe(out, capacity, text, static_cast<host_error>(error));
}
