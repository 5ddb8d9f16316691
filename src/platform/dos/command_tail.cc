#include "platform/dos/command_tail.h"

namespace {

// Tells whether a byte separates two words of the command tail.
bool is_separator(char c) { return c == ' ' || c == '\t'; }

// Copies the tail's text, cut at its length byte and at its carriage return.
size_t copy_text(const uint8_t *tail, char *storage) {
  const size_t limit = tail[0] < COMMAND_TAIL_MAX ? tail[0] : COMMAND_TAIL_MAX;
  size_t length = 0;
  while (length < limit && tail[1 + length] != '\r') {
    storage[length] = static_cast<char>(tail[1 + length]);
    ++length;
  }
  storage[length] = '\0';
  return length;
}

}  // namespace

int split_command_tail(const uint8_t *tail, char *storage, char **args, char *name) {
  const size_t length = copy_text(tail, storage);
  int count = 0;
  args[count++] = name;
  bool in_word = false;
  for (size_t i = 0; i < length; ++i) {
    if (is_separator(storage[i])) {
      // Ending each word in place keeps the words in the one copy.
      storage[i] = '\0';
      in_word = false;
    } else if (!in_word) {
      args[count++] = storage + i;
      in_word = true;
    }
  }
  args[count] = nullptr;
  return count;
}
