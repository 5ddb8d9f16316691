#include <stdio.h>

#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// Writes what the slot holds, as its row shows it.
void describe_slot(const slot_entry &entry, char *out, size_t capacity) {
  const bitmap_header &h = entry.header;
  if (entry.status != STATUS_SUCCESS) {
    snprintf(out, capacity, "read failed, CODE=%d (%s)", entry.status, status_name(entry.status));
  } else if (h.kind == BITMAP_READABLE) {
    snprintf(out, capacity, "%ld x %ld, %d bits, %lu bytes", static_cast<long>(h.width),
             static_cast<long>(h.height), h.bits_per_pixel,
             static_cast<unsigned long>(h.declared_bytes));
  } else if (h.kind == BITMAP_UNREADABLE) {
    snprintf(out, capacity, "BM, header not readable");
  } else {
    snprintf(out, capacity, "no picture");
  }
}

// Prints one slot's row: number, first LBA, cylinder:head:sector, contents.
void print_row(const slot_survey &survey, int16_t slot) {
  const int16_t lba = slot_first_lba(slot);
  lba_to_position(lba);
  char address[24];
  snprintf(address, sizeof address, "%d:%d:%d", current_position.cylinder, current_position.head,
           current_position.sector);
  char contents[64];
  describe_slot(survey.slots[slot], contents, sizeof contents);
  keep_print("%4d %5d  %-8s  %s%s\n", slot, lba, address, contents,
             slot == survey.end_slot ? "   <- end: every erase begins here" : "");
}

// Says where every erase would begin, and what each mode would erase where
// the slots read tell it.
void print_end(const slot_survey &survey) {
  if (survey.unread_slot >= 0) {
    keep_print("no end: slot %d could not be read, and a run stops there without erasing\n",
               survey.unread_slot);
  } else if (survey.end_slot < 0) {
    keep_print("no end: the pictures fill the disk, and no mode erases anything\n");
  } else {
    const int16_t lba = slot_first_lba(survey.end_slot);
    keep_print(
        "end: slot %d (LBA %d), where every erase begins:\n"
        "  no switch erases that one sector; -o erases %d sectors, to the disk's end;\n"
        "  -x erases up to the first blank sector (--dry-run -x shows where)\n",
        survey.end_slot, lba, find_erase_extent(ERASE_OLD, lba, nullptr).count);
  }
}

// Warns of the pictures that a run's erase would reach: those after the end,
// and those whose header declares more than their slot holds.
void print_warnings(const slot_survey &survey) {
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const slot_entry &entry = survey.slots[slot];
    if (survey_after_end(survey, slot)) {
      keep_print("slot %d (LBA %d) holds a picture after the end: -o erases it\n", slot,
                 slot_first_lba(slot));
    }
    if (survey_oversize(survey, slot)) {
      const bool last = survey_cut_by_erase(survey, slot);
      keep_print(
          "slot %d: its header declares %lu bytes, more than a slot holds (%ld):\n"
          "  the next slot's first sector lies inside it%s\n",
          slot, static_cast<unsigned long>(entry.header.declared_bytes),
          static_cast<long>(SLOT_BYTES),
          last ? ";\n  it is the last picture, so every erase cuts it" : "");
    }
  }
}

// Prints the table: a row for each slot up to the last one shown, then the
// end and the warnings.
void print_table(const slot_survey &survey) {
  keep_print("slot   LBA  C:H:S     contents\n");
  const int16_t last = survey_last_row(survey);
  for (int16_t slot = 0; slot <= last; ++slot) {
    print_row(survey, slot);
  }
  print_end(survey);
  print_warnings(survey);
}

}  // namespace

// Both forms print the one survey, read once, so that the table and the
// JSON object can never tell two stories of the same diskette.
int list_slots(list_form form) {
  static slot_survey survey;
  survey_slots(&survey);
  if (!survey_drive_ready(survey)) {
    return EXIT_FAILED;
  }
  if (form == LIST_JSON) {
    if (!print_list_json(survey)) {
      return EXIT_FAILED;
    }
  } else {
    print_table(survey);
  }
  return survey_read_failed(survey) ? EXIT_FAILED : EXIT_ORDINARY;
}
