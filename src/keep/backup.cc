// The backup, a step of the run: after the prompt's "Y" and before the
// first write, every sector that the run may erase is saved to the file that
// --backup named, and the file is on the medium before the erase goes on.
#include <stdio.h>

#include "keep/keep.h"
#include "keep/keep_step.h"
#include "platform/platform.h"

namespace {

constexpr size_t PATH_CAPACITY = 4096;

// How far the backup has come.
enum backup_stage : uint8_t {
  STAGE_NOT_ASKED,  // no --backup
  STAGE_ARMED,      // the partial file is made and open, nothing saved yet
  STAGE_EMPTY,      // the run will write nothing, so nothing was saved
  STAGE_SAVED,      // the file is whole and in place
  STAGE_ENDED,      // failed, removed, or used by the erase
};

// The one record of the backup's state.
struct backup_record {
  const char *path = nullptr;
  // The folder that holds the file, opened when the backup is armed and
  // held until the program ends, and the file's name in it.
  platform_folder folder = {};
  const char *name = nullptr;
  // The file is written under this name until it is whole, alone and as
  // the whole path.
  char partial[PATH_CAPACITY] = {};
  char partial_path[PATH_CAPACITY] = {};
  platform_file file = {};
  backup_stage stage = STAGE_NOT_ASKED;
  int16_t first = 0;
  int16_t count = 0;
};

backup_record backup;

// The backup's own transfer buffer: the run's holds the sector it is about
// to write, and is never touched here.
uint8_t backup_sector[SECTOR_SIZE];

// Says that a read failed.
void report_read(int16_t lba, uint8_t status) {
  keep_report(REPORT_FAILED, "backup %s: read of LBA %d failed, CODE=%d (%s)", backup.path, lba,
              status, status_name(status));
}

// Removes the closed partial file and ends the backup with outcome; a failed
// backup is said, with what it means for the run.
keep_outcome end_unsaved(keep_outcome outcome) {
  platform_file_remove(&backup.folder, backup.partial);
  backup.stage = STAGE_ENDED;
  if (outcome == KEEP_FAILED) {
    keep_warn("backup %s: no backup was made, so nothing was erased", backup.path);
  }
  return outcome;
}

// Closes and removes the partial file, and ends the backup with outcome.
keep_outcome drop_partial(keep_outcome outcome) {
  platform_file_close(&backup.file);
  return end_unsaved(outcome);
}

// Tells whether a Ctrl-C came; says then that nothing was erased.
bool interrupted() {
  if (!platform_interrupted()) {
    return false;
  }
  keep_warn("backup %s: interrupted; no backup was made and nothing was erased", backup.path);
  return true;
}

// Reads count sectors from first on and writes each to the file; gives
// KEEP_SAVED, or why it stopped.
keep_outcome write_sectors(int16_t first, int16_t count) {
  for (int16_t lba = first; lba < first + count; ++lba) {
    if (interrupted()) {
      return KEEP_INTERRUPTED;
    }
    lba_to_position(lba);
    const uint8_t read = read_sector_into(backup_sector);
    if (read != STATUS_SUCCESS) {
      report_read(lba, read);
      return KEEP_FAILED;
    }
    if (!platform_file_write(&backup.file, backup_sector, SECTOR_SIZE)) {
      return KEEP_FAILED;
    }
  }
  return KEEP_SAVED;
}

// Writes the header and the sectors into the partial file and puts it onto
// the medium. The saved sectors' digest is taken by a reading pass of its
// own, since the header that holds it comes first in the file.
keep_outcome write_backup(int16_t first, int16_t count) {
  backup_header header = {first, count, {}, {}, BACKUP_VERSION, BACKUP_HEADER_BYTES};
  uint8_t status = digest_range(0, first, header.digest, backup_sector);
  if (status == STATUS_SUCCESS) {
    status = digest_range(first, count, header.sectors_digest, backup_sector);
  }
  if (status != STATUS_SUCCESS) {
    report_read(position_to_lba(), status);
    return KEEP_FAILED;
  }
  uint8_t bytes[BACKUP_HEADER_BYTES];
  write_backup_header(&header, bytes);
  if (!platform_file_write(&backup.file, bytes, sizeof bytes)) {
    return KEEP_FAILED;
  }
  const keep_outcome written = write_sectors(first, count);
  if (written != KEEP_SAVED) {
    return written;
  }
  return platform_file_flush(&backup.file) ? KEEP_SAVED : KEEP_FAILED;
}

// Saves the count sectors from first on and puts the file in place. A
// backup that failed or was interrupted leaves no file behind.
keep_outcome save(int16_t first, int16_t count) {
  const keep_outcome written = write_backup(first, count);
  if (written != KEEP_SAVED) {
    return drop_partial(written);
  }
  platform_file_close(&backup.file);
  if (interrupted()) {
    return end_unsaved(KEEP_INTERRUPTED);
  }
  if (!platform_file_place(&backup.folder, backup.partial, backup.name)) {
    return end_unsaved(KEEP_FAILED);
  }
  platform_file_drop_unless_written(&backup.folder, backup.name);
  backup.stage = STAGE_SAVED;
  backup.first = first;
  backup.count = count;
  keep_warn("backup %s: LBA %d to %d (%d sectors) saved", backup.path, first, first + count - 1,
            count);
  if (platform_interrupted()) {
    platform_file_remove(&backup.folder, backup.name);
    backup.stage = STAGE_ENDED;
    keep_warn("backup %s: interrupted; the backup was removed and nothing was erased", backup.path);
    return KEEP_INTERRUPTED;
  }
  return KEEP_SAVED;
}

// Tells whether a name is free in the backup's folder; says so when it is
// taken, and the lookup has said why when it cannot tell.
bool name_free(const char *name, const char *what) {
  const platform_lookup found = platform_name_lookup(&backup.folder, name);
  if (found == NAME_TAKEN) {
    keep_report(REPORT_REFUSED, "--backup %s: %s exists already; nothing was touched", backup.path,
                what);
  } else if (found == NAME_UNKNOWN) {
    keep_warn("--backup %s: nothing was touched", backup.path);
  }
  return found == NAME_FREE;
}

}  // namespace

