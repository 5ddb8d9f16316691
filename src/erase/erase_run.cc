#include "disk/disk.h"
#include "erase/erase.h"
#include "message/message.h"
#include "platform/platform.h"

namespace {

// What checking or erasing one sector of the run led to.
enum sector_outcome : uint8_t {
  SECTOR_TO_WRITE,  // checked, and not blank: the erase goes on to write it
  SECTOR_WRITTEN,
  SECTOR_BLANK,
  SECTOR_FAILED,
};

// Asks for leave to erase; only an upper-case "Y" gives it.
bool confirmed(int16_t current_lba) {
  print_message("delete after [%d:%d:%d](LBA=%d)\n\n", current_position.cylinder,
                current_position.head, current_position.sector, current_lba);
  print_text("ARE YOU SURE!?(Y is continue.)>");
  return platform_read_key() == 'Y';
}

// Tells whether sector_buffer holds FILL_BYTE in every byte.
bool buffer_is_blank() {
  for (int16_t i = 0; i < SECTOR_SIZE; ++i) {
    if (sector_buffer[i] != FILL_BYTE) {
      return false;
    }
  }
  return true;
}

// Reads the sector about to be erased in blank-to-break mode. A blank sector
// ends the run unwritten, and so does one that cannot be read, which is
// reported: nothing is known of what it holds.
sector_outcome check_sector(int16_t current_lba, uint8_t *status) {
  *status = read_sector();
  if (*status != STATUS_SUCCESS) {
    print_transfer_error(*status);
    return SECTOR_FAILED;
  }
  if (buffer_is_blank()) {
    print_message("BREAKED AT [%d:%d:%d](LBA=%d).\n", current_position.cylinder,
                  current_position.head, current_position.sector, current_lba);
    return SECTOR_BLANK;
  }
  fill_sector_buffer(FILL_BYTE);
  return SECTOR_TO_WRITE;
}

// Erases the sector at current_lba, first checking it in blank-to-break mode.
sector_outcome erase_sector(erase_mode mode, int16_t current_lba, uint8_t *status) {
  print_message("\x1b[1ADeleting... left %d sector(s)\n",
                static_cast<int16_t>(DISK_SECTORS - current_lba));
  lba_to_position(current_lba);
  if (mode == ERASE_BLANK_TO_BREAK) {
    const sector_outcome checked = check_sector(current_lba, status);
    if (checked != SECTOR_TO_WRITE) {
      return checked;
    }
  }
  *status = write_sector();
  if (*status != STATUS_SUCCESS) {
    print_transfer_error(*status);
    return SECTOR_FAILED;
  }
  return SECTOR_WRITTEN;
}

}  // namespace

uint8_t erase_run(erase_mode mode, int16_t current_lba) {
  lba_to_position(current_lba);
  if (!confirmed(current_lba)) {
    return STATUS_SUCCESS;
  }
  print_text("\n\n\n");
  fill_sector_buffer(FILL_BYTE);
  uint8_t status = STATUS_SUCCESS;
  for (; current_lba < DISK_SECTORS; ++current_lba) {
    if (erase_sector(mode, current_lba, &status) != SECTOR_WRITTEN) {
      break;
    }
  }
  return status;
}
