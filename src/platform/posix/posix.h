// What the POSIX machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_POSIX_POSIX_H
#define WIPEFOLD_PLATFORM_POSIX_POSIX_H

#include <signal.h>

// Set by the SIGINT handler; acted on by the console between two messages.
extern volatile sig_atomic_t posix_interrupted;

// Ends the program with the interrupted status when a Ctrl-C is pending.
void posix_exit_if_interrupted();

#endif
