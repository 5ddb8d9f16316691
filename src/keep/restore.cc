// The restore of a backup file. The file is streamed, never held whole:
// a first pass checks its header, its length and the digest of its saved
// sectors; a second checks every sector it would write on the diskette; a
// third, after "Y", writes sector by sector. Each later pass reads the file
// again and stops at a sector whose bytes are not the ones the first pass
// read, so a file that changed, or a pipe that cannot be read twice, is
// never written from.
#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// The most sectors a backup holds: from the first slot's start to the end.
constexpr int16_t MOST_SECTORS = DISK_SECTORS - FIRST_SLOT_LBA;

// The backup file as the restore reads it: the header as it was first read,
// and where the next byte comes from.
struct backup_reader {
  platform_file file;
  const char *path;
  backup_header header;
  uint8_t head[BACKUP_HEADER_BYTES];
  size_t head_length;  // the bytes the first read of the file gave
  size_t head_used;    // of them, those handed out
};

// The digest of each saved sector as the first pass read it.
uint8_t sector_digests[MOST_SECTORS][DIGEST_BYTES];

// One saved sector, as the current pass read it from the file.
uint8_t saved_sector[SECTOR_SIZE];

// What a sector of the diskette holds against the sector the backup saved.
enum sector_state : uint8_t {
  SECTOR_AS_SAVED,  // the saved bytes already: nothing to write
  SECTOR_ERASED,    // every byte 0xFF: the restore writes it
  SECTOR_PICTURE,   // a slot's first sector that begins with "BM"
  SECTOR_OTHER,     // any other bytes, which a restore never writes over
};

// What the check of the diskette found over the whole range.
struct restore_plan {
  int16_t changes;   // erased sectors the restore writes
  int16_t pictures;  // slots that hold a picture now
  int16_t others;    // other sectors that are neither erased nor as saved
};

// Reads up to length bytes, those left from the header's read first; sets
// *got to how many. False when the file failed, which has been said.
bool read_bytes(backup_reader *reader, uint8_t *out, size_t length, size_t *got) {
  size_t taken = 0;
  while (taken < length && reader->head_used < reader->head_length) {
    out[taken++] = reader->head[reader->head_used++];
  }
  size_t from_file = 0;
  const bool read =
      taken == length || platform_file_read(&reader->file, out + taken, length - taken, &from_file);
  *got = taken + from_file;
  return read;
}

// Tells whether the count bytes at a and b are the same.
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// Gives the digest of one sector's bytes.
void digest_sector(const uint8_t *bytes, uint8_t *out) {
  digest_state state;
  digest_begin(&state);
  digest_add(&state, bytes, SECTOR_SIZE);
  digest_end(&state, out);
}

// Says why the restore stops before writing anything, and gives status 2.
int refuse(const backup_reader &reader, const char *why) {
  keep_report(REPORT_REFUSED, "--restore %s: %s; nothing was written", reader.path, why);
  return EXIT_FAILED;
}

// The first pass: the header, then each saved sector into the digests, then
// the file's end right after the last sector. BACKUP_SOUND when the file is
// whole; *failed is set when it could not be read, which has been said.
backup_verdict check_file(backup_reader *reader, bool *failed) {
  *failed =
      !platform_file_read(&reader->file, reader->head, sizeof reader->head, &reader->head_length);
  backup_verdict verdict = read_backup_fields(reader->head, reader->head_length, &reader->header);
  if (*failed || verdict != BACKUP_SOUND) {
    return verdict;
  }
  reader->head_used = reader->header.header_bytes;
  digest_state whole;
  digest_begin(&whole);
  size_t got = 0;
  for (int16_t i = 0; i < reader->header.count; ++i) {
    const bool read = read_bytes(reader, saved_sector, SECTOR_SIZE, &got);
    if (!read || got != SECTOR_SIZE) {
      *failed = !read;
      return BACKUP_BAD_LENGTH;
    }
    digest_add(&whole, saved_sector, SECTOR_SIZE);
    digest_sector(saved_sector, sector_digests[i]);
  }
  uint8_t beyond = 0;
  *failed = !read_bytes(reader, &beyond, 1, &got);
  if (*failed || got != 0) {
    return BACKUP_BAD_LENGTH;
  }
  uint8_t digest[DIGEST_BYTES];
  digest_end(&whole, digest);
  const bool without_digest = reader->header.version == 1;
  return without_digest || same_bytes(digest, reader->header.sectors_digest, DIGEST_BYTES)
             ? BACKUP_SOUND
             : BACKUP_DAMAGED;
}

