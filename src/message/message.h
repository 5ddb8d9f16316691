// Formats the tool's messages and sends them to standard output.
#ifndef WIPEFOLD_MESSAGE_MESSAGE_H
#define WIPEFOLD_MESSAGE_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

// Formats a message into out, replacing each "%d" in turn by the next value
// as a signed decimal number; returns the length written. The text is cut at
// capacity bytes, so no message can overrun the buffer.
size_t format_message(char *out, size_t capacity, const char *format, const int16_t *values,
                      size_t value_count);

// Prints one message as a single write, so that a Ctrl-C can only land
// between two messages. Values fill the "%d" places in order.
void print_message(const char *format, int16_t first = 0, int16_t second = 0, int16_t third = 0,
                   int16_t fourth = 0);

// Prints a text that has no "%d" place as it is, as a single write.
void print_text(const char *text);

#endif
