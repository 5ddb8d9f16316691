// The Linux machine's start-up and exit.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

const char HOST_MANUAL[] = "wipefold(1)";

volatile sig_atomic_t linux_interrupted = 0;

namespace {

// Notes a Ctrl-C; the output service acts on it between two messages.
void note_interrupt(int) { linux_interrupted = 1; }

// Catches SIGINT without SA_RESTART, so that a blocking read wakes up.
void catch_interrupt() {
  struct sigaction action = {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Opens /dev/null on each of standard input, output and error that the caller
// left closed. Otherwise the drive, opened later, would take the lowest free
// number: the messages would be written into the diskette, or the key read
// from it. Returns false when /dev/null cannot be had.
bool fill_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool host_interrupted() { return linux_interrupted != 0; }

void host_exit(int status) { exit(status); }

// A reader that goes away must not kill the tool with SIGPIPE in the middle
// of an erase: the write fails with EPIPE instead, and the output service
// ends the run with a report. Likewise a write past the file size limit
// (ulimit -f) must not kill it with SIGXFSZ: the write fails with EFBIG and is
// reported as any failed write, on the drive or on standard output. The drive
// is named before the first byte of output, so that output which would land
// on the drive is never written.
int main(int argc, char **argv) {
  if (!fill_standard_descriptors()) {
    return EXIT_FAILED;
  }
  linux_name_drive(hosted_drive_argument(argc, argv));
  if (!linux_standard_streams_clear()) {
    return EXIT_FAILED;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  catch_interrupt();
  platform_exit(hosted_main(argc, argv));
}
