// The one key of the confirmation prompt, through DOS.
#include <stdint.h>

#include "platform/platform.h"

namespace {

// Reads one byte of standard input without echo and without a Ctrl-C check
// (DOS function 07h), so that Ctrl-C at the prompt is an ordinary key.
uint8_t read_raw_byte() {
  uint16_t ax = 0x0700;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return static_cast<uint8_t>(ax);
}

// Takes every key out of the BIOS keyboard buffer (INT 16h: function 01h
// looks, 00h takes). The buffer is emptied through the BIOS, not through
// DOS function 0Ch: with standard input redirected, that would throw away
// the redirected file's bytes instead.
void empty_keyboard_buffer() {
  for (;;) {
    uint16_t ax = 0x0100;
    bool waiting = false;
    asm volatile("int $0x16" : "+a"(ax), "=@ccnz"(waiting) : : "memory");
    if (!waiting) {
      return;
    }
    ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  }
}

}  // namespace

// A key typed before the prompt appeared, or left by another program, is
// thrown away first, so that only a key pressed at the prompt answers it. An
// extended key comes as 00h or E0h and then a second byte; the second is read
// too, so that it is not left over for the shell.
int platform_read_key() {
  empty_keyboard_buffer();
  const uint8_t key = read_raw_byte();
  if (key == 0x00 || key == 0xE0) {
    read_raw_byte();
  }
  return key;
}
