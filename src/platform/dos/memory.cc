// The memory functions that the compiler may call even in freestanding code,
// for instance to copy or clear a structure.
#include <stddef.h>

extern "C" {

// Fills count bytes with one value.
void *memset(void *destination, int value, size_t count) {
  unsigned char *out = static_cast<unsigned char *>(destination);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<unsigned char>(value);
  }
  return destination;
}

// Copies count bytes between areas that do not overlap.
void *memcpy(void *destination, const void *source, size_t count) {
  unsigned char *out = static_cast<unsigned char *>(destination);
  const unsigned char *in = static_cast<const unsigned char *>(source);
  for (size_t i = 0; i < count; ++i) {
    out[i] = in[i];
  }
  return destination;
}

// Copies backwards when the destination lies above an overlapping source.
void *memmove(void *destination, const void *source, size_t count) {
  unsigned char *out = static_cast<unsigned char *>(destination);
  const unsigned char *in = static_cast<const unsigned char *>(source);
  if (out > in) {
    while (count > 0) {
      --count;
      out[count] = in[count];
    }
    return destination;
  }
  return memcpy(destination, source, count);
}

// Compares count bytes as unsigned values, as the C library's memcmp does.
int memcmp(const void *left, const void *right, size_t count) {
  const unsigned char *a = static_cast<const unsigned char *>(left);
  const unsigned char *b = static_cast<const unsigned char *>(right);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}
}
