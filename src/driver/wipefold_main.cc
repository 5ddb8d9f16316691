#include "disk/disk.h"
#include "driver/switches.h"
#include "erase/erase.h"
#include "keep/keep_step.h"
#include "message/message.h"
#include "platform/platform.h"

namespace {

// Chooses the erase mode from the switches and announces it. When both
// switches are given, both lines are printed and blank-to-break wins.
erase_mode choose_mode(int16_t arg_count, char **args) {
  erase_mode mode = ERASE_MARK;
  if (find_switch(arg_count, args, 'O')) {
    print_text("OLD mode.\n");
    mode = ERASE_OLD;
  }
  if (find_switch(arg_count, args, 'X')) {
    print_text("Blank to Break mode.\n");
    mode = ERASE_BLANK_TO_BREAK;
  }
  return mode;
}

// Takes the transfer buffer from the machine and clears it, so that nothing
// left over in memory can ever be taken for a sector's contents.
bool obtain_sector_buffer() {
  sector_buffer = platform_get_buffer();
  if (sector_buffer == nullptr) {
    print_text("Not allocate buffer[512 bytes]!\n");
    return false;
  }
  fill_sector_buffer(0);
  return true;
}

// Maps the status of the erase's last write to the exit status.
int exit_status_for(uint8_t status) {
  return status == STATUS_SUCCESS ? EXIT_ORDINARY : EXIT_FAILED;
}

// The run from the scan on: scan, say, ask (unless it marks), keep, erase.
// Nothing is written when the keeping step failed or was interrupted.
int scan_and_erase(erase_mode mode) {
  const scan_result scan = scan_pictures();
  if (scan.outcome == SCAN_READ_FAILED) {
    return EXIT_FAILED;
  }
  if (scan.outcome == SCAN_DISK_FULL) {
    print_text("Nothing to delete: the pictures fill the disk.\n");
    return EXIT_ORDINARY;
  }
  say_before_asking(mode, scan.current_lba);
  if (mode != ERASE_MARK && !ask_to_erase(scan.current_lba)) {
    return EXIT_ORDINARY;
  }
  const keep_outcome kept = keep_before_erasing(mode, scan.current_lba);
  if (kept == KEEP_FAILED || kept == KEEP_INTERRUPTED) {
    return kept;
  }
  if (mode == ERASE_MARK) {
    return exit_status_for(mark_end(scan.current_lba));
  }
  return exit_status_for(erase_run(mode, scan.current_lba));
}

}  // namespace

int wipefold_main(int arg_count, char **args) {
  print_text("Quillobrand WIPEFOLD Program ver.2 by Velkinor\n");
  // The switch scan counts in 16 bits; arguments past that are never looked at.
  const int16_t count = static_cast<int16_t>(arg_count > INT16_MAX ? INT16_MAX : arg_count);
  const erase_mode mode = choose_mode(count, args);
  print_text("\nSearching END OF PICTURE...");
  const int status = obtain_sector_buffer() ? scan_and_erase(mode) : EXIT_FAILED;
  keep_after_erasing();
  return status;
}
