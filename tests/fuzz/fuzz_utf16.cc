// The fuzz target of the arguments' conversion from UTF-16, as Windows holds
// them: any 16-bit units as one argument. Valid UTF-16 must come back whole
// from its UTF-8, and a surrogate without its other half must be refused.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "platform/hosted/hosted.h"

namespace {

// Tells whether the units, up to the first 0, are valid UTF-16: every high
// surrogate followed by a low one, and no low one alone.
bool valid_utf16(const std::vector<uint16_t> &units) {
  for (size_t i = 0; units[i] != 0; ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (low || (high && !(units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF))) {
      return false;
    }
    i += high ? 1 : 0;
  }
  return true;
}

// Turns UTF-8 back into UTF-16 units, 0 at the end; sets ok false when the
// bytes are not well-formed UTF-8 of the shortest form.
std::vector<uint16_t> back_to_utf16(const char *text, bool *ok) {
  std::vector<uint16_t> units;
  *ok = true;
  for (const auto *at = reinterpret_cast<const uint8_t *>(text); *at != 0;) {
    const size_t length = *at < 0x80 ? 1 : *at < 0xE0 ? 2 : *at < 0xF0 ? 3 : 4;
    uint32_t point = length == 1 ? *at : *at & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      *ok = *ok && (at[k] & 0xC0) == 0x80;
      point = (point << 6) | (at[k] & 0x3F);
    }
    static const uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    *ok = *ok && *at >= 0xC2 - (length == 1 ? 0xC2 : 0) && point >= LEAST[length];
    if (point >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(point));
    }
    at += length;
  }
  units.push_back(0);
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint16_t> units(size / 2 + 1, 0);
  memcpy(units.data(), data, size / 2 * 2);
  size_t end = 0;
  while (units[end] != 0) {
    ++end;
  }
  units.resize(end + 1);
  hosted_text_outcome outcome = TEXT_NO_MEMORY;
  char *text = hosted_utf8_of_utf16(units.data(), &outcome);
  const bool valid = valid_utf16(units);
  require((text != nullptr) == valid && (outcome == TEXT_INVALID) == !valid,
          "valid UTF-16 is converted, and nothing else is");
  if (text != nullptr) {
    bool ok = false;
    require(back_to_utf16(text, &ok) == units && ok, "UTF-16 to UTF-8 round-trips");
  }
  free(text);
  return 0;
}
