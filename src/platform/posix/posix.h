// What the POSIX machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_POSIX_POSIX_H
#define WIPEFOLD_PLATFORM_POSIX_POSIX_H

#include <signal.h>
#include <stddef.h>

// Set by the SIGINT handler; acted on by the output service between two
// messages, and by the key reader, which it wakes.
extern volatile sig_atomic_t posix_interrupted;

// Room for the reason a drive is refused or a transfer failed.
constexpr size_t POSIX_REASON_CAPACITY = 256;

// Checks that the open drive holds exactly one 1.44 MB diskette of 512-byte
// sectors, that nobody else uses it, and takes its locks. Returns false with
// the reason when it must be refused.
bool posix_drive_acceptable(int fd, bool for_writing, char *reason, size_t capacity);

// Tells whether the diskette in the drive was changed since it was opened.
bool posix_diskette_changed(int fd);

// Writes "TEXT (the system's text for error)", or TEXT alone when error is 0.
void posix_describe(char *out, size_t capacity, const char *text, int error);

#endif
