// The drive as one member of a stack of devices. A write to the drive
// reaches whatever lies under it (a loop device's backing, a partition's
// whole disk, the devices a mapped device is made of), and whatever lies
// over any of those (a holder, a partition, a loop device) sees it. The
// drive, its standard output and error, and every such member are compared
// by what their writes finally reach, never by name.
#include <dirent.h>
#include <errno.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "platform/linux/machine.h"

namespace {

constexpr char CANNOT_TELL[] = "cannot tell whether a loop device uses it";
constexpr char CANNOT_READ[] = "cannot tell what shares its sectors";

// Tells whether two storages are the same file or the same block device.
bool same_storage(const linux_storage &a, const linux_storage &b) {
  return (a.rdev == 0 && b.rdev == 0 && a.dev == b.dev && a.ino == b.ino) ||
         (a.rdev != 0 && a.rdev == b.rdev);
}

// The index of the storage among the layers, or -1.
int find(const linux_storage &storage, const linux_layers &layers) {
  for (int i = 0; i < layers.count; ++i) {
    if (same_storage(storage, layers.layer[i])) {
      return i;
    }
  }
  return -1;
}

// Adds the storage to the layers once. Returns false with the reason when
// there is no room left.
bool add_member(linux_layers *layers, const linux_storage &storage, char *reason, size_t capacity) {
  if (find(storage, *layers) >= 0) {
    return true;
  }
  if (layers->count == LINUX_LAYER_LIMIT) {
    return linux_refused(reason, capacity, "too many devices stacked");
  }
  layers->layer[layers->count++] = storage;
  return true;
}

// Adds each listed block device to the layers.
bool add_devices(const linux_devices &list, linux_layers *layers, char *reason, size_t capacity) {
  for (int i = 0; i < list.count; ++i) {
    if (!add_member(layers, {0, 0, list.number[i]}, reason, capacity)) {
      return false;
    }
  }
  return true;
}

// Writes "TEXT: WHY" as the reason and answers false.
bool refuse_with(char *reason, size_t capacity, const char *text, const char *why) {
  snprintf(reason, capacity, "%s: %s", text, why);
  return false;
}

// What one pass over the mounted file systems looks for: the overlay with a
// device number, or any member of the layers that is mounted.
struct mount_search {
  dev_t number;
  const char *name;
  linux_layers *layers;
  bool found;
  bool followed;
  bool drive_inside;
  char point[PATH_MAX];
  char why[LINUX_REASON_CAPACITY];
};

// Finds the overlay the search names, and the real files behind the name.
bool visit_overlay(const linux_mount &mount, void *context) {
  auto *search = static_cast<mount_search *>(context);
  if (mount.number != search->number || strcmp(mount.type, "overlay") != 0) {
    return true;
  }
  search->found = true;
  snprintf(search->point, sizeof search->point, "%s", mount.point);
  search->followed =
      linux_overlay_files(mount, search->name, search->layers, search->why, sizeof search->why);
  search->drive_inside = !search->followed && linux_inside_overlay(mount, linux_drive_path());
  return false;
}

// Adds the real files behind a file on an overlay, if it lies on one, by
// the name given. Returns false with why when the list of mounts cannot be
// read; search says what was found.
bool follow_overlay(const linux_storage &file, const char *name, linux_layers *real,
                    mount_search *search) {
  *search = {file.dev, name, real, false, false, false, {}, {}};
  if (file.rdev != 0 || major(file.dev) != 0) {
    return true;
  }
  return linux_each_mount(visit_overlay, search, search->why, sizeof search->why);
}

// Adds the real files behind the file at the bottom of the layers when it
// lies on an overlay: a loop device may use the same file by its real path.
// A name that no longer resolves adds nothing.
bool add_real_files(const char *name, linux_layers *layers, char *reason, size_t capacity) {
  char real[PATH_MAX];
  mount_search search = {};
  if (name == nullptr || realpath(name, real) == nullptr) {
    return true;
  }
  const linux_storage file = layers->layer[0];
  if (!follow_overlay(file, real, layers, &search)) {
    return refuse_with(reason, capacity, CANNOT_READ, search.why);
  }
  return true;
}

// Adds what backs the loop device: its file or device, and the real files
// behind a file on an overlay.
bool add_loop_backing(const char *name, dev_t number, linux_layers *layers, char *reason,
                      size_t capacity) {
  const linux_loop loop = linux_ask_loop(name, number);
  char text[LINUX_REASON_CAPACITY];
  if (loop.answer == LINUX_LOOP_UNKNOWN) {
    snprintf(text, sizeof text, "cannot tell what backs /dev/%s", name);
    return refuse_with(reason, capacity, text, loop.why);
  }
  if (loop.answer == LINUX_LOOP_UNBOUND) {
    return true;
  }
  mount_search search = {};
  if (!follow_overlay(loop.backing, loop.path, layers, &search)) {
    return refuse_with(reason, capacity, CANNOT_READ, search.why);
  }
  return add_member(layers, loop.backing, reason, capacity);
}

// Adds what lies under one block device: its whole disk when it is a
// partition, the devices it is made of, and a loop device's backing.
bool add_under(dev_t number, linux_layers *layers, char *reason, size_t capacity) {
  char name[NAME_MAX + 1];
  char why[LINUX_REASON_CAPACITY];
  bool partition = false;
  dev_t whole = 0;
  linux_devices slaves = {};
  if (!linux_block_name(number, name, sizeof name)) {
    snprintf(reason, capacity, "%s: cannot name the block device %u:%u", CANNOT_READ, major(number),
             minor(number));
    return false;
  }
  // A partition lies on its whole disk alone, and has no slaves/ folder.
  if (!linux_block_has(number, "partition", &partition, why, sizeof why) ||
      (partition && !linux_block_device(number, "../dev", &whole, why, sizeof why)) ||
      (!partition && !linux_block_list(number, "slaves", "", &slaves, why, sizeof why))) {
    return refuse_with(reason, capacity, CANNOT_READ, why);
  }
  if ((partition && !add_member(layers, {0, 0, whole}, reason, capacity)) ||
      !add_devices(slaves, layers, reason, capacity)) {
    return false;
  }
  return major(number) != LOOP_MAJOR || add_loop_backing(name, number, layers, reason, capacity);
}

// Adds what lies over one block device: its holders and, when it is a whole
// disk, its partitions. Loop devices are looked for apart, over them all.
bool add_over(dev_t number, linux_layers *layers, char *reason, size_t capacity) {
  char name[NAME_MAX + 1];
  char why[LINUX_REASON_CAPACITY];
  linux_devices holders = {};
  linux_devices partitions = {};
  if (!linux_block_name(number, name, sizeof name)) {
    snprintf(reason, capacity, "%s: cannot name the block device %u:%u", CANNOT_READ, major(number),
             minor(number));
    return false;
  }
  if (!linux_block_list(number, "holders", "", &holders, why, sizeof why) ||
      !linux_block_list(number, "", name, &partitions, why, sizeof why)) {
    return refuse_with(reason, capacity, CANNOT_READ, why);
  }
  return add_devices(holders, layers, reason, capacity) &&
         add_devices(partitions, layers, reason, capacity);
}

// Opens /sys/block, the list of every block device, loop devices included.
// Anything mounted over it (an empty directory lists no loop device at all)
// is refused, as is a list that cannot be read.
DIR *open_block_list(char *reason, size_t capacity) {
  DIR *block = opendir("/sys/block");
  struct statfs system = {};
  if (block == nullptr || fstatfs(dirfd(block), &system) != 0) {
    snprintf(reason, capacity, "%s: cannot read /sys/block (%s)", CANNOT_TELL, strerror(errno));
  } else if (system.f_type != SYSFS_MAGIC) {
    snprintf(reason, capacity, "%s: /sys/block is not the kernel's list of block devices",
             CANNOT_TELL);
  } else {
    return block;
  }
  if (block != nullptr) {
    closedir(block);
  }
  return nullptr;
}

// Says which member of the stack the loop device's backing is.
void name_backed_member(const linux_layers &stack, int member, bool behind_overlay,
                        const char *loop, char *reason, size_t capacity) {
  char name[NAME_MAX + 1];
  const linux_storage &found = stack.layer[member];
  if (behind_overlay) {
    snprintf(reason, capacity, "lies behind the overlay file that backs the loop device /dev/%s",
             loop);
  } else if (member == 0) {
    snprintf(reason, capacity, "is the backing file of the loop device /dev/%s", loop);
  } else if (stack.layer[0].rdev == 0) {
    snprintf(reason, capacity,
             "its real file behind the overlay is the backing file of the loop device /dev/%s",
             loop);
  } else if (found.rdev != 0 && linux_block_name(found.rdev, name, sizeof name)) {
    snprintf(reason, capacity,
             "it shares its sectors with /dev/%s, which backs the loop device "
             "/dev/%s",
             name, loop);
  } else {
    snprintf(reason, capacity, "its backing file also backs the loop device /dev/%s", loop);
  }
}

// Judges a loop device that is bound, against the stack: its backing and
// the real files behind it must all lie outside.
bool bound_loop_clear(const char *name, const linux_loop &loop, const linux_layers &stack,
                      char *reason, size_t capacity) {
  linux_layers real = {};
  mount_search search = {};
  if (!follow_overlay(loop.backing, loop.path, &real, &search)) {
    return refuse_with(reason, capacity, CANNOT_TELL, search.why);
  }
  int member = find(loop.backing, stack);
  for (int i = 0; member < 0 && i < real.count; ++i) {
    member = find(real.layer[i], stack);
  }
  if (member >= 0) {
    name_backed_member(stack, member, find(loop.backing, stack) < 0, name, reason, capacity);
    return false;
  }
  if (search.found && !search.followed && search.drive_inside) {
    snprintf(reason, capacity, "%s: /dev/%s: %s, and it lies in that overlay's directories",
             CANNOT_TELL, name, search.why);
    return false;
  }
  return true;
}

// Judges one loop device against the stack. Returns false with the reason
// when it lies over a member, or could and cannot be told apart.
bool loop_clear(const char *name, const linux_layers &stack, char *reason, size_t capacity) {
  char why[LINUX_REASON_CAPACITY];
  dev_t number = 0;
  if (!linux_block_number(name, &number, why, sizeof why)) {
    return refuse_with(reason, capacity, CANNOT_TELL, why);
  }
  if (find({0, 0, number}, stack) >= 0) {
    return true;
  }
  const linux_loop loop = linux_ask_loop(name, number);
  if (loop.answer == LINUX_LOOP_BACKED) {
    return bound_loop_clear(name, loop, stack, reason, capacity);
  }
  if (loop.answer == LINUX_LOOP_UNKNOWN && (stack.count > 1 || linux_loop_fits_diskette(number))) {
    snprintf(reason, capacity, "%s: /dev/%s: %s", CANNOT_TELL, name, loop.why);
    return false;
  }
  return true;
}

// Tells whether no loop device outside the stack lies over any member.
bool no_loop_over(const linux_layers &stack, char *reason, size_t capacity) {
  DIR *block = open_block_list(reason, capacity);
  if (block == nullptr) {
    return false;
  }
  bool clear = true;
  errno = 0;
  for (const dirent *entry = readdir(block); entry != nullptr && clear; entry = readdir(block)) {
    if (strncmp(entry->d_name, "loop", 4) == 0) {
      clear = loop_clear(entry->d_name, stack, reason, capacity);
    }
    errno = 0;
  }
  if (clear && errno != 0) {
    snprintf(reason, capacity, "%s: cannot read /sys/block (%s)", CANNOT_TELL, strerror(errno));
    clear = false;
  }
  closedir(block);
  return clear;
}

// Notes the first member of the stack, other than the drive, that a mounted
// file system lies on.
bool visit_mounted(const linux_mount &mount, void *context) {
  auto *search = static_cast<mount_search *>(context);
  const int member = find({0, 0, mount.number}, *search->layers);
  if (member <= 0) {
    return true;
  }
  search->found = true;
  search->number = mount.number;
  snprintf(search->point, sizeof search->point, "%s", mount.point);
  return false;
}

// Tells whether no member of the stack but the drive is mounted.
bool none_mounted(linux_layers *stack, char *reason, size_t capacity) {
  mount_search search = {};
  search.layers = stack;
  if (!linux_each_mount(visit_mounted, &search, search.why, sizeof search.why)) {
    return refuse_with(reason, capacity, CANNOT_READ, search.why);
  }
  if (!search.found) {
    return true;
  }
  char name[NAME_MAX + 1];
  if (!linux_block_name(search.number, name, sizeof name)) {
    snprintf(name, sizeof name, "%u:%u", major(search.number), minor(search.number));
  }
  snprintf(reason, capacity, "it shares a stack of devices with /dev/%s, which is mounted on %s",
           name, search.point);
  return false;
}

}  // namespace

