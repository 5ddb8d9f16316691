// What the Windows machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_WINDOWS_MACHINE_H
#define WIPEFOLD_PLATFORM_WINDOWS_MACHINE_H

#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <stddef.h>
#include <stdint.h>

#include "platform/diskette.h"
#include "platform/hosted/hosted.h"

// Room for the reason a drive is refused or a transfer failed, in UTF-8.
constexpr size_t WINDOWS_REASON_CAPACITY = 512;

// ---- Start-up and exit (start.cc) ----

// Set by the console control handler on Ctrl-C, Ctrl-Break or a closed
// console; acted on by the output service between two messages, and by the
// key reader, which waits in short slices to see it.
extern volatile LONG windows_interrupted;

// ---- The standard handles (standard_streams.cc) ----

// The standard handles as the program found them at start-up, or null where
// one was closed or not valid: output to a null handle goes nowhere, and
// input from it reads as end of input.
extern HANDLE windows_standard_input;
extern HANDLE windows_standard_output;
extern HANDLE windows_standard_error;

// Takes the three standard handles as they are at start-up; a closed one is
// taken as absent, and the process's own slot for it is emptied too.
void windows_take_standard_handles();

// Tells whether the handle is one of the standard handles taken at start-up.
bool windows_is_standard_handle(HANDLE handle);

// What tells a file apart from every other: its volume's serial number and
// its number on that volume, in each form the system gives (the 128-bit
// identifier, and the older 64-bit index), have_* saying which it gave.
struct windows_identity {
  bool have_id;
  ULONGLONG id_volume;
  FILE_ID_128 id;
  bool have_index;
  DWORD index_volume;
  ULONGLONG index;
};

// Reads what identifies the file or directory open on handle. Returns
// false, with the last error set, when the system gives neither form.
bool windows_identify(HANDLE handle, windows_identity *identity);

// Compares one standard handle with the drive, whose identity is that of
// the image file or, for a volume, that of the volume's root directory: the
// stream is the drive when it is the same file, or any file on that volume.
// A console, a pipe or a character device is never the drive. Sets reason
// when the answer is unknown.
hosted_stream windows_compare_stream(HANDLE stream, const windows_identity &drive, bool volume,
                                     char *reason, size_t capacity);

// Refuses the run, before the first byte of output, when standard output or
// error is the drive or cannot be told apart from it; returns false after
// saying why on standard error, unless that may be the drive.
bool windows_standard_streams_clear();

// Compares the open drive with standard output and error once more, by the
// drive's handle: returns false with the reason when either is the drive,
// or cannot be told apart from it, and then writes nothing more to it. A
// drive that gives no identity, as a volume may not, was judged by its
// name alone.
bool windows_streams_apart(HANDLE drive, char *reason, size_t capacity);

// ---- The system calls the in-process checks stand in for (system_calls.cc) ----

// Wine does not show what these calls must see (a failed volume lock or
// dismount, a volume without its length, a changed diskette, the console's
// input mode, an absent standard handle, a pipe that takes no bytes, a
// handle the system cannot identify), so every use goes through this
// table, which a check may change.
struct windows_system_calls {
  decltype(&GetStdHandle) get_std_handle;
  decltype(&WriteFile) write_file;
  decltype(&GetConsoleMode) get_console_mode;
  decltype(&SetConsoleMode) set_console_mode;
  decltype(&ReadConsoleInputW) read_console_input;
  decltype(&DeviceIoControl) device_io_control;
  decltype(&ReadFile) read_file;
  decltype(&GetFileSizeEx) get_file_size;
  decltype(&GetFileInformationByHandle) get_file_information;
  decltype(&GetFileInformationByHandleEx) get_file_information_ex;
  decltype(&CreateFileW) create_file;
  decltype(&GetFileAttributesW) get_file_attributes;
  decltype(&GetFileType) get_file_type;
  decltype(&LockFileEx) lock_file;
  decltype(&FlushFileBuffers) flush_file;
  decltype(&MoveFileExW) move_file;
  decltype(&GetLogicalDrives) get_logical_drives;
  decltype(&GetDriveTypeW) get_drive_type;
  // The Restart Manager, which names the process that holds a refused drive.
  decltype(&RmStartSession) rm_start_session;
  decltype(&RmRegisterResources) rm_register_resources;
  decltype(&RmGetList) rm_get_list;
  decltype(&RmEndSession) rm_end_session;
};

extern windows_system_calls windows_calls;

// ---- Standard output and the console (output.cc) ----

// Puts the console's output into the mode the tool needs, at start-up.
void windows_prepare_console_output();

// Gives the console back its own input and output modes, on every way out.
void windows_restore_console();

// Notes the console input mode to restore at exit, while a key is read.
void windows_note_console_input_mode(HANDLE handle, DWORD mode);
void windows_forget_console_input_mode();

