// What the hosted layer offers above each hosted machine (Linux, Windows):
// the long options, the argument limit, the dry run, drive A: above each
// machine's open and 512 bytes at an offset, the one-line reports on
// standard error and the rule that a standard output that fails ends the
// run. The code in this folder provides the platform.h services on top of
// what each machine provides (host.h).
#ifndef WIPEFOLD_PLATFORM_HOSTED_HOSTED_H
#define WIPEFOLD_PLATFORM_HOSTED_HOSTED_H

#include <stddef.h>
#include <stdint.h>

#include "platform/hosted/host.h"
#include "platform/platform.h"

// ---- The command line ----

// The most arguments the 16-bit switch scan can count, the name included.
constexpr int HOSTED_ARGUMENT_LIMIT = 32767;

// The long options that a run or a job takes, beside --help and --version.
// Each is taken out of the arguments before the switch scan sees them: a
// long option's letters (the X of --extract, the O of --restore) are no
// switches.
enum hosted_option : uint8_t {
  OPTION_DRY_RUN,
  OPTION_LIST,
  OPTION_EXTRACT,
  OPTION_BACKUP,
  OPTION_RESTORE,
  OPTION_DRIVE,
  OPTION_VERIFY,
  OPTION_DRIVES,
  OPTION_JSON,
  OPTION_COUNT,
};

struct hosted_long_option {
  const char *name;
  bool takes_value;  // the next argument, or the text after "="
};

extern const hosted_long_option HOSTED_LONG_OPTIONS[OPTION_COUNT];

// What the command line asks for: the long options given, with their values,
// and the arguments left for the run, the program's name first.
struct hosted_order {
  bool given[OPTION_COUNT];
  const char *value[OPTION_COUNT];
  int run_count;
  char **run_args;
};

// Reads the long options out of the arguments and refuses a missing or
// doubtful value, a repeated option and a combination that makes no sense,
// saying why. Returns false when refused.
bool hosted_read_order(int arg_count, char **args, hosted_order *order);

// Tells whether an argument names one of the long options above, exactly or,
// for one that takes a value, as "NAME=VALUE".
bool hosted_names_long_option(const char *arg);

// Tells whether an argument is a long option that takes the next argument as
// its value, so that a walk over the arguments passes that value over.
bool hosted_takes_next_value(const char *arg);

// Refuses, saying why, the first argument that is neither a long option nor
// an option's value and that the switch scan must not see: a word that is no
// switch group (a drive's name, most likely), an empty argument, a path that
// begins with "/", a long option spelled with one dash or a slash, and the
// one-letter flags of other tools that select nothing here.
bool hosted_arguments_refused(int arg_count, char **args);

// The drive that --drive names, or null. The machines' start-up asks for it
// before anything else, because standard output and error are compared with
// the drive before the first byte of output; the order's own reading refuses
// a repeated or doubtful --drive later, before the drive is opened.
const char *hosted_drive_argument(int arg_count, char **args);

// Carries out the order: one of the jobs, or the run with its backup or dry
// run. Returns the exit status.
int hosted_carry_out(const hosted_order *order);

// Set by --dry-run before the run starts: no write reaches the drive, and the
// key is answered "Y" without reading input.
extern bool hosted_dry_run;

// Set by --verify before the run or the restore starts: each write is read
// back from the medium and compared with what was written.
extern bool hosted_verify;

// Set for a job that only reads the drive (--list): when the reader of its
// output goes away, as with "wipefold --list | head -1", it ends quietly,
// as any listing program does, with HOSTED_EXIT_READER_GONE.
extern bool hosted_only_reads;

// The status of a job that only reads and whose reader went away: what the
// shell shows for a program that SIGPIPE ended (128 + 13).
constexpr int HOSTED_EXIT_READER_GONE = 141;

// Notes that the order is the erase run, whose early end is reported.
void hosted_record_run();

// Notes a key the run read; a "Y" means the erase was allowed.
void hosted_record_key(int key);

// Notes a write the run asked for, how the drive answered it (in a dry
// run, as it would have answered the real write) and whether it was sent
// to the drive: a failed write that was sent may have changed its sector.
void hosted_record_write(int32_t lba, uint8_t status, bool sent);

// The run's last words on standard error: what a dry run would have erased,
// or, after Ctrl-C or a failure during the erase, which sectors were erased
// and from where the diskette was left as it was.
void hosted_report_run_end(int status, bool drive_refused);

// The hosted program after the machine's own start-up: refuses too many
// arguments and any unknown long option, answers --help and --version, reads
// the long options, then runs the tool or the job they ask for, on the
// arguments without the long options. Returns the exit status.
int hosted_main(int arg_count, char **args);

// Tells whether a write of lba may reach the drive: once the run's backup
// limited the writes (platform_allow_writes), only the sectors it saved.
// A refused write is said.
bool hosted_write_allowed(int32_t lba);

