// What the POSIX drive refuses once it is open: anything but one 1.44 MB
// diskette of 512-byte sectors, and an image that something else may be
// using or writing at the same time.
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

#include "platform/diskette.h"
#include "platform/posix/posix.h"

namespace {

// Reads the size of what is open: the file's, or the block device's.
off_t drive_size(int fd, const struct stat &info) {
  if (!S_ISBLK(info.st_mode)) {
    return info.st_size;
  }
  uint64_t bytes = 0;
  return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<off_t>(bytes) : -1;
}

// Takes the locks that keep other runs and other programs out: an exclusive
// flock, which other runs take, and an open-file-description lock over the
// whole file, which conflicts with the record locks other programs take.
bool take_locks(int fd, bool for_writing, char *reason, size_t capacity) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? posix_refused(reason, capacity, "in use by another run")
                                : posix_refused(reason, capacity, "cannot be locked", errno);
  }
  struct flock whole = {};
  whole.l_type = for_writing ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    return errno == EAGAIN || errno == EACCES
               ? posix_refused(reason, capacity, "locked by another program")
               : posix_refused(reason, capacity, "cannot be locked", errno);
  }
  return true;
}

// Checks what the open file or device is.
bool check_kind(int fd, const struct stat &info, char *reason, size_t capacity) {
  if (fd <= STDERR_FILENO) {
    return posix_refused(reason, capacity, "opened on a standard descriptor");
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    return posix_refused(reason, capacity, "not a diskette image file or block device");
  }
  if (drive_size(fd, info) != DISKETTE_BYTES) {
    return posix_refused(reason, capacity, "not a 1.44 MB diskette (size is not 1474560 bytes)");
  }
  int sector_bytes = SECTOR_SIZE;
  if (S_ISBLK(info.st_mode) && ioctl(fd, BLKSSZGET, &sector_bytes) != 0) {
    return posix_refused(reason, capacity, "cannot read the sector size", errno);
  }
  if (sector_bytes != SECTOR_SIZE) {
    snprintf(reason, capacity, "its logical sector size is %d bytes, not 512", sector_bytes);
    return false;
  }
  return true;
}

}  // namespace

bool posix_refused(char *reason, size_t capacity, const char *text, int error) {
  posix_describe(reason, capacity, text, error);
  return false;
}

void posix_describe(char *out, size_t capacity, const char *text, int error) {
  if (error == 0) {
    snprintf(out, capacity, "%s", text);
  } else {
    snprintf(out, capacity, "%s (%s)", text, strerror(error));
  }
}

bool posix_drive_acceptable(int fd, bool for_writing, char *reason, size_t capacity) {
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    return posix_refused(reason, capacity, "cannot be examined", errno);
  }
  if (!check_kind(fd, info, reason, capacity)) {
    return false;
  }
  posix_layers layers = {};
  if (!posix_layers_of(info, &layers, reason, capacity) ||
      !posix_no_loop_over(layers, reason, capacity)) {
    return false;
  }
  return take_locks(fd, for_writing, reason, capacity);
}
