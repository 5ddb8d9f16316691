// The keeping step of the DOS program, which has no backup: the erase always
// goes on, and nothing is left to end.
#include "keep/keep_step.h"

void say_before_asking(erase_mode, int16_t) {}

keep_outcome keep_before_erasing(erase_mode, int16_t) { return KEEP_NOT_ASKED; }

void keep_after_erasing() {}
