// What the DOS machine's own files share with each other and with start.S.
#ifndef WIPEFOLD_PLATFORM_DOS_MACHINE_H
#define WIPEFOLD_PLATFORM_DOS_MACHINE_H

#include <stddef.h>
#include <stdint.h>

// The length of a text, worked out by the compiler for a constant one.
constexpr size_t dos_text_length(const char *text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

extern "C" {

// The stack pointer DOS handed over at entry: the top of the memory that the
// program may use in its segment. Set by start.S.
extern uint16_t dos_stack_top;

// The end of .bss, where the free space of the segment begins. Set by the
// linker script.
extern char dos_image_end[];

// Writes bytes to a DOS handle as they are (function 40h).
void dos_write_handle(uint16_t handle, const char *bytes, size_t length);

// Ends the program with the failed status, having said why on the console,
// when standard output or standard error is a file on drive A:. Nothing is
// written to such a handle.
void dos_refuse_output_on_drive();

// What dos_answer_option returns when no argument asks the DOS program
// itself, so that the tool runs.
constexpr int DOS_NOT_ANSWERED = -1;

// Answers the first argument that asks the DOS program itself: "/?" and
// "--help" print the usage, "--version" the version line, and every other
// long option, which is the hosted machines', is refused. Returns the exit status, or
// DOS_NOT_ANSWERED.
int dos_answer_option(int arg_count, char **args);

// Checks the standard handles, forms the argument vector from the command
// tail, answers "/?" or runs the tool, and ends the program with its status.
// Called by start.S once the machine is set up.
[[noreturn]] void dos_main();
}

#endif
