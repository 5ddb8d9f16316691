// The services the tool takes from the machine it runs on. Every machine
// (Linux, Windows, DOS on the PC BIOS, the recording fake used by the tests)
// provides exactly these functions; the tool's own code uses nothing else.
#ifndef WIPEFOLD_PLATFORM_PLATFORM_H
#define WIPEFOLD_PLATFORM_PLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/diskette.h"

// BIOS diskette functions the tool issues.
enum : uint8_t {
  BIOS_READ_SECTORS = 0x02,
  BIOS_WRITE_SECTORS = 0x03,
};

// The registers of one diskette service request (software interrupt 13h).
// ES:BX is the buffer; its segment is the program's own on DOS.
struct bios_request {
  uint8_t ah;       // function
  uint8_t al;       // sector count
  uint8_t ch;       // cylinder
  uint8_t cl;       // sector, counted from 1
  uint8_t dh;       // head
  uint8_t dl;       // drive
  uint8_t *buffer;  // ES:BX
};

// Issues one diskette service request and returns the status (AH on return).
uint8_t platform_disk_request(const bios_request *request);

// Tells whether each write is read back from the medium and compared with
// what was written before it answers (--verify on the hosted machines), so
// that the progress line can say so. The DOS program never reads back.
bool platform_writes_verified();

// Writes bytes to standard output at once, unbuffered. A line end is written
// as "\n" and the machine turns it into its own. A Ctrl-C that arrived before
// or during the write ends the program here with exit status 1, so it always
// lands between two messages.
void platform_write_output(const char *text, size_t length);

// Reads one key without echo and without waiting for a line end. Returns the
// key's byte, or -1 when no key can be had (end of input, an error).
int platform_read_key();

// Hands out the one 512-byte transfer buffer, or a null pointer when the
// memory for it cannot be had.
uint8_t *platform_get_buffer();

// Exit statuses of the program.
enum : uint8_t {
  EXIT_ORDINARY = 0,     // ran to its end, whatever it found or was told
  EXIT_INTERRUPTED = 1,  // Ctrl-C ended it between two sectors
  EXIT_FAILED = 2,       // a transfer failed or the buffer could not be had
};

// Ends the program with the given exit status.
[[noreturn]] void platform_exit(int status);

// The tool itself, which each machine's start-up calls with the argument
// vector (the program's name first) and whose result is the exit status.
int wipefold_main(int arg_count, char **args);

// ---- The hosted machines only: the DOS program neither has nor calls these ----

// Writes one line "wipefold: TEXT" and a line end to standard error, a
// failure ignored since nothing is left to report it on. TEXT is format with
// the values put in as printf puts %d, %lu and %s, the only conversions it
// takes. The text of every %s is quoted as the drive's name is, so that no
// name can act on a terminal or pass for a line of its own, and the line is
// never cut, however long it grows.
void platform_report_line(const char *format, va_list values);

// The family of a line on standard error, told by a fixed word after
// "wipefold: ": a note has none; "refused: " starts the line that ends a run
// or a job before anything was written, "failed: " the line of a transfer or
// service that failed.
enum report_family : uint8_t { REPORT_NOTE, REPORT_REFUSED, REPORT_FAILED };

// Writes one line as platform_report_line does, with the fixed word of its
// family after "wipefold: ".
void platform_report_family(report_family family, const char *format, va_list values);

// Writes one line of a job's own text and a line end to standard output, as
// platform_report_line writes (no prefix): every %s quoted, nothing cut.
void platform_print_line(const char *format, va_list values);

// One folder that the tool makes files in, opened once: every file of a job
// is looked up, made, placed and removed relative to it, so that the folder
// cannot be swapped for another while the job runs. path is the folder's
// name as the user gave it ("" for the current folder), for the reports.
struct platform_folder {
  intptr_t handle;
  const char *path;
};

// One file that the tool writes or reads, and its name for the reports. Each
// file service below reports its own failure on standard error, with the
// name and the system's reason, and answers false.
struct platform_file {
  intptr_t handle;
  const char *path;
};

