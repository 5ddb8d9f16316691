/*
 * Tries the span's start, then at most one move to the next physical boundary.
 */
#include "platform/dos/buffer_place.h"

namespace {

constexpr uint32_t DMA_PAGE = 0x10000;

}  // namespace

bool place_buffer(uint16_t segment, uint32_t free_start, uint32_t free_end, uint32_t size,
                  uint16_t *offset) {
  uint32_t start = free_start;
  const uint32_t physical = static_cast<uint32_t>(segment) * 16 + start;
  // Segment 1234h, start DC00h: physical 1FF40h leaves C0h bytes, so 512 bytes move to DCC0h.
  const uint32_t room_in_page = DMA_PAGE - physical % DMA_PAGE;
  if (room_in_page < size) {
    // Straddling a boundary: start the buffer right on it instead.
    start += room_in_page;
  }
  // Testing start > free_end first keeps the unsigned subtraction from wrapping.
  if (start > free_end || free_end - start < size || start + size > DMA_PAGE) {
    return false;
  }
  *offset = static_cast<uint16_t>(start);
  return true;
}
