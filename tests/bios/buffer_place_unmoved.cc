// A test-only stand-in for src/platform/dos/buffer_place.cc that leaves the
// buffer at the start of the free span even where it straddles a 64 KiB
// physical boundary. It is linked only into the BIOS test bed's negative
// control, never into WIPEFOLD.COM, to show that the bed catches a buffer
// the diskette's DMA cannot reach.
#include "platform/dos/buffer_place.h"

// Takes the first size bytes of the free span, wherever they lie.
bool place_buffer(uint16_t /*segment*/, uint32_t free_start, uint32_t free_end, uint32_t size,
                  uint16_t *offset) {
  if (free_start > free_end || free_end - free_start < size) {
    return false;
  }
  *offset = static_cast<uint16_t>(free_start);
  return true;
}
