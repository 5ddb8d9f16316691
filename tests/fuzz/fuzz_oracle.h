// Judges one run of the tool on the recording fake from what went in (the
// diskette before, the arguments, the key, the scripted statuses) and what
// came out (the request log, the output, the diskette after, the exit
// status). It knows the tool's rules, not its code: nothing here calls it.
#ifndef WIPEFOLD_TESTS_FUZZ_FUZZ_ORACLE_H
#define WIPEFOLD_TESTS_FUZZ_FUZZ_ORACLE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fake_machine.h"

// Aborts with a message naming the broken rule when the run broke one.
void check_run(const fake_machine &machine, const std::vector<uint8_t> &disk_before,
               const std::vector<std::string> &args, int exit_status);

#endif
