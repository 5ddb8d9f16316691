// What the hosted machines (a POSIX system, Windows) share: the long options,
// the argument limit, the dry run, the one-line reports on standard error and
// the rule that a standard output that fails ends the run. The shared code in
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

// Writes bytes to standard error. A failure is ignored: nothing is left to
// report it on.
void host_write_error(const char *bytes, size_t length);

// Binds drive A: at the first request: finds it, opens it and checks it.
// Returns false, after reporting why, when the drive is refused; every
// request then answers "not ready". A dry run opens, locks and checks the
// drive exactly as the real run does.
bool host_bind_drive();

// The bound drive's path, as the reports on standard error name it.
const char *host_drive_path();

// Carries out one request, its registers checked and its sector given, on
// the bound drive; returns the BIOS status. A dry run's write is answered as
// the real write would be where that needs no write call (a drive open for
// reading only answers 03h), and with success otherwise, never reaching the
// drive.
uint8_t host_transfer(const bios_request *request, int32_t lba);

// Reads one key from standard input without echo and without a line end;
// -1 when no key can be had (end of input, an error).
int host_read_key();

// Tells whether a Ctrl-C (or a closed console) has asked the run to end.
bool host_interrupted();

// Ends the process with the status.
[[noreturn]] void host_exit(int status);

// The files of the keeping jobs. Each answers false with reason set to the
// system's text; handle is the machine's own (a descriptor, a HANDLE).
bool host_path_exists(const char *path);
bool host_is_folder(const char *path);
bool host_file_create(intptr_t *handle, const char *path, bool owner_only, const char **reason);
bool host_file_open(intptr_t *handle, const char *path, const char **reason);
bool host_file_write(intptr_t handle, const uint8_t *bytes, size_t length, const char **reason);
bool host_file_read(intptr_t handle, uint8_t *bytes, size_t capacity, size_t *length,
                    const char **reason);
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

// Carries out the order: one of the jobs, or the run with its backup or dry
// run. Returns the exit status.
int hosted_carry_out(const hosted_order *order);

// Set by --dry-run before the run starts: no write reaches the drive, and the
// key is answered "Y" without reading input.
extern bool hosted_dry_run;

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
void hosted_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Checks a request's registers and gives the logical sector they name. Returns
// STATUS_SUCCESS, or the status the BIOS gives for such registers.
uint8_t hosted_locate(const bios_request *request, int32_t *lba);

// Reports a failed transfer on standard error, with the sector and the
// system's reason: "wipefold: drive A: PATH: write of LBA n: REASON".
void hosted_report_transfer(const char *path, const bios_request *request, int32_t lba,
                            const char *reason);

// Reports a refused drive on standard error: "wipefold: drive A: PATH: REASON".
void hosted_report_refusal(const char *path, const char *reason);

// Reports an argument that begins with "--" but names no long option, quoted
// as names are, and points to the usage.
void hosted_report_unknown_option(const char *arg);

// Reports that WIPEFOLD_DRIVE is set but empty, which is refused rather than
// taken for the default drive: a script whose variable came out empty must
// not reach a real diskette.
void hosted_report_empty_drive_variable();

#endif
