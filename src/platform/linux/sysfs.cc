// What the kernel says of a block device in sysfs, found by its device
// number under /sys/dev/block. Everything read here must come from sysfs
// itself: a file or folder mounted over an entry would hide a device that
// shares the drive's sectors, so anything else is refused as unreadable.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/machine.h"

namespace {

// Writes the path of an entry of the device's sysfs folder.
void entry_path(dev_t number, const char *entry, char *path, size_t capacity) {
  snprintf(path, capacity, "/sys/dev/block/%u:%u%s%s", major(number), minor(number),
           entry[0] == '\0' ? "" : "/", entry);
}

// Tells whether the descriptor lies on sysfs; says why not in why.
bool on_sysfs(int fd, const char *path, char *why, size_t capacity) {
  struct statfs system = {};
  if (fstatfs(fd, &system) != 0) {
    snprintf(why, capacity, "cannot read %s (%s)", path, strerror(errno));
    return false;
  }
  if (system.f_type != SYSFS_MAGIC) {
    snprintf(why, capacity, "%s is not the kernel's", path);
    return false;
  }
  return true;
}

// Reads the whole of a sysfs file, less its final line end.
bool read_whole(int fd, const char *path, char *out, size_t capacity, char *why,
                size_t why_capacity) {
  const ssize_t length = read(fd, out, capacity - 1);
  if (length < 0) {
    snprintf(why, why_capacity, "cannot read %s (%s)", path, strerror(errno));
    return false;
  }
  out[length] = '\0';
  if (length > 0 && out[length - 1] == '\n') {
    out[length - 1] = '\0';
  }
  return true;
}

// Adds the device that the entry NAME of the device's folder FOLDER names,
// if it names one: in the device's own folder only a partition's does.
bool add_listed(dev_t number, const char *folder, const char *name, linux_devices *list, char *why,
                size_t why_capacity) {
  char dev_entry[PATH_MAX];
  snprintf(dev_entry, sizeof dev_entry, "%s%s%s/dev", folder, folder[0] == '\0' ? "" : "/", name);
  bool is_device = true;
  if (folder[0] == '\0') {
    char partition[PATH_MAX];
    snprintf(partition, sizeof partition, "%s/partition", name);
    if (!linux_block_has(number, partition, &is_device, why, why_capacity)) {
      return false;
    }
  }
  if (!is_device) {
    return true;
  }
  if (list->count == LINUX_LIST_LIMIT) {
    snprintf(why, why_capacity, "/sys/dev/block/%u:%u/%s lists too many devices", major(number),
             minor(number), folder);
    return false;
  }
  return linux_block_device(number, dev_entry, &list->number[list->count++], why, why_capacity);
}

}  // namespace

bool linux_block_text(dev_t number, const char *entry, char *out, size_t capacity, char *why,
                      size_t why_capacity) {
  char path[PATH_MAX];
  entry_path(number, entry, path, sizeof path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, why_capacity, "cannot read %s (%s)", path, strerror(errno));
    return false;
  }
  const bool read = on_sysfs(fd, path, why, why_capacity) &&
                    read_whole(fd, path, out, capacity, why, why_capacity);
  close(fd);
  return read;
}

bool linux_block_has(dev_t number, const char *entry, bool *present, char *why,
                     size_t why_capacity) {
  char path[PATH_MAX];
  entry_path(number, entry, path, sizeof path);
  struct stat info = {};
  *present = stat(path, &info) == 0;
  if (!*present && errno != ENOENT) {
    snprintf(why, why_capacity, "cannot read %s (%s)", path, strerror(errno));
    return false;
  }
  return true;
}

bool linux_block_count(dev_t number, const char *entry, long long *value, char *why,
                       size_t why_capacity) {
  char text[32];
  if (!linux_block_text(number, entry, text, sizeof text, why, why_capacity)) {
    return false;
  }
  if (sscanf(text, "%lld", value) != 1 || *value < 0) {
    snprintf(why, why_capacity, "/sys/dev/block/%u:%u/%s holds no count", major(number),
             minor(number), entry);
    return false;
  }
  return true;
}

bool linux_block_device(dev_t number, const char *entry, dev_t *found, char *why,
                        size_t why_capacity) {
  char text[32];
  unsigned int high = 0;
  unsigned int low = 0;
  if (!linux_block_text(number, entry, text, sizeof text, why, why_capacity)) {
    return false;
  }
  if (sscanf(text, "%u:%u", &high, &low) != 2) {
    snprintf(why, why_capacity, "/sys/dev/block/%u:%u/%s holds no device number", major(number),
             minor(number), entry);
    return false;
  }
  *found = makedev(high, low);
  return true;
}

bool linux_block_number(const char *name, dev_t *number, char *why, size_t why_capacity) {
  char path[PATH_MAX];
  char text[32];
  unsigned int high = 0;
  unsigned int low = 0;
  snprintf(path, sizeof path, "/sys/block/%s/dev", name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, why_capacity, "cannot read the number of /dev/%s (%s)", name, strerror(errno));
    return false;
  }
  const bool read = on_sysfs(fd, path, why, why_capacity) &&
                    read_whole(fd, path, text, sizeof text, why, why_capacity);
  close(fd);
  if (read && sscanf(text, "%u:%u", &high, &low) != 2) {
    snprintf(why, why_capacity, "%s holds no device number", path);
    return false;
  }
  *number = makedev(high, low);
  return read;
}

bool linux_block_place(dev_t number, char *place, size_t capacity) {
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(number), minor(number));
  const ssize_t length = readlink(path, place, capacity - 1);
  if (length < 0) {
    return false;
  }
  place[length] = '\0';
  return true;
}

bool linux_block_name(dev_t number, char *name, size_t capacity) {
  char target[PATH_MAX];
  if (!linux_block_place(number, target, sizeof target)) {
    return false;
  }
  const char *last = strrchr(target, '/');
  const int written = snprintf(name, capacity, "%s", last == nullptr ? target : last + 1);
  return written > 0 && static_cast<size_t>(written) < capacity;
}

// Each entry is one device: a holder, a slave, or a partition of a whole
// disk, whose sysfs folders are named after the disk.
bool linux_block_list(dev_t number, const char *folder, const char *prefix, linux_devices *list,
                      char *why, size_t why_capacity) {
  char path[PATH_MAX];
  entry_path(number, folder, path, sizeof path);
  DIR *entries = opendir(path);
  if (entries == nullptr) {
    snprintf(why, why_capacity, "cannot read %s (%s)", path, strerror(errno));
    return false;
  }
  bool read = on_sysfs(dirfd(entries), path, why, why_capacity);
  list->count = 0;
  errno = 0;
  for (const dirent *entry = readdir(entries); read && entry != nullptr; entry = readdir(entries)) {
    if (entry->d_name[0] == '.' || strncmp(entry->d_name, prefix, strlen(prefix)) != 0) {
      continue;
    }
    read = add_listed(number, folder, entry->d_name, list, why, why_capacity);
    errno = 0;
  }
  if (read && errno != 0) {
    snprintf(why, why_capacity, "cannot read %s (%s)", path, strerror(errno));
    read = false;
  }
  closedir(entries);
  return read;
}
