// The one test of valid UTF-8, for the quoting of names on standard error
// and for the strings of a JSON document.
#include "platform/hosted/hosted.h"

// A lead byte sets how many bytes follow and, for the second one, a
// narrower range, which keeps out overlong forms, surrogates and code
// points past U+10FFFF.
size_t hosted_utf8_length(const unsigned char *text, size_t left) {
  const unsigned char lead = text[0];
  size_t length = lead < 0x80 ? 1 : 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  }
  if (length > left) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (text[i] < (i == 1 ? low : 0x80) || text[i] > (i == 1 ? high : 0xBF)) {
      return 0;
    }
  }
  return length;
}
