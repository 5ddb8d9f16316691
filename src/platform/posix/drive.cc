// Drive A: on a POSIX system: a 1.44 MB diskette image file or a block device,
// named by WIPEFOLD_DRIVE, answering the diskette service's requests.
#include <errno.h>
#include <fcntl.h>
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
  int fd = -1;
  // Set when only a read-only open succeeded; open_error says why writing
  // was refused.
  bool read_only = false;
  int open_error = 0;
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
  hosted_report_refusal(drive_a.path, reason);
  return false;
}

// Tells whether an open for writing failed because writing is not allowed,
// in which case the drive is still taken for reading.
bool write_refused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// Opens the drive for writing, or for reading only when writing is refused
// or the run is a dry run. A block device is opened exclusively (a mounted
// one is refused) and without the page cache; every open is synchronous, so
// a write has reached the file or device when it returns.
int open_drive(const char *path, bool block_device) {
  const int common = O_CLOEXEC | O_NOCTTY | (block_device ? O_EXCL | O_DIRECT : 0);
  if (hosted_dry_run) {
    drive_a.read_only = true;
    return open(path, O_RDONLY | common);
  }
  const int fd = open(path, O_RDWR | O_DSYNC | common);
  if (fd >= 0 || !write_refused(errno)) {
    return fd;
  }
  drive_a.open_error = errno;
  drive_a.read_only = true;
  return open(path, O_RDONLY | common);
}

// The drive's path; null, after saying so, when the variable is set but
// empty, which must never fall back to a real drive.
const char *drive_path() {
  const char *path = getenv("WIPEFOLD_DRIVE");
  if (path == nullptr) {
    return HOST_DEFAULT_DRIVE;
  }
  if (path[0] == '\0') {
    hosted_report_empty_drive_variable();
    return nullptr;
  }
  return path;
}

}  // namespace

// Only an existing regular file or block device of exactly 1,474,560 bytes is
// taken; nothing is ever created. The path is followed through symbolic
// links, as any program opening it would.
bool host_bind_drive() {
  drive_a.path = drive_path();
  if (drive_a.path == nullptr) {
    return false;
  }
  struct stat info = {};
  if (stat(drive_a.path, &info) != 0) {
    return refuse(strerror(errno));
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    return refuse("not a diskette image file or block device");
  }
  drive_a.fd = open_drive(drive_a.path, S_ISBLK(info.st_mode));
  if (drive_a.fd < 0) {
    return refuse(errno == EBUSY ? "busy or mounted" : strerror(errno));
  }
  if (posix_memalign(reinterpret_cast<void **>(&drive_a.bounce), DIRECT_ALIGNMENT, SECTOR_BYTES) !=
      0) {
    return refuse("no memory for the transfer buffer");
  }
  char reason[POSIX_REASON_CAPACITY];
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
// reported on standard error with its reason.
uint8_t host_transfer(const bios_request *request, int32_t lba) {
  const bios_request &r = *request;
  const bool write = r.ah == BIOS_WRITE_SECTORS;
  if (drive_a.changed) {
    hosted_report_transfer(drive_a.path, &r, lba, "the diskette was changed during the run");
    return STATUS_NOT_READY;
  }
  if (write && drive_a.read_only) {
    char reason[POSIX_REASON_CAPACITY];
    posix_describe(reason, sizeof reason, "opened for reading only", drive_a.open_error);
    hosted_report_transfer(drive_a.path, &r, lba, reason);
    return STATUS_WRITE_PROTECTED;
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
