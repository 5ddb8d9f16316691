// The one-line reports on standard error, and the reading of a request's
// registers that every hosted drive shares.
#include <stdarg.h>
#include <stdio.h>

#include "platform/hosted/hosted.h"

namespace {

// Long enough for a path of any usual length; a longer line is cut.
constexpr size_t LINE_CAPACITY = 1024;

constexpr int CYLINDERS = 80;
constexpr int HEADS = 2;
constexpr int SECTORS_PER_TRACK = 18;

}  // namespace

void hosted_say(const char *format, ...) {
  char line[LINE_CAPACITY];
  int length = snprintf(line, sizeof line, "wipefold: ");
  va_list values;
  va_start(values, format);
  length += vsnprintf(line + length, sizeof line - static_cast<size_t>(length) - 1, format, values);
  va_end(values);
  if (length > static_cast<int>(sizeof line) - 2) {
    length = static_cast<int>(sizeof line) - 2;
  }
  line[length++] = '\n';
  host_write_error(line, static_cast<size_t>(length));
}

// The checks a diskette controller would make: drive A: only, one sector per
// request, a read or a write, and an address that lies on the diskette.
uint8_t hosted_locate(const bios_request *request, int32_t *lba) {
  const bios_request &r = *request;
  if (r.dl != 0) {
    return STATUS_NOT_READY;
  }
  if (r.al != 1 || (r.ah != BIOS_READ_SECTORS && r.ah != BIOS_WRITE_SECTORS)) {
    return STATUS_BAD_COMMAND;
  }
  if (r.ch >= CYLINDERS || r.dh >= HEADS || r.cl < 1 || r.cl > SECTORS_PER_TRACK) {
    return STATUS_SECTOR_NOT_FOUND;
  }
  *lba = (r.ch * HEADS + r.dh) * SECTORS_PER_TRACK + r.cl - 1;
  return STATUS_SUCCESS;
}

void hosted_report_transfer(const char *path, const bios_request *request, int32_t lba,
                            const char *reason) {
  const char *what = request->ah == BIOS_WRITE_SECTORS ? "write" : "read";
  hosted_say("drive A: %s: %s of LBA %d: %s", path, what, static_cast<int>(lba), reason);
}

void hosted_report_refusal(const char *path, const char *reason) {
  hosted_say("drive A: %s: %s", path, reason);
}

void hosted_report_empty_drive_variable() {
  hosted_say("drive A: WIPEFOLD_DRIVE is set but empty");
}