// Tells whether the bound drive can take a write as far as is known before
// making one; a drive opened for reading only is said, a refused one was.
bool hosted_drive_writable();

// Notes the file name that the tool made in folder, until it is placed or
// removed (hosted_forget_unplaced): a machine's platform_file_create calls
// it, and its place and remove call the other.
void hosted_note_unplaced(const platform_folder *folder, const char *name);
void hosted_forget_unplaced(const char *name);

// Removes the file that the tool made and neither placed nor removed, if
// any: the program is ending.
void hosted_remove_unplaced_file();

// Writes one line "wipefold: TEXT" to standard error, TEXT formatted as
// printf does.
void hosted_report_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line "wipefold: refused: TEXT": what ends the run before
// anything was written.
void hosted_report_refused(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line "wipefold: failed: TEXT": a transfer or service that failed.
void hosted_report_failed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Text in UTF-8 (utf8.cc) ----

// Gives the length of the valid UTF-8 sequence at text, of which left bytes
// are there (1 for an ASCII byte), or 0 when the bytes there are not one:
// overlong forms, surrogates, code points past U+10FFFF and a sequence cut
// short are not valid.
size_t hosted_utf8_length(const unsigned char *text, size_t left);

// ---- Text in UTF-16 (utf16.cc) ----

// How a conversion from UTF-16 went.
enum hosted_text_outcome : uint8_t {
  TEXT_CONVERTED,
  TEXT_INVALID,    // a surrogate without its other half
  TEXT_NO_MEMORY,  // the UTF-8 text cannot be held
};

// Converts text, 16-bit units in the machine's order ending in a 0 unit (a
// wchar_t string on Windows), to UTF-8 in memory from malloc. Gives null,
// *outcome saying why, for text that is not valid UTF-16, which is refused
// rather than mended: a replacement character would name another file.
char *hosted_utf8_of_utf16(const void *text, hosted_text_outcome *outcome);

// ---- The files of the keeping jobs, beside each machine's (files.cc) ----

// Reports a file or folder that cannot be opened, made or taken before the
// job writes to it, "wipefold: refused: PATH: REASON", and answers false. A
// service that failed because a Ctrl-C woke it (an open of a named pipe that
// nobody writes) ends the program as an interrupted one.
bool hosted_file_refused(const char *path, const char *reason);

// Reports a failed transfer on an open file (a read, a write, a flush, a
// seek), "wipefold: failed: PATH: REASON", and answers false; a Ctrl-C ends
// the program as hosted_file_refused says.
bool hosted_file_failed(const char *path, const char *reason);

// Reports a failed placing, syncing or removal of the name in the folder,
// named as a path as the user would write it, as hosted_file_failed does.
bool hosted_name_failed(const platform_folder *folder, const char *name, const char *reason);

// Reports a name in the folder that cannot be looked up, "wipefold:
// refused: cannot look up PATH: REASON".
void hosted_lookup_failed(const platform_folder *folder, const char *name, const char *reason);

// One call of the system's read or write on a file: moves at most length
// bytes and sets *moved to how many (0 at the end of a file that is read).
// Answers false with reason set to the system's text when the call fails.
using hosted_read_step = bool (*)(intptr_t handle, uint8_t *bytes, size_t length, size_t *moved,
                                  const char **reason);
using hosted_write_step = bool (*)(intptr_t handle, const uint8_t *bytes, size_t length,
                                   size_t *moved, const char **reason);

// Reads by read_some until capacity or the end of the file, as
// platform_file_read does, reporting a failure. Once a Ctrl-C has come no
// further read is made: a pipe that gives nothing must not hold the tool.
bool hosted_read_all(const platform_file *file, uint8_t *bytes, size_t capacity, size_t *length,
                     hosted_read_step read_some);

// Writes all of the bytes by write_some, as platform_file_write does,
// reporting a failure; a call that writes nothing is one.
bool hosted_write_all(const platform_file *file, const uint8_t *bytes, size_t length,
                      hosted_write_step write_some);

// ---- Drive A: on every hosted machine (drive.cc) ----

// The alignment of the transfer buffer: a block device or a volume opened
// without the system's cache takes only buffers aligned to its sector size,
// and a page is a multiple of every sector size there is.
constexpr uintptr_t HOSTED_BUFFER_ALIGNMENT = 4096;

// Binds drive A: at the first request: opens it and checks it. Returns
// false, after reporting why, when the drive is refused; every request then
// answers "not ready". A drive that may not be written (the dry run) is
// opened, locked and checked exactly as for writing, and only the write
// calls are left out.
bool hosted_bind_drive(bool may_write);

// What a look at one drive found, as the run would find it: whether the
// run's open of it succeeded and how (opened), and whether the run would
// refuse it, and why.
struct hosted_drive_look {
  host_drive opened;
  bool open;
  bool refused;
  char reason[HOST_REASON_CAPACITY];
};

// Opens the drive at path as a run opens it, makes the run's own checks on
// it and closes it again, releasing every lock and exclusive claim, for
// --drives. Nothing is written and no sector is read by the tool itself.
void hosted_look_at_drive(const char *path, hosted_drive_look *look);

// Lists the drives that could hold a picture diskette, one line each, and
// what a run would say of each (--drives), or all of it as one JSON object
// (--drives --json). Returns the exit status.
int hosted_list_drives(bool json);

// The bound drive's path, as the reports on standard error name it.
const char *hosted_drive_path();

// Carries out one request, its registers checked and its sector given, on
// the bound drive; returns the BIOS status. The caller's buffer changes only
// on a successful read. With --verify, a write succeeds only once the sector
// reads back from the medium as the write sent it. A write the drive may not
// make is answered as the real write would be where that needs no write call
// (a drive open for reading only answers 03h), and with success otherwise.
uint8_t hosted_transfer(const bios_request *request, int32_t lba);

// Tells whether the last write hosted_transfer was given reached the
// machine's write call, whatever it answered; a write refused before it
// (the drive refused or changed, open for reading only, a dry run) did not,
// nor one the system or the drive refused as write-protected (03h).
bool hosted_write_sent();

// The place for one sector inside space, aligned to HOSTED_BUFFER_ALIGNMENT;
// space must hold SECTOR_SIZE + HOSTED_BUFFER_ALIGNMENT bytes.
uint8_t *hosted_place_sector(uint8_t *space);

// The transfer buffer of drive A:, as the drive's transfers use it.
uint8_t *hosted_transfer_buffer();

// Applies the rules every drive meets: exactly 1,474,560 bytes, in sectors
// of 512 bytes. Returns false with the reason when the size breaks them.
bool hosted_size_accepted(const host_drive_size *size, char *reason, size_t capacity);

// Writes "TEXT (the system's text for error)", or TEXT alone when error is 0.
void hosted_describe(char *out, size_t capacity, const char *text, host_error error);

// Checks a request's registers and gives the logical sector they name. Returns
// STATUS_SUCCESS, or the status the BIOS gives for such registers.
uint8_t hosted_check_request(const bios_request *request, int32_t *lba);

// Reports a failed transfer on standard error, with the sector and the
// system's reason: "wipefold: failed: drive A: PATH: write of LBA n: REASON".
void hosted_report_transfer(const char *path, const bios_request *request, int32_t lba,
                            const char *reason);

// Reports a write whose read-back failed, on standard error: "wipefold:
// failed: drive A: PATH: verify: read of LBA n: REASON", or, with no reason, "...:
// verify: LBA n reads back other bytes".
void hosted_report_read_back(const char *path, int32_t lba, const char *reason);

// Writes the name into out quoted as the reports quote names, so that a
// name a program chose (a command's name) can be put in a reason whole.
// Returns false, with out empty, when the quoted name does not fit.
bool hosted_quote_name(const char *name, char *out, size_t capacity);

// Reports a refused drive on standard error: "wipefold: refused: drive A:
// PATH: REASON".
void hosted_report_refusal(const char *path, const char *reason);

// Prints one row of a table on standard output: each cell quoted as names
// are, padded with spaces to its width in characters, the last one as it
// is; a cell as wide as its column or wider is followed by one space.
void hosted_print_row(const char *const *cells, const int *widths, int count);

// Reports an argument that begins with "--" but names no long option, quoted
// as names are, and points to the usage.
void hosted_report_unknown_option(const char *arg);

// Reports a refused argument: "wipefold: refused: 'ARG' WHY", and "; HINT" with the
// quoted value after it when a hint is given.
void hosted_report_argument(const char *arg, const char *why, const char *hint,
                            const char *hint_value);

// Reports that WIPEFOLD_DRIVE is set but empty, which is refused rather than
// taken for the default drive: a script whose variable came out empty must
// not reach a real diskette.
void hosted_report_empty_drive_variable();

// ---- Standard output and error against the drive (standard_streams.cc) ----

// What one standard stream is, as its machine compared it with the drive.
enum hosted_stream : uint8_t { STREAM_CLEAR, STREAM_IS_DRIVE, STREAM_UNKNOWN };

// Why a stream is unknown when the system cannot say what it is.
extern const char HOSTED_STREAM_UNEXAMINED[];

// Judges standard output and error before the first byte of output: refuses
// the run when either is the drive or cannot be told apart from it, where
// why_output and why_error say why. Says why on standard error unless that
// may be the drive, and returns false.
bool hosted_streams_clear(const char *drive_path, hosted_stream output, const char *why_output,
                          hosted_stream error, const char *why_error);

#endif
