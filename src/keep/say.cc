// The step of the run that says, before the question, what the run will
// erase and where: the drive, the range that the mode may write, and every
// picture that lies after the end slot, found as --list finds them. All of
// it goes to standard error, so that standard output stays the run's own.
#include <stdio.h>

#include "keep/keep.h"
#include "keep/keep_step.h"

namespace {

// Room for "slot NN (LBA NNNN), " for every slot of the diskette.
constexpr size_t SLOT_LIST_CAPACITY = size_t{SLOT_COUNT} * 24;

// Writes the slots after first_lba that hold a picture into list, as
// "slot 4 (LBA 300), slot 6 (LBA 426)"; returns how many there are.
int16_t pictures_after(const slot_survey &survey, int16_t first_lba, char *list) {
  int16_t found = 0;
  size_t used = 0;
  list[0] = '\0';
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const slot_entry &entry = survey.slots[slot];
    if (slot_first_lba(slot) > first_lba && entry.status == STATUS_SUCCESS &&
        entry.header.kind != BITMAP_NONE) {
      used +=
          static_cast<size_t>(snprintf(list + used, SLOT_LIST_CAPACITY - used, "%sslot %d (LBA %d)",
                                       found == 0 ? "" : ", ", slot, slot_first_lba(slot)));
      ++found;
    }
  }
  return found;
}

// Names each slot after the end whose first sector could not be read: it
// may hold a picture that the erase reaches.
void say_unread_after(const slot_survey &survey, int16_t first_lba) {
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const slot_entry &entry = survey.slots[slot];
    if (slot_first_lba(slot) > first_lba && entry.status != STATUS_SUCCESS) {
      keep_warn(
          "slot %d (LBA %d) after the end slot could not be read (CODE=%d): it may hold "
          "a picture",
          slot, slot_first_lba(slot), entry.status);
    }
  }
}

// Says what the mode may erase from first_lba on, on which drive.
void say_range(erase_mode mode, int16_t first_lba) {
  const erase_extent most = find_erase_extent(ERASE_OLD, first_lba, nullptr);
  const int last = first_lba + most.count - 1;
  if (mode == ERASE_OLD) {
    keep_warn("drive A: %s: -o erases LBA %d to %d (%d sectors), to the disk's end",
              platform_drive_name(), first_lba, last, most.count);
  } else {
    keep_warn(
        "drive A: %s: -x erases from LBA %d up to the first blank sector, at most LBA %d "
        "to %d (%d sectors)",
        platform_drive_name(), first_lba, first_lba, last, most.count);
  }
}

}  // namespace

void say_before_asking(erase_mode mode, int16_t first_lba) {
  if (mode == ERASE_MARK) {
    keep_warn("drive A: %s: marking the end of the pictures", platform_drive_name());
    return;
  }
  say_range(mode, first_lba);
  static slot_survey survey;
  survey_slots(&survey);
  char list[SLOT_LIST_CAPACITY];
  if (pictures_after(survey, first_lba, list) > 0) {
    if (mode == ERASE_OLD) {
      keep_warn("-o erases the pictures after the end slot too: %s", list);
    } else {
      keep_warn(
          "pictures after the end slot: %s; -x erases each one that comes before the "
          "first blank sector",
          list);
    }
  }
  say_unread_after(survey, first_lba);
}
