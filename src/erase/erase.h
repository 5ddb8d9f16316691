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

// What the first sector of one slot tells: the one picture test, for the
// run's scan and for every other look at the slots.
enum slot_reading : uint8_t {
  SLOT_HOLDS_PICTURE,
  SLOT_ENDS_PICTURES,  // read, and no picture: the end, when the scan gets here
  SLOT_UNREADABLE,     // the read failed; its status is in *status
};

// Reads the first sector of the slot at lba into sector_buffer and tells
// what it holds; leaves current_position at lba.
slot_reading read_slot(int16_t lba, uint8_t *status);

// Walks the picture slots from the first on, prints the count line and
// leaves current_position at the first sector of the end slot.
scan_result scan_pictures();

// Tells whether the SECTOR_SIZE bytes at bytes hold FILL_BYTE in every byte:
// the one test of a blank sector, for the erase and for whatever foresees it.
bool sector_is_blank(const uint8_t *bytes);

// The sectors a run may write: count of them from first on. When a read
// failed while they were sought, status is its status and failed_lba its
// sector, and no count is known.
struct erase_extent {
  int16_t first;
  int16_t count;
  uint8_t status;
  int16_t failed_lba;
};

// Finds the sectors that the mode may write from first_lba on, by the reads
// the erase itself makes: the one sector of the mark, every sector to the
// disk's end in old mode, and in blank-to-break mode the sectors before the
// first blank one. Reads into bytes (SECTOR_SIZE of them), never into the
// run's buffer, and reports nothing.
erase_extent find_erase_extent(erase_mode mode, int16_t first_lba, uint8_t *bytes);

// Sets current_position to lba and prints format with four values: its
// cylinder, head and sector, then lba.
void print_at_sector(const char *format, int16_t lba);

// Marks the end slot by erasing its first sector; returns the write status.
uint8_t mark_end(int16_t current_lba);

// The prompt that asks for leave to write; only an upper-case "Y" gives it.
extern const char LEAVE_PROMPT[];

// Says where the confirmed erase begins and asks for leave to go on.
bool ask_to_erase(int16_t current_lba);

// Erases from the end slot on until the mode's stop, once leave is given.
// Returns the status of a transfer that failed, or STATUS_SUCCESS.
uint8_t erase_run(erase_mode mode, int16_t current_lba);

// Prints the report of a failed transfer, with its status in decimal.
void print_transfer_error(uint8_t status);

#endif
