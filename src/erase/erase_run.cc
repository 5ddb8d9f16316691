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

// The blank-to-break rule, written once for the erase and for its extent:
// reads the sector at current_position into bytes; a blank sector ends the
// run unwritten, and so does one that cannot be read, since nothing is known
// of what it holds.
sector_outcome read_for_break(uint8_t *bytes, uint8_t *status) {
  *status = read_sector_into(bytes);
  if (*status != STATUS_SUCCESS) {
    return SECTOR_FAILED;
  }
  return sector_is_blank(bytes) ? SECTOR_BLANK : SECTOR_TO_WRITE;
}

// Reads the sector about to be erased in blank-to-break mode and says why
// the run ends there, when it does.
sector_outcome check_sector(int16_t current_lba, uint8_t *status) {
  const sector_outcome checked = read_for_break(sector_buffer, status);
  if (checked == SECTOR_FAILED) {
    print_transfer_error(*status);
  } else if (checked == SECTOR_BLANK) {
    print_at_sector("BREAKED AT [%d:%d:%d](LBA=%d).\n", current_lba);
  } else {
    fill_sector_buffer(FILL_BYTE);
  }
  return checked;
}

// Erases the sector at current_lba, first checking it in blank-to-break mode.
sector_outcome erase_sector(erase_mode mode, int16_t current_lba, uint8_t *status) {
  print_message(platform_writes_verified() ? "\x1b[1ADeleting and verifying... left %d sector(s)\n"
                                           : "\x1b[1ADeleting... left %d sector(s)\n",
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

void print_at_sector(const char *format, int16_t lba) {
  lba_to_position(lba);
  print_message(format, current_position.cylinder, current_position.head, current_position.sector,
                lba);
}

bool sector_is_blank(const uint8_t *bytes) {
  for (int16_t i = 0; i < SECTOR_SIZE; ++i) {
    if (bytes[i] != FILL_BYTE) {
      return false;
    }
  }
  return true;
}

erase_extent find_erase_extent(erase_mode mode, int16_t first_lba, uint8_t *bytes) {
  erase_extent extent = {first_lba, 1, STATUS_SUCCESS, -1};
  if (mode == ERASE_OLD) {
    extent.count = static_cast<int16_t>(DISK_SECTORS - first_lba);
  } else if (mode == ERASE_BLANK_TO_BREAK) {
    int16_t lba = first_lba;
    sector_outcome checked = SECTOR_TO_WRITE;
    for (; lba < DISK_SECTORS; ++lba) {
      lba_to_position(lba);
      checked = read_for_break(bytes, &extent.status);
      if (checked != SECTOR_TO_WRITE) {
        break;
      }
    }
    extent.count = static_cast<int16_t>(lba - first_lba);
    extent.failed_lba = checked == SECTOR_FAILED ? lba : int16_t{-1};
  }
  return extent;
}

const char LEAVE_PROMPT[] = "ARE YOU SURE!?(Y is continue.)>";

bool ask_to_erase(int16_t current_lba) {
  print_at_sector("delete after [%d:%d:%d](LBA=%d)\n\n", current_lba);
  print_text(LEAVE_PROMPT);
  return platform_read_key() == 'Y';
}

uint8_t erase_run(erase_mode mode, int16_t current_lba) {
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
