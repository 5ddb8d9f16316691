// What holds a drive whose open or lock was refused: a file system mounted on
// it or on a member of its stack, as /proc/self/mountinfo lists them, or a
// process that has it open, as /proc/*/fd shows. It is looked for only after
// the refusal, and only by reading.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// The most bytes of a command's name that the kernel keeps, and room for it.
constexpr size_t COMMAND_CAPACITY = 64;

// What the search through the mounts looks for, and the first it found.
struct mount_holder {
  const linux_layers *stack;
  int member;
  dev_t number;
  bool whole;
  char point[PATH_MAX];
};

// Notes the first mounted file system that lies on a member of the stack,
// the drive itself being member 0.
bool visit_mount(const linux_mount &mount, void *context) {
  auto *search = static_cast<mount_holder *>(context);
  const int member = linux_layer_index(*search->stack, mount.number);
  if (member < 0) {
    return true;
  }
  const int length = snprintf(search->point, sizeof search->point, "%s", mount.point);
  search->whole = length >= 0 && static_cast<size_t>(length) < sizeof search->point;
  search->member = member;
  search->number = mount.number;
  return false;
}

// Names the file system mounted on the block device or on a member of its
// stack (a partition, a holder, the whole disk). Returns false when none is
// found or the stack or the list of mounts cannot be read.
bool name_mount(const struct stat &drive, const char *path, char *out, size_t capacity) {
  static linux_layers stack;
  char why[LINUX_REASON_CAPACITY];
  if (!linux_layers_of(drive, path, &stack, why, sizeof why) ||
      !linux_stack_grow(&stack, why, sizeof why)) {
    return false;
  }
  static mount_holder search;
  search = {&stack, -1, 0, false, {}};
  if (!linux_each_mount(visit_mount, &search, why, sizeof why) || search.member < 0 ||
      !search.whole) {
    return false;
  }
  if (search.member == 0) {
    return snprintf(out, capacity, "mounted on %s", search.point) > 0;
  }
  char name[NAME_MAX + 1];
  if (!linux_block_name(search.number, name, sizeof name)) {
    snprintf(name, sizeof name, "%u:%u", major(search.number), minor(search.number));
  }
  return snprintf(out, capacity, "/dev/%s is mounted on %s", name, search.point) > 0;
}

// Tells whether what a descriptor's link leads to is the drive: the same
// block device, or the same file.
bool is_drive(const struct stat &drive, const struct stat &target) {
  if (S_ISBLK(drive.st_mode)) {
    return S_ISBLK(target.st_mode) && target.st_rdev == drive.st_rdev;
  }
  return target.st_dev == drive.st_dev && target.st_ino == drive.st_ino;
}

// What a look through one process's descriptors found.
enum fd_answer : uint8_t { FD_NOT_HELD, FD_HELD, FD_UNREADABLE };

// Looks through the descriptors of the process PID for one that leads to
// the drive. A process that ended meanwhile holds nothing.
fd_answer process_holds(const char *pid, const struct stat &drive) {
  char folder[NAME_MAX + 16];
  snprintf(folder, sizeof folder, "/proc/%s/fd", pid);
  DIR *fds = linux_calls.opendir(folder);
  if (fds == nullptr) {
    return errno == EACCES || errno == EPERM ? FD_UNREADABLE : FD_NOT_HELD;
  }
  fd_answer answer = FD_NOT_HELD;
  for (const dirent *entry = linux_calls.readdir(fds); entry != nullptr && answer == FD_NOT_HELD;
       entry = linux_calls.readdir(fds)) {
    char link[2 * NAME_MAX + 32];
    struct stat target = {};
    snprintf(link, sizeof link, "%s/%s", folder, entry->d_name);
    if (entry->d_name[0] != '.' && linux_calls.stat(link, &target) == 0 &&
        is_drive(drive, target)) {
      answer = FD_HELD;
    }
  }
  linux_calls.closedir(fds);
  return answer;
}

// Tells whether the name of an entry of /proc is a process's number.
bool is_process(const char *name) {
  return name[0] != '\0' && strspn(name, "0123456789") == strlen(name);
}

// Reads the command name of the process PID, quoted as names are, into
// out; an empty out when it cannot be read.
void command_of(const char *pid, char *out, size_t capacity) {
  char path[NAME_MAX + 16];
  char command[COMMAND_CAPACITY] = {};
  out[0] = '\0';
  snprintf(path, sizeof path, "/proc/%s/comm", pid);
  const int fd = linux_calls.open_read(path);
  if (fd < 0) {
    return;
  }
  const ssize_t length = linux_calls.pread(fd, command, sizeof command - 1, 0);
  close(fd);
  if (length > 0) {
    // The kernel ends the name with a line end; one inside it is the name's.
    command[command[length - 1] == '\n' ? length - 1 : length] = '\0';
    hosted_quote_name(command, out, capacity);
  }
}

// Writes "held by PID N (COMM)" for the process PID.
bool name_process_holder(const char *pid, char *out, size_t capacity) {
  char command[COMMAND_CAPACITY * 4];
  command_of(pid, command, sizeof command);
  if (command[0] == '\0') {
    return snprintf(out, capacity, "held by PID %s", pid) > 0;
  }
  return snprintf(out, capacity, "held by PID %s (%s)", pid, command) > 0;
}

// Names the first process, other than this one, that has the drive open;
// "another program" when none was found but some process's descriptors
// could not be read, since that one may hold it. Returns false when no
// holder can be named.
bool name_process(const struct stat &drive, char *out, size_t capacity) {
  DIR *processes = linux_calls.opendir("/proc");
  if (processes == nullptr) {
    return false;
  }
  char own[32];
  snprintf(own, sizeof own, "%ld", static_cast<long>(getpid()));
  char holder[NAME_MAX + 1] = {};
  bool unreadable = false;
  for (const dirent *entry = linux_calls.readdir(processes); entry != nullptr && holder[0] == '\0';
       entry = linux_calls.readdir(processes)) {
    if (!is_process(entry->d_name) || strcmp(entry->d_name, own) == 0) {
      continue;
    }
    const fd_answer answer = process_holds(entry->d_name, drive);
    unreadable = unreadable || answer == FD_UNREADABLE;
    if (answer == FD_HELD) {
      snprintf(holder, sizeof holder, "%s", entry->d_name);
    }
  }
  linux_calls.closedir(processes);
  if (holder[0] != '\0') {
    return name_process_holder(holder, out, capacity);
  }
  return unreadable && snprintf(out, capacity, "held by another program") > 0;
}

}  // namespace

// A block device is held by the kernel when a file system is mounted on it
// or on its stack, so the mounts are asked first; a process is looked for
// after, for a block device that nothing mounted holds and for a file.
void linux_add_holder(const struct stat &drive, const char *path, char *reason, size_t capacity) {
  static char holder[HOST_REASON_CAPACITY];
  holder[0] = '\0';
  const bool named = (S_ISBLK(drive.st_mode) && name_mount(drive, path, holder, sizeof holder)) ||
                     name_process(drive, holder, sizeof holder);
  const size_t used = strlen(reason);
  if (!named || used + 2 + strlen(holder) >= capacity) {
    return;
  }
  snprintf(reason + used, capacity - used, ": %s", holder);
}
