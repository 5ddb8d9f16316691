#include "disk/disk.h"

disk_position current_position;

// Splits a logical sector number into cylinder, head and sector. Every
// sector of the diskette has a number from 0 to 2879, so it is divided as an
// unsigned 16-bit number, which needs no correction for a sign.
void lba_to_position(int16_t lba) {
  const uint16_t number = static_cast<uint16_t>(lba);
  const uint16_t per_cylinder = SECTORS_PER_CYLINDER;
  const uint16_t per_track = SECTORS_PER_TRACK;
  // A cylinder holds whole tracks, so head and sector both come from the
  // place within the cylinder.
  const uint16_t in_cylinder = number % per_cylinder;
  current_position.cylinder = static_cast<int16_t>(number / per_cylinder);
  current_position.head = static_cast<int16_t>(in_cylinder / per_track);
  current_position.sector = static_cast<int16_t>(in_cylinder % per_track + 1);
}

// Joins current_position back into a logical sector number.
int16_t position_to_lba() {
  return static_cast<int16_t>(current_position.cylinder * SECTORS_PER_CYLINDER +
                              current_position.head * SECTORS_PER_TRACK + current_position.sector -
                              1);
}
