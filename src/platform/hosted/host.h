// What each hosted machine (Linux, Windows) provides to the hosted layer
// above it: standard output and error, the key, the end of the process and
// drive A: as 512 bytes at an offset. Each machine's folder defines these;
// the hosted layer (hosted.h) builds the platform.h services on them. The
// files of the keeping jobs are no part of this: each machine provides them
// as platform.h declares them.
#ifndef WIPEFOLD_PLATFORM_HOSTED_HOST_H
#define WIPEFOLD_PLATFORM_HOSTED_HOST_H

#include <stddef.h>
#include <stdint.h>

// The drive used when WIPEFOLD_DRIVE is unset, as the usage text names it.
extern const char HOST_DEFAULT_DRIVE[];

// The manual the usage text sends the reader to.
extern const char HOST_MANUAL[];

// Writes all of the bytes to standard output, waiting while it is not ready
// to take them. A "\n" is the machine's line end. Returns false, with reason
// set to the system's text, when the output fails.
bool host_write_output(const char *bytes, size_t length, const char **reason);

// Tells whether the last failure of standard output was its reader going
// away (a pipe closed at its other end), rather than an output that broke.
bool host_output_reader_gone();

// Writes bytes to standard error. A failure is ignored: nothing is left to
// report it on.
void host_write_error(const char *bytes, size_t length);

// Reads one key from standard input without echo and without a line end;
// -1 when no key can be had (end of input, an error).
int host_read_key();

// Tells whether a Ctrl-C (or a closed console) has asked the run to end.
bool host_interrupted();

// Ends the process with the status.
[[noreturn]] void host_exit(int status);

// ---- Drive A:, as each hosted machine provides it ----
//
// The shared drive.cc keeps the drive's record and its transfer buffer,
// applies the size and sector-size rules, says why a drive is refused and
// reports a failed transfer. A machine only opens the drive, makes the
// checks that only it can make, and moves 512 bytes at an offset.

// A system error as the machine knows it (errno, GetLastError()); 0 is none.
using host_error = uint32_t;

// Room for the reason a drive is refused or a transfer failed, in UTF-8:
// the reason's own words, and the name of what holds the drive, which may be
// a mount point as long as a path may be (4096 bytes) and the device it is
// mounted from.
constexpr size_t HOST_REASON_CAPACITY = 512 + 4096 + 256;

// The drive as the machine opened it.
struct host_drive {
  const char *path;            // the name, as the reports show it
  intptr_t handle;             // the machine's own: a descriptor, a HANDLE
  bool device;                 // a block device or a volume, not an image file
  bool read_only;              // only the open for reading succeeded
  host_error read_only_error;  // why writing was refused then
  host_error open_error;       // why the open itself failed, when it did
  bool look_only;              // opened to be looked at (--drives): no sector is moved
};

// The size of what was opened, in bytes (-1 when it cannot be told), and
// its sector size; sector_error is set when the sector size cannot be read.
struct host_drive_size {
  int64_t bytes;
  int64_t sector_bytes;
  host_error sector_error;
};

// How the machine's open of drive A: went.
enum host_open_outcome : uint8_t {
  HOST_OPENED,
  HOST_REFUSED,         // reason says why
  HOST_NAME_EMPTY,      // WIPEFOLD_DRIVE is set but empty
  HOST_NAME_NO_MEMORY,  // the name in WIPEFOLD_DRIVE cannot be held
};

// Names the drive that host_open_drive opens next, in place of the one the
// command line or the environment named: a drive that --drives looks at.
void host_name_drive(const char *path);

// Names drive A: and opens it for reading and writing, or for reading only
// where the system refuses writing; nothing is ever created. The path is set
// before anything can be refused, so that a refusal names the drive.
host_open_outcome host_open_drive(host_drive *drive, char *reason, size_t capacity);

// Examines what was opened: refuses a kind the machine never takes (a
// standard stream, a directory) and tells its size and sector size. Returns
// false with the reason when it is refused.
bool host_examine_drive(const host_drive *drive, host_drive_size *size, char *reason,
                        size_t capacity);