// Starts a later pass: back to the file's start, and its header again, which
// must be the one the first pass read. False after saying why not.
bool start_pass(backup_reader *reader) {
  reader->head_length = 0;
  reader->head_used = 0;
  // A failed rewind or read was said with its fixed word; the line after
  // it only says what it means.
  if (!platform_file_rewind(&reader->file)) {
    keep_warn(
        "--restore %s: it cannot be read a second time (a pipe?); copy it to a file first; "
        "nothing was written",
        reader->path);
    return false;
  }
  uint8_t again[BACKUP_HEADER_BYTES];
  const size_t bytes = reader->header.header_bytes;
  size_t got = 0;
  const bool read = read_bytes(reader, again, bytes, &got);
  if (!read || got != bytes || !same_bytes(again, reader->head, bytes)) {
    keep_report(read ? REPORT_REFUSED : REPORT_NOTE,
                "--restore %s: the file changed while it was read; nothing was written",
                reader->path);
    return false;
  }
  return true;
}

// Reads saved sector i of a later pass into saved_sector. False, after
// saying why, when its bytes are not the ones the first pass read: a line of
// family (a refusal before any write, a failure during them), or a plain
// one after a failed read, which was said as a failure.
bool read_saved(backup_reader *reader, int16_t i, report_family family) {
  size_t got = 0;
  uint8_t digest[DIGEST_BYTES];
  const bool read = read_bytes(reader, saved_sector, SECTOR_SIZE, &got);
  bool same = read && got == SECTOR_SIZE;
  if (same) {
    digest_sector(saved_sector, digest);
    same = same_bytes(digest, sector_digests[i], DIGEST_BYTES);
  }
  if (!same) {
    keep_report(read ? family : REPORT_NOTE,
                "--restore %s: the file changed while it was read; stopped at LBA %d", reader->path,
                reader->header.first_lba + i);
  }
  return same;
}

// Reads the diskette's sector lba and says what it holds against
// saved_sector; gives the read's status.
uint8_t classify(int16_t lba, sector_state *state) {
  lba_to_position(lba);
  const uint8_t status = read_sector();
  if (status != STATUS_SUCCESS) {
    return status;
  }
  const bool slot_start = (lba - FIRST_SLOT_LBA) % SLOT_SECTORS == 0;
  if (same_bytes(sector_buffer, saved_sector, SECTOR_SIZE)) {
    *state = SECTOR_AS_SAVED;
  } else if (sector_is_blank(sector_buffer)) {
    *state = SECTOR_ERASED;
  } else if (slot_start && read_bitmap_header(sector_buffer, SECTOR_SIZE).kind != BITMAP_NONE) {
    *state = SECTOR_PICTURE;
  } else {
    *state = SECTOR_OTHER;
  }
  return STATUS_SUCCESS;
}

// Writes nothing to standard output, which ends the run there when a Ctrl-C
// has come: the checks read thousands of sectors before anything is printed,
// and a Ctrl-C must not wait for them.
void allow_interrupt() { platform_write_output("", 0); }

// Reports a failed read of the diskette; nothing has been written then.
void report_failed_read(int16_t lba, uint8_t status) {
  keep_print("read of LBA %d failed, CODE=%d (%s); nothing was written\n", lba, status,
             status_name(status));
}

// Checks that the diskette is the one the backup was made of: the sectors
// before the saved ones must have the digest the backup holds.
bool matches_diskette(const backup_reader &reader) {
  uint8_t digest[DIGEST_BYTES];
  const uint8_t status = digest_sectors(reader.header.first_lba, digest);
  if (status != STATUS_SUCCESS) {
    report_failed_read(position_to_lba(), status);
    return false;
  }
  if (!same_bytes(digest, reader.header.digest, DIGEST_BYTES)) {
    keep_report(
        REPORT_REFUSED,
        "--restore %s: sectors 0 to %d of this diskette differ from those the backup was made "
        "after (another diskette, or its pictures changed since); nothing was written",
        reader.path, reader.header.first_lba - 1);
    return false;
  }
  return true;
}

// The second pass: reads every sector the restore would write and counts
// what each holds, naming each slot that holds a picture now. False when a
// read of the file or the diskette failed, which has been said.
bool plan_restore(backup_reader *reader, restore_plan *plan) {
  *plan = restore_plan{0, 0, 0};
  if (!start_pass(reader)) {
    return false;
  }
  for (int16_t i = 0; i < reader->header.count; ++i) {
    allow_interrupt();
    const auto lba = static_cast<int16_t>(reader->header.first_lba + i);
    sector_state state = SECTOR_OTHER;
    if (!read_saved(reader, i, REPORT_REFUSED)) {
      return false;
    }
    const uint8_t status = classify(lba, &state);
    if (status != STATUS_SUCCESS) {
      report_failed_read(lba, status);
      return false;
    }
    if (state == SECTOR_PICTURE) {
      keep_warn("--restore %s: slot %d (LBA %d) holds a picture now", reader->path,
                (lba - FIRST_SLOT_LBA) / SLOT_SECTORS, lba);
    }
    plan->changes = static_cast<int16_t>(plan->changes + (state == SECTOR_ERASED ? 1 : 0));
    plan->pictures = static_cast<int16_t>(plan->pictures + (state == SECTOR_PICTURE ? 1 : 0));
    plan->others = static_cast<int16_t>(plan->others + (state == SECTOR_OTHER ? 1 : 0));
  }
  return true;
}