// What a lookup of a name in a folder found.
enum platform_lookup : uint8_t {
  NAME_FREE,     // nothing is there
  NAME_TAKEN,    // something is, a dangling symbolic link included
  NAME_UNKNOWN,  // the lookup failed, which has been said
};

// Opens the existing folder at path; refuses, saying so, what is not one.
bool platform_folder_open(platform_folder *folder, const char *path);

// Opens the folder that holds the file named path, and sets *name to the
// file's name in it. Refuses, saying so, a path that names no file in a
// folder (one that ends in a separator) or whose folder cannot be opened.
bool platform_folder_of(platform_folder *folder, const char *path, const char **name);

// Creates the folder at path when nothing is there, as mkdir does with the
// user's umask; its parent must exist. Sets *made when it made it; an
// existing entry is left to platform_folder_open to accept or refuse.
bool platform_folder_make(const char *path, bool *made);

// Closes a folder that platform_folder_open or platform_folder_of opened.
void platform_folder_close(platform_folder *folder);

// Looks name up in the folder, never following a symbolic link.
platform_lookup platform_name_lookup(const platform_folder *folder, const char *name);

// Creates a new, empty file name in the folder for writing; an existing one,
// a symbolic link included, is never opened. With owner_only, only the owner
// may read or write it. path is the file's whole name, for the reports. A
// file so made that is neither placed nor removed when the program ends (by
// a Ctrl-C, say) is removed then by the machine.
bool platform_file_create(platform_file *file, const platform_folder *folder, const char *name,
                          const char *path, bool owner_only);

// Opens an existing file for reading. A Ctrl-C while the open waits (a
// named pipe that nobody writes) ends the program with exit status 1.
bool platform_file_open(platform_file *file, const char *path);

// Writes all of the bytes at the end of the file.
bool platform_file_write(const platform_file *file, const uint8_t *bytes, size_t length);

// Reads bytes until capacity or the end of the file; sets *length to how many.
// A Ctrl-C while the read waits (a pipe that gives nothing) ends the program
// here with exit status 1, as platform_write_output does.
bool platform_file_read(const platform_file *file, uint8_t *bytes, size_t capacity, size_t *length);

// Goes back to the file's start, so that it is read again from there; a
// file that cannot be read twice (a pipe) is refused.
bool platform_file_rewind(const platform_file *file);

// Puts what was written onto the medium.
bool platform_file_flush(const platform_file *file);

// Closes the file.
void platform_file_close(platform_file *file);

// Gives the file from in the folder the name to in the same folder, which
// must not exist: an existing file, even one that appeared a moment ago, is
// never replaced. The folder's new entry is put onto the medium too.
bool platform_file_place(const platform_folder *folder, const char *from, const char *to);

// Removes a file the tool made in the folder and no longer wants; a failure
// is reported.
void platform_file_remove(const platform_folder *folder, const char *name);

// Has the machine remove the placed file name in folder when the program
// ends before any write was sent to the drive, and say so: a backup that no
// erase used, whatever way the run ends.
void platform_file_drop_unless_written(const platform_folder *folder, const char *name);

// Tells whether a Ctrl-C (or a closed console) has asked the program to end,
// for a job that writes no output for a while.
bool platform_interrupted();

// Lets the drive's writes reach count sectors from first on, and no other:
// a later write outside them is refused, said, and answered "write
// protected". Answers false, after saying why, when the drive cannot be
// written at all as far as it is known before a write (opened for reading
// only, refused).
bool platform_allow_writes(int32_t first, int32_t count);

// The drive's name as the reports show it.
const char *platform_drive_name();

// Tells whether any write was sent to the drive, whatever it answered.
bool platform_drive_written();

// The tool's other jobs on the hosted machines, beside the run: list the
// slots (as a table, or as one JSON object), save the pictures, back up what
// a run will erase, and write a backup back. Each machine's start-up calls it as it calls
// wipefold_main, with the path the job names and the arguments the run would see; the result is the
// exit status.
enum keep_job : uint8_t { KEEP_LIST, KEEP_LIST_JSON, KEEP_EXTRACT, KEEP_BACKUP, KEEP_RESTORE };
int wipefold_keep(keep_job job, const char *path, int arg_count, char **args);

#endif
