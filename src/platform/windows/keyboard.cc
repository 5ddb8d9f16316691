// The one key of the confirmation prompt, from the console or from a file or
// pipe on standard input.
#include "platform/hosted/hosted.h"
#include "platform/windows/windows.h"

namespace {

// How long the key reader waits at a time before it looks for a Ctrl-C: a
// console may turn Ctrl-C into a signal and never hand over the key.
constexpr DWORD KEY_WAIT_SLICE_MS = 50;

// The answer for a key that stands for no ASCII character: an arrow, a
// function key, or a letter outside ASCII. It declines, like any key but Y.
constexpr int NO_CHARACTER = 0;

// Tells whether the virtual key only modifies another one (Shift for an
// upper-case Y, say); it is never the answer itself.
bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// The answer a key-down event gives, or -1 for an event that is no key.
int key_of(const INPUT_RECORD &record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown ||
      is_modifier(record.Event.KeyEvent.wVirtualKeyCode)) {
    return -1;
  }
  const wchar_t character = record.Event.KeyEvent.uChar.UnicodeChar;
  return character > 0 && character < 0x80 ? static_cast<int>(character) : NO_CHARACTER;
}

// Waits for one key on the console, in slices, giving up when a Ctrl-C was
// noted or the console fails. Returns the key, or -1.
int wait_console_key(HANDLE console) {
  for (;;) {
    if (host_interrupted()) {
      return -1;
    }
    const DWORD ready = WaitForSingleObject(console, KEY_WAIT_SLICE_MS);
    if (ready == WAIT_TIMEOUT) {
      continue;
    }
    INPUT_RECORD record;
    DWORD got = 0;
    if (ready != WAIT_OBJECT_0 || !ReadConsoleInputW(console, &record, 1, &got)) {
      return -1;
    }
    const int key = got == 1 ? key_of(record) : -1;
    if (key >= 0) {
      return key;
    }
  }
}

// Reads one key from the console with line input, echo and processed input
// off, so that a Ctrl-C is an ordinary key that declines. Keys typed before
// the prompt are thrown away, and the console's mode is restored afterwards
// (or at exit, when the run ends during the wait).
int read_console_key(HANDLE console, DWORD mode) {
  const DWORD single_keys =
      mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  windows_note_console_input_mode(console, mode);
  SetConsoleMode(console, single_keys);
  FlushConsoleInputBuffer(console);
  const int key = wait_console_key(console);
  SetConsoleMode(console, mode);
  windows_forget_console_input_mode();
  return key;
}

// Reads one byte from a file or pipe; end of input or an error declines. A
// Ctrl-C cancels the blocking read.
int read_one_byte(HANDLE input) {
  unsigned char byte = 0;
  DWORD got = 0;
  windows_waiting_for_key(true);
  const bool read = host_interrupted() ? false : ReadFile(input, &byte, 1, &got, nullptr) != 0;
  windows_waiting_for_key(false);
  return read && got == 1 ? byte : -1;
}

}  // namespace

int host_read_key() {
  HANDLE input = windows_standard_input;
  if (input == nullptr) {
    return -1;
  }
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) {
    return read_console_key(input, mode);
  }
  return read_one_byte(input);
}