// Writes saved_sector at lba when the diskette's sector there is still
// erased; *written counts the sectors written. False when the sector
// changed since the check or a transfer failed, which has been said.
bool write_one(const backup_reader &reader, int16_t lba, int16_t *written) {
  sector_state state = SECTOR_OTHER;
  uint8_t status = classify(lba, &state);
  if (status == STATUS_SUCCESS && state == SECTOR_ERASED) {
    for (int16_t b = 0; b < SECTOR_SIZE; ++b) {
      sector_buffer[b] = saved_sector[b];
    }
    status = write_sector();
    *written = static_cast<int16_t>(*written + (status == STATUS_SUCCESS ? 1 : 0));
  }
  if (status != STATUS_SUCCESS) {
    print_transfer_error(status);
    return false;
  }
  if (state != SECTOR_ERASED && state != SECTOR_AS_SAVED) {
    keep_report(REPORT_FAILED,
                "--restore %s: LBA %d changed since it was checked, and is left as it is",
                reader.path, lba);
    return false;
  }
  return true;
}

// The third pass: writes the saved sectors back, with a progress line each
// of the same width, so that each covers the one before it whole. Stops at a
// failed transfer or a sector that changed since the check.
int write_back(backup_reader *reader) {
  if (!start_pass(reader)) {
    return EXIT_FAILED;
  }
  keep_print("\n\n\n");
  int16_t written = 0;
  for (int16_t i = 0; i < reader->header.count; ++i) {
    keep_print(platform_writes_verified() ? "\x1b[1ARestoring and verifying... left %4d sector(s)\n"
                                          : "\x1b[1ARestoring... left %4d sector(s)\n",
               reader->header.count - i);
    const auto lba = static_cast<int16_t>(reader->header.first_lba + i);
    if (!read_saved(reader, i, REPORT_FAILED) || !write_one(*reader, lba, &written)) {
      keep_warn("--restore %s: %d sector(s) were written back before LBA %d", reader->path, written,
                lba);
      return EXIT_FAILED;
    }
  }
  keep_print("restored %d sector(s).\n", written);
  return EXIT_ORDINARY;
}

// Checks the file, the diskette it belongs to and every sector it would
// write; says what the restore will do and asks. Returns the exit status of
// a refusal or a declined prompt, or -1 when the restore goes on.
int check_and_ask(backup_reader *reader) {
  bool failed = false;
  const backup_verdict verdict = check_file(reader, &failed);
  if (failed) {
    // The failed read was said as a failure; this line says what it means.
    keep_warn("--restore %s: the file could not be read; nothing was written", reader->path);
    return EXIT_FAILED;
  }
  if (verdict != BACKUP_SOUND) {
    return refuse(*reader, backup_verdict_text(verdict));
  }
  restore_plan plan = {};
  if (!matches_diskette(*reader) || !plan_restore(reader, &plan)) {
    return EXIT_FAILED;
  }
  const backup_header &h = reader->header;
  if (plan.pictures > 0 || plan.others > 0) {
    keep_report(
        REPORT_REFUSED,
        "--restore %s: %d other sector(s) of LBA %d to %d hold bytes that are neither erased nor "
        "the saved ones; a restore writes only over erased sectors, so nothing was written",
        reader->path, plan.others, h.first_lba, h.first_lba + h.count - 1);
    return EXIT_FAILED;
  }
  if (plan.changes == 0) {
    keep_print("LBA %d to %d hold the saved sectors already; nothing was written\n", h.first_lba,
               h.first_lba + h.count - 1);
    return EXIT_ORDINARY;
  }
  keep_print_named("restore LBA %d to %d (%d sector(s), %d of them change) from %s\n", h.first_lba,
                   h.first_lba + h.count - 1, h.count, plan.changes, reader->path);
  keep_print("%s", LEAVE_PROMPT);
  return platform_read_key() == 'Y' ? -1 : EXIT_ORDINARY;
}

}  // namespace

// Nothing is written unless the file is a whole, sound backup of this very
// diskette, every sector it would write is erased or holds its bytes
// already, and the user answers "Y".
int restore_backup(const char *path) {
  static backup_reader reader;
  reader = backup_reader{};
  reader.path = path;
  if (!platform_file_open(&reader.file, path)) {
    return EXIT_FAILED;
  }
  int status = check_and_ask(&reader);
  if (status < 0) {
    status = write_back(&reader);
  }
  platform_file_close(&reader.file);
  return status;
}
