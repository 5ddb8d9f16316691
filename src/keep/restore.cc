#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// The largest backup: every sector from the first slot's start to the end,
// and one byte more, so that a longer file is seen to be one.
constexpr size_t BACKUP_CAPACITY =
    BACKUP_HEADER_BYTES + size_t{DISK_SECTORS - FIRST_SLOT_LBA} * SECTOR_SIZE + 1;

uint8_t backup_bytes[BACKUP_CAPACITY];

// Reads the whole backup file; false when it cannot be read, which is said.
bool read_whole(const char *path, size_t *length) {
  platform_file file;
  if (!platform_file_open(&file, path)) {
    return false;
  }
  const bool read = platform_file_read(&file, backup_bytes, sizeof backup_bytes, length);
  platform_file_close(&file);
  return read;
}

// Tells whether two digests are the same.
bool same_digest(const uint8_t *a, const uint8_t *b) {
  for (size_t i = 0; i < DIGEST_BYTES; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// Checks that the diskette is the one the backup was made of: the sectors
// before the saved ones must have the digest the backup holds.
bool matches_diskette(const char *path, const backup_header &header) {
  uint8_t digest[DIGEST_BYTES];
  const uint8_t status = digest_sectors(header.first_lba, digest);
  if (status != STATUS_SUCCESS) {
    keep_print("read of LBA %d failed, CODE=%d (%s); nothing was written\n", position_to_lba(),
               status, status_name(status));
    return false;
  }
  if (!same_digest(digest, header.digest)) {
    keep_warn(
        "--restore %s: sectors 0 to %d of this diskette differ from those the backup was made "
        "after (another diskette, or its pictures changed since); nothing was written",
        path, header.first_lba - 1);
    return false;
  }
  return true;
}

// Writes the saved sectors back, with a progress line each; stops at a
// failed write, which is reported as any failed write is.
int write_back(const backup_header &header) {
  const uint8_t *saved = backup_bytes + header.header_bytes;
  for (int16_t i = 0; i < header.count; ++i, saved += SECTOR_SIZE) {
    keep_print("\x1b[1ARestoring... left %d sector(s)\n", header.count - i);
    lba_to_position(static_cast<int16_t>(header.first_lba + i));
    for (int16_t b = 0; b < SECTOR_SIZE; ++b) {
      sector_buffer[b] = saved[b];
    }
    const uint8_t status = write_sector();
    if (status != STATUS_SUCCESS) {
      print_transfer_error(status);
      return EXIT_FAILED;
    }
  }
  keep_print("restored %d sector(s).\n", header.count);
  return EXIT_ORDINARY;
}

}  // namespace

// Nothing is written unless the file is a whole backup of this very
// diskette and the user answers "Y".
int restore_backup(const char *path) {
  size_t length = 0;
  if (!read_whole(path, &length)) {
    return EXIT_FAILED;
  }
  backup_header header = {};
  const backup_verdict verdict = read_backup_header(backup_bytes, length, length, &header);
  if (verdict != BACKUP_SOUND) {
    keep_warn("--restore %s: %s; nothing was written", path, backup_verdict_text(verdict));
    return EXIT_FAILED;
  }
  if (!matches_diskette(path, header)) {
    return EXIT_FAILED;
  }
  keep_print("restore LBA %d to %d (%d sector(s)) from %s\n\n", header.first_lba,
             header.first_lba + header.count - 1, header.count, path);
  keep_print("ARE YOU SURE!?(Y is continue.)>");
  if (platform_read_key() != 'Y') {
    return EXIT_ORDINARY;
  }
  keep_print("\n\n\n");
  return write_back(header);
}
