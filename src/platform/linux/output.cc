// Standard output and standard error on Linux.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// Waits until the descriptor can take bytes again; a non-blocking output
// that is full answers EAGAIN, and dropping the message would lose it. A
// Ctrl-C ends the wait.
void wait_writable(int fd) {
  struct pollfd ready = {fd, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR && linux_interrupted == 0) {
  }
}

// Tells whether the next write may go on. Once a Ctrl-C has come, only an
// output that takes bytes at once is written to: one that nobody reads must
// not hold the run for ever, and the run ends on the Ctrl-C right after.
bool may_write(int fd) {
  if (linux_interrupted == 0) {
    return true;
  }
  struct pollfd ready = {fd, POLLOUT, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

// Writes all of the bytes, across partial writes, interrupted calls and a
// full non-blocking output. A Ctrl-C wakes a write that blocks, and the rest
// is given up when the output cannot take it at once. Returns 0, also when a
// Ctrl-C cut the write short, or the error that stopped it.
int write_all(int fd, const char *bytes, size_t length) {
  while (length > 0 && may_write(fd)) {
    const ssize_t put = write(fd, bytes, length);
    if (put > 0) {
      bytes += put;
      length -= static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_writable(fd);
    } else {
      return put < 0 ? errno : EIO;
    }
  }
  return 0;
}

// The error that stopped the last write to standard output.
int output_error = 0;

}  // namespace

// An output that a Ctrl-C cut short has not failed: the caller ends the run
// on the Ctrl-C with its own status.
bool host_write_output(const char *bytes, size_t length, const char **reason) {
  const int error = write_all(STDOUT_FILENO, bytes, length);
  output_error = error;
  if (error != 0) {
    *reason = strerror(error);
    return false;
  }
  return true;
}

bool host_output_reader_gone() { return output_error == EPIPE; }

void host_write_error(const char *bytes, size_t length) { write_all(STDERR_FILENO, bytes, length); }
