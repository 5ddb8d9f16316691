// Standard output and the one key of the confirmation prompt.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The terminal's settings while a key is awaited, restored on every way out.
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

// Signals that can still end the program while the terminal is raw.
const int FATAL_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Puts the terminal back as it was.
void restore_terminal() {
  if (terminal_changed != 0) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    terminal_changed = 0;
  }
}

// Restores the terminal, then lets the signal do what it would have done.
void restore_and_reraise(int signal_number) {
  restore_terminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Installs or removes the handlers that restore the terminal on a signal.
void guard_terminal(bool on) {
  for (int signal_number : FATAL_SIGNALS) {
    signal(signal_number, on ? restore_and_reraise : SIG_DFL);
  }
}

// Switches the terminal to single keys: no line editing, no echo, and no
// signal keys, so that Ctrl-C at the prompt is an ordinary key.
bool enter_raw_terminal() {
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return false;
  }
  struct termios raw = saved_terminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guard_terminal(true);
  terminal_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    restore_terminal();
    guard_terminal(false);
    return false;
  }
  return true;
}

// Reads one byte, waking on EINTR only to let a pending Ctrl-C end the run.
int read_one_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      return byte;
    }
    if (got < 0 && errno == EINTR && posix_interrupted == 0) {
      continue;
    }
    return -1;
  }
}

// Reads one key from the terminal. The rest of a key that sends several bytes
// (an arrow or a function key) is thrown away by the flushing restore, so it
// never reaches the shell afterwards.
int read_terminal_key() {
  if (!enter_raw_terminal()) {
    return read_one_byte();
  }
  const int key = read_one_byte();
  if (key == 0x1B) {
    // Give the rest of an escape sequence a moment to arrive before the flush.
    struct termios wait = {};
    tcgetattr(STDIN_FILENO, &wait);
    wait.c_cc[VMIN] = 0;
    wait.c_cc[VTIME] = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &wait);
    unsigned char rest[16];
    while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
  }
  restore_terminal();
  guard_terminal(false);
  return key;
}

}  // namespace

void posix_exit_if_interrupted() {
  if (posix_interrupted != 0) {
    platform_exit(EXIT_INTERRUPTED);
  }
}

// Writes the whole text, across partial writes and interrupted calls.
void platform_write_output(const char *text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(STDOUT_FILENO, text, length);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      break;
    }
    text += put;
    length -= static_cast<size_t>(put);
  }
  posix_exit_if_interrupted();
}

int platform_read_key() {
  const int key = isatty(STDIN_FILENO) ? read_terminal_key() : read_one_byte();
  posix_exit_if_interrupted();
  return key;
}
