// What the Windows machine's own files share with each other.
#ifndef WIPEFOLD_PLATFORM_WINDOWS_WINDOWS_H
#define WIPEFOLD_PLATFORM_WINDOWS_WINDOWS_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

// Room for the reason a drive is refused or a transfer failed, in UTF-8.
constexpr size_t WINDOWS_REASON_CAPACITY = 512;

// The bytes of one sector, and the alignment the sector buffer keeps: a
// volume opened without the system's cache takes only buffers aligned to its
// sector size, and a page is a multiple of every sector size there is.
constexpr size_t WINDOWS_SECTOR_BYTES = 512;
constexpr size_t WINDOWS_BUFFER_ALIGNMENT = 4096;

// ---- Start-up and exit (process.cc) ----

// Set by the console control handler on Ctrl-C, Ctrl-Break or a closed
// console; acted on by the output service between two messages, and by the
// key reader, which waits in short slices to see it.
extern volatile LONG windows_interrupted;

// The standard handles as the program found them at start-up, or null where
// one was closed or not valid: output to a null handle goes nowhere, and
// input from it reads as end of input.
extern HANDLE windows_standard_input;
extern HANDLE windows_standard_output;
extern HANDLE windows_standard_error;

// Tells whether the handle is one of the three standard handles, as the
// program found them or as the process now has them.
bool windows_is_standard_handle(HANDLE handle);

// ---- Standard output and the console (console.cc) ----

// Puts the console's output into the mode the tool needs, at start-up.
void windows_prepare_console_output();

// Gives the console back its own input and output modes, on every way out.
void windows_restore_console();

// Notes the console input mode to restore at exit, while a key is read.
void windows_note_console_input_mode(HANDLE handle, DWORD mode);
void windows_forget_console_input_mode();

// Copies text into out with every "\n" written as CR LF, as far as it fits
// whole. Returns the bytes written to out and sets *consumed to the bytes of
// text they came from. out_capacity must be at least 2.
size_t windows_expand_line_ends(const char *text, size_t length, char *out, size_t out_capacity,
                                size_t *consumed);

// ---- System texts (text.cc) ----

// Writes the system's message for error, in UTF-8, without its final period
// and line end.
void windows_describe_error(char *out, size_t capacity, DWORD error);

// Writes "TEXT (the system's message for error)", or TEXT alone when error is
// ERROR_SUCCESS.
void windows_describe(char *out, size_t capacity, const char *text, DWORD error);

// Converts a wide string to UTF-8, cutting it to fit.
void windows_to_utf8(char *out, size_t capacity, const wchar_t *text);

// ---- The drive's rules (drive_rules.cc) ----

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

// Tells whether the name is one of a device (\\.\A:, \\.\E:), which is
// opened as a volume.
bool windows_names_volume(const wchar_t *name);

// The place for one sector inside space, aligned to WINDOWS_BUFFER_ALIGNMENT;
// space must hold WINDOWS_SECTOR_BYTES + WINDOWS_BUFFER_ALIGNMENT bytes.
uint8_t *windows_place_sector(uint8_t *space);

// The BIOS status that means the same as a failed transfer's system error.
uint8_t windows_status_for_error(DWORD error, bool write);

// Tells whether a failed dismount only says that the volume holds no file
// system to dismount (wine answers so for a volume linked to an image file).
bool windows_nothing_to_dismount(DWORD error);

// The transfer buffer of drive A:, as the drive's transfers use it.
uint8_t *windows_transfer_buffer();

#endif
