#include "disk/disk.h"
#include "erase/erase.h"
#include "message/message.h"
#include "platform/platform.h"

namespace {

// Tells whether sector_buffer begins with the bitmap signature "BM".
bool holds_picture() { return sector_buffer[0] == 'B' && sector_buffer[1] == 'M'; }

// Ends the scan with the count line.
scan_result scan_end(scan_outcome outcome, int16_t picture_count, int16_t current_lba) {
  print_message("%d picture(s) detected.\n", picture_count);
  return scan_result{outcome, picture_count, current_lba, STATUS_SUCCESS};
}

}  // namespace

// A failed read ends the scan: the buffer then holds nothing read from this
// slot, and deciding the end from it could put the erase onto a picture.
scan_result scan_pictures() {
  lba_to_position(FIRST_SLOT_LBA);
  int16_t current_lba = FIRST_SLOT_LBA;
  int16_t picture_count = 0;
  for (;;) {
    const uint8_t status = read_sector();
    if (status != STATUS_SUCCESS) {
      print_transfer_error(status);
      return scan_result{SCAN_READ_FAILED, picture_count, current_lba, status};
    }
    if (!holds_picture()) {
      return scan_end(SCAN_FOUND_END, picture_count, current_lba);
    }
    ++picture_count;
    // current_lba and current_position name the same sector throughout.
    const int16_t next_lba = static_cast<int16_t>(current_lba + SLOT_SECTORS);
    if (next_lba >= DISK_SECTORS) {
      return scan_end(SCAN_DISK_FULL, picture_count, current_lba);
    }
    current_lba = next_lba;
    lba_to_position(current_lba);
  }
}
