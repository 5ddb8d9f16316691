// What the Linux drive refuses once it is open: a standard descriptor,
// anything but a file or a block device, and an image that something else
// may be using or writing at the same time. Its size and sector size are
// measured here and judged by the shared drive.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// What the open drive is, as host_examine_drive found it for the checks.
struct stat examined = {};

// Reads the size of what is open: the file's, or the block device's.
off_t drive_size(int fd, const struct stat &info) {
  if (!S_ISBLK(info.st_mode)) {
    return info.st_size;
  }
  uint64_t bytes = 0;
  return linux_calls.ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<off_t>(bytes) : -1;
}

// Refuses the drive as held by another, naming what holds it.
bool refuse_held(const char *text, char *reason, size_t capacity) {
  linux_describe(reason, capacity, text, 0);
  linux_add_holder(examined, linux_drive_path(), reason, capacity);
  return false;
}

// Takes the locks that keep other runs and other programs out: an exclusive
// flock, which other runs take, and an open-file-description lock over the
// whole file, which conflicts with the record locks other programs take.
bool take_locks(int fd, bool for_writing, char *reason, size_t capacity) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? refuse_held("in use by another run", reason, capacity)
                                : linux_refused(reason, capacity, "cannot be locked", errno);
  }
  struct flock whole = {};
  whole.l_type = for_writing ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    return errno == EAGAIN || errno == EACCES
               ? refuse_held("locked by another program", reason, capacity)
               : linux_refused(reason, capacity, "cannot be locked", errno);
  }
  return true;
}

}  // namespace

// Only a regular file or a block device, on a descriptor of its own, is
// measured; a block device's sector size is its logical one.
bool host_examine_drive(const host_drive *drive, host_drive_size *size, char *reason,
                        size_t capacity) {
  const int fd = static_cast<int>(drive->handle);
  if (linux_calls.fstat(fd, &examined) != 0) {
    return linux_refused(reason, capacity, "cannot be examined", errno);
  }
  if (fd <= STDERR_FILENO) {
    return linux_refused(reason, capacity, "opened on a standard descriptor");
  }
  if (!S_ISREG(examined.st_mode) && !S_ISBLK(examined.st_mode)) {
    return linux_refused(reason, capacity, "not a diskette image file or block device");
  }
  size->bytes = drive_size(fd, examined);
  int sector_bytes = SECTOR_SIZE;
  if (S_ISBLK(examined.st_mode) && linux_calls.ioctl(fd, BLKSSZGET, &sector_bytes) != 0) {
    size->sector_error = static_cast<host_error>(errno);
  }
  size->sector_bytes = sector_bytes;
  return true;
}

// The stack of devices is looked at first: a lock taken on an image that a loop
// device uses would keep nothing out.
bool host_check_drive(const host_drive *drive, char *reason, size_t capacity) {
  linux_layers layers = {};
  if (!linux_layers_of(examined, linux_drive_path(), &layers, reason, capacity) ||
      !linux_stack_clear(&layers, reason, capacity)) {
    return false;
  }
  return take_locks(static_cast<int>(drive->handle), !drive->read_only, reason, capacity);
}
