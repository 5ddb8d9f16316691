// The step of the run that keeps what it is about to erase: after the
// prompt's "Y" and before the first write, the run hands it the mode and the
// first LBA. On the hosted machines it makes the backup that --backup asked
// for; the DOS program keeps nothing.
#ifndef WIPEFOLD_KEEP_KEEP_STEP_H
#define WIPEFOLD_KEEP_KEEP_STEP_H

#include <stdint.h>

#include "erase/erase.h"
#include "platform/platform.h"

// What the keeping step came to. The two that stop the run are the exit
// statuses the run then ends with.
enum keep_outcome : uint8_t {
  KEEP_NOT_ASKED = EXIT_ORDINARY,       // no backup was asked for: the erase goes on
  KEEP_INTERRUPTED = EXIT_INTERRUPTED,  // a Ctrl-C came; nothing is erased
  KEEP_FAILED = EXIT_FAILED,            // said why; nothing is erased
  KEEP_SAVED,  // the sectors are saved and on the medium: the erase goes on
};

// Says, before the question (or the mark), which drive the run writes, what
// the mode may erase from first_lba on, and which pictures lie after the
// end slot.
void say_before_asking(erase_mode mode, int16_t first_lba);

// Saves the sectors that the mode may write from first_lba on.
keep_outcome keep_before_erasing(erase_mode mode, int16_t first_lba);

// Ends the keeping after the run: a backup that no write reached the drive
// after is removed, and so is a file made for one that was never taken;
// each is said.
void keep_after_erasing();

#endif
