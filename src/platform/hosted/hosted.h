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

// ---- Shared by the hosted machines ----

// The most arguments the 16-bit switch scan can count, the name included.
constexpr int HOSTED_ARGUMENT_LIMIT = 32767;

// Set by --dry-run before the run starts: no write reaches the drive, and the
// key is answered "Y" without reading input.
extern bool hosted_dry_run;

// The hosted program after the machine's own start-up: refuses too many
// arguments and any unknown long option, answers --help and --version, notes
// --dry-run, then runs the tool on the arguments without the long options.
// Returns the exit status.
int hosted_main(int arg_count, char **args);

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