// ---- System texts (text.cc) ----

// Writes the system's message for error, in UTF-8, without its final period
// and line end.
void windows_describe_error(char *out, size_t capacity, DWORD error);

// Converts a wide string to UTF-8, cutting it to fit at a character's end.
void windows_to_utf8(char *out, size_t capacity, const wchar_t *text);

// Converts a whole wide string of any length to UTF-8, in memory from
// malloc; null when the memory cannot be had.
char *windows_utf8(const wchar_t *text);

// Gives a UTF-8 text in UTF-16, in memory of its own; null when the text is
// no valid UTF-8 or the memory cannot be had.
wchar_t *windows_wide(const char *text);

// Notes the drive that --drive names (null when none), which wins over
// WIPEFOLD_DRIVE when the drive is opened.
void windows_name_drive(const char *given);

// ---- The drive (drive.cc, drive_checks.cc) ----

// The handle host_open_drive opened drive A: on.
HANDLE windows_drive_handle();

// The drive's full name as it was opened (see windows_resolve_drive_name).
const wchar_t *windows_drive_full_name();

// ---- What holds a refused drive (holders.cc) ----

// Adds to the reason the drive at path was refused with ": held by PID N
// (NAME)" for the first process other than this one that the Restart
// Manager says uses it. Adds nothing when it names none, cannot be asked,
// or the reason has no room for the holder whole.
void windows_add_holder(const wchar_t *path, char *reason, size_t capacity);

// The drive's name as the run takes it: from --drive, or else from
// WIPEFOLD_DRIVE, any length and any characters, in memory from malloc; the
// default drive's name, which is no such memory, when neither is given;
// null when the variable is set but empty, which must never fall back to a
// real drive, or the name cannot be held, *outcome then saying which.
wchar_t *windows_given_drive_name(host_open_outcome *outcome);

// Frees what windows_given_drive_name gave.
void windows_free_given_drive_name(wchar_t *name);

// The refusal of what is neither an image file nor a volume.
extern const char WINDOWS_NOT_A_DRIVE[];

// ---- The drive's choices (drive_choices.cc) ----

// How the drive is opened: CreateFileW's access, share mode, disposition and
// flags, chosen in one place so that a test can read them.
struct windows_open_plan {
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
};

// The plan for opening drive A:: a volume (a name such as \\.\A:) or an
// image file, for reading and writing or for reading only.
windows_open_plan windows_plan_open(bool volume, bool writing);

// The drive's name as it is opened: the full path, as the system resolves
// it, in memory from malloc. A name in the object manager's own spelling
// (\??\X:) is kept, in the equivalent \\?\ spelling, since the system
// does not resolve it as a path. Null, with the last error set, when it
// cannot be resolved.
wchar_t *windows_resolve_drive_name(const wchar_t *name);

// Tells whether a resolved name is exactly a volume by its letter (\\.\A:,
// \\?\E:), which is opened as a volume; every other name is a file.
bool windows_names_volume(const wchar_t *resolved);

// ---- A volume (volume.cc) ----

// Measures a volume: its size and sector size. Returns false with the
// reason when its size cannot be read.
bool windows_measure_volume(HANDLE handle, host_drive_size *size, char *reason, size_t capacity);

// Locks a volume: the lock fails while anything else has a file open on it,
// or another run holds it. Returns false with the reason.
bool windows_lock_volume(HANDLE handle, char *reason, size_t capacity);

// Dismounts a volume, open on handle and named volume (\\.\A:), so that no
// file system keeps a cached view of what the writes change. Returns the
// error, if any; a volume that holds no file system has nothing to
// dismount.
DWORD windows_dismount_volume(HANDLE handle, const wchar_t *volume);

// Tells whether the error of an open of a volume's root says that no file
// can be open on the volume: no such volume, no medium in it, or no file
// system on it.
bool windows_holds_no_files(DWORD error);

// Opens the root directory of the volume named volume (\\.\A:) for its
// attributes only, through the system calls' table.
HANDLE windows_open_volume_root(const wchar_t *volume);

// Tells whether the volume open on handle (for no access at all will do)
// has a 3.5-inch 1.44 MB diskette's geometry, as the drive's geometry
// request answers; false, with the last error set, when it cannot be read.
bool windows_diskette_geometry(HANDLE handle);

// Asks the volume open on handle whether its medium can be written, a
// question that writes nothing: ERROR_SUCCESS when it can, else the error
// (ERROR_WRITE_PROTECT for a write-protected medium).
DWORD windows_volume_writable(HANDLE handle);

// Tells whether a failed dismount only says that the volume holds no file
// system to dismount (wine answers so for a volume linked to an image file).
bool windows_nothing_to_dismount(DWORD error);

#endif
