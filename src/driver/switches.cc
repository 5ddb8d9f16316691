#include "driver/switches.h"

namespace {

// Turns a lower-case ASCII letter into upper case and leaves any other byte.
char to_upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tells whether one argument is a switch group that holds letter. The first
// character only opens the group and is never compared.
bool group_has_letter(const char *arg, char letter) {
  if (arg[0] != '-' && arg[0] != '/') {
    return false;
  }
  for (const char *p = arg + 1; *p != '\0'; ++p) {
    if (to_upper_ascii(*p) == letter) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool find_switch(int16_t arg_count, char *const *args, char letter) {
  for (int16_t i = 1; i < arg_count; ++i) {
    if (group_has_letter(args[i], letter)) {
      return true;
    }
  }
  return false;
}
