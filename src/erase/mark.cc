#include "disk/disk.h"
#include "erase/erase.h"
#include "message/message.h"
#include "platform/platform.h"

// A failed write is reported in place of "done.", never hidden behind it.
uint8_t mark_end(int16_t current_lba) {
  print_at_sector("deleting [%d:%d:%d](LBA=%d)...", current_lba);
  fill_sector_buffer(FILL_BYTE);
  const uint8_t status = write_sector();
  if (status != STATUS_SUCCESS) {
    print_transfer_error(status);
  } else {
    print_text("done.\n");
  }
  return status;
}

void print_transfer_error(uint8_t status) { print_message("ENCOUNTED ERROR!!:CODE=%d", status); }
