// The POSIX machine's start-up, exit and memory.
#include <signal.h>
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

volatile sig_atomic_t posix_interrupted = 0;

namespace {

// Notes a Ctrl-C; the output service acts on it between two messages.
void note_interrupt(int) { posix_interrupted = 1; }

// Catches SIGINT without SA_RESTART, so that a blocking read wakes up.
void catch_interrupt() {
  struct sigaction action = {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

uint8_t *platform_get_buffer() { return static_cast<uint8_t *>(malloc(512)); }

void platform_exit(int status) { exit(status); }

int main(int argc, char **argv) {
  catch_interrupt();
  platform_exit(wipefold_main(argc, argv));
}
