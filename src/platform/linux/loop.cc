// What lies under a file through loop devices, and which loop devices lie
// over it. A write to a loop device's backing file goes under whatever the
// loop device holds (a mounted file system, most often), so the drive, its
// standard output and error, and every loop device are compared by what
// their writes finally reach, never by name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/diskette.h"
#include "platform/linux/machine.h"

namespace {

constexpr long long SYSFS_SECTOR_BYTES = 512;
constexpr char DELETED_SUFFIX[] = " (deleted)";

// What is known of one loop device's backing.
enum loop_answer : uint8_t { LOOP_UNBOUND, LOOP_BACKED, LOOP_UNKNOWN };

struct loop_state {
  loop_answer answer = LOOP_UNKNOWN;
  linux_storage backing = {};
  char why[LINUX_REASON_CAPACITY] = {};
};

// The storage a file with this status is.
linux_storage storage_of(const struct stat &info) {
  return {info.st_dev, info.st_ino, S_ISBLK(info.st_mode) ? info.st_rdev : 0};
}

// Tells whether two storages are the same file or the same block device.
bool same_storage(const linux_storage &a, const linux_storage &b) {
  return (a.dev == b.dev && a.ino == b.ino) || (a.rdev != 0 && a.rdev == b.rdev);
}

// Reads /sys/block/NAME/ATTRIBUTE whole, less its final line end. Returns 0
// or the error; a name may hold any byte but the line end sysfs adds.
int read_attribute(const char *name, const char *attribute, char *out, size_t capacity) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "/sys/block/%s/%s", name, attribute);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  const ssize_t length = read(fd, out, capacity - 1);
  const int error = length < 0 ? errno : 0;
  close(fd);
  if (length < 0) {
    return error;
  }
  out[length] = '\0';
  if (length > 0 && out[length - 1] == '\n') {
    out[length - 1] = '\0';
  }
  return 0;
}

// Reads a number that sysfs shows for the loop device; -1 when it cannot.
long long read_number(const char *name, const char *attribute) {
  char text[32];
  long long value = -1;
  if (read_attribute(name, attribute, text, sizeof text) != 0 ||
      sscanf(text, "%lld", &value) != 1) {
    return -1;
  }
  return value;
}

// Reads the device number sysfs gives the loop device. Returns 0 or the
// error; EINVAL when the text is no device number.
int device_number(const char *name, dev_t *number) {
  char text[32];
  unsigned int high = 0;
  unsigned int low = 0;
  const int error = read_attribute(name, "dev", text, sizeof text);
  if (error != 0 || sscanf(text, "%u:%u", &high, &low) != 2) {
    return error != 0 ? error : EINVAL;
  }
  *number = makedev(high, low);
  return 0;
}

// Asks the loop device itself, through /dev/NAME, what backs it. The answer
// is exact; false when the device node cannot be opened or is not this
// device (a /dev of another machine, a node put in its place).
bool ask_device(const char *name, dev_t number, loop_state *state) {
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
  state->answer = answer == 0 ? LOOP_BACKED : LOOP_UNBOUND;
  state->backing = {static_cast<dev_t>(status.lo_device), static_cast<ino_t>(status.lo_inode),
                    static_cast<dev_t>(status.lo_rdevice)};
  return true;
}

// Looks the backing file up by the name sysfs shows, when the device itself
// cannot be asked. A name that sysfs marks deleted, or that no longer
// resolves, leaves the backing unknown.
void ask_sysfs(const char *name, loop_state *state) {
  char backing[PATH_MAX + sizeof DELETED_SUFFIX];
  const int error = read_attribute(name, "loop/backing_file", backing, sizeof backing);
  if (error == ENOENT) {
    state->answer = LOOP_UNBOUND;
    return;
  }
  const size_t length = strlen(backing);
  const size_t suffix = sizeof DELETED_SUFFIX - 1;
  struct stat info = {};
  if (error != 0) {
    linux_describe(state->why, sizeof state->why, "cannot read its backing file's name", error);
  } else if (length >= suffix && strcmp(backing + length - suffix, DELETED_SUFFIX) == 0) {
    snprintf(state->why, sizeof state->why, "its backing file's name was removed");
  } else if (stat(backing, &info) != 0) {
    linux_describe(state->why, sizeof state->why, "its backing file's name does not resolve",
                   errno);
  } else {
    state->answer = LOOP_BACKED;
    state->backing = storage_of(info);
  }
}

// Finds out what backs the loop device NAME, whose number is given.
loop_state ask_loop(const char *name, dev_t number) {
  loop_state state;
  if (!ask_device(name, number, &state)) {
    ask_sysfs(name, &state);
  }
  return state;
}

// Tells whether the storage is one of the layers.
bool among(const linux_storage &storage, const linux_layers &layers) {
  for (int i = 0; i < layers.count; ++i) {
    if (same_storage(storage, layers.layer[i])) {
      return true;
    }
  }
  return false;
}

// Tells whether a loop device whose backing is unknown could still lie over
// the drive. It maps its size from its offset on; over the drive alone (no
// loop device under it), that must fit in a diskette. Under a loop drive the
// backing file's size is unknown, so any such loop device could.
bool could_lie_over(const char *name, const linux_layers &drive) {
  if (drive.count > 1) {
    return true;
  }
  const long long sectors = read_number(name, "size");
  const long long offset = read_number(name, "loop/offset");
  if (sectors < 0 || offset < 0) {
    return true;
  }
  return sectors > 0 && sectors * SYSFS_SECTOR_BYTES + offset <= DISKETTE_BYTES;
}

