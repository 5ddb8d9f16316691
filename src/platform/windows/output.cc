// Standard output and standard error on Windows: "\n" goes out as CR LF, the
// bytes go straight to the handle (never through the C run time's text
// mode), and a console that cannot move the cursor on an escape sequence has
// it moved by the console service instead.
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/line_ends.h"
#include "platform/windows/machine.h"

namespace {

// The cursor-up sequence that leads every progress line.
const char CURSOR_UP[] = "\x1b[1A";
constexpr size_t CURSOR_UP_BYTES = sizeof CURSOR_UP - 1;

// Room for a piece of a message with its line ends expanded.
constexpr size_t CHUNK_BYTES = 256;

// How long the output waits, at a time, for a pipe in no-wait mode that took
// nothing to make room.
constexpr DWORD PIPE_WAIT_MS = 10;

// The console modes found at start-up, put back on every way out.
struct console_state {
  bool output_saved = false;
  DWORD output_mode = 0;
  bool escapes_work = true;
  HANDLE input = nullptr;
  DWORD input_mode = 0;
};

console_state console;

char output_reason[WINDOWS_REASON_CAPACITY];

// The error that stopped the last write to standard output.
DWORD output_error = ERROR_SUCCESS;

// Writes all of the bytes to the handle. A pipe in no-wait mode that takes
// nothing is not ready yet, and is waited for as a full pipe would be, until
// a Ctrl-C asks the run to end. Returns ERROR_SUCCESS or the error that
// stopped it.
DWORD write_all(HANDLE handle, const char *bytes, size_t length) {
  while (length > 0) {
    DWORD put = 0;
    const DWORD asked = length > MAXDWORD ? MAXDWORD : static_cast<DWORD>(length);
    if (!windows_calls.write_file(handle, bytes, asked, &put, nullptr)) {
      return GetLastError();
    }
    if (put == 0 && GetFileType(handle) != FILE_TYPE_PIPE) {
      return ERROR_WRITE_FAULT;
    }
    if (put == 0) {
      if (host_interrupted()) {
        return ERROR_OPERATION_ABORTED;
      }
      Sleep(PIPE_WAIT_MS);
      continue;
    }
    bytes += put;
    length -= put;
  }
  return ERROR_SUCCESS;
}

// Writes text with CR LF line ends, piece by piece.
DWORD write_with_line_ends(HANDLE handle, const char *text, size_t length) {
  while (length > 0) {
    char chunk[CHUNK_BYTES];
    size_t consumed = 0;
    const size_t bytes = expand_line_ends(text, length, chunk, sizeof chunk, &consumed);
    const DWORD error = write_all(handle, chunk, bytes);
    if (error != ERROR_SUCCESS) {
      return error;
    }
    text += consumed;
    length -= consumed;
  }
  return ERROR_SUCCESS;
}

// Moves the console's cursor up one row, as the escape sequence would.
void move_cursor_up(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handle, &info) && info.dwCursorPosition.Y > 0) {
    COORD at = info.dwCursorPosition;
    --at.Y;
    SetConsoleCursorPosition(handle, at);
  }
}

// Tells whether the handle is a console's screen buffer.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Writes UTF-8 text to a console as characters, so a path in any script
// shows as it is, whatever the console's code page; the text is converted
// whole, whatever its length.
void write_console_text(HANDLE handle, const char *bytes, size_t length) {
  const int size = static_cast<int>(length);
  const int count = MultiByteToWideChar(CP_UTF8, 0, bytes, size, nullptr, 0);
  // The text, then room for it with every line end doubled.
  wchar_t *text =
      count > 0 ? static_cast<wchar_t *>(calloc(3 * static_cast<size_t>(count), sizeof(wchar_t)))
                : nullptr;
  if (text == nullptr || MultiByteToWideChar(CP_UTF8, 0, bytes, size, text, count) != count) {
    free(text);
    write_with_line_ends(handle, bytes, length);
    return;
  }
  wchar_t *expanded = text + count;
  size_t consumed = 0;
  const size_t used = expand_line_ends(text, static_cast<size_t>(count), expanded,
                                       2 * static_cast<size_t>(count), &consumed);
  DWORD put = 0;
  WriteConsoleW(handle, expanded, static_cast<DWORD>(used), &put, nullptr);
  free(text);
}

}  // namespace

// Escape sequences are switched on where the console knows them (Windows 10
// on); an older console moves the cursor through the console service.
void windows_prepare_console_output() {
  HANDLE handle = windows_standard_output;
  if (handle == nullptr || !GetConsoleMode(handle, &console.output_mode)) {
    return;
  }
  console.output_saved = true;
  const DWORD wanted =
      console.output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  console.escapes_work = SetConsoleMode(handle, wanted) != 0;
}

void windows_restore_console() {
  if (console.output_saved) {
    SetConsoleMode(windows_standard_output, console.output_mode);
  }
  if (console.input != nullptr) {
    SetConsoleMode(console.input, console.input_mode);
    console.input = nullptr;
  }
}

void windows_note_console_input_mode(HANDLE handle, DWORD mode) {
  console.input = handle;
  console.input_mode = mode;
}

void windows_forget_console_input_mode() { console.input = nullptr; }

// Output to an absent standard output goes nowhere, as it would to NUL.
bool host_write_output(const char *bytes, size_t length, const char **reason) {
  HANDLE handle = windows_standard_output;
  if (handle == nullptr) {
    return true;
  }
  if (console.output_saved && !console.escapes_work && length >= CURSOR_UP_BYTES &&
      memcmp(bytes, CURSOR_UP, CURSOR_UP_BYTES) == 0) {
    move_cursor_up(handle);
    bytes += CURSOR_UP_BYTES;
    length -= CURSOR_UP_BYTES;
  }
  const DWORD error = write_with_line_ends(handle, bytes, length);
  output_error = error;
  if (error != ERROR_SUCCESS) {
    windows_describe_error(output_reason, sizeof output_reason, error);
    *reason = output_reason;
    return false;
  }
  return true;
}

// A pipe whose reader closed it answers ERROR_NO_DATA, ERROR_BROKEN_PIPE or
// ERROR_PIPE_NOT_CONNECTED, depending on when the reader went away.
bool host_output_reader_gone() {
  return output_error == ERROR_NO_DATA || output_error == ERROR_BROKEN_PIPE ||
         output_error == ERROR_PIPE_NOT_CONNECTED;
}

void host_write_error(const char *bytes, size_t length) {
  HANDLE handle = windows_standard_error;
  if (handle == nullptr) {
    return;
  }
  if (is_console(handle)) {
    write_console_text(handle, bytes, length);
  } else {
    write_with_line_ends(handle, bytes, length);
  }
}