// The backup's folder is opened here, before anything is read, and held
// until the program ends, and the partial file is made in it before the run
// asks anything: a file that cannot be made is refused before the prompt.
int arm_backup(const char *path) {
  backup.path = path;
  if (!platform_folder_of(&backup.folder, path, &backup.name)) {
    keep_warn("--backup %s: its directory cannot be opened; nothing was touched", path);
    return EXIT_FAILED;
  }
  const int length = snprintf(backup.partial, sizeof backup.partial, "%s.partial", backup.name);
  const int whole = snprintf(backup.partial_path, sizeof backup.partial_path, "%s.partial", path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof backup.partial || whole < 0 ||
      static_cast<size_t>(whole) >= sizeof backup.partial_path) {
    keep_report(REPORT_REFUSED, "--backup %s: the name is too long; nothing was touched", path);
    return EXIT_FAILED;
  }
  if (!name_free(backup.name, "the file") || !name_free(backup.partial, "its partial file")) {
    return EXIT_FAILED;
  }
  if (!platform_file_create(&backup.file, &backup.folder, backup.partial, backup.partial_path,
                            true)) {
    keep_warn("--backup %s: the file cannot be made; nothing was touched", path);
    return EXIT_FAILED;
  }
  backup.stage = STAGE_ARMED;
  return EXIT_ORDINARY;
}

// The extent is found by the erase's own rule, read into the backup's
// buffer; the drive is then told to take no write outside it.
keep_outcome keep_before_erasing(erase_mode mode, int16_t first_lba) {
  if (backup.stage != STAGE_ARMED) {
    return KEEP_NOT_ASKED;
  }
  const erase_extent extent = find_erase_extent(mode, first_lba, backup_sector);
  if (extent.status != STATUS_SUCCESS) {
    report_read(extent.failed_lba, extent.status);
    return drop_partial(KEEP_FAILED);
  }
  if (!platform_allow_writes(extent.first, extent.count)) {
    return drop_partial(KEEP_FAILED);
  }
  if (extent.count == 0) {
    drop_partial(KEEP_NOT_ASKED);
    backup.stage = STAGE_EMPTY;
    return KEEP_NOT_ASKED;
  }
  return save(extent.first, extent.count);
}

// A write sent to the drive counts as used even when it failed: the
// sector may have changed all the same.
void keep_after_erasing() {
  const backup_stage stage = backup.stage;
  if (stage == STAGE_ARMED) {
    drop_partial(KEEP_NOT_ASKED);
  }
  if (stage == STAGE_ARMED || stage == STAGE_EMPTY) {
    keep_warn("backup %s: nothing was erased, so no backup was made", backup.path);
  } else if (stage == STAGE_SAVED && !platform_drive_written()) {
    platform_file_remove(&backup.folder, backup.name);
    keep_warn("backup %s: nothing was erased, so the backup was removed", backup.path);
  }
  backup.stage = STAGE_ENDED;
}
