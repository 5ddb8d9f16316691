// Standard output and standard error on a POSIX system.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"

namespace {

// Waits until the descriptor can take bytes again; a non-blocking output
// that is full answers EAGAIN, and dropping the message would lose it.
void wait_writable(int fd) {
  struct pollfd ready = {fd, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Writes all of the bytes, across partial writes, interrupted calls and a
// full non-blocking output. Returns 0, or the error that stopped it.
int write_all(int fd, const char *bytes, size_t length) {
  while (length > 0) {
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

}  // namespace

bool host_write_output(const char *bytes, size_t length, const char **reason) {
  const int error = write_all(STDOUT_FILENO, bytes, length);
  if (error != 0) {
    *reason = strerror(error);
    return false;
  }
  return true;
}

void host_write_error(const char *bytes, size_t length) { write_all(STDERR_FILENO, bytes, length); }
