/*
 * Builds text by hand in a buffer the caller owns and passes it on by length, so no terminating
 * zero is ever written. Fixed texts skip the buffer and go out uncut.
 */
#include "message/message.h"

#include "platform/platform.h"

namespace {

// Longer than any message the tool prints.
constexpr size_t MESSAGE_CAPACITY = 96;

// Appends one signed 16-bit value in decimal; returns the new length.
size_t append_number(char *out, size_t length, size_t capacity, int16_t value) {
  // Widen first so that -32768 can be negated.
  int32_t number = value;
  if (number < 0 && length < capacity) {
    out[length++] = '-';
    number = -number;
  }
  // The widest value, 32768 once the sign is off, needs five digits.
  char digits[6];
  size_t count = 0;
  // Digits come out lowest first, 426 as 6, 2, 4, so the loop below copies them backwards; testing
  // at the end lets 0 still give one digit.
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0 && length < capacity) {
    out[length++] = digits[--count];
  }
  return length;
}

}  // namespace

size_t format_message(char *out, size_t capacity, const char *format, const int16_t *values,
                      size_t value_count) {
  size_t length = 0;
  size_t used = 0;
  for (const char *p = format; *p != '\0' && length < capacity; ++p) {
    // Reading p[1] stays inside the string: at worst it is the terminating zero.
    if (p[0] == '%' && p[1] == 'd') {
      const int16_t missing = 0;
      // A "%d" beyond the last value prints 0.
      length = append_number(out, length, capacity, used < value_count ? values[used] : missing);
      ++used;
      ++p;
    } else {
      out[length++] = *p;
    }
  }
  return length;
}

void print_message(const char *format, int16_t first, int16_t second, int16_t third,
                   int16_t fourth) {
  const int16_t values[] = {first, second, third, fourth};
  char text[MESSAGE_CAPACITY];
  const size_t length = format_message(text, sizeof text, format, values, 4);
  platform_write_output(text, length);
}

void print_text(const char *text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  platform_write_output(text, length);
}
