// Turns a fuzzer's bytes into one run of the tool on the recording fake:
// the diskette's contents, the argument vector, the key, the Ctrl-C and the
// status the fake answers to each request.
#ifndef WIPEFOLD_TESTS_FUZZ_FUZZ_INPUT_H
#define WIPEFOLD_TESTS_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fake_machine.h"

// Scripted statuses reach this many requests; later ones answer 00h. An erase
// to the end of the diskette in blank-to-break mode takes about 5,700.
constexpr size_t MAX_SCRIPTED_REQUESTS = 8192;

// Sets up the machine for one run from the bytes and returns the arguments
// (without the program's name). The machine's diskette must be all zero and
// its logs empty beforehand.
std::vector<std::string> decode_case(const uint8_t *data, size_t size, fake_machine &machine);

#endif
