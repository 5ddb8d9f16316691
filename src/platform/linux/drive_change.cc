// A diskette changed under a running erase: the floppy driver fails the
// next transfer with EIO and keeps the change in its drive state, where it
// can be asked for.
#include <linux/fd.h>
#include <sys/ioctl.h>

#include "platform/linux/machine.h"

// Asks the floppy driver to read the change line and tells whether the
// diskette was changed since the drive was opened. Any other device knows
// no such request and answers no.
bool linux_diskette_changed(int fd) {
  struct floppy_drive_struct state = {};
  return ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_CHANGED) != 0;
}
