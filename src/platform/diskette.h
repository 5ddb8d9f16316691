// The facts of the 1.44 MB diskette and of the BIOS diskette service that
// every layer shares: the tool's core, the hosted machines and DOS alike
// include this header instead of spelling the numbers again.
#ifndef WIPEFOLD_PLATFORM_DISKETTE_H
#define WIPEFOLD_PLATFORM_DISKETTE_H

#include <stdint.h>

// The geometry of the diskette, in 512-byte sectors.
enum : int16_t {
  SECTOR_SIZE = 512,
  SECTORS_PER_TRACK = 18,
  HEAD_COUNT = 2,
  SECTORS_PER_CYLINDER = SECTORS_PER_TRACK * HEAD_COUNT,
  CYLINDER_COUNT = 80,
  DISK_SECTORS = CYLINDER_COUNT * SECTORS_PER_CYLINDER,
};

// The whole diskette's size in bytes: 1,474,560.
constexpr int32_t DISKETTE_BYTES = int32_t{DISK_SECTORS} * SECTOR_SIZE;

// The first diskette drive, A:.
enum : uint8_t { DRIVE_A = 0x00 };

// Status bytes of the BIOS diskette service, as the BIOS returns them in AH.
// They are passed up unchanged and printed in decimal where they are reported.
enum : uint8_t {
  STATUS_SUCCESS = 0x00,
  STATUS_BAD_COMMAND = 0x01,
  STATUS_WRITE_PROTECTED = 0x03,
  STATUS_SECTOR_NOT_FOUND = 0x04,
  STATUS_DISK_CHANGED = 0x06,
  STATUS_DMA_BOUNDARY = 0x09,
  STATUS_CONTROLLER_FAILURE = 0x20,
  STATUS_NOT_READY = 0x80,
};

#endif
