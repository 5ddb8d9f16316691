// Standard output, the one key of the confirmation prompt and the Ctrl-C
// check after each message, all through DOS and the BIOS keyboard service.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/dos.h"
#include "platform/line_ends.h"
#include "platform/platform.h"

namespace {

// Output is turned into CR LF line ends in pieces of this size; every message
// of the tool fits in one piece, so each goes out as a single write.
constexpr size_t OUTPUT_PIECE = 200;

constexpr uint8_t CTRL_C = 0x03;

constexpr uint16_t STANDARD_OUTPUT = 1;

// Reads one byte of standard input without echo and without a Ctrl-C check
// (DOS function 07h), so that Ctrl-C at the prompt is an ordinary key.
uint8_t read_raw_byte() {
  uint16_t ax = 0x0700;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
  return static_cast<uint8_t>(ax);
}

// Asks DOS for the input status (function 0Bh); DOS checks for Ctrl-C on the
// way and, finding one, runs the INT 23h handler, which ends the program.
void let_dos_check_break() {
  uint16_t ax = 0x0B00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
}

// Ends the program when the BIOS keyboard buffer holds a Ctrl-C that DOS has
// not seen; the key is taken out first so it does not reach the shell.
void take_pending_ctrl_c() {
  uint16_t ax = 0x0100;
  bool waiting = false;
  asm volatile("int $0x16" : "+a"(ax), "=@ccnz"(waiting) : : "memory");
  if (!waiting || static_cast<uint8_t>(ax) != CTRL_C) {
    return;
  }
  ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  platform_exit(EXIT_INTERRUPTED);
}

}  // namespace

// Handle 1 may be redirected; handle 2 only a parent program can change.
void dos_write_handle(uint16_t handle, const char *bytes, size_t length) {
  uint16_t ax = 0x4000;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle), "c"(length), "d"(bytes) : "cc", "memory");
}

void platform_write_output(const char *text, size_t length) {
  while (length > 0) {
    char piece[OUTPUT_PIECE];
    size_t consumed = 0;
    const size_t used = expand_line_ends(text, length, piece, sizeof piece, &consumed);
    dos_write_handle(STANDARD_OUTPUT, piece, used);
    text += consumed;
    length -= consumed;
  }
  let_dos_check_break();
  take_pending_ctrl_c();
}

// An extended key comes as 00h or E0h and then a second byte; the second is
// read too, so that it is not left over for the shell.
int platform_read_key() {
  const uint8_t key = read_raw_byte();
  if (key == 0x00 || key == 0xE0) {
    read_raw_byte();
  }
  return key;
}
