#include <stdio.h>
#include <string.h>

#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// Room for a folder's path and a picture's name in it.
constexpr size_t PATH_CAPACITY = 4096;

// The name a picture's file takes in the folder, and the name it is written
// under until it is whole, each alone and after the folder's path.
struct picture_names {
  char name[16];
  char partial[24];
  char path[PATH_CAPACITY];
  char partial_path[PATH_CAPACITY];
};

// Gives slot k's names in the folder; false when they do not fit.
bool name_picture(const platform_folder &folder, int16_t slot, picture_names *names) {
  snprintf(names->name, sizeof names->name, "slot%02d.bmp", slot);
  snprintf(names->partial, sizeof names->partial, "%s.partial", names->name);
  const size_t length = strlen(folder.path);
  const char last = length == 0 ? '/' : folder.path[length - 1];
  const char *separator = last == '/' || last == '\\' || last == ':' ? "" : "/";
  snprintf(names->path, sizeof names->path, "%s%s%s", folder.path, separator, names->name);
  const int partial = snprintf(names->partial_path, sizeof names->partial_path, "%s%s%s",
                               folder.path, separator, names->partial);
  return partial > 0 && static_cast<size_t>(partial) < sizeof names->partial_path;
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
bool save_picture(const platform_folder &folder, int16_t slot, const bitmap_header &header,
                  const picture_names &names) {
  const uint32_t bytes = bytes_to_save(slot, header);
  platform_file file;
  if (!platform_file_create(&file, &folder, names.partial, names.partial_path, false)) {
    return false;
  }
  const bool written = copy_sectors(slot, bytes, &file) && platform_file_flush(&file);
  platform_file_close(&file);
  if (!written || !platform_file_place(&folder, names.partial, names.name)) {
    platform_file_remove(&folder, names.partial);
    return false;
  }
  keep_print_named("slot %d (LBA %d): %lu bytes saved as %s", slot, slot_first_lba(slot),
                   static_cast<unsigned long>(bytes), names.path);
  return true;
}

// Tells whether a name is free in the folder; says so when it is taken, and
// the lookup has said why when it cannot tell.
bool name_free(const platform_folder &folder, const char *name, const char *path) {
  const platform_lookup found = platform_name_lookup(&folder, name);
  if (found == NAME_TAKEN) {
    keep_report(REPORT_REFUSED, "%s exists already; nothing was written", path);
  }
  return found == NAME_FREE;
}

// Refuses the job before anything is written when a picture's file, or its
// partial name, exists already or cannot be looked up, or a name does not
// fit; every such name is said.
bool names_free(const platform_folder &folder, const slot_survey &survey) {
  bool all_free = true;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    picture_names names;
    if (!to_save(survey.slots[slot])) {
      continue;
    }
    if (!name_picture(folder, slot, &names)) {
      keep_report(REPORT_REFUSED, "--extract %s: the directory's name is too long", folder.path);
      return false;
    }
    all_free = name_free(folder, names.name, names.path) &&
               name_free(folder, names.partial, names.partial_path) && all_free;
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

// Saves every picture the survey found into the folder, and says what every
// other slot holds; false when any read or file failed.
bool save_pictures(const platform_folder &folder, const slot_survey &survey) {
  bool all_saved = true;
  for (int16_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const slot_entry &entry = survey.slots[slot];
    picture_names names;
    if (!to_save(entry)) {
      all_saved = report_unsaved(slot, entry) && all_saved;
    } else if (!name_picture(folder, slot, &names) ||
               !save_picture(folder, slot, entry.header, names)) {
      all_saved = false;
    }
  }
  return all_saved;
}

}  // namespace

// The folder is opened once, and every picture is made in what was opened,
// whatever happens to its name meanwhile.
int extract_pictures(const char *path) {
  platform_folder folder;
  bool made = false;
  if (!platform_folder_make(path, &made)) {
    return EXIT_FAILED;
  }
  if (made) {
    keep_warn("--extract %s: created the directory", path);
  }
  if (!platform_folder_open(&folder, path)) {
    keep_warn("--extract %s: not an existing directory that can be opened; nothing was written",
              path);
    return EXIT_FAILED;
  }
  static slot_survey survey;
  survey_slots(&survey);
  const bool saved =
      survey_drive_ready(survey) && names_free(folder, survey) && save_pictures(folder, survey);
  platform_folder_close(&folder);
  return saved ? EXIT_ORDINARY : EXIT_FAILED;
}
