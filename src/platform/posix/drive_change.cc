// A diskette changed under a running erase. The floppy driver notices a
// change only when it reads the drive's change line before a command, and a
// seek to another track clears that line; so the driver is asked to read it
// before every transfer, and again when one fails with EIO.
#include <linux/fd.h>
#include <sys/ioctl.h>

#include "platform/posix/posix.h"

// Asks the floppy driver to read the change line and tells whether the
// diskette was changed since the drive was opened. Any other device knows
// no such request and answers no.
bool posix_diskette_changed(int fd) {
  struct floppy_drive_struct state = {};
  return ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_CHANGED) != 0;
}
