// What the hosted machines (Linux, Windows) share: the long options, the
// argument limit, the dry run, drive A: above each machine's open and
// 512 bytes at an offset, the one-line reports on standard error and the
// rule that a standard output that fails ends the run. The shared code in
// this folder provides the platform.h services on top of the host_* functions
// below, which each hosted machine provides in its own folder.
#ifndef WIPEFOLD_PLATFORM_HOSTED_HOSTED_H
#define WIPEFOLD_PLATFORM_HOSTED_HOSTED_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// ---- Provided by each hosted machine ----

// The drive used when WIPEFOLD_DRIVE is unset, as the usage text names it.
extern const char HOST_DEFAULT_DRIVE[];

// The manual the usage text sends the reader to.
extern const char HOST_MANUAL[];

// Writes all of the bytes to standard output, waiting while it is not ready
// to take them. A "\n" is the machine's line end. Returns false, with reason
// set to the system's text, when the output fails.
bool host_write_output(const char *bytes, size_t length, const char **reason);

// Tells whether the last failure of standard output was its reader going
// away (a pipe closed at its other end), rather than an output that broke.
bool host_output_reader_gone();

// Writes bytes to standard error. A failure is ignored: nothing is left to
// report it on.
void host_write_error(const char *bytes, size_t length);

// Reads one key from standard input without echo and without a line end;
// -1 when no key can be had (end of input, an error).
int host_read_key();

// Tells whether a Ctrl-C (or a closed console) has asked the run to end.
bool host_interrupted();

// Ends the process with the status.
[[noreturn]] void host_exit(int status);

// ---- Drive A:, as each hosted machine provides it ----
//
// The shared drive.cc keeps the drive's record and its transfer buffer,
// applies the size and sector-size rules, says why a drive is refused and
// reports a failed transfer. A machine only opens the drive, makes the
// checks that only it can make, and moves 512 bytes at an offset.

// A system error as the machine knows it (errno, GetLastError()); 0 is none.
using host_error = uint32_t;

// Room for the reason a drive is refused or a transfer failed, in UTF-8.
constexpr size_t HOST_REASON_CAPACITY = 512;

// The drive as the machine opened it.
struct host_drive {
  const char *path;            // the name, as the reports show it
  intptr_t handle;             // the machine's own: a descriptor, a HANDLE
  bool device;                 // a block device or a volume, not an image file
  bool read_only;              // only the open for reading succeeded
  host_error read_only_error;  // why writing was refused then
};

// The size of what was opened, in bytes (-1 when it cannot be told), and
// its sector size; sector_error is set when the sector size cannot be read.
struct host_drive_size {
  int64_t bytes;
  int64_t sector_bytes;
  host_error sector_error;
};

// How the machine's open of drive A: went.
enum host_open_outcome : uint8_t {
  HOST_OPENED,
  HOST_REFUSED,         // reason says why
  HOST_NAME_EMPTY,      // WIPEFOLD_DRIVE is set but empty
  HOST_NAME_NO_MEMORY,  // the name in WIPEFOLD_DRIVE cannot be held
};

// Names drive A: and opens it for reading and writing, or for reading only
// where the system refuses writing; nothing is ever created. The path is set
// before anything can be refused, so that a refusal names the drive.
host_open_outcome host_open_drive(host_drive *drive, char *reason, size_t capacity);

// Examines what was opened: refuses a kind the machine never takes (a
// standard stream, a directory) and tells its size and sector size. Returns
// false with the reason when it is refused.
bool host_examine_drive(const host_drive *drive, host_drive_size *size, char *reason,
                        size_t capacity);

// Makes the machine's own checks of a drive of the right size: its locks,
// the loop devices, the volume lock. Returns false with the reason.
bool host_check_drive(const host_drive *drive, char *reason, size_t capacity);

// Tells whether the drive is examined and checked again just before its
// first write: the prompt may have waited for minutes, and a machine whose
// locks cannot keep everything out must look once more.
extern const bool HOST_CHECKS_AGAIN_BEFORE_WRITING;

