// The system calls that the in-process checks stand in for: the real ones.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/machine.h"

namespace {

// The C library's ioctl takes its argument as a variadic one; the table's
// is a pointer.
int real_ioctl(int fd, unsigned long request, void *argument) {
  return ioctl(fd, request, argument);
}

// The C library's open takes its mode as a variadic argument; a file opened
// for reading needs none.
int open_read(const char *path) { return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }

}  // namespace

linux_system_calls linux_calls = {fstat,   real_ioctl, pread, pwrite,   opendir,
                                  readdir, closedir,   stat,  open_read};
