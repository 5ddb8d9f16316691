// Text in UTF-16, as Windows holds the arguments, turned into UTF-8, as the
// tool reads them. A plain function, so that the fuzzer runs it anywhere.
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// Gives the UTF-16 unit at index i of text.
uint16_t unit_at(const void *text, size_t i) {
  uint16_t unit = 0;
  memcpy(&unit, static_cast<const uint8_t *>(text) + 2 * i, sizeof unit);
  return unit;
}

// Reads the character at *i, a unit or a surrogate pair, and moves past it;
// gives its code point, or -1 for a surrogate without its other half.
int32_t next_code_point(const void *text, size_t *i) {
  const uint16_t unit = unit_at(text, (*i)++);
  if (unit < 0xD800 || unit > 0xDFFF) {
    return unit;
  }
  const uint16_t low = unit <= 0xDBFF ? unit_at(text, *i) : 0;
  if (low < 0xDC00 || low > 0xDFFF) {
    return -1;
  }
  ++*i;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Writes the code point's UTF-8 bytes at out, when out is not null; gives
// how many there are.
size_t put_code_point(int32_t point, char *out) {
  const size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  if (out != nullptr) {
    static const uint8_t LEADS[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t k = length - 1; k > 0; --k) {
      out[k] = static_cast<char>(0x80 | (point & 0x3F));
      point >>= 6;
    }
    out[0] = static_cast<char>(length == 1 ? point : LEADS[length] | point);
  }
  return length;
}

// Converts the text into out, or only counts the bytes when out is null;
// gives the count, or -1 when the text is not valid UTF-16.
long convert(const void *text, char *out) {
  size_t length = 0;
  size_t i = 0;
  while (unit_at(text, i) != 0) {
    const int32_t point = next_code_point(text, &i);
    if (point < 0) {
      return -1;
    }
    length += put_code_point(point, out == nullptr ? nullptr : out + length);
  }
  return static_cast<long>(length);
}

}  // namespace

char *hosted_utf8_of_utf16(const void *text, hosted_text_outcome *outcome) {
  const long length = convert(text, nullptr);
  char *out = length < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
  *outcome = length < 0 ? TEXT_INVALID : out == nullptr ? TEXT_NO_MEMORY : TEXT_CONVERTED;
  if (out != nullptr) {
    convert(text, out);
    out[length] = '\0';
  }
  return out;
}
