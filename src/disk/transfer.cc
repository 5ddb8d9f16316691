#include "disk/disk.h"
#include "platform/platform.h"

uint8_t *sector_buffer;

namespace {

// Makes one request for the sector at current_position, to or from bytes,
// and returns its status. Cylinders on this diskette stay below 256, so CH
// holds the whole cylinder and CL the sector.
uint8_t transfer(uint8_t function, uint8_t *bytes) {
  bios_request request;
  request.ah = function;
  request.al = 1;
  request.ch = static_cast<uint8_t>(current_position.cylinder);
  request.cl = static_cast<uint8_t>(current_position.sector);
  request.dh = static_cast<uint8_t>(current_position.head);
  request.dl = DRIVE_A;
  request.buffer = bytes;
  return platform_disk_request(&request);
}

}  // namespace

void fill_sector_buffer(uint8_t byte) {
  for (int16_t i = 0; i < SECTOR_SIZE; ++i) {
    sector_buffer[i] = byte;
  }
}

// Reads one sector. A changed-diskette answer only says the medium was
// swapped since the last access, so the same request is issued again; when
// the answer stays the same, it goes up as a failed read, which the callers
// report, rather than holding the run for ever.
uint8_t read_sector() { return read_sector_into(sector_buffer); }

uint8_t read_sector_into(uint8_t *bytes) {
  uint8_t status = STATUS_SUCCESS;
  uint8_t repeats = 0;
  do {
    status = transfer(BIOS_READ_SECTORS, bytes);
  } while (status == STATUS_DISK_CHANGED && repeats++ < READ_REPEATS_MAX);
  return status;
}

// Writes one sector. A write is never repeated: its status goes up as it is.
uint8_t write_sector() { return transfer(BIOS_WRITE_SECTORS, sector_buffer); }
