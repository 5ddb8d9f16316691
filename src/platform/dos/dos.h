// What the DOS machine's own files share with each other and with start.S.
#ifndef WIPEFOLD_PLATFORM_DOS_DOS_H
#define WIPEFOLD_PLATFORM_DOS_DOS_H

#include <stdint.h>

extern "C" {

// The stack pointer DOS handed over at entry: the top of the memory that the
// program may use in its segment. Set by start.S.
extern uint16_t dos_stack_top;

// The end of .bss, where the free space of the segment begins. Set by the
// linker script.
extern char dos_image_end[];

// Forms the argument vector from the command tail, runs the tool and ends the
// program with its status. Called by start.S once the machine is set up.
[[noreturn]] void dos_main();
}

#endif
