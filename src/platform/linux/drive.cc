// Drive A: on Linux: a 1.44 MB diskette image file or a block device,
// named by WIPEFOLD_DRIVE. This file names and opens it and moves its
// sectors; the shared drive in hosted/drive.cc does the rest.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

const char HOST_DEFAULT_DRIVE[] = "/dev/fd0";

namespace {

// What the drive's name found, before any output: the name opened once with
// O_PATH, which neither blocks nor acts on what it names, and what fstat
// says of it; error says why that failed.
struct drive_name {
  const char *path = HOST_DEFAULT_DRIVE;
  int fd = -1;
  int error = 0;
  struct stat info = {};
};

drive_name name;

// A transfer that moved fewer bytes than a sector, among the system's errors.
constexpr host_error ENDED_EARLY = 0xFFFFFFFF;

// Tells whether an open for writing failed because writing is not allowed,
// in which case the drive is still taken for reading.
bool write_refused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// Opens the named inode again through its O_PATH descriptor, never through
// the path, which may name another file by now. A regular file is opened
// without blocking (a lease another program holds refuses it) and the flag is
// cleared after; a block device is not, since a diskette drive opened so
// would skip its check of the medium and of the write-protect tab.
int reopen(int flags) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", name.fd);
  const bool regular = S_ISREG(name.info.st_mode);
  const int fd = open(link, flags | (regular ? O_NONBLOCK : 0));
  if (fd >= 0 && regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the drive for writing, or for reading only when writing is refused.
// A block device is opened exclusively (a mounted one is refused) and
// without the page cache; every open is synchronous, so a write has reached
// the file or device when it returns.
int open_for_writing(host_drive *drive) {
  const int common = O_CLOEXEC | O_NOCTTY | (drive->device ? O_EXCL | O_DIRECT : 0);
  const int fd = reopen(O_RDWR | O_DSYNC | common);
  if (fd >= 0 || !write_refused(errno)) {
    return fd;
  }
  drive->read_only_error = static_cast<host_error>(errno);
  drive->read_only = true;
  return reopen(O_RDONLY | common);
}

// Tells why the open failed, in the words a user knows, and for a busy
// drive what holds it.
void describe_open_error(int error, char *reason, size_t capacity) {
  if (error == EBUSY) {
    linux_describe(reason, capacity, "busy or mounted", 0);
    linux_add_holder(name.info, name.path, reason, capacity);
  } else if (error == ENOENT) {
    linux_describe(reason, capacity, "cannot be opened again through /proc/self/fd", error);
  } else {
    linux_describe(reason, capacity, strerror(error), 0);
  }
}

}  // namespace

// A regular file is judged again before its first write: a loop device
// cannot be locked out of a file. A block device is held by O_EXCL all along.
const bool HOST_CHECKS_AGAIN_BEFORE_WRITING = true;

const char HOST_SECTOR_SIZE_NAME[] = "logical sector size";

// The variable set but empty must never fall back to a real drive; that is
// reported when the drive is bound.
void linux_name_drive(const char *given) {
  if (name.fd >= 0) {
    close(name.fd);
  }
  name = drive_name{};
  const char *path = given != nullptr ? given : getenv("WIPEFOLD_DRIVE");
  name.path = path == nullptr ? HOST_DEFAULT_DRIVE : path;
  if (name.path[0] == '\0') {
    return;
  }
  name.fd = open(name.path, O_PATH | O_CLOEXEC);
  if (name.fd < 0 || fstat(name.fd, &name.info) != 0) {
    name.error = errno;
  }
}

const struct stat *linux_named_drive() {
  const bool named = name.fd >= 0 && name.error == 0;
  const mode_t mode = name.info.st_mode;
  return named && (S_ISREG(mode) || S_ISBLK(mode)) ? &name.info : nullptr;
}

const char *linux_drive_path() { return name.path; }

// Only an existing regular file or block device is opened. The path is
// followed through symbolic links, as any program opening it would, but only
// once: the kind, the flags and every check go by the inode that one lookup
// found. A block device is opened by the child of the watch over its
// transfers, which then holds its descriptor and its locks alone: a driver
// that never answers can hold that process for good, and the parent the shell
// waits for must not be it. An image file goes through a file system, and
// its run stays one process; so does a drive opened only to be looked at,
// which moves no sector.
host_open_outcome host_open_drive(host_drive *drive, char *reason, size_t capacity) {
  drive->path = name.path;
  if (name.path[0] == '\0') {
    return HOST_NAME_EMPTY;
  }
  if (name.error != 0) {
    drive->open_error = static_cast<host_error>(name.error);
    linux_describe(reason, capacity, strerror(name.error), 0);
    return HOST_REFUSED;
  }
  if (linux_named_drive() == nullptr) {
    linux_describe(reason, capacity, "not a diskette image file or block device", 0);
    return HOST_REFUSED;
  }
  drive->device = S_ISBLK(name.info.st_mode);
  if (drive->device && !drive->look_only &&
      !linux_watch_transfers(name.info, name.path, reason, capacity)) {
    return HOST_REFUSED;
  }
  const int fd = open_for_writing(drive);
  const int error = errno;
  close(name.fd);
  name.fd = -1;
  if (fd < 0) {
    drive->open_error = static_cast<host_error>(error);
    describe_open_error(error, reason, capacity);
    return HOST_REFUSED;
  }
  linux_note_medium(fd, name.info);
  drive->handle = fd;
  return HOST_OPENED;
}

void host_name_drive(const char *path) { linux_name_drive(path); }

// Every descriptor the drive uses is the one host_open_drive gave.
void host_close_drive(intptr_t handle) { close(static_cast<int>(handle)); }

// An interrupted call is made again; a call that moved part of the sector is
// followed by one for the rest.
host_error host_move_sector(const host_drive *drive, bool write, int64_t offset, uint8_t *bytes) {
  const int fd = static_cast<int>(drive->handle);
  size_t done = 0;
  while (done < SECTOR_SIZE) {
    uint8_t *at = bytes + done;
    const size_t left = SECTOR_SIZE - done;
    const off_t where = static_cast<off_t>(offset) + static_cast<off_t>(done);
    linux_transfer_begins(write, offset);
    const ssize_t moved =
        write ? linux_calls.pwrite(fd, at, left, where) : linux_calls.pread(fd, at, left, where);
    linux_transfer_ends();
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved <= 0) {
      return moved < 0 ? static_cast<host_error>(errno) : ENDED_EARLY;
    }
    done += static_cast<size_t>(moved);
  }
  return 0;
}

