// The Linux drives that could hold a picture diskette: the floppy driver's
// four, every removable block device of a diskette's size or with no
// medium, and every loop device of a diskette's size; and what sysfs and
// the mounts tell of each. Everything here only reads.
#include <dirent.h>
#include <errno.h>
#include <linux/major.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// The drives the floppy driver can have.
constexpr int FLOPPY_UNITS = 4;

// A diskette's size in sysfs's 512-byte sectors.
constexpr long long DISKETTE_SECTORS = DISKETTE_BYTES / SECTOR_SIZE;

// Adds a drive to the list; one past its room is left out.
void add_drive(host_drive_list *list, const char *path, const char *model) {
  if (list->count == HOST_LISTED_LIMIT) {
    return;
  }
  host_listed_drive &drive = list->drive[list->count++];
  snprintf(drive.path, sizeof drive.path, "%s", path);
  snprintf(drive.model, sizeof drive.model, "%s", model);
}

// Reads a text the device's sysfs entry holds, less its trailing spaces;
// empty when it has none.
void block_text(dev_t number, const char *entry, char *out, size_t capacity) {
  char why[LINUX_REASON_CAPACITY];
  if (!linux_block_text(number, entry, out, capacity, why, sizeof why)) {
    out[0] = '\0';
  }
  for (size_t length = strlen(out); length > 0 && out[length - 1] == ' '; --length) {
    out[length - 1] = '\0';
  }
}

// How the device is attached, from its place among the system's devices.
const char *transport_of(dev_t number) {
  char place[PATH_MAX];
  if (!linux_block_place(number, place, sizeof place)) {
    return "";
  }
  static const char *const TRANSPORTS[][2] = {
      {"/usb", "USB"}, {"/ata", "ATA"}, {"/virtio", "virtio"}, {"/mmc", "MMC"}};
  for (const auto &transport : TRANSPORTS) {
    if (strstr(place, transport[0]) != nullptr) {
      return transport[1];
    }
  }
  return "";
}

// Writes a removable device's model: its transport, vendor and model.
void removable_model(dev_t number, char *out, size_t capacity) {
  char vendor[128];
  char model[128];
  block_text(number, "device/vendor", vendor, sizeof vendor);
  block_text(number, "device/model", model, sizeof model);
  snprintf(out, capacity, "%s%s%s%s%s", transport_of(number), vendor[0] == '\0' ? "" : " ", vendor,
           model[0] == '\0' ? "" : " ", model);
  if (out[0] == ' ') {
    memmove(out, out + 1, strlen(out));
  }
}

// Writes a loop device's model: the file behind it.
void loop_model(const char *name, dev_t number, char *out, size_t capacity) {
  const linux_loop loop = linux_ask_loop(name, number);
  if (loop.path[0] != '\0') {
    snprintf(out, capacity, "loop device of %s", loop.path);
  } else {
    snprintf(out, capacity, "loop device (its file cannot be told: %s)", loop.why);
  }
}

// Tells whether the block device NAME could hold a picture diskette, and
// writes its model: a loop device of a diskette's size, or a removable
// device of that size or with no medium, an optical drive excepted (no
// diskette goes into it). One whose sysfs entries cannot be read is listed
// too, saying so, since it may be one.
bool wanted(const char *name, char *model, size_t capacity) {
  char why[LINUX_REASON_CAPACITY];
  char removable[8] = "";
  dev_t number = 0;
  long long sectors = -1;
  if (!linux_block_number(name, &number, why, sizeof why) ||
      !linux_block_count(number, "size", &sectors, why, sizeof why)) {
    snprintf(model, capacity, "cannot tell what it is: %s", why);
    return true;
  }
  if (major(number) == LOOP_MAJOR) {
    loop_model(name, number, model, capacity);
    return sectors == DISKETTE_SECTORS;
  }
  if (major(number) == SCSI_CDROM_MAJOR) {
    return false;
  }
  block_text(number, "removable", removable, sizeof removable);
  removable_model(number, model, capacity);
  return strcmp(removable, "1") == 0 && (sectors == 0 || sectors == DISKETTE_SECTORS);
}

// Orders two names as people count: loop2 before loop10.
int by_name(const void *a, const void *b) {
  return strverscmp(static_cast<const host_listed_drive *>(a)->path,
                    static_cast<const host_listed_drive *>(b)->path);
}

// Tells the drive's medium and write protection by the run's own open of
// it: an open for writing that succeeded finds a writable medium, one the
// driver turned into reading only a protected one, and a failed one with
// no medium an empty drive (the floppy driver says "no such device" then).
void medium_by_open(const host_drive *drive, bool opened, bool floppy, host_drive_state *state) {
  const auto error = static_cast<int>(opened ? drive->read_only_error : drive->open_error);
  if (opened) {
    state->medium = HOST_MEDIUM_IN;
    state->write_protected = !drive->read_only ? HOST_FACT_NO
                             : error == EROFS  ? HOST_FACT_YES
                                               : HOST_FACT_UNKNOWN;
  } else if (error == ENOMEDIUM || (floppy && error == ENXIO)) {
    state->medium = HOST_MEDIUM_NONE;
  } else if (error == ENOENT) {
    state->medium = HOST_MEDIUM_NO_DRIVE;
  }
}

