// Placing the transfer buffer in the program's own segment so that the
// diskette's DMA can move it. Pure, so that the host's tests can run it.
#ifndef WIPEFOLD_PLATFORM_DOS_BUFFER_PLACE_H
#define WIPEFOLD_PLATFORM_DOS_BUFFER_PLACE_H

#include <stdint.h>

// Finds the offset of a buffer of size bytes within the free span
// [free_start, free_end) of segment whose bytes do not cross a 64 KiB
// physical boundary (segment * 16 + offset), since the DMA controller cannot
// carry a transfer across one. Offsets are counted from the segment's start,
// so free_end can be 10000h. Returns false when no such place fits the span.
bool place_buffer(uint16_t segment, uint32_t free_start, uint32_t free_end, uint32_t size,
                  uint16_t *offset);

#endif
