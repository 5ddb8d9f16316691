// What the fuzz targets share: the one recording fake they all run on, the
// stop on a broken rule, and a UTF-8 decoder of their own, written apart
// from the tool's so that a target's oracle does not repeat the tool's fault.
#ifndef WIPEFOLD_TESTS_FUZZ_FUZZ_SUPPORT_H
#define WIPEFOLD_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fake_machine.h"

// One machine for all inputs, so that each run only clears the diskette
// instead of allocating 1.44 MB anew, which costs more than most runs.
inline fake_machine &shared_machine() {
  static fake_machine machine;
  return machine;
}

// Stops the fuzzer on a broken rule, naming it.
inline void require(bool holds, const char *rule) {
  if (!holds) {
    fprintf(stderr, "broken rule: %s\n", rule);
    abort();
  }
}

// Gives the code point of the UTF-8 sequence at text, of at most left
// bytes, and sets *length; -1 when the bytes there are no valid sequence
// (overlong, a surrogate, past U+10FFFF or cut short).
inline int32_t utf8_decode(const uint8_t *text, size_t left, size_t *length) {
  const uint8_t lead = text[0];
  *length = lead < 0x80             ? 1
            : (lead & 0xE0) == 0xC0 ? 2
            : (lead & 0xF0) == 0xE0 ? 3
            : (lead & 0xF8) == 0xF0 ? 4
                                    : 0;
  if (*length == 0 || *length > left) {
    return -1;
  }
  int32_t point = *length == 1 ? lead : lead & (0x7F >> *length);
  for (size_t i = 1; i < *length; ++i) {
    if ((text[i] & 0xC0) != 0x80) {
      return -1;
    }
    point = (point << 6) | (text[i] & 0x3F);
  }
  static const int32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return point < LEAST[*length] || surrogate || point > 0x10FFFF ? -1 : point;
}

#endif
