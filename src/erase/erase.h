// Finding the end of the pictures and erasing from there on.
#ifndef WIPEFOLD_ERASE_ERASE_H
#define WIPEFOLD_ERASE_ERASE_H

#include <stdint.h>

// What the run erases, chosen by the switches before the diskette is touched.
enum erase_mode : uint8_t {
  ERASE_MARK = 0,            // one sector at the end slot, no question asked
  ERASE_BLANK_TO_BREAK = 1,  // after "Y", up to a sector already blank
  ERASE_OLD = 2,             // after "Y", to the end of the diskette
};

// Every erased sector holds this byte in all its bytes.
constexpr uint8_t FILL_BYTE = 0xFF;

// How the scan for the end of the pictures ended.
enum scan_outcome : uint8_t {
  SCAN_FOUND_END,    // current_lba names the first slot without a picture
  SCAN_DISK_FULL,    // every slot on the diskette holds a picture
  SCAN_READ_FAILED,  // a read failed; its status is in status
};

struct scan_result {
  scan_outcome outcome;
  int16_t picture_count;
  // The first sector of the slot where the scan stopped: the end slot, at
  // which the erase begins; with the diskette full or a read failed, the
  // last slot read.
  int16_t current_lba;
  uint8_t status;
};

// Walks the picture slots from the first on, prints the count line and
// leaves current_position at the first sector of the end slot.
scan_result scan_pictures();

// Marks the end slot by erasing its first sector; returns the write status.
uint8_t mark_end(int16_t current_lba);

// Asks, then erases from the end slot on until the mode's stop. Returns the
// status of a transfer that failed, or STATUS_SUCCESS.
uint8_t erase_run(erase_mode mode, int16_t current_lba);

// Prints the report of a failed transfer, with its status in decimal.
void print_transfer_error(uint8_t status);

#endif
