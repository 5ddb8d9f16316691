// Seeing, keeping and restoring what is on the diskette, for the hosted
// machines: the list of the slots, the pictures saved as files, the backup
// of what a run erases and its restore. Stands on the diskette access and on
// the facts of the erase; the DOS program does not link it.
#ifndef WIPEFOLD_KEEP_KEEP_H
#define WIPEFOLD_KEEP_KEEP_H

#include <stddef.h>
#include <stdint.h>

#include "disk/disk.h"
#include "erase/erase.h"
#include "platform/platform.h"

// The slots whose first sector lies on the diskette: 0 to 44.
constexpr int16_t SLOT_COUNT = (DISK_SECTORS - FIRST_SLOT_LBA + SLOT_SECTORS - 1) / SLOT_SECTORS;

// The bytes one slot holds.
constexpr int32_t SLOT_BYTES = int32_t{SLOT_SECTORS} * SECTOR_SIZE;

// ---- The bitmap header in a slot's first sector (bitmap_header.cc) ----

enum bitmap_kind : uint8_t {
  BITMAP_NONE,        // the sector does not begin with "BM"
  BITMAP_READABLE,    // "BM" and a plausible file and information header
  BITMAP_UNREADABLE,  // "BM", but the header is not a plausible bitmap's
};

struct bitmap_header {
  bitmap_kind kind;
  int32_t width;
  int32_t height;  // always positive; a top-down bitmap stores it negative
  int16_t bits_per_pixel;
  uint32_t declared_bytes;  // the file's size as its file header declares it
};

// Reads the file header and the information header from the first length
// bytes of a slot's first sector; never looks past them.
bitmap_header read_bitmap_header(const uint8_t *bytes, size_t length);

// ---- The slots' first sectors (survey.cc) ----

// What the first sector of one slot holds, or the status of its failed read.
struct slot_entry {
  uint8_t status;
  bitmap_header header;
};

// Every slot's first sector, read in order, and the end of the pictures as a
// run finds it.
struct slot_survey {
  slot_entry slots[SLOT_COUNT];
  int16_t end_slot;      // the first slot without a picture, or -1
  int16_t unread_slot;   // the first slot whose read failed, or -1
  int16_t last_picture;  // the last slot that begins with "BM", or -1
  bool not_ready;        // the first read answered "not ready"; nothing more was read
};

// Reads the first sector of every slot into the survey; 45 reads and no
// write. A failed read is noted and the survey goes on with the next slot.
void survey_slots(slot_survey *survey);

// Tells whether the survey reached the diskette; when its first read
// answered "not ready", says so in one line on standard error, so that the
// cause does not scroll away under 45 failed rows.
bool survey_drive_ready(const slot_survey &survey);

// Gives slot k's first LBA.
int16_t slot_first_lba(int16_t slot);

// Gives the sectors of slot k that lie on the diskette.
int16_t slot_sectors_on_disk(int16_t slot);

// ---- What the list shows of a survey, in every form (survey.cc) ----

// The last slot the list shows: the last picture, the end, or a failed read.
int16_t survey_last_row(const slot_survey &survey);

// Tells whether the read of any slot's first sector failed.
bool survey_read_failed(const slot_survey &survey);

// Tells whether slot's first sector begins with "BM" after the end slot, so
// that -o erases what it holds.
bool survey_after_end(const slot_survey &survey, int16_t slot);

// Tells whether slot's picture declares more bytes than a slot holds.
bool survey_oversize(const slot_survey &survey, int16_t slot);

// Tells whether slot's picture is oversize and the last before the end
// slot, so that every erase cuts it.
bool survey_cut_by_erase(const slot_survey &survey, int16_t slot);

// ---- Printing (print.cc) ----

