// The one key of the confirmation prompt, and the terminal it is read from.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// A read that a signal cut short, to be tried again.
constexpr int KEY_AGAIN = -2;

// The terminal's settings before the prompt, put back on every way out.
struct termios saved_terminal;
// Set only while the single-key settings are in force.
volatile sig_atomic_t terminal_changed = 0;

// The signals whose default action ends the program, besides SIGINT, which
// has a handler of its own, and SIGPIPE and SIGXFSZ, which are ignored for the
// whole run. Each restores the terminal before it does what it would have
// done; the faults among them only do so on a best-effort basis.
const int DEADLY_SIGNALS[] = {
    SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};

// The signals whose default action stops the program: from the keyboard
// (Ctrl-Z), or from the terminal or another program. Each restores the
// terminal before the run stops.
const int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Installs a handler with no flags, so that a blocking read wakes up.
void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Puts the terminal back as it was. SIGTTOU is held off meanwhile: a run that
// was moved to the background must still be able to restore the terminal it
// changed, instead of being stopped inside a signal handler.
void restore_terminal() {
  if (terminal_changed == 0) {
    return;
  }
  sigset_t hold;
  sigset_t previous;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &hold, &previous);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  terminal_changed = 0;
}

void guard_terminal(bool on);

// Restores the terminal, then lets the signal do what it would have done.
void restore_and_reraise(int signal_number) {
  restore_terminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Restores the terminal and stops as the stop signal would; the guards come
// off too, so that a stopped run dies at once of a deadly signal, like any
// program. The single-key settings come back once the run is continued and
// reads the key again in the foreground.
void suspend(int signal_number) {
  const int saved_errno = errno;
  restore_terminal();
  guard_terminal(false);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Wakes the read of the key when the run is continued after a stop.
void continued(int) {}

// Installs or removes the handlers that restore the terminal on a signal.
void guard_terminal(bool on) {
  for (const int signal_number : DEADLY_SIGNALS) {
    if (on) {
      handle(signal_number, restore_and_reraise);
    } else {
      signal(signal_number, SIG_DFL);
    }
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    if (on) {
      handle(signal_number, restore_and_reraise);
    } else {
      signal(signal_number, SIG_DFL);
    }
  }
  for (const int signal_number : STOP_SIGNALS) {
    if (on) {
      handle(signal_number, suspend);
    } else {
      signal(signal_number, SIG_DFL);
    }
  }
}

// Tells whether the run owns the terminal. A run in the background leaves it
// alone; its read then stops it until it is brought to the foreground. A
// terminal that is not the run's controlling one has no foreground to wait
// for.
bool in_foreground() {
  const pid_t owner = tcgetpgrp(STDIN_FILENO);
  return owner < 0 || owner == getpgrp();
}

// Switches the terminal to single keys: no line editing, no echo, and no
// signal keys, so that Ctrl-C at the prompt is an ordinary key. Keys typed
// before the prompt was shown are thrown away: they were not answers to it.
void enter_single_keys() {
  if (terminal_changed != 0 || !in_foreground() || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return;
  }
  struct termios raw = saved_terminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guard_terminal(true);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
    terminal_changed = 1;
  } else {
    guard_terminal(false);
  }
}

// Reads one byte; KEY_AGAIN when a signal other than Ctrl-C cut the read.
int read_byte_once() {
  unsigned char byte = 0;
  const ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got == 1) {
    return byte;
  }
  if (got < 0 && errno == EINTR && linux_interrupted == 0) {
    return KEY_AGAIN;
  }
  return -1;
}

// Reads one byte, across interruptions that do not end the run.
int read_one_byte() {
  int key = KEY_AGAIN;
  while (key == KEY_AGAIN) {
    key = read_byte_once();
  }
  return key;
}

// Gives the rest of an escape sequence (an arrow or a function key) a tenth
// of a second between bytes to arrive, and throws it away.
void drain_escape_sequence() {
  struct termios wait = {};
  tcgetattr(STDIN_FILENO, &wait);
  wait.c_cc[VMIN] = 0;
  wait.c_cc[VTIME] = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &wait);
  unsigned char rest[16];
  while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
  }
}

// Reads one key from the terminal in single-key mode, which is entered again
// whenever the run comes back to the foreground after a stop.
int read_terminal_key() {
  handle(SIGCONT, continued);
  int key = KEY_AGAIN;
  while (key == KEY_AGAIN) {
    enter_single_keys();
    key = read_byte_once();
  }
  if (key == 0x1B && terminal_changed != 0) {
    drain_escape_sequence();
  }
  // The flushing restore also throws away what is left of a key that sends
  // several bytes, so none of it reaches the shell afterwards.
  restore_terminal();
  guard_terminal(false);
  signal(SIGCONT, SIG_DFL);
  return key;
}

}  // namespace

int host_read_key() { return isatty(STDIN_FILENO) ? read_terminal_key() : read_one_byte(); }
