// The command-line switches.
#ifndef WIPEFOLD_DRIVER_SWITCHES_H
#define WIPEFOLD_DRIVER_SWITCHES_H

#include <stdint.h>

// Tells whether any switch group among args[1..arg_count-1] holds letter, an
// upper-case ASCII letter, in either case.
bool find_switch(int16_t arg_count, char *const *args, char letter);

#endif