// Each block device among the layers is followed down in turn, the ones it
// adds included, until nothing new is found.
bool linux_layers_of(const struct stat &info, const char *name, linux_layers *layers, char *reason,
                     size_t capacity) {
  layers->count = 1;
  layers->layer[0] = {info.st_dev, info.st_ino, S_ISBLK(info.st_mode) ? info.st_rdev : 0};
  if (S_ISREG(info.st_mode) && !add_real_files(name, layers, reason, capacity)) {
    return false;
  }
  for (int i = 0; i < layers->count; ++i) {
    const dev_t number = layers->layer[i].rdev;
    if (number != 0 && !add_under(number, layers, reason, capacity)) {
      return false;
    }
  }
  return true;
}

bool linux_layers_meet(const linux_layers &a, const linux_layers &b) {
  for (int i = 0; i < a.count; ++i) {
    if (find(a.layer[i], b) >= 0) {
      return true;
    }
  }
  return false;
}

// The stack grows over every block device in it, the new ones included.
bool linux_stack_grow(linux_layers *drive, char *reason, size_t capacity) {
  for (int i = 0; i < drive->count; ++i) {
    const dev_t number = drive->layer[i].rdev;
    if (number != 0 && !add_over(number, drive, reason, capacity)) {
      return false;
    }
  }
  return true;
}

int linux_layer_index(const linux_layers &layers, dev_t number) {
  return find({0, 0, number}, layers);
}

// The loop devices are judged against all of the grown stack, and the
// mounts last.
bool linux_stack_clear(linux_layers *drive, char *reason, size_t capacity) {
  return linux_stack_grow(drive, reason, capacity) && no_loop_over(*drive, reason, capacity) &&
         none_mounted(drive, reason, capacity);
}
