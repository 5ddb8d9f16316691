#include "keep/keep.h"

namespace {

// The sizes an information header has in the bitmap formats in use: the
// oldest (12 bytes), the common one (40) and its later extensions.
constexpr uint32_t INFO_HEADER_SIZES[] = {12, 40, 52, 56, 108, 124};

// The pixel depths a bitmap may have.
constexpr int16_t PIXEL_DEPTHS[] = {1, 4, 8, 16, 24, 32};

// The file header before the information header.
constexpr size_t FILE_HEADER_BYTES = 14;

// Wider or taller than this no picture of a diskette is.
constexpr int32_t MAX_SIDE = 32768;

// Reads a little-endian 16-bit value.
uint32_t u16_at(const uint8_t *at) { return uint32_t{at[0]} | uint32_t{at[1]} << 8; }

// Reads a little-endian 32-bit value.
uint32_t u32_at(const uint8_t *at) { return u16_at(at) | u16_at(at + 2) << 16; }

// Tells whether value is among the count values of list.
template <typename T, size_t N>
bool one_of(const T (&list)[N], T value) {
  for (const T &item : list) {
    if (item == value) {
      return true;
    }
  }
  return false;
}

// Reads width, height and depth from the information header at info, of
// info_size bytes, all of which lie inside the bytes given.
void read_info(const uint8_t *info, uint32_t info_size, bitmap_header *out) {
  if (info_size == 12) {
    out->width = static_cast<int32_t>(u16_at(info + 4));
    out->height = static_cast<int32_t>(u16_at(info + 6));
    out->bits_per_pixel = static_cast<int16_t>(u16_at(info + 10));
    return;
  }
  out->width = static_cast<int32_t>(u32_at(info + 4));
  const int32_t height = static_cast<int32_t>(u32_at(info + 8));
  // A top-down bitmap stores its height negative; -2^31 has no positive.
  out->height = height < 0 && height != INT32_MIN ? -height : height;
  out->bits_per_pixel = static_cast<int16_t>(u16_at(info + 14));
}

// Tells whether the fields read make a picture a viewer could show.
bool plausible(const bitmap_header &h, uint32_t info_size) {
  return h.declared_bytes >= FILE_HEADER_BYTES + info_size && h.width > 0 && h.width <= MAX_SIDE &&
         h.height > 0 && h.height <= MAX_SIDE && one_of(PIXEL_DEPTHS, h.bits_per_pixel);
}

}  // namespace

// Only the 14-byte file header and the information header are read, and only
// where they lie inside the bytes given; a header that does not fit in them,
// or whose fields no bitmap has, is not readable.
bitmap_header read_bitmap_header(const uint8_t *bytes, size_t length) {
  bitmap_header h = {BITMAP_NONE, 0, 0, 0, 0};
  if (length < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    return h;
  }
  h.kind = BITMAP_UNREADABLE;
  if (length < FILE_HEADER_BYTES + 4) {
    return h;
  }
  h.declared_bytes = u32_at(bytes + 2);
  const uint32_t info_size = u32_at(bytes + FILE_HEADER_BYTES);
  if (!one_of(INFO_HEADER_SIZES, info_size) || FILE_HEADER_BYTES + info_size > length) {
    return h;
  }
  read_info(bytes + FILE_HEADER_BYTES, info_size, &h);
  if (plausible(h, info_size)) {
    h.kind = BITMAP_READABLE;
  }
  return h;
}
