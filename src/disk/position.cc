#include "disk/disk.h"

disk_position current_position;

// Splits a logical sector number into cylinder, head and sector.
void lba_to_position(int16_t lba) {
  current_position.cylinder = static_cast<int16_t>(lba / SECTORS_PER_CYLINDER);
  current_position.head = static_cast<int16_t>((lba % SECTORS_PER_CYLINDER) / SECTORS_PER_TRACK);
  current_position.sector = static_cast<int16_t>((lba % SECTORS_PER_TRACK) + 1);
}

// Joins current_position back into a logical sector number.
int16_t position_to_lba() {
  return static_cast<int16_t>(current_position.cylinder * SECTORS_PER_CYLINDER +
                              current_position.head * SECTORS_PER_TRACK + current_position.sector -
                              1);
}