// Makes the machine's own checks of a drive of the right size: its locks,
// the loop devices, the volume lock. Returns false with the reason.
bool host_check_drive(const host_drive *drive, char *reason, size_t capacity);

// Tells whether the drive is examined and checked again just before its
// first write: the prompt may have waited for minutes, and a machine whose
// locks cannot keep everything out must look once more.
extern const bool HOST_CHECKS_AGAIN_BEFORE_WRITING;

// What the machine calls a drive's sector size in a refusal.
extern const char HOST_SECTOR_SIZE_NAME[];

// Reads or writes the SECTOR_SIZE bytes at offset of the drive, from or into
// bytes. Returns 0 or the error that stopped it.
host_error host_move_sector(const host_drive *drive, bool write, int64_t offset, uint8_t *bytes);

// Makes the next read of the sector at offset, just written, go past every
// cache the machine can pass to the medium, for the read-back of --verify.
void host_before_read_back(const host_drive *drive, int64_t offset);

// Tells whether a failed transfer's error says that the diskette was changed
// since the drive was opened: nothing more is then sent to the drive.
bool host_diskette_changed(const host_drive *drive, host_error error);

// The BIOS status that means the same as a failed transfer's error.
uint8_t host_status_for_error(host_error error, bool write);

// Writes the system's text for an error of the drive.
void host_describe_error(host_error error, char *out, size_t capacity);

// Closes what host_open_drive opened.
void host_close_drive(intptr_t handle);

// Tells whether anything at all exists under path, a dangling symbolic link
// included, or cannot be told absent: the argument checks take such a name
// for a path.
bool host_path_exists(const char *path);

// ---- The drives that could hold a picture diskette (drive_list.cc) ----

// The most drives one list holds, and the room for a name or a path.
constexpr int HOST_LISTED_LIMIT = 48;
constexpr size_t HOST_NAME_CAPACITY = 4096;

// One drive the machine found: its name as --drive takes it, and what it
// is (its model, or for a loop device the file behind it).
struct host_listed_drive {
  char path[HOST_NAME_CAPACITY];
  char model[HOST_NAME_CAPACITY + HOST_REASON_CAPACITY];
};

struct host_drive_list {
  host_listed_drive drive[HOST_LISTED_LIMIT];
  int count;
};

// Finds the drives that could hold a picture diskette, reading only.
// Returns false with why when the system's list of drives cannot be read.
bool host_find_drives(host_drive_list *list, char *why, size_t capacity);

// What is known of a drive's medium.
enum host_medium : uint8_t {
  HOST_MEDIUM_UNKNOWN,   // the driver cannot tell without more than a look
  HOST_MEDIUM_NONE,      // no diskette in the drive
  HOST_MEDIUM_NO_DRIVE,  // no such drive on this machine
  HOST_MEDIUM_IN,        // a diskette (a medium, a file) is in it
};

// What is known of a fact that may not be told.
enum host_fact : uint8_t { HOST_FACT_UNKNOWN, HOST_FACT_NO, HOST_FACT_YES };

// The most mounts of one drive's stack that are named.
constexpr int HOST_MOUNT_LIMIT = 8;

// One file system mounted on a member of a drive's stack.
struct host_mount {
  char device[HOST_NAME_CAPACITY];
  char point[HOST_NAME_CAPACITY];
};

// What a look at one drive found beside the run's own checks: its medium,
// its write protection, and the file systems mounted on it or on a member
// of its stack (mounted UNKNOWN, with why, when that cannot be read; more
// mounts than are named are counted in mount_count).
struct host_drive_state {
  host_medium medium;
  host_fact write_protected;
  host_fact mounted;
  int mount_count;
  host_mount mount[HOST_MOUNT_LIMIT];
  char why[HOST_REASON_CAPACITY];
};

// Tells what is known of the listed drive, from the run's own open of it
// (opened: whether that open succeeded, drive: how it went) and from what
// the system says of it without opening it again for writing.
void host_look_at_drive(const host_listed_drive *listed, const host_drive *drive, bool opened,
                        host_drive_state *state);

#endif
