// A diskette changed under a running erase. The floppy driver fails the next
// transfer with EIO and keeps the change in its drive state, where it can be
// asked for. Other drivers of removable media (the SCSI disk of a USB drive)
// fail it with an error of their own and look for a new medium when the
// device is opened; a new medium moves the disk's sequence number.
#include <errno.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/machine.h"

namespace {

// What the drive held when it was opened.
struct medium {
  bool block_device = false;
  bool floppy = false;
  // The disk sequence number, 0 where the kernel has none (before 5.15).
  uint64_t sequence = 0;
};

medium opened;

// Reads the disk sequence number of the device on fd; 0 when there is none.
uint64_t disk_sequence(int fd) {
  uint64_t sequence = 0;
  return ioctl(fd, BLKGETDISKSEQ, &sequence) == 0 ? sequence : 0;
}

// Asks the floppy driver to read the change line and tells whether the
// diskette was changed since the drive was opened.
bool change_line_says_changed(int fd) {
  struct floppy_drive_struct state = {};
  return ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_CHANGED) != 0;
}

// Opens the drive anew through the run's own descriptor, for reading and
// without waiting for a medium, and tells whether its sequence number has
// moved: the open made the driver take the news of a new medium. A drive
// that cannot be opened again tells nothing, and its error stands.
bool sequence_moved(int fd) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int again = open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (again < 0) {
    return false;
  }
  const uint64_t now = disk_sequence(again);
  close(again);
  return now != 0 && now != opened.sequence;
}

}  // namespace

void linux_note_medium(int fd, const struct stat &info) {
  opened.block_device = S_ISBLK(info.st_mode);
  opened.floppy = opened.block_device && major(info.st_rdev) == FLOPPY_MAJOR;
  opened.sequence = opened.block_device ? disk_sequence(fd) : 0;
}

bool linux_drive_is_floppy() { return opened.floppy; }

bool linux_diskette_changed(int fd, int error) {
  if (opened.floppy) {
    return error == EIO && change_line_says_changed(fd);
  }
  return opened.block_device && opened.sequence != 0 && sequence_moved(fd);
}