// Prints a line on standard output, formatted as printf does. Only for text
// that holds no name: a name goes through keep_print_named.
void keep_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints format and a line end on standard output through the one writer of
// report lines: every %s is quoted as a name, and the line is never cut.
// Only %d, %lu and %s are taken.
void keep_print_named(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "wipefold: TEXT" and a line end on standard error, through the
// one writer of report lines: every %s is quoted as a name.
void keep_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a line of family on standard error as keep_warn does, the family's
// fixed word after "wipefold: ": what refused the job before anything was
// written, or a transfer that failed.
void keep_report(report_family family, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Names a BIOS status in a few words.
const char *status_name(uint8_t status);

// ---- The jobs ----

// The forms the list is printed in: the table for people, one JSON object
// for scripts.
enum list_form : uint8_t { LIST_TABLE, LIST_JSON };

// Reads the slots once and prints what they hold and what follows from it
// in the form asked for; returns the exit status (2 when a read failed).
int list_slots(list_form form);

// Prints the survey as one JSON object (list_json.cc). Refuses, saying so
// and printing nothing, a drive whose name is not valid UTF-8, which a JSON
// string cannot hold without naming another file; returns false then.
bool print_list_json(const slot_survey &survey);

// Saves every picture as a file in folder; returns the exit status.
int extract_pictures(const char *path);

// Readies the backup to path for the run: refuses a file that exists
// already, and makes its partial file before anything is asked. Returns the
// exit status of the refusal, or 0.
int arm_backup(const char *path);

// Checks the backup file against itself and against the diskette, and
// writes it back after "Y" over erased sectors only; returns the exit status.
int restore_backup(const char *path);

// ---- The digest of the sectors before a backup (digest.cc) ----

constexpr size_t DIGEST_BYTES = 32;

struct digest_state {
  uint32_t words[8];
  uint64_t length;
  uint8_t block[64];
  size_t used;
};

// Starts, feeds and ends the SHA-256 digest of a run of bytes.
void digest_begin(digest_state *state);
void digest_add(digest_state *state, const uint8_t *bytes, size_t length);
void digest_end(digest_state *state, uint8_t *out);

// Reads sectors 0 to before-1 of the diskette into their digest; returns the
// status of a read that failed, or STATUS_SUCCESS. Uses sector_buffer.
uint8_t digest_sectors(int16_t before, uint8_t *out);

// Reads count sectors from first on into their digest, as digest_sectors
// does but through bytes, a buffer of SECTOR_SIZE bytes of the caller's.
uint8_t digest_range(int16_t first, int16_t count, uint8_t *out, uint8_t *bytes);

// ---- The backup file (backup_format.cc) ----

// Format 2 adds the digest of the saved sectors, so that damage to them is
// found before anything is written back; format 1 files are still read.
constexpr size_t BACKUP_HEADER_BYTES = 80;
constexpr size_t BACKUP_V1_HEADER_BYTES = 48;
constexpr uint16_t BACKUP_VERSION = 2;

struct backup_header {
  int16_t first_lba;
  int16_t count;
  uint8_t digest[DIGEST_BYTES];  // of sectors 0 to first_lba - 1
  // Of the saved sectors in order; only a format 2 file carries it.
  uint8_t sectors_digest[DIGEST_BYTES];
  uint16_t version;     // the file's format, 1 or 2
  size_t header_bytes;  // where the saved sectors begin in the file
};

enum backup_verdict : uint8_t {
  BACKUP_SOUND,
  BACKUP_BAD_SIGNATURE,
  BACKUP_BAD_VERSION,
  BACKUP_BAD_RESERVED,
  BACKUP_BAD_RANGE,
  BACKUP_BAD_LENGTH,
  BACKUP_DAMAGED,  // the saved sectors do not have the digest format 2 holds
};

// Writes the header of a format 2 backup into out, BACKUP_HEADER_BYTES bytes.
void write_backup_header(const backup_header *header, uint8_t *out);

// Reads the header from the first available bytes of a backup file and
// checks every field of it; the file's length is left to the caller, who
// reads the sectors after it.
backup_verdict read_backup_fields(const uint8_t *bytes, size_t available, backup_header *header);

// Gives the length in bytes of the file that a header read as sound names.
uint64_t backup_file_length(const backup_header *header);

// Reads the header from the first available bytes of a backup file whose
// whole length is file_length, and checks that the file holds exactly the
// sectors it names.
backup_verdict read_backup_header(const uint8_t *bytes, size_t available, uint64_t file_length,
                                  backup_header *header);

// Says in a few words what is wrong with a backup file.
const char *backup_verdict_text(backup_verdict verdict);

#endif
