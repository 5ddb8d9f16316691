// What the fuzz targets share: the one recording fake they all run on, and
// the stop on a broken rule.
#ifndef WIPEFOLD_TESTS_FUZZ_FUZZ_SUPPORT_H
#define WIPEFOLD_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

#include "fake_machine.h"

// One machine for all inputs, so that each run only clears the diskette
// instead of allocating 1.44 MB anew, which costs more than most runs.
inline fake_machine &shared_machine() {
  static fake_machine machine;
  return machine;
}

// Stops the fuzzer on a broken rule, naming it.
inline void require(bool holds, const char *rule) {
  if (!holds) {
    fprintf(stderr, "broken rule: %s\n", rule);
    abort();
  }
}

#endif
