// Standard output and the Ctrl-C check after each message, through DOS and
// the BIOS keyboard service.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/machine.h"
#include "platform/line_ends.h"
#include "platform/platform.h"

namespace {

// Output is turned into CR LF line ends in pieces of this size; every message
// of the tool (at most 96 bytes, a few line ends among them) fits in one
// piece, so each goes out as a single write. Below 128, the size takes one
// byte in the program's instructions.
constexpr size_t OUTPUT_PIECE = 120;

constexpr uint8_t CTRL_C = 0x03;

constexpr uint16_t STANDARD_OUTPUT = 1;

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
