// What the Linux machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_LINUX_MACHINE_H
#define WIPEFOLD_PLATFORM_LINUX_MACHINE_H

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// Set by the SIGINT handler; acted on by the output service between two
// messages, and by the key reader, which it wakes.
extern volatile sig_atomic_t linux_interrupted;

// ---- The system calls the in-process checks stand in for (system_calls.cc) ----

// Each call the drive's checks make through it, so that a test can make one
// fail as no plain run can. The machine's other files may add theirs.
struct linux_system_calls {
  int (*fstat)(int fd, struct stat *info);
  int (*ioctl)(int fd, unsigned long request, void *argument);
  // The drive's sector transfers, so that a check can make a drive that
  // takes every write and keeps its old bytes, or fails a read.
  ssize_t (*pread)(int fd, void *bytes, size_t length, off_t offset);
  ssize_t (*pwrite)(int fd, const void *bytes, size_t length, off_t offset);
  // The look through /proc for the process that holds a refused drive, so
  // that a check can show processes, names and folders it may not read.
  DIR *(*opendir)(const char *path);
  struct dirent *(*readdir)(DIR *folder);
  int (*closedir)(DIR *folder);
  int (*stat)(const char *path, struct stat *info);
  // Opens a file for reading only.
  int (*open_read)(const char *path);
};

// The calls in use: the real ones, unless a check has put its own.
extern linux_system_calls linux_calls;

// Room for the reason a drive is refused or a transfer failed.
constexpr size_t LINUX_REASON_CAPACITY = 256;

// Notes what the drive just opened on fd holds, for linux_diskette_changed:
// whether it is a floppy-driver drive, and the disk sequence number of the
// medium in it (Linux 5.15 and later).
void linux_note_medium(int fd, const struct stat &info);

// Tells whether the drive linux_note_medium noted is on the floppy driver.
bool linux_drive_is_floppy();

// Tells whether the medium in the drive was changed since it was opened,
// after a transfer failed with error. The floppy driver is asked for its
// change line; any other block device is opened anew, which makes its driver
// look for a new medium, and its disk sequence number compared with the one
// noted. An image file, or a kernel without the number, answers no.
bool linux_diskette_changed(int fd, int error);

// The longest the floppy driver takes to fail a transfer on its own: it
// retries a failing sector, recalibrating and resetting the controller on
// the way, for about 60 s before it gives up. A transfer unanswered for
// longer is held for good (the driver's deadlock on a diskette pulled
// during a request).
constexpr int LINUX_FLOPPY_ANSWER_SECONDS = 90;

// The same for every other block device, from the SCSI disk driver, which
// takes the longest: 30 s for each of a command's six tries, about 180 s,
// before its error handling resets the device.
constexpr int LINUX_DISK_ANSWER_SECONDS = 240;

// Splits the run in two before a block device is opened: the child goes on
// with the run and returns true; the parent watches its transfers and never
// returns (see transfer_watch.cc). Does nothing for a second drive. Returns
// false with the reason when the watch cannot be set up.
bool linux_watch_transfers(const struct stat &info, const char *path, char *reason,
                           size_t capacity);

// Marks the start and the end of one transfer for the watch, where one runs.
void linux_transfer_begins(bool write, int64_t offset);
void linux_transfer_ends();

// Writes "TEXT (the system's text for error)", or TEXT alone when error is 0.
void linux_describe(char *out, size_t capacity, const char *text, int error);

// Sets the reason as linux_describe does and answers false, for one-line
// refusals.
bool linux_refused(char *reason, size_t capacity, const char *text, int error = 0);

// Opens the drive's name once, before any output, without opening the file
// itself, and examines what it names. Says nothing: what went wrong is
// reported when the drive is bound at the first request. The name is given,
// from --drive, or else WIPEFOLD_DRIVE's, or else the default drive.
void linux_name_drive(const char *given);

// The status of what the drive's name opened, when it is a regular file or a
// block device that the run could take; null otherwise.
const struct stat *linux_named_drive();

// The drive's name, as the reports on standard error show it.
const char *linux_drive_path();

// What a write to a descriptor reaches: a file (device and inode) or a block
// device, whose number rdev holds (0 for anything else).
struct linux_storage {
  dev_t dev;
  ino_t ino;
  dev_t rdev;
};

// The most members of one stack of devices that are followed.
constexpr int LINUX_LAYER_LIMIT = 32;

// A file or block device and what lies under it: the backing of a loop
// device, the whole disk of a partition, the devices a mapped device is made
// of, and the real file behind a file on an overlay. Every storage that a
// write to it reaches; the first is the file itself.
struct linux_layers {
  linux_storage layer[LINUX_LAYER_LIMIT];
  int count;
};

// Fills the layers of the file with this status, whose name (null when
// unknown) finds the real file behind a file on an overlay. Returns false
// with the reason when a member cannot be read.
bool linux_layers_of(const struct stat &info, const char *name, linux_layers *layers, char *reason,
                     size_t capacity);

// Tells whether two files share a layer: a write to one may reach the other.
bool linux_layers_meet(const linux_layers &a, const linux_layers &b);

// Tells whether nothing else shares the sectors of the drive, whose layers
// are given: no other loop device lies over any of them, and no device over
// or under the drive (a holder, a partition, a whole disk) is mounted.
// Returns false with the reason, naming the device, when one does, and when
// a member of the stack cannot be read.
bool linux_stack_clear(linux_layers *drive, char *reason, size_t capacity);

// Adds to the layers of a drive every device that lies over any of them (a
// holder, a partition of a whole disk), the ones added included: the whole
// stack whose members share its sectors. Returns false with the reason when
// a member cannot be read.
bool linux_stack_grow(linux_layers *drive, char *reason, size_t capacity);

