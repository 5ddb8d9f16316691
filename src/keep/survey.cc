#include "keep/keep.h"
#include "platform/platform.h"

int16_t slot_first_lba(int16_t slot) {
  return static_cast<int16_t>(FIRST_SLOT_LBA + SLOT_SECTORS * slot);
}

int16_t slot_sectors_on_disk(int16_t slot) {
  const int16_t left = static_cast<int16_t>(DISK_SECTORS - slot_first_lba(slot));
  return left < SLOT_SECTORS ? left : int16_t{SLOT_SECTORS};
}

// The end is the first slot without "BM" that a run's scan reaches: after a
// failed read the scan stops, so no end lies beyond it. A first read that
// answers "not ready" (no diskette, or a refused drive) ends the survey: the
// other slots would only answer the same.
void survey_slots(slot_survey *survey) {
  survey->end_slot = -1;
  survey->unread_slot = -1;
  survey->last_picture = -1;
  survey->not_ready = false;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    slot_entry &entry = survey->slots[slot];
    const slot_reading reading = read_slot(slot_first_lba(slot), &entry.status);
    if (slot == 0 && entry.status == STATUS_NOT_READY) {
      survey->not_ready = true;
      return;
    }
    entry.header = read_bitmap_header(sector_buffer, SECTOR_SIZE);
    const bool picture = reading == SLOT_HOLDS_PICTURE;
    const bool end_unknown = survey->end_slot < 0 && survey->unread_slot < 0;
    if (reading == SLOT_UNREADABLE) {
      entry.header = bitmap_header{BITMAP_NONE, 0, 0, 0, 0};
      if (end_unknown) {
        survey->unread_slot = slot;
      }
    } else if (!picture && end_unknown) {
      survey->end_slot = slot;
    }
    if (picture) {
      survey->last_picture = slot;
    }
  }
}

bool survey_drive_ready(const slot_survey &survey) {
  if (survey.not_ready) {
    keep_warn("drive not ready (CODE=%d): no diskette, or the drive was refused", STATUS_NOT_READY);
  }
  return !survey.not_ready;
}

int16_t survey_last_row(const slot_survey &survey) {
  int16_t last = survey.last_picture > survey.end_slot ? survey.last_picture : survey.end_slot;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    if (survey.slots[slot].status != STATUS_SUCCESS && slot > last) {
      last = slot;
    }
  }
  return last;
}

bool survey_read_failed(const slot_survey &survey) {
  for (const slot_entry &entry : survey.slots) {
    if (entry.status != STATUS_SUCCESS) {
      return true;
    }
  }
  return false;
}

// A failed read leaves no header, so a slot after the end that could not be
// read is no picture here; the run's own warning names such slots apart.
bool survey_after_end(const slot_survey &survey, int16_t slot) {
  return survey.end_slot >= 0 && slot > survey.end_slot &&
         survey.slots[slot].header.kind != BITMAP_NONE;
}

bool survey_oversize(const slot_survey &survey, int16_t slot) {
  const bitmap_header &header = survey.slots[slot].header;
  return header.kind == BITMAP_READABLE &&
         header.declared_bytes > static_cast<uint32_t>(SLOT_BYTES);
}

bool survey_cut_by_erase(const slot_survey &survey, int16_t slot) {
  return survey_oversize(survey, slot) && survey.end_slot >= 0 && slot == survey.end_slot - 1;
}
