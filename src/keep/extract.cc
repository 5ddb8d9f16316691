#include <stdio.h>
#include <string.h>

#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// Room for a folder's path and a picture's name in it.
constexpr size_t PATH_CAPACITY = 4096;

// The name a picture's file takes in the folder, and the name it is written
// under until it is whole.
struct picture_names {
  char path[PATH_CAPACITY];
  char partial[PATH_CAPACITY];
};

// Joins the folder and slot k's names; false when they do not fit.
bool name_picture(const char *folder, int16_t slot, picture_names *names) {
  const size_t length = strlen(folder);
  const bool separated = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
  const int written = snprintf(names->path, sizeof names->path, "%s%sslot%02d.bmp", folder,
                               separated ? "" : "/", slot);
  const int partial = snprintf(names->partial, sizeof names->partial, "%s.partial", names->path);
  return written > 0 && partial > 0 && static_cast<size_t>(partial) < sizeof names->partial;
}

// Tells whether the slot's first sector was read and holds a readable header.
bool to_save(const slot_entry &entry) {
  return entry.status == STATUS_SUCCESS && entry.header.kind == BITMAP_READABLE;
}

// The bytes of slot k's picture that are saved: what its header declares, but
// never more than the slot holds on the diskette, which is said.
uint32_t bytes_to_save(int16_t slot, const bitmap_header &header) {
  const uint32_t room = static_cast<uint32_t>(slot_sectors_on_disk(slot)) * SECTOR_SIZE;
  if (header.declared_bytes <= room) {
    return header.declared_bytes;
  }
  keep_warn("slot %d: its header declares %lu bytes, more than its slot holds; %lu are saved", slot,
            static_cast<unsigned long>(header.declared_bytes), static_cast<unsigned long>(room));
  return room;
}

// Copies the picture's sectors into the open file; false when a read or the
// file failed, which has been said.
bool copy_sectors(int16_t slot, uint32_t bytes, const platform_file *file) {
  int16_t lba = slot_first_lba(slot);
  for (uint32_t done = 0; done < bytes; done += SECTOR_SIZE, ++lba) {
    lba_to_position(lba);
    const uint8_t status = read_sector();
    if (status != STATUS_SUCCESS) {
      keep_print("slot %d: read of LBA %d failed, CODE=%d (%s); the picture is not saved\n", slot,
                 lba, status, status_name(status));
      return false;
    }
    const uint32_t left = bytes - done;
    if (!platform_file_write(file, sector_buffer,
                             left < uint32_t{SECTOR_SIZE} ? left : uint32_t{SECTOR_SIZE})) {
      return false;
    }
  }
  return true;
}

// Writes slot k's picture under its partial name, puts it on the medium and
// only then gives it its own name, so that no half-written picture ever
// carries a picture's name. Returns false when it is not saved.
bool save_picture(int16_t slot, const bitmap_header &header, const picture_names &names) {
  const uint32_t bytes = bytes_to_save(slot, header);
  platform_file file;
  if (!platform_file_create(&file, names.partial, false)) {
    return false;
  }
  const bool written = copy_sectors(slot, bytes, &file) && platform_file_flush(&file);
  platform_file_close(&file);
  if (!written || !platform_file_place(names.partial, names.path)) {
    platform_file_remove(names.partial);
    return false;
  }
  keep_print("slot %d (LBA %d): %lu bytes saved as %s\n", slot, slot_first_lba(slot),
             static_cast<unsigned long>(bytes), names.path);
  return true;
}

// Refuses the job before anything is written when a picture's file, or its
// partial name, exists already, or a name does not fit; every such name is
// said.
bool names_free(const char *folder, const slot_survey &survey) {
  bool all_free = true;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    picture_names names;
    if (!to_save(survey.slots[slot])) {
      continue;
    }
    if (!name_picture(folder, slot, &names)) {
      keep_warn("--extract %s: the folder's name is too long", folder);
      return false;
    }
    if (platform_path_exists(names.path) || platform_path_exists(names.partial)) {
      keep_warn("%s exists already; nothing was written",
                platform_path_exists(names.path) ? names.path : names.partial);
      all_free = false;
    }
  }
  return all_free;
}

// Says what a slot that is not saved holds; false when its read failed.
bool report_unsaved(int16_t slot, const slot_entry &entry) {
  if (entry.status != STATUS_SUCCESS) {
    keep_print("slot %d: read failed, CODE=%d (%s); what it holds is not known\n", slot,
               entry.status, status_name(entry.status));
    return false;
  }
  if (entry.header.kind == BITMAP_UNREADABLE) {
    keep_warn("slot %d: BM, header not readable; not saved", slot);
  }
  return true;
}

}  // namespace

int extract_pictures(const char *folder) {
  if (!platform_is_folder(folder)) {
    keep_warn("--extract %s: not an existing folder", folder);
    return EXIT_FAILED;
  }
  static slot_survey survey;
  survey_slots(&survey);
  if (!names_free(folder, survey)) {
    return EXIT_FAILED;
  }
  bool all_saved = true;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const slot_entry &entry = survey.slots[slot];
    picture_names names;
    if (!to_save(entry)) {
      all_saved = report_unsaved(slot, entry) && all_saved;
    } else if (!name_picture(folder, slot, &names) || !save_picture(slot, entry.header, names)) {
      all_saved = false;
    }
  }
  return all_saved ? EXIT_ORDINARY : EXIT_FAILED;
}
