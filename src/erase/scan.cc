#include "disk/disk.h"
#include "erase/erase.h"
#include "message/message.h"
#include "platform/platform.h"

namespace {

// Ends the scan with the count line.
scan_result scan_end(scan_outcome outcome, int16_t picture_count, int16_t current_lba) {
  print_message("%d picture(s) detected.\n", picture_count);
  return scan_result{outcome, picture_count, current_lba, STATUS_SUCCESS};
}

}  // namespace

// A slot holds a picture when its first sector begins with the bitmap
// signature "BM"; a read that failed tells nothing of the slot.
slot_reading read_slot(int16_t lba, uint8_t *status) {
  lba_to_position(lba);
  *status = read_sector();
  if (*status != STATUS_SUCCESS) {
    return SLOT_UNREADABLE;
  }
  return sector_buffer[0] == 'B' && sector_buffer[1] == 'M' ? SLOT_HOLDS_PICTURE
                                                            : SLOT_ENDS_PICTURES;
}

// A failed read ends the scan: the buffer then holds nothing read from this
// slot, and deciding the end from it could put the erase onto a picture.
scan_result scan_pictures() {
  int16_t current_lba = FIRST_SLOT_LBA;
  int16_t picture_count = 0;
  scan_outcome outcome = SCAN_FOUND_END;
  for (;;) {
    uint8_t status = STATUS_SUCCESS;
    const slot_reading slot = read_slot(current_lba, &status);
    if (slot == SLOT_UNREADABLE) {
      print_transfer_error(status);
      return scan_result{SCAN_READ_FAILED, picture_count, current_lba, status};
    }
    if (slot == SLOT_ENDS_PICTURES) {
      break;
    }
    ++picture_count;
    // current_lba and current_position name the same sector throughout.
    const int16_t next_lba = static_cast<int16_t>(current_lba + SLOT_SECTORS);
    if (next_lba >= DISK_SECTORS) {
      outcome = SCAN_DISK_FULL;
      break;
    }
    current_lba = next_lba;
  }
  return scan_end(outcome, picture_count, current_lba);
}
