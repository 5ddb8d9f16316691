// The 1.44 MB diskette: its geometry, the picture slots on it, sector
// addresses and the two one-sector transfers through the BIOS.
#ifndef WIPEFOLD_DISK_DISK_H
#define WIPEFOLD_DISK_DISK_H

#include <stdint.h>

#include "platform/diskette.h"

// The picture slots; the diskette's geometry is in platform/diskette.h. They
// are 16-bit numbers, as the LBAs they are reckoned with.
constexpr int16_t SLOT_SECTORS = 63;
constexpr int16_t FIRST_SLOT_LBA = 48;

// A read answered "diskette changed" is issued again at most this many times:
// once is what a real swap needs, and a drive whose change line is stuck
// answers so for ever. Three tries is the BIOS's own rule for its callers.
enum : uint8_t { READ_REPEATS_MAX = 3 };

// The address of one sector; the sector is counted from 1.
struct disk_position {
  int16_t cylinder;
  int16_t head;
  int16_t sector;
};

// The one address record of the run: every transfer addresses this sector.
extern disk_position current_position;

// The one transfer buffer of the run, SECTOR_SIZE bytes.
extern uint8_t *sector_buffer;

// Sets every byte of sector_buffer to byte.
void fill_sector_buffer(uint8_t byte);

// Sets current_position to the address of a logical sector number.
void lba_to_position(int16_t lba);

// Returns the logical sector number of current_position.
int16_t position_to_lba();

// Reads the sector at current_position into sector_buffer; returns the status.
uint8_t read_sector();

// Reads the sector at current_position into bytes, SECTOR_SIZE of them, as
// read_sector does: for a job that keeps a buffer of its own beside the run's.
uint8_t read_sector_into(uint8_t *bytes);

// Writes sector_buffer to the sector at current_position; returns the status.
uint8_t write_sector();

#endif
