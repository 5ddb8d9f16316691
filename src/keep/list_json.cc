// The list as one JSON object for scripts (--list --json): the drive, a
// member for each slot the table shows, the end, what each mode would erase
// from it, the pictures after it and the oversize ones. Printed from the
// survey that the table is printed from; the schema is in the manual page.
#include "keep/keep.h"
#include "platform/hosted/json.h"
#include "platform/platform.h"

namespace {

// The word for what a slot's first sector holds.
const char *slot_kind(const slot_entry &entry) {
  if (entry.status != STATUS_SUCCESS) {
    return "read_failed";
  }
  switch (entry.header.kind) {
    case BITMAP_READABLE:
      return "picture";
    case BITMAP_UNREADABLE:
      return "unreadable_header";
    case BITMAP_NONE:
      break;
  }
  return "none";
}

// Writes a key and a number, or null when known is false.
void number_or_null(json_writer *w, const char *key, bool known, long long value) {
  json_key(w, key);
  known ? json_integer(w, value) : json_null(w);
}

// Writes the slot's first LBA as "lba" and its cylinder, head and sector
// as "chs", [C, H, S].
void write_address(json_writer *w, int16_t slot) {
  const int16_t lba = slot_first_lba(slot);
  json_key(w, "lba");
  json_integer(w, lba);
  lba_to_position(lba);
  json_key(w, "chs");
  json_open_array(w, JSON_ONE_LINE);
  json_integer(w, current_position.cylinder);
  json_integer(w, current_position.head);
  json_integer(w, current_position.sector);
  json_close_array(w);
}

// Writes one slot's member of "slots", on one line: the figures of its
// header when it holds a readable picture, and its read's BIOS status and
// the table's words for it when the read failed; null where there is none.
void write_slot(json_writer *w, const slot_survey &survey, int16_t slot) {
  const slot_entry &entry = survey.slots[slot];
  const bitmap_header &h = entry.header;
  const bool picture = entry.status == STATUS_SUCCESS && h.kind == BITMAP_READABLE;
  const bool failed = entry.status != STATUS_SUCCESS;
  json_open_object(w, JSON_ONE_LINE);
  json_key(w, "slot");
  json_integer(w, slot);
  write_address(w, slot);
  json_key(w, "kind");
  json_text(w, slot_kind(entry));
  number_or_null(w, "width", picture, h.width);
  number_or_null(w, "height", picture, h.height);
  number_or_null(w, "bits_per_pixel", picture, h.bits_per_pixel);
  number_or_null(w, "declared_bytes", picture, h.declared_bytes);
  number_or_null(w, "read_status", failed, entry.status);
  json_key(w, "read_error");
  failed ? static_cast<void>(json_text(w, status_name(entry.status))) : json_null(w);
  json_close_object(w);
}

// Writes "end": where every erase begins, or why no erase begins anywhere:
// the pictures fill the disk, or a slot could not be read and a run stops
// there without erasing.
void write_end(json_writer *w, const slot_survey &survey) {
  const bool unread = survey.unread_slot >= 0;
  const int16_t slot = unread ? survey.unread_slot : survey.end_slot;
  json_key(w, "end");
  json_open_object(w, JSON_ONE_LINE);
  json_key(w, "state");
  json_text(w, unread ? "read_failed" : slot < 0 ? "full" : "found");
  number_or_null(w, "slot", slot >= 0, slot);
  number_or_null(w, "lba", slot >= 0, slot >= 0 ? slot_first_lba(slot) : 0);
  json_close_object(w);
}

// Writes one mode's member of "erase": its first LBA and count. The count
// of -x is known only once the erase meets the first blank sector, so it is
// null there, with the most it could erase beside it.
void write_mode(json_writer *w, const char *key, erase_mode mode, int16_t first_lba) {
  const bool blank_to_break = mode == ERASE_BLANK_TO_BREAK;
  const erase_extent extent =
      find_erase_extent(blank_to_break ? ERASE_OLD : mode, first_lba, nullptr);
  json_key(w, key);
  json_open_object(w, JSON_ONE_LINE);
  json_key(w, "first_lba");
  json_integer(w, extent.first);
  number_or_null(w, "count", !blank_to_break, extent.count);
  if (blank_to_break) {
    json_key(w, "up_to");
    json_text(w, "the first blank sector");
    json_key(w, "at_most");
    json_integer(w, extent.count);
  }
  json_close_object(w);
}

// Writes "erase": what each mode would erase from the end slot, or null
// when there is no end and no mode erases anything.
void write_erase(json_writer *w, const slot_survey &survey) {
  json_key(w, "erase");
  if (survey.end_slot < 0 || survey.unread_slot >= 0) {
    json_null(w);
    return;
  }
  const int16_t first_lba = slot_first_lba(survey.end_slot);
  json_open_object(w, JSON_LINES);
  write_mode(w, "no_switch", ERASE_MARK, first_lba);
  write_mode(w, "o", ERASE_OLD, first_lba);
  write_mode(w, "x", ERASE_BLANK_TO_BREAK, first_lba);
  json_close_object(w);
}

// Writes "after_end", the slots after the end whose first sector begins
// with "BM", and "oversize", the pictures that declare more than a slot
// holds, with whether every erase cuts it.
void write_warnings(json_writer *w, const slot_survey &survey) {
  json_key(w, "after_end");
  json_open_array(w, JSON_LINES);
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    if (survey_after_end(survey, slot)) {
      json_open_object(w, JSON_ONE_LINE);
      json_key(w, "slot");
      json_integer(w, slot);
      json_key(w, "lba");
      json_integer(w, slot_first_lba(slot));
      json_close_object(w);
    }
  }
  json_close_array(w);
  json_key(w, "oversize");
  json_open_array(w, JSON_LINES);
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    if (survey_oversize(survey, slot)) {
      json_open_object(w, JSON_ONE_LINE);
      json_key(w, "slot");
      json_integer(w, slot);
      json_key(w, "declared_bytes");
      json_integer(w, survey.slots[slot].header.declared_bytes);
      json_key(w, "cut_by_every_erase");
      json_boolean(w, survey_cut_by_erase(survey, slot));
      json_close_object(w);
    }
  }
  json_close_array(w);
}

}  // namespace

// The name is checked before a byte is printed, so that a refused one
// leaves standard output empty rather than an object without its drive.
bool print_list_json(const slot_survey &survey) {
  const char *drive = platform_drive_name();
  if (!json_text_valid(drive)) {
    keep_report(REPORT_REFUSED,
                "drive A: %s: --json cannot name this drive: its name is not valid UTF-8, which a "
                "JSON string cannot hold; nothing was listed",
                drive);
    return false;
  }
  static json_writer writer;
  json_writer *w = &writer;
  json_begin(w);
  json_open_object(w, JSON_LINES);
  json_key(w, "drive");
  json_text(w, drive);
  json_key(w, "slots");
  json_open_array(w, JSON_LINES);
  const int16_t last = survey_last_row(survey);
  for (int16_t slot = 0; slot <= last; ++slot) {
    write_slot(w, survey, slot);
  }
  json_close_array(w);
  write_end(w, survey);
  write_erase(w, survey);
  write_warnings(w, survey);
  json_close_object(w);
  json_end(w);
  return true;
}