// Adds what sysfs tells where the open did not: the floppy driver tells
// nothing there, other drives their size (0 without a medium) and whether
// the kernel holds them read-only, which wins over an open for writing that
// succeeded: a read-only loop device takes that open and fails each write.
void medium_by_sysfs(dev_t number, host_drive_state *state) {
  char why[LINUX_REASON_CAPACITY];
  char read_only[8] = "";
  long long sectors = -1;
  if (major(number) == FLOPPY_MAJOR) {
    return;
  }
  if (state->medium == HOST_MEDIUM_UNKNOWN &&
      linux_block_count(number, "size", &sectors, why, sizeof why)) {
    state->medium = sectors == 0 ? HOST_MEDIUM_NONE : HOST_MEDIUM_IN;
  }
  block_text(number, "ro", read_only, sizeof read_only);
  if (strcmp(read_only, "1") == 0) {
    state->write_protected = HOST_FACT_YES;
  } else if (state->write_protected == HOST_FACT_UNKNOWN && read_only[0] != '\0') {
    state->write_protected = HOST_FACT_NO;
  }
}

// What one pass over the mounts collects: every file system on a member of
// the drive's stack.
struct mount_search {
  const linux_layers *stack;
  host_drive_state *state;
};

// Notes a mount that lies on a member of the stack, the drive included.
bool note_mount(const linux_mount &mount, void *context) {
  auto *search = static_cast<mount_search *>(context);
  if (linux_layer_index(*search->stack, mount.number) < 0) {
    return true;
  }
  host_drive_state *state = search->state;
  if (state->mount_count < HOST_MOUNT_LIMIT) {
    host_mount &noted = state->mount[state->mount_count];
    char name[NAME_MAX + 1];
    if (linux_block_name(mount.number, name, sizeof name)) {
      snprintf(noted.device, sizeof noted.device, "/dev/%s", name);
    } else {
      snprintf(noted.device, sizeof noted.device, "%u:%u", major(mount.number),
               minor(mount.number));
    }
    snprintf(noted.point, sizeof noted.point, "%s", mount.point);
  }
  ++state->mount_count;
  return true;
}

// Finds the file systems mounted on the drive or on any member of its
// stack, as the run's check follows the stack. A drive whose node does not
// exist has nothing mounted.
void find_mounts(const char *path, const struct stat &info, int stat_error,
                 host_drive_state *state) {
  linux_layers stack = {};
  mount_search search = {&stack, state};
  state->mounted = HOST_FACT_UNKNOWN;
  if (stat_error == ENOENT) {
    state->mounted = HOST_FACT_NO;
    return;
  }
  if (stat_error != 0) {
    linux_describe(state->why, sizeof state->why, strerror(stat_error), 0);
    return;
  }
  if (!linux_layers_of(info, path, &stack, state->why, sizeof state->why) ||
      !linux_stack_grow(&stack, state->why, sizeof state->why) ||
      !linux_each_mount(note_mount, &search, state->why, sizeof state->why)) {
    return;
  }
  state->mounted = state->mount_count > 0 ? HOST_FACT_YES : HOST_FACT_NO;
}

}  // namespace

// The floppy driver's drives are listed whether they exist or not; the
// other block devices are sorted by name.
bool host_find_drives(host_drive_list *list, char *why, size_t capacity) {
  for (int unit = 0; unit < FLOPPY_UNITS; ++unit) {
    char path[16];
    snprintf(path, sizeof path, "/dev/fd%d", unit);
    add_drive(list, path, "floppy drive");
  }
  DIR *block = opendir("/sys/block");
  if (block == nullptr) {
    return linux_refused(why, capacity, "cannot read /sys/block", errno);
  }
  const int first = list->count;
  char model[sizeof list->drive->model];
  for (const dirent *entry = readdir(block); entry != nullptr; entry = readdir(block)) {
    char path[NAME_MAX + 8];
    snprintf(path, sizeof path, "/dev/%s", entry->d_name);
    if (entry->d_name[0] != '.' && strncmp(entry->d_name, "fd", 2) != 0 &&
        wanted(entry->d_name, model, sizeof model)) {
      add_drive(list, path, model);
    }
  }
  closedir(block);
  qsort(list->drive + first, static_cast<size_t>(list->count - first), sizeof *list->drive,
        by_name);
  return true;
}

void host_look_at_drive(const host_listed_drive *listed, const host_drive *drive, bool opened,
                        host_drive_state *state) {
  struct stat info = {};
  const int stat_error = stat(listed->path, &info) == 0 ? 0 : errno;
  const bool block = stat_error == 0 && S_ISBLK(info.st_mode);
  medium_by_open(drive, opened, block && major(info.st_rdev) == FLOPPY_MAJOR, state);
  if (block) {
    medium_by_sysfs(info.st_rdev, state);
  }
  find_mounts(listed->path, info, stat_error, state);
  if (state->medium == HOST_MEDIUM_UNKNOWN && state->mount_count > 0) {
    state->medium = HOST_MEDIUM_IN;
  }
}
