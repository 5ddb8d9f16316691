// What the Linux machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_LINUX_MACHINE_H
#define WIPEFOLD_PLATFORM_LINUX_MACHINE_H

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>

// Set by the SIGINT handler; acted on by the output service between two
// messages, and by the key reader, which it wakes.
extern volatile sig_atomic_t linux_interrupted;

// Room for the reason a drive is refused or a transfer failed.
constexpr size_t LINUX_REASON_CAPACITY = 256;

// Tells whether the diskette in the drive was changed since it was opened.
bool linux_diskette_changed(int fd);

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

// The most layers followed down through loop devices stacked on each other.
constexpr int LINUX_LAYER_LIMIT = 8;

// A file and, when it is a loop device, what lies under it down to the
// bottom: every storage that a write to it reaches.
struct linux_layers {
  linux_storage layer[LINUX_LAYER_LIMIT];
  int count;
};

// Fills the layers of the file with this status. Returns false with the
// reason when a loop device's backing cannot be read.
bool linux_layers_of(const struct stat &info, linux_layers *layers, char *reason, size_t capacity);

// Tells whether two files share a layer: a write to one may reach the other.
bool linux_layers_meet(const linux_layers &a, const linux_layers &b);

// Tells whether no loop device other than the drive's own layers lies over
// them. Returns false with the reason, naming the device, when one does, and
// when one that could cannot be told apart or the devices cannot be listed.
bool linux_no_loop_over(const linux_layers &drive, char *reason, size_t capacity);

// Refuses the run when standard output or error reaches the drive; returns
// false, after saying why on standard error unless that is the drive.
bool linux_standard_streams_clear();

#endif
