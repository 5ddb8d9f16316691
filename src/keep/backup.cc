// The backup beside a run: before the run's first write, every sector the
// run will erase is saved to the file that --backup named, and the file is on
// the medium before that write goes on.
#include <stdio.h>

#include "keep/keep.h"
#include "platform/platform.h"

namespace {

constexpr size_t PATH_CAPACITY = 4096;

struct armed_backup {
  const char *path = nullptr;
  erase_mode mode = ERASE_MARK;
  // The folder that holds the file, opened when the backup is armed, and
  // the file's name in it.
  platform_folder folder = {};
  const char *name = nullptr;
  // The file is written under this name until it is whole, alone and as
  // the whole path.
  char partial[PATH_CAPACITY] = {};
  char partial_path[PATH_CAPACITY] = {};
};

armed_backup backup;

// The backup's own transfer buffer: the run's holds the sector it is about
// to write.
uint8_t backup_sector[SECTOR_SIZE];

// Tells whether sector_buffer holds FILL_BYTE in every byte.
bool buffer_is_blank() {
  for (int16_t i = 0; i < SECTOR_SIZE; ++i) {
    if (sector_buffer[i] != FILL_BYTE) {
      return false;
    }
  }
  return true;
}

// Says that a read failed and nothing was erased.
void report_read(int16_t lba, uint8_t status) {
  keep_warn("backup %s: read of LBA %d failed, CODE=%d (%s); nothing was erased", backup.path, lba,
            status, status_name(status));
}

// Counts the sectors the run will erase from first on: one when it marks,
// all to the end in old mode, and up to the first blank sector in
// blank-to-break mode, found by reading as the erase itself will. Gives -1
// when a read fails, which is said.
int16_t sectors_to_erase(int16_t first) {
  if (backup.mode == ERASE_MARK) {
    return 1;
  }
  if (backup.mode == ERASE_OLD) {
    return static_cast<int16_t>(DISK_SECTORS - first);
  }
  int16_t lba = first;
  for (; lba < DISK_SECTORS; ++lba) {
    lba_to_position(lba);
    const uint8_t status = read_sector();
    if (status != STATUS_SUCCESS) {
      report_read(lba, status);
      return -1;
    }
    if (buffer_is_blank()) {
      break;
    }
  }
  return static_cast<int16_t>(lba - first);
}

// Writes the header and the sectors into the open file. The saved sectors'
// digest is taken by a reading pass of its own, since the header that holds
// it comes first in the file.
bool write_backup(const platform_file *file, int16_t first, int16_t count) {
  backup_header header = {first, count, {}, {}, BACKUP_VERSION, BACKUP_HEADER_BYTES};
  uint8_t status = digest_sectors(first, header.digest);
  if (status == STATUS_SUCCESS) {
    status = digest_range(first, count, header.sectors_digest);
  }
  if (status != STATUS_SUCCESS) {
    report_read(position_to_lba(), status);
    return false;
  }
  uint8_t bytes[BACKUP_HEADER_BYTES];
  write_backup_header(&header, bytes);
  if (!platform_file_write(file, bytes, sizeof bytes)) {
    return false;
  }
  for (int16_t lba = first; lba < first + count; ++lba) {
    lba_to_position(lba);
    const uint8_t read = read_sector();
    if (read != STATUS_SUCCESS) {
      report_read(lba, read);
      return false;
    }
    if (!platform_file_write(file, sector_buffer, SECTOR_SIZE)) {
      return false;
    }
  }
  return platform_file_flush(file);
}

// Saves count sectors from first into the backup file, by way of its
// partial name; a failed backup leaves no file behind.
bool save(int16_t first, int16_t count) {
  platform_file file;
  if (!platform_file_create(&file, &backup.folder, backup.partial, backup.partial_path, true)) {
    return false;
  }
  const bool written = write_backup(&file, first, count);
  platform_file_close(&file);
  if (!written || !platform_file_place(&backup.folder, backup.partial, backup.name)) {
    platform_file_remove(&backup.folder, backup.partial);
    return false;
  }
  keep_warn("backup %s: LBA %d to %d (%d sectors) saved", backup.path, first, first + count - 1,
            count);
  return true;
}

// Tells whether a name is free in the backup's folder; says so when it is
// taken, and the lookup has said why when it cannot tell.
bool name_free(const char *name, const char *what) {
  const platform_lookup found = platform_name_lookup(&backup.folder, name);
  if (found == NAME_TAKEN) {
    keep_warn("--backup %s: %s exists already; nothing was touched", backup.path, what);
  } else if (found == NAME_UNKNOWN) {
    keep_warn("--backup %s: nothing was touched", backup.path);
  }
  return found == NAME_FREE;
}

}  // namespace

// The backup's folder is opened here, before anything is read, and held
// until the process ends: the file is made in that folder, whatever happens
// to its name meanwhile.
int arm_backup(const char *path, erase_mode mode) {
  backup.path = path;
  if (!platform_folder_of(&backup.folder, path, &backup.name)) {
    keep_warn("--backup %s: its folder cannot be opened; nothing was touched", path);
    return EXIT_FAILED;
  }
  const int length = snprintf(backup.partial, sizeof backup.partial, "%s.partial", backup.name);
  const int whole = snprintf(backup.partial_path, sizeof backup.partial_path, "%s.partial", path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof backup.partial || whole < 0 ||
      static_cast<size_t>(whole) >= sizeof backup.partial_path) {
    keep_warn("--backup %s: the name is too long; nothing was touched", path);
    return EXIT_FAILED;
  }
  if (!name_free(backup.name, "the file") || !name_free(backup.partial, "its partial file")) {
    return EXIT_FAILED;
  }
  backup.mode = mode;
  return EXIT_ORDINARY;
}

// The run's buffer and address are kept aside while the backup reads, and
// given back as they were for the write that is waiting on them.
int16_t wipefold_keep_backup(int16_t first_lba) {
  uint8_t *const run_buffer = sector_buffer;
  const disk_position run_position = current_position;
  sector_buffer = backup_sector;
  const int16_t count = sectors_to_erase(first_lba);
  const bool saved = count > 0 && save(first_lba, count);
  if (count == 0) {
    keep_warn("backup %s: LBA %d is blank now; nothing was erased", backup.path, first_lba);
  }
  sector_buffer = run_buffer;
  current_position = run_position;
  return saved ? count : int16_t{0};
}
