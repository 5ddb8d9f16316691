// Splitting the command tail that DOS leaves in the program segment prefix
// into an argument vector. Pure, so that the host's tests can run it.
#ifndef WIPEFOLD_PLATFORM_DOS_COMMAND_TAIL_H
#define WIPEFOLD_PLATFORM_DOS_COMMAND_TAIL_H

#include <stddef.h>
#include <stdint.h>

// The tail's text holds at most this many bytes after its length byte.
constexpr size_t COMMAND_TAIL_MAX = 127;

// Room for the words of the longest tail plus the name and the closing null.
constexpr size_t COMMAND_ARGS_MAX = (COMMAND_TAIL_MAX + 1) / 2 + 2;

// Splits the tail into words on spaces and tabs. tail points at the length
// byte (offset 80h of the prefix); the text ends at that length or at the
// first carriage return, whichever comes first. The words are copied into
// storage (COMMAND_TAIL_MAX + 1 bytes) and args (COMMAND_ARGS_MAX entries)
// gets name first, then each word, then a null. Returns the argument count.
int split_command_tail(const uint8_t *tail, char *storage, char **args, char *name);

#endif
