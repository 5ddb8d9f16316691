// What the POSIX drive refuses once it is open: anything but one 1.44 MB
// diskette of 512-byte sectors, and an image that something else may be
// using or writing at the same time.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

constexpr off_t DISKETTE_BYTES = 1474560;
constexpr int SECTOR_BYTES = 512;

// Sets the reason and answers false, for one-line refusals.
bool refused(char *reason, size_t capacity, const char *text, int error = 0) {
  posix_describe(reason, capacity, text, error);
  return false;
}

// Reads the size of what is open: the file's, or the block device's.
off_t drive_size(int fd, const struct stat &info) {
  if (!S_ISBLK(info.st_mode)) {
    return info.st_size;
  }
  uint64_t bytes = 0;
  return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<off_t>(bytes) : -1;
}

// Tells whether the loop device /dev/NAME is backed by the file with this
// device and inode. The device's own status is exact; where it cannot be
// opened, the backing file's path that sysfs shows is looked up instead.
bool loop_backs(const char *name, const struct stat &image) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "/dev/%s", name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct loop_info64 status = {};
    const bool bound = ioctl(fd, LOOP_GET_STATUS64, &status) == 0;
    close(fd);
    return bound && status.lo_inode == image.st_ino && status.lo_device == image.st_dev;
  }
  snprintf(path, sizeof path, "/sys/block/%s/loop/backing_file", name);
  FILE *file = fopen(path, "re");
  if (file == nullptr) {
    return false;
  }
  char backing[PATH_MAX] = {};
  const bool read = fgets(backing, sizeof backing, file) != nullptr;
  fclose(file);
  backing[strcspn(backing, "\n")] = '\0';
  struct stat info = {};
  return read && stat(backing, &info) == 0 && info.st_ino == image.st_ino &&
         info.st_dev == image.st_dev;
}

// Finds a loop device whose backing file is the image. A loop device may be
// mounted, and writing its backing file would go under that file system.
bool find_backing_loop(const struct stat &image, char *name, size_t capacity) {
  DIR *block = opendir("/sys/block");
  if (block == nullptr) {
    return false;
  }
  bool found = false;
  for (const dirent *entry = readdir(block); entry != nullptr && !found; entry = readdir(block)) {
    if (strncmp(entry->d_name, "loop", 4) == 0 && loop_backs(entry->d_name, image)) {
      snprintf(name, capacity, "/dev/%s", entry->d_name);
      found = true;
    }
  }
  closedir(block);
  return found;
}

// Takes the locks that keep other runs and other programs out: an exclusive
// flock, which other runs take, and an open-file-description lock over the
// whole file, which conflicts with the record locks other programs take.
bool take_locks(int fd, bool for_writing, char *reason, size_t capacity) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? refused(reason, capacity, "in use by another run")
                                : refused(reason, capacity, "cannot be locked", errno);
  }
  struct flock whole = {};
  whole.l_type = for_writing ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    return errno == EAGAIN || errno == EACCES
               ? refused(reason, capacity, "locked by another program")
               : refused(reason, capacity, "cannot be locked", errno);
  }
  return true;
}

// Checks what the open file or device is.
bool check_kind(int fd, const struct stat &info, char *reason, size_t capacity) {
  if (fd <= STDERR_FILENO) {
    return refused(reason, capacity, "opened on a standard descriptor");
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    return refused(reason, capacity, "not a diskette image file or block device");
  }
  if (drive_size(fd, info) != DISKETTE_BYTES) {
    return refused(reason, capacity, "not a 1.44 MB diskette (size is not 1474560 bytes)");
  }
  int sector_bytes = SECTOR_BYTES;
  if (S_ISBLK(info.st_mode) && ioctl(fd, BLKSSZGET, &sector_bytes) != 0) {
    return refused(reason, capacity, "cannot read the sector size", errno);
  }
  if (sector_bytes != SECTOR_BYTES) {
    snprintf(reason, capacity, "its logical sector size is %d bytes, not 512", sector_bytes);
    return false;
  }
  return true;
}

}  // namespace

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
    return refused(reason, capacity, "cannot be examined", errno);
  }
  if (!check_kind(fd, info, reason, capacity)) {
    return false;
  }
  char loop[PATH_MAX];
  if (S_ISREG(info.st_mode) && find_backing_loop(info, loop, sizeof loop)) {
    snprintf(reason, capacity, "is the backing file of the loop device %s", loop);
    return false;
  }
  return take_locks(fd, for_writing, reason, capacity);
}