// A block device is open with O_DIRECT, so the read-back passes the page
// cache and goes to the driver. The floppy driver keeps one cylinder in a
// buffer of its own, which a write on that cylinder fills and a read of it is
// answered from without a look at the diskette; a read of the neighbouring
// cylinder first takes that buffer away, so that the read-back reaches the
// diskette. Its outcome does not matter: a failed read leaves no buffer
// either. An image file is written with O_DSYNC, which leaves the sector's
// page clean in the page cache; dropping the page makes the read-back come
// from the storage under the file system.
void host_before_read_back(const host_drive *drive, int64_t offset) {
  if (!drive->device) {
    const off_t page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    const off_t start = static_cast<off_t>(offset) / page * page;
    (void)posix_fadvise(static_cast<int>(drive->handle), start, page, POSIX_FADV_DONTNEED);
    return;
  }
  if (linux_drive_is_floppy()) {
    constexpr int64_t CYLINDER_BYTES = int64_t{SECTORS_PER_CYLINDER} * SECTOR_SIZE;
    static uint8_t space[SECTOR_SIZE + HOSTED_BUFFER_ALIGNMENT];
    const int64_t other = ((offset / CYLINDER_BYTES) ^ 1) * CYLINDER_BYTES;
    (void)host_move_sector(drive, false, other, hosted_place_sector(space));
  }
}

bool host_diskette_changed(const host_drive *drive, host_error error) {
  return linux_diskette_changed(static_cast<int>(drive->handle), static_cast<int>(error));
}

uint8_t host_status_for_error(host_error error, bool) {
  switch (error) {
    case ENDED_EARLY:
      return STATUS_SECTOR_NOT_FOUND;
    case EROFS:
    case EACCES:
    case EPERM:
      return STATUS_WRITE_PROTECTED;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return STATUS_NOT_READY;
    default:
      return STATUS_CONTROLLER_FAILURE;
  }
}

void host_describe_error(host_error error, char *out, size_t capacity) {
  snprintf(out, capacity, "%s",
           error == ENDED_EARLY ? "the transfer ended early" : strerror(static_cast<int>(error)));
}