// The place of the block device with this number among the layers, the
// drive itself being 0; -1 when it is none of them.
int linux_layer_index(const linux_layers &layers, dev_t number);

// ---- What holds a refused drive (holders.cc) ----

// Adds to the reason the drive was refused with ": " and what holds the
// drive with this status and name: "mounted on POINT" when it is mounted,
// "/dev/NAME is mounted on POINT" when a member of its stack is, else "held
// by PID N (COMM)" for a process that has it open, or "held by another
// program" when a process's descriptors could not be read. Adds nothing
// when no holder is found or the reason has no room for it whole. Reads only.
void linux_add_holder(const struct stat &drive, const char *path, char *reason, size_t capacity);

// ---- What sysfs tells of a block device, by its number (sysfs.cc) ----

// The most devices one sysfs folder may list.
constexpr int LINUX_LIST_LIMIT = 32;

// Block devices by number, as a sysfs folder lists them.
struct linux_devices {
  dev_t number[LINUX_LIST_LIMIT];
  int count;
};

// Reads the device's sysfs entry ENTRY whole, less its final line end.
// Returns false with why when it cannot, or when it is not sysfs's own.
bool linux_block_text(dev_t number, const char *entry, char *out, size_t capacity, char *why,
                      size_t why_capacity);

// Tells whether the device's sysfs entry exists; false with why when that
// cannot be told.
bool linux_block_has(dev_t number, const char *entry, bool *present, char *why,
                     size_t why_capacity);

// Reads a count that the device's sysfs entry holds.
bool linux_block_count(dev_t number, const char *entry, long long *value, char *why,
                       size_t why_capacity);

// Reads a device number ("major:minor") that the device's sysfs entry holds.
bool linux_block_device(dev_t number, const char *entry, dev_t *found, char *why,
                        size_t why_capacity);

// Reads the number of the block device that /sys/block lists as NAME.
bool linux_block_number(const char *name, dev_t *number, char *why, size_t why_capacity);

// Gives the place of the block device with this number among the system's
// devices, as sysfs links it ("../../devices/pci0000:00/.../block/sdb"),
// which shows how it is attached (USB, ATA, virtio).
bool linux_block_place(dev_t number, char *place, size_t capacity);

// Names the block device with this number, as /dev and sysfs name it.
bool linux_block_name(dev_t number, char *name, size_t capacity);

// Lists the devices in the device's sysfs folder FOLDER whose entries begin
// with PREFIX: holders/ or slaves/, or, for "", its partitions.
bool linux_block_list(dev_t number, const char *folder, const char *prefix, linux_devices *list,
                      char *why, size_t why_capacity);

// ---- Loop devices (loop.cc) ----

// What is known of one loop device's backing.
enum linux_loop_answer : uint8_t { LINUX_LOOP_UNBOUND, LINUX_LOOP_BACKED, LINUX_LOOP_UNKNOWN };

// One loop device's backing: what it is, the name sysfs gives it (empty
// when unknown), and why it is unknown.
struct linux_loop {
  linux_loop_answer answer = LINUX_LOOP_UNKNOWN;
  linux_storage backing = {};
  char path[PATH_MAX] = {};
  char why[LINUX_REASON_CAPACITY] = {};
};

// Finds out what backs the loop device NAME, whose number is given.
linux_loop linux_ask_loop(const char *name, dev_t number);

// Tells whether the loop device maps no more than a diskette, or may: a
// size that cannot be read may be anything.
bool linux_loop_fits_diskette(dev_t number);

// ---- Mounted file systems (mounts.cc) ----

// One line of /proc/self/mountinfo, its fields unescaped.
struct linux_mount {
  dev_t number;
  const char *point;
  const char *type;
  const char *options;
};

// Calls visit on each mounted file system until it answers false. Returns
// false with why when the list cannot be read or is not the kernel's.
bool linux_each_mount(bool (*visit)(const linux_mount &mount, void *context), void *context,
                      char *why, size_t why_capacity);

// Finds the real files behind the file NAME that lies on the overlay
// mounted with this number: the same relative path in its upper and lower
// folders. Adds each one that exists to the layers. Returns false with why
// when the overlay cannot be read or the name does not lie on it.
bool linux_overlay_files(const linux_mount &overlay, const char *name, linux_layers *layers,
                         char *why, size_t why_capacity);

// Tells whether the file lies inside one of the overlay's upper or lower
// folders; true too when a folder cannot be examined.
bool linux_inside_overlay(const linux_mount &overlay, const char *file);

// Refuses the run when standard output or error reaches the drive; returns
// false, after saying why on standard error unless that is the drive.
bool linux_standard_streams_clear();

// ---- The system calls of the keeping jobs' files (files.cc) ----

// Every system call that the files make goes through this table, which a
// test may change to see their order and to make one fail where a plain run
// cannot (a name that appears between the check and the rename, a flush
// that fails).
struct linux_file_calls {
  int (*open_at)(int folder, const char *name, int flags, mode_t mode);
  int (*stat_at)(int folder, const char *name, struct stat *info, int flags);
  ssize_t (*read)(int fd, void *bytes, size_t length);
  ssize_t (*write)(int fd, const void *bytes, size_t length);
  off_t (*seek)(int fd, off_t offset, int whence);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename_at)(int folder, const char *from, int to_folder, const char *to, unsigned flags);
  int (*link_at)(int folder, const char *from, int to_folder, const char *to, int flags);
  int (*unlink_at)(int folder, const char *name, int flags);
  int (*mkdir_at)(int folder, const char *name, mode_t mode);
};

extern linux_file_calls linux_files;

#endif
