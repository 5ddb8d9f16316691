// Drive A: on a POSIX system: a 1.44 MB diskette image file or a block device,
// named by WIPEFOLD_DRIVE, answering the diskette service's requests.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/posix/posix.h"

const char HOST_DEFAULT_DRIVE[] = "/dev/fd0";

namespace {

constexpr size_t SECTOR_BYTES = 512;
constexpr size_t DIRECT_ALIGNMENT = 4096;

struct drive {
  const char *path = nullptr;
  // The name opened once with O_PATH, which neither blocks nor acts on what
  // it names, and what fstat says of it; name_error says why it failed.
  int name_fd = -1;
  int name_error = 0;
  struct stat info = {};
  int fd = -1;
  // Set when only a read-only open succeeded; open_error says why writing
  // was refused.
  bool read_only = false;
  int open_error = 0;
  // Set once the drive was checked again before the first write, and when
  // that check refused it.
  bool checked_again = false;
  bool refused = false;
  // Set once a transfer found the diskette changed: the drive now holds a
  // diskette the run never looked at, and nothing more is sent to it.
  bool changed = false;
  // Aligned for O_DIRECT; every transfer passes through it, so a failed read
  // never touches the caller's buffer.
  uint8_t *bounce = nullptr;
};

drive drive_a;

// Refuses the drive for the whole run and says why, once. The drive is closed
// first, so that even a drive that took a standard descriptor can never
// receive the line.
bool refuse(const char *reason) {
  if (drive_a.fd >= 0) {
    close(drive_a.fd);
    drive_a.fd = -1;
  }
  drive_a.refused = true;
  hosted_report_refusal(drive_a.path, reason);
  return false;
}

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
  snprintf(link, sizeof link, "/proc/self/fd/%d", drive_a.name_fd);
  const bool regular = S_ISREG(drive_a.info.st_mode);
  const int fd = open(link, flags | (regular ? O_NONBLOCK : 0));
  if (fd >= 0 && regular && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the drive for writing, or for reading only when writing is refused;
// a dry run opens it just so. A block device is opened exclusively (a
// mounted one is refused) and without the page cache; every open is
// synchronous, so a write has reached the file or device when it returns.
int open_drive() {
  const bool block_device = S_ISBLK(drive_a.info.st_mode);
  const int common = O_CLOEXEC | O_NOCTTY | (block_device ? O_EXCL | O_DIRECT : 0);
  const int fd = reopen(O_RDWR | O_DSYNC | common);
  if (fd >= 0 || !write_refused(errno)) {
    return fd;
  }
  drive_a.open_error = errno;
  drive_a.read_only = true;
  return reopen(O_RDONLY | common);
}

// Tells why the open failed, in the words a user knows.
void describe_open_error(int error, char *reason, size_t capacity) {
  if (error == EBUSY) {
    posix_describe(reason, capacity, "busy or mounted", 0);
  } else if (error == ENOENT) {
    posix_describe(reason, capacity, "cannot be opened again through /proc/self/fd", error);
  } else {
    posix_describe(reason, capacity, strerror(error), 0);
  }
}

}  // namespace

// The variable set but empty must never fall back to a real drive; that is
// reported when the drive is bound.
void posix_name_drive() {
  const char *path = getenv("WIPEFOLD_DRIVE");
  drive_a.path = path == nullptr ? HOST_DEFAULT_DRIVE : path;
  if (drive_a.path[0] == '\0') {
    return;
  }
  drive_a.name_fd = open(drive_a.path, O_PATH | O_CLOEXEC);
  if (drive_a.name_fd < 0 || fstat(drive_a.name_fd, &drive_a.info) != 0) {
    drive_a.name_error = errno;
  }
}

const struct stat *posix_named_drive() {
  const bool named = drive_a.name_fd >= 0 && drive_a.name_error == 0;
  const mode_t mode = drive_a.info.st_mode;
  return named && (S_ISREG(mode) || S_ISBLK(mode)) ? &drive_a.info : nullptr;
}

// Only an existing regular file or block device of exactly 1,474,560 bytes is
// taken; nothing is ever created. The path is followed through symbolic
// links, as any program opening it would, but only once: the kind, the flags
// and every check go by the inode that one lookup found.
bool host_bind_drive() {
  if (drive_a.path[0] == '\0') {
    hosted_report_empty_drive_variable();
    return false;
  }
  if (drive_a.name_error != 0) {
    return refuse(strerror(drive_a.name_error));
  }
  if (posix_named_drive() == nullptr) {
    return refuse("not a diskette image file or block device");
  }
  drive_a.fd = open_drive();
  const int error = errno;
  close(drive_a.name_fd);
  drive_a.name_fd = -1;
  char reason[POSIX_REASON_CAPACITY];
  if (drive_a.fd < 0) {
    describe_open_error(error, reason, sizeof reason);
    return refuse(reason);
  }
  if (posix_memalign(reinterpret_cast<void **>(&drive_a.bounce), DIRECT_ALIGNMENT, SECTOR_BYTES) !=
      0) {
    return refuse("no memory for the transfer buffer");
  }
  if (!posix_drive_acceptable(drive_a.fd, !drive_a.read_only, reason, sizeof reason)) {
    return refuse(reason);
  }
  return true;
}

namespace {

// Turns a system error into the BIOS status that means the same.
uint8_t status_for_errno(int error) {
  switch (error) {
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

// Moves one whole sector at offset through the bounce buffer. Returns 0, the
// error that stopped it, or -1 when the transfer ended early.
int transfer(bool write, off_t offset) {
  size_t done = 0;
  while (done < SECTOR_BYTES) {
    uint8_t *at = drive_a.bounce + done;
    const off_t where = offset + static_cast<off_t>(done);
    const ssize_t moved = write ? pwrite(drive_a.fd, at, SECTOR_BYTES - done, where)
                                : pread(drive_a.fd, at, SECTOR_BYTES - done, where);
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved <= 0) {
      return moved < 0 ? errno : -1;
    }
    done += static_cast<size_t>(moved);
  }
  return 0;
}

// Checks the drive again just before the first write: since it was bound, the
// prompt may have waited for minutes, and another program may have attached
// a loop device to the image, mounted it, or locked it. A block device is
// held by O_EXCL all along.
bool checked_before_writing() {
  if (drive_a.checked_again) {
    return true;
  }
  drive_a.checked_again = true;
  char reason[POSIX_REASON_CAPACITY];
  if (!posix_drive_acceptable(drive_a.fd, !drive_a.read_only, reason, sizeof reason)) {
    return refuse(reason);
  }
  return true;
}

// Answers the request that found the diskette changed. The run never sends
// anything to the new diskette: the repeated read that follows, and every
// request after it, fails.
uint8_t diskette_changed(const bios_request *request, int32_t lba) {
  drive_a.changed = true;
  hosted_report_transfer(drive_a.path, request, lba, "the diskette was changed");
  return STATUS_DISK_CHANGED;
}

}  // namespace

// The caller's buffer changes only on a successful read. A failure is
// reported on standard error with its reason. A dry run's write is checked
// and answered as the real run's would be, but never made.
uint8_t host_transfer(const bios_request *request, int32_t lba) {
  const bios_request &r = *request;
  const bool write = r.ah == BIOS_WRITE_SECTORS;
  if (drive_a.changed) {
    hosted_report_transfer(drive_a.path, &r, lba, "the diskette was changed during the run");
    return STATUS_NOT_READY;
  }
  if (drive_a.refused || (write && !checked_before_writing())) {
    return STATUS_NOT_READY;
  }
  if (write && drive_a.read_only) {
    char reason[POSIX_REASON_CAPACITY];
    posix_describe(reason, sizeof reason, "opened for reading only", drive_a.open_error);
    hosted_report_transfer(drive_a.path, &r, lba, reason);
    return STATUS_WRITE_PROTECTED;
  }
  if (write && hosted_dry_run) {
    return STATUS_SUCCESS;
  }
  if (write) {
    memcpy(drive_a.bounce, r.buffer, SECTOR_BYTES);
  }
  const int error = transfer(write, static_cast<off_t>(lba) * static_cast<off_t>(SECTOR_BYTES));
  if (error == EIO && posix_diskette_changed(drive_a.fd)) {
    return diskette_changed(&r, lba);
  }
  if (error != 0) {
    hosted_report_transfer(drive_a.path, &r, lba,
                           error < 0 ? "the transfer ended early" : strerror(error));
    return error < 0 ? uint8_t{STATUS_SECTOR_NOT_FOUND} : status_for_errno(error);
  }
  if (!write) {
    memcpy(r.buffer, drive_a.bounce, SECTOR_BYTES);
  }
  return STATUS_SUCCESS;
}

const char *host_drive_path() { return drive_a.path; }
