// Checks of the Windows drive's choices that a run under wine cannot show:
// wine ignores the write-through and no-buffering flags and takes unaligned
// transfers, so the flags the drive opens with and the place of its buffer
// are checked here, on the functions the drive itself calls. Also the line
// ends of standard output and the status each system error becomes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/windows/windows.h"

namespace {

int passed = 0;
int failed = 0;

// Records one check and prints it when it fails.
void check(bool holds, const char *what) {
  if (holds) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s\n", what);
  }
}

// Every open: nothing shared, nothing created, every write through to the
// file or device; a volume also without the system's cache.
void check_open_plans() {
  for (int volume = 0; volume <= 1; ++volume) {
    for (int writing = 0; writing <= 1; ++writing) {
      const windows_open_plan plan = windows_plan_open(volume != 0, writing != 0);
      check(plan.disposition == OPEN_EXISTING, "the drive is opened, never created");
      check((plan.flags & FILE_FLAG_WRITE_THROUGH) != 0, "writes go through to the drive");
      check(((plan.flags & FILE_FLAG_NO_BUFFERING) != 0) == (volume != 0),
            "a volume, and only a volume, bypasses the system's cache");
      check(plan.access == (writing != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ),
            "read and write access only when writing");
      check(plan.share == (volume != 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0u),
            "an image file is shared with nobody; a volume is kept by its lock");
    }
  }
}

// The buffer the transfers use lies on a page boundary, with a whole sector
// inside its room, wherever the room itself starts.
void check_buffer_place() {
  const uint8_t *buffer = windows_transfer_buffer();
  check(reinterpret_cast<uintptr_t>(buffer) % WINDOWS_BUFFER_ALIGNMENT == 0,
        "the transfer buffer is aligned");
  static uint8_t space[WINDOWS_SECTOR_BYTES + 2 * WINDOWS_BUFFER_ALIGNMENT];
  for (size_t skew = 0; skew < WINDOWS_BUFFER_ALIGNMENT; skew += 97) {
    uint8_t *room = space + skew;
    const uint8_t *placed = windows_place_sector(room);
    check(reinterpret_cast<uintptr_t>(placed) % WINDOWS_BUFFER_ALIGNMENT == 0,
          "a placed sector is aligned");
    check(placed >= room && placed + WINDOWS_SECTOR_BYTES <=
                                room + WINDOWS_SECTOR_BYTES + WINDOWS_BUFFER_ALIGNMENT,
          "a placed sector lies inside its room");
  }
}

// Which system error gives which status, for reads and writes.
void check_statuses() {
  struct row {
    DWORD error;
    bool write;
    uint8_t status;
  };
  const row rows[] = {
      {ERROR_WRITE_PROTECT, true, STATUS_WRITE_PROTECTED},
      {ERROR_ACCESS_DENIED, true, STATUS_WRITE_PROTECTED},
      {ERROR_ACCESS_DENIED, false, STATUS_CONTROLLER_FAILURE},
      {ERROR_NOT_READY, false, STATUS_NOT_READY},
      {ERROR_DEV_NOT_EXIST, true, STATUS_NOT_READY},
      {ERROR_MEDIA_CHANGED, false, STATUS_DISK_CHANGED},
      {ERROR_SECTOR_NOT_FOUND, false, STATUS_SECTOR_NOT_FOUND},
      {ERROR_HANDLE_EOF, true, STATUS_SECTOR_NOT_FOUND},
      {ERROR_CRC, false, STATUS_CONTROLLER_FAILURE},
      {ERROR_DISK_FULL, true, STATUS_CONTROLLER_FAILURE},
  };
  for (const row &r : rows) {
    char what[64];
    snprintf(what, sizeof what, "error %lu on a %s gives status %u",
             static_cast<unsigned long>(r.error), r.write ? "write" : "read", r.status);
    check(windows_status_for_error(r.error, r.write) == r.status, what);
  }
}

// "\n" becomes CR LF, a line end is never split across two pieces, and
// every byte is taken exactly once.
void check_line_ends() {
  const char text[] = "\x1b[1ADeleting... left 7 sector(s)\n\n\nx";
  const size_t length = sizeof text - 1;
  char whole[128];
  size_t consumed = 0;
  const size_t bytes = windows_expand_line_ends(text, length, whole, sizeof whole, &consumed);
  const char expected[] = "\x1b[1ADeleting... left 7 sector(s)\r\n\r\n\r\nx";
  check(consumed == length && bytes == sizeof expected - 1 && memcmp(whole, expected, bytes) == 0,
        "line ends come out as CR LF");
  for (size_t capacity = 2; capacity < 12; ++capacity) {
    char joined[128];
    size_t used = 0;
    size_t at = 0;
    while (at < length) {
      char piece[16];
      const size_t got =
          windows_expand_line_ends(text + at, length - at, piece, capacity, &consumed);
      memcpy(joined + used, piece, got);
      used += got;
      at += consumed;
    }
    check(used == bytes && memcmp(joined, expected, used) == 0,
          "pieces of any size join into the same bytes");
  }
}

}  // namespace

int main() {
  check_open_plans();
  check_buffer_place();
  check_statuses();
  check_line_ends();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
