#include <stdarg.h>
#include <stdio.h>

#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// Longer than any line the jobs print on standard output, a long path
// included; a longer line is cut.
constexpr size_t LINE_CAPACITY = 4200;

// The analyzer of some builds loses a va_list handed down from the caller's
// va_start and takes it for one never started; it is started, as vprintf's
// is.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
// Formats into line and gives the length written, cut to fit.
size_t format_line(char *line, size_t capacity, const char *format, va_list values) {
  const int length = vsnprintf(line, capacity, format, values);
  if (length < 0) {
    return 0;
  }
  return static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity - 1;
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

}  // namespace

void keep_print(const char *format, ...) {
  char line[LINE_CAPACITY];
  va_list values;
  va_start(values, format);
  const size_t length = format_line(line, sizeof line, format, values);
  va_end(values);
  platform_write_output(line, length);
}

void keep_print_named(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_print_line(format, values);
  va_end(values);
}

void keep_warn(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_line(format, values);
  va_end(values);
}

void keep_report(report_family family, const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_family(family, format, values);
  va_end(values);
}

const char *status_name(uint8_t status) {
  switch (status) {
    case STATUS_BAD_COMMAND:
      return "bad request";
    case STATUS_WRITE_PROTECTED:
      return "write-protected";
    case STATUS_SECTOR_NOT_FOUND:
      return "sector not found";
    case STATUS_DISK_CHANGED:
      return "diskette changed";
    case STATUS_DMA_BOUNDARY:
      return "DMA boundary";
    case STATUS_CONTROLLER_FAILURE:
      return "controller failure";
    case STATUS_NOT_READY:
      return "drive not ready";
    default:
      return "error";
  }
}