// Judges one loop device against the drive's layers. Returns false with the
// reason when it lies over them or could and cannot be told apart.
bool loop_clear(const char *name, const linux_layers &drive, char *reason, size_t capacity) {
  dev_t number = 0;
  const int error = device_number(name, &number);
  if (error != 0) {
    snprintf(reason, capacity,
             "cannot tell whether a loop device uses it: cannot read the number of /dev/%s (%s)",
             name, strerror(error));
    return false;
  }
  if (among(linux_storage{0, 0, number}, drive)) {
    return true;
  }
  const loop_state state = ask_loop(name, number);
  if (state.answer == LOOP_BACKED && among(state.backing, drive)) {
    const bool the_drive = same_storage(state.backing, drive.layer[0]);
    snprintf(reason, capacity, "%s the loop device /dev/%s",
             the_drive ? "is the backing file of" : "its backing file also backs", name);
    return false;
  }
  if (state.answer == LOOP_UNKNOWN && could_lie_over(name, drive)) {
    snprintf(reason, capacity, "cannot tell whether a loop device uses it: /dev/%s: %s", name,
             state.why);
    return false;
  }
  return true;
}

// Names the loop device with this number, from its sysfs link.
bool loop_name(dev_t number, char *name, size_t capacity) {
  char path[64];
  char target[PATH_MAX];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(number), minor(number));
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length < 0) {
    return false;
  }
  target[length] = '\0';
  const char *last = strrchr(target, '/');
  const int written = snprintf(name, capacity, "%s", last == nullptr ? target : last + 1);
  return written > 0 && static_cast<size_t>(written) < capacity;
}

// Adds what lies under the loop device at the top of the layers, if any.
// Returns false with the reason when it cannot be read.
bool add_backing(linux_layers *layers, char *reason, size_t capacity) {
  const dev_t number = layers->layer[layers->count - 1].rdev;
  char name[NAME_MAX + 1];
  if (!loop_name(number, name, sizeof name)) {
    snprintf(reason, capacity, "cannot name the loop device %u:%u", major(number), minor(number));
    return false;
  }
  const loop_state state = ask_loop(name, number);
  if (state.answer == LOOP_UNKNOWN) {
    snprintf(reason, capacity, "cannot tell what backs /dev/%s: %s", name, state.why);
    return false;
  }
  if (state.answer == LOOP_BACKED) {
    layers->layer[layers->count++] = state.backing;
  }
  return true;
}

// Tells whether the top layer is a bound loop device still to be followed.
bool top_is_loop(const linux_layers &layers) {
  const dev_t number = layers.layer[layers.count - 1].rdev;
  return number != 0 && major(number) == LOOP_MAJOR;
}

// Opens /sys/block, the list of every block device, loop devices included.
// Anything mounted over it (an empty directory lists no loop device at all)
// is refused, as is a list that cannot be read.
DIR *open_block_list(char *reason, size_t capacity) {
  const char *const cannot = "cannot tell whether a loop device uses it: cannot read /sys/block";
  DIR *block = opendir("/sys/block");
  struct statfs system = {};
  if (block == nullptr || fstatfs(dirfd(block), &system) != 0) {
    linux_refused(reason, capacity, cannot, errno);
  } else if (system.f_type != SYSFS_MAGIC) {
    linux_refused(reason, capacity,
                  "cannot tell whether a loop device uses it: "
                  "/sys/block is not the kernel's list of block devices");
  } else {
    return block;
  }
  if (block != nullptr) {
    closedir(block);
  }
  return nullptr;
}

}  // namespace

bool linux_layers_of(const struct stat &info, linux_layers *layers, char *reason, size_t capacity) {
  layers->count = 1;
  layers->layer[0] = storage_of(info);
  while (top_is_loop(*layers)) {
    if (layers->count == LINUX_LAYER_LIMIT) {
      return linux_refused(reason, capacity, "too many loop devices stacked");
    }
    const int before = layers->count;
    if (!add_backing(layers, reason, capacity)) {
      return false;
    }
    if (layers->count == before) {
      break;
    }
  }
  return true;
}

bool linux_layers_meet(const linux_layers &a, const linux_layers &b) {
  for (int i = 0; i < a.count; ++i) {
    if (among(a.layer[i], b)) {
      return true;
    }
  }
  return false;
}

// An unreadable /sys/block, or an entry that cannot be read, refuses: the
// check cannot be made, and a write under a mounted file system cannot be
// undone.
bool linux_no_loop_over(const linux_layers &drive, char *reason, size_t capacity) {
  DIR *block = open_block_list(reason, capacity);
  if (block == nullptr) {
    return false;
  }
  bool clear = true;
  errno = 0;
  for (const dirent *entry = readdir(block); entry != nullptr && clear; entry = readdir(block)) {
    if (strncmp(entry->d_name, "loop", 4) == 0) {
      clear = loop_clear(entry->d_name, drive, reason, capacity);
    }
    errno = 0;
  }
  if (clear && errno != 0) {
    clear =
        linux_refused(reason, capacity,
                      "cannot tell whether a loop device uses it: cannot read /sys/block", errno);
  }
  closedir(block);
  return clear;
}
