// What backs one loop device. A write to a loop device's backing goes under
// whatever the loop device holds (a mounted file system, most often), so the
// device itself is asked where it can be, and sysfs where it cannot.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diskette.h"
#include "platform/linux/machine.h"

namespace {

constexpr long long SYSFS_SECTOR_BYTES = 512;
constexpr char DELETED_SUFFIX[] = " (deleted)";

// Asks the loop device itself, through /dev/NAME, what backs it. The answer
// is exact; false when the device node cannot be opened or is not this
// device (a /dev of another machine, a node put in its place).
bool ask_device(const char *name, dev_t number, linux_loop *loop) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "/dev/%s", name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat node = {};
  struct loop_info64 status = {};
  const bool ours = fstat(fd, &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == number;
  const int answer = ours ? ioctl(fd, LOOP_GET_STATUS64, &status) : -1;
  const int error = errno;
  close(fd);
  if (!ours || (answer != 0 && error != ENXIO)) {
    return false;
  }
  loop->answer = answer == 0 ? LINUX_LOOP_BACKED : LINUX_LOOP_UNBOUND;
  loop->backing = {static_cast<dev_t>(status.lo_device), static_cast<ino_t>(status.lo_inode),
                   static_cast<dev_t>(status.lo_rdevice)};
  return true;
}

// Reads the backing file's name that sysfs shows; an empty name when it
// cannot be read or was removed, with the reason in why.
void read_backing_name(dev_t number, linux_loop *loop) {
  char why[LINUX_REASON_CAPACITY];
  const size_t suffix = sizeof DELETED_SUFFIX - 1;
  loop->path[0] = '\0';
  if (!linux_block_text(number, "loop/backing_file", loop->path, sizeof loop->path, why,
                        sizeof why)) {
    loop->path[0] = '\0';
    snprintf(loop->why, sizeof loop->why, "cannot read its backing file's name");
    return;
  }
  const size_t length = strlen(loop->path);
  if (length >= suffix && strcmp(loop->path + length - suffix, DELETED_SUFFIX) == 0) {
    loop->path[0] = '\0';
    snprintf(loop->why, sizeof loop->why, "its backing file's name was removed");
  }
}

// Looks the backing file up by the name sysfs shows, when the device itself
// cannot be asked. A name that sysfs marks deleted, or that no longer
// resolves, leaves the backing unknown.
void ask_sysfs(linux_loop *loop) {
  struct stat info = {};
  if (loop->path[0] == '\0') {
    return;
  }
  if (stat(loop->path, &info) != 0) {
    linux_describe(loop->why, sizeof loop->why, "its backing file's name does not resolve", errno);
    return;
  }
  loop->answer = LINUX_LOOP_BACKED;
  loop->backing = {info.st_dev, info.st_ino, S_ISBLK(info.st_mode) ? info.st_rdev : 0};
}

}  // namespace

// An unbound loop device has no loop/ folder in sysfs. The backing file's
// name is read even when the device answers, for a file on an overlay.
linux_loop linux_ask_loop(const char *name, dev_t number) {
  linux_loop loop;
  bool bound = false;
  char why[LINUX_REASON_CAPACITY];
  const bool listed = linux_block_has(number, "loop/backing_file", &bound, why, sizeof why);
  if (bound) {
    read_backing_name(number, &loop);
  }
  if (ask_device(name, number, &loop)) {
    return loop;
  }
  if (!listed) {
    snprintf(loop.why, sizeof loop.why, "cannot read its backing file's name");
  } else if (!bound) {
    loop.answer = LINUX_LOOP_UNBOUND;
  } else {
    ask_sysfs(&loop);
  }
  return loop;
}

// It maps its size from its offset on; a loop device of more than a
// diskette cannot lie over a diskette image alone. A size or offset that
// cannot be read may be anything.
bool linux_loop_fits_diskette(dev_t number) {
  char why[LINUX_REASON_CAPACITY];
  long long sectors = -1;
  long long offset = -1;
  if (!linux_block_count(number, "size", &sectors, why, sizeof why) ||
      !linux_block_count(number, "loop/offset", &offset, why, sizeof why)) {
    return true;
  }
  return sectors > 0 && sectors * SYSFS_SECTOR_BYTES + offset <= DISKETTE_BYTES;
}