// What the machine calls a drive's sector size in a refusal.
extern const char HOST_SECTOR_SIZE_NAME[];

// Reads or writes the SECTOR_SIZE bytes at offset of the drive, from or into
// bytes. Returns 0 or the error that stopped it.
host_error host_move_sector(const host_drive *drive, bool write, int64_t offset, uint8_t *bytes);

// Tells whether a failed transfer's error says that the diskette was changed
// since the drive was opened: nothing more is then sent to the drive.
bool host_diskette_changed(const host_drive *drive, host_error error);

// The BIOS status that means the same as a failed transfer's error.
uint8_t host_status_for_error(host_error error, bool write);

// Writes the system's text for an error of the drive.
void host_describe_error(host_error error, char *out, size_t capacity);

// Closes what host_open_drive opened.
void host_close_drive(intptr_t handle);

// The files of the keeping jobs. Each answers false with reason set to the
// system's text; handle is the machine's own (a descriptor, a HANDLE).
bool host_path_exists(const char *path);
bool host_is_folder(const char *path);
bool host_file_create(intptr_t *handle, const char *path, bool owner_only, const char **reason);
bool host_file_open(intptr_t *handle, const char *path, const char **reason);
bool host_file_write(intptr_t handle, const uint8_t *bytes, size_t length, const char **reason);
bool host_file_read(intptr_t handle, uint8_t *bytes, size_t capacity, size_t *length,
                    const char **reason);
bool host_file_rewind(intptr_t handle, const char **reason);
bool host_file_flush(intptr_t handle, const char **reason);
void host_file_close(intptr_t handle);
bool host_file_place(const char *from, const char *to, const char **reason);
bool host_file_remove(const char *path, const char **reason);

// ---- Shared by the hosted machines ----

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

// Notes a write the run asked for and how the drive answered it (in a dry
// run, as it would have answered the real write).
void hosted_record_write(int32_t lba, uint8_t status);

// The run's last words on standard error: what a dry run would have erased,
// or, after Ctrl-C or a failure during the erase, which sectors were erased
// and from where the diskette was left as it was.
void hosted_report_run_end(int status, bool drive_refused);

// The hosted program after the machine's own start-up: refuses too many
// arguments and any unknown long option, answers --help and --version, reads
// the long options, then runs the tool or the job they ask for, on the
// arguments without the long options. Returns the exit status.
int hosted_main(int arg_count, char **args);

// Notes that the run makes a backup to path before its first write.
void hosted_backup_arm(const char *path);

// Tells whether a write of lba may reach the drive: with a backup armed, the
// first write makes the backup (a failed one ends the run with status 2),
// and only the sectors it holds are written.
bool hosted_backup_lets_write(int32_t lba);

// Says, after a run with a backup armed, when nothing was written and so no
// backup was made.
void hosted_backup_finish();

// Writes one line "wipefold: TEXT" to standard error, TEXT formatted as
// printf does.
void hosted_report_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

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

// The bound drive's path, as the reports on standard error name it.
const char *hosted_drive_path();

// Carries out one request, its registers checked and its sector given, on
// the bound drive; returns the BIOS status. The caller's buffer changes only
// on a successful read. A write the drive may not make is answered as the
// real write would be where that needs no write call (a drive open for
// reading only answers 03h), and with success otherwise.
uint8_t hosted_transfer(const bios_request *request, int32_t lba);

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
// system's reason: "wipefold: drive A: PATH: write of LBA n: REASON".
void hosted_report_transfer(const char *path, const bios_request *request, int32_t lba,
                            const char *reason);

// Reports a refused drive on standard error: "wipefold: drive A: PATH: REASON".
void hosted_report_refusal(const char *path, const char *reason);

// Reports an argument that begins with "--" but names no long option, quoted
// as names are, and points to the usage.
void hosted_report_unknown_option(const char *arg);

// Reports a refused argument: "wipefold: 'ARG' WHY", and "; HINT" with the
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
