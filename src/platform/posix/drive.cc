// Drive A: on a POSIX system: a 1.44 MB diskette image file or a block device,
// named by WIPEFOLD_DRIVE, answering the diskette service's requests.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr off_t DISKETTE_BYTES = 1474560;
constexpr size_t SECTOR_BYTES = 512;
constexpr size_t DIRECT_ALIGNMENT = 4096;
const char DEFAULT_DRIVE[] = "/dev/fd0";

enum drive_state : uint8_t { DRIVE_UNBOUND, DRIVE_BOUND, DRIVE_REFUSED };

struct drive {
  drive_state state = DRIVE_UNBOUND;
  int fd = -1;
  bool read_only = false;
  // Aligned for O_DIRECT; every transfer passes through it, so a failed read
  // never touches the caller's buffer.
  uint8_t *bounce = nullptr;
};

drive drive_a;

// The drive's path: the environment's choice, else the first diskette drive.
const char *drive_path() {
  const char *path = getenv("WIPEFOLD_DRIVE");
  return (path != nullptr && path[0] != '\0') ? path : DEFAULT_DRIVE;
}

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

// Refuses the drive for the whole run and says why, once.
bool refuse(const char *path, const char *reason) {
  dprintf(STDERR_FILENO, "wipefold: drive A: %s: %s\n", path, reason);
  if (drive_a.fd >= 0) {
    close(drive_a.fd);
    drive_a.fd = -1;
  }
  drive_a.state = DRIVE_REFUSED;
  return false;
}

// Opens the drive for writing, or for reading only when writing is refused.
// A block device is opened exclusively (a mounted one is refused) and without
// the page cache, so a write has reached the device when it returns.
int open_drive(const char *path, bool block_device) {
  const int common = O_CLOEXEC | O_NOCTTY | (block_device ? O_EXCL | O_DIRECT : 0);
  int fd = open(path, O_RDWR | O_DSYNC | common);
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    fd = open(path, O_RDONLY | common);
    drive_a.read_only = fd >= 0;
  }
  return fd;
}

// Reads the size of what is open: the file's, or the block device's.
off_t drive_size(int fd, const struct stat &info) {
  if (!S_ISBLK(info.st_mode)) {
    return info.st_size;
  }
  uint64_t bytes = 0;
  return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<off_t>(bytes) : -1;
}

// Checks that the open drive holds exactly one 1.44 MB diskette and that no
// other run has it.
bool check_drive(const char *path) {
  struct stat info = {};
  if (fstat(drive_a.fd, &info) != 0) {
    return refuse(path, strerror(errno));
  }
  if (drive_size(drive_a.fd, info) != DISKETTE_BYTES) {
    return refuse(path, "not a 1.44 MB diskette (size is not 1474560 bytes)");
  }
  if (flock(drive_a.fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse(path, errno == EWOULDBLOCK ? "in use by another run" : strerror(errno));
  }
  return true;
}

// Binds drive A: at the first request. Only an existing regular file or block
// device of exactly 1,474,560 bytes is taken; nothing is ever created.
bool bind_drive() {
  const char *path = drive_path();
  struct stat info = {};
  if (stat(path, &info) != 0) {
    return refuse(path, strerror(errno));
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    return refuse(path, "not a diskette image file or block device");
  }
  drive_a.fd = open_drive(path, S_ISBLK(info.st_mode));
  if (drive_a.fd < 0) {
    return refuse(path, errno == EBUSY ? "busy or mounted" : strerror(errno));
  }
  if (posix_memalign(reinterpret_cast<void **>(&drive_a.bounce), DIRECT_ALIGNMENT, SECTOR_BYTES) !=
      0) {
    return refuse(path, "no memory for the transfer buffer");
  }
  if (!check_drive(path)) {
    return false;
  }
  drive_a.state = DRIVE_BOUND;
  return true;
}

// Moves one whole sector at offset through the bounce buffer; returns the
// status. A transfer that ends early means the sector is not there.
uint8_t transfer(bool write, off_t offset) {
  size_t done = 0;
  while (done < SECTOR_BYTES) {
    uint8_t *at = drive_a.bounce + done;
    const off_t where = offset + static_cast<off_t>(done);
    const ssize_t moved = write ? pwrite(drive_a.fd, at, SECTOR_BYTES - done, where)
                                : pread(drive_a.fd, at, SECTOR_BYTES - done, where);
    if (moved < 0 && errno == EINTR) {
      continue;
    }
    if (moved < 0) {
      return status_for_errno(errno);
    }
    if (moved == 0) {
      return STATUS_SECTOR_NOT_FOUND;
    }
    done += static_cast<size_t>(moved);
  }
  return STATUS_SUCCESS;
}

// Checks the registers and gives the byte offset of the sector they name.
uint8_t locate(const bios_request &r, off_t *offset) {
  if (r.dl != 0) {
    return STATUS_NOT_READY;
  }
  if (r.al != 1 || (r.ah != BIOS_READ_SECTORS && r.ah != BIOS_WRITE_SECTORS)) {
    return STATUS_BAD_COMMAND;
  }
  if (r.ch >= 80 || r.dh >= 2 || r.cl < 1 || r.cl > 18) {
    return STATUS_SECTOR_NOT_FOUND;
  }
  *offset = static_cast<off_t>(r.ch * 36 + r.dh * 18 + r.cl - 1) * static_cast<off_t>(SECTOR_BYTES);
  return STATUS_SUCCESS;
}

// Reads one sector into the caller's buffer, which only a success changes.
uint8_t read_request(const bios_request &r, off_t offset) {
  const uint8_t status = transfer(false, offset);
  if (status == STATUS_SUCCESS) {
    memcpy(r.buffer, drive_a.bounce, SECTOR_BYTES);
  }
  return status;
}

// Writes one sector; it answers success only once the data is on the drive.
uint8_t write_request(const bios_request &r, off_t offset) {
  if (drive_a.read_only) {
    return STATUS_WRITE_PROTECTED;
  }
  memcpy(drive_a.bounce, r.buffer, SECTOR_BYTES);
  return transfer(true, offset);
}

}  // namespace

uint8_t platform_disk_request(const bios_request *request) {
  if (drive_a.state == DRIVE_UNBOUND) {
    bind_drive();
  }
  if (drive_a.state != DRIVE_BOUND) {
    return STATUS_NOT_READY;
  }
  off_t offset = 0;
  const uint8_t status = locate(*request, &offset);
  if (status != STATUS_SUCCESS) {
    return status;
  }
  return request->ah == BIOS_READ_SECTORS ? read_request(*request, offset)
                                          : write_request(*request, offset);
}
