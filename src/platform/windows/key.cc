// The one key of the confirmation prompt, from the console or from a file or
// pipe on standard input.
#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

namespace {

// How long the key reader waits at a time before it looks for a Ctrl-C: a
// console may turn Ctrl-C into a signal and never hand over the key.
constexpr DWORD KEY_WAIT_SLICE_MS = 50;

// How long a wait for keys typed ahead lasts, and how many such waits are
// made at most before the prompt's own key is awaited.
constexpr DWORD TYPED_AHEAD_WAIT_MS = 30;
constexpr int TYPED_AHEAD_ROUNDS = 10;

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
    if (ready != WAIT_OBJECT_0 || !windows_calls.read_console_input(console, &record, 1, &got)) {
      return -1;
    }
    const int key = got == 1 ? key_of(record) : -1;
    if (key >= 0) {
      return key;
    }
  }
}

// Throws away the keys that reach the console within a moment of the prompt:
// keys typed before it may still be on their way (wine's console takes what
// a terminal sent only once it is asked for input, and may be slow to
// answer the first time), and nobody answers a prompt that fast.
void drop_typed_ahead(HANDLE console) {
  for (int round = 0; round < TYPED_AHEAD_ROUNDS; ++round) {
    const DWORD waited = WaitForSingleObject(console, TYPED_AHEAD_WAIT_MS);
    DWORD pending = 0;
    GetNumberOfConsoleInputEvents(console, &pending);
    if (waited != WAIT_OBJECT_0 && pending == 0) {
      return;
    }
    FlushConsoleInputBuffer(console);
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
  windows_calls.set_console_mode(console, single_keys);
  FlushConsoleInputBuffer(console);
  drop_typed_ahead(console);
  const int key = wait_console_key(console);
  windows_calls.set_console_mode(console, mode);
  windows_forget_console_input_mode();
  return key;
}

// One read of a byte from a file or pipe, carried out by a thread of its own.
struct byte_read {
  HANDLE input;
  unsigned char byte;
  bool read;
};

// The reading thread's work: a blocking read of one byte.
DWORD WINAPI read_byte_thread(void *argument) {
  byte_read &request = *static_cast<byte_read *>(argument);
  DWORD got = 0;
  request.read = ReadFile(request.input, &request.byte, 1, &got, nullptr) && got == 1;
  return 0;
}

// Reads one byte from a file or pipe; end of input or an error declines. The
// read runs in a thread of its own while this one waits in slices, since a
// blocking read of a pipe does not wake for a Ctrl-C; a run that ends takes
// the thread with it.
int read_one_byte(HANDLE input) {
  static byte_read request;
  request = {input, 0, false};
  HANDLE reader = CreateThread(nullptr, 0, read_byte_thread, &request, 0, nullptr);
  if (reader == nullptr) {
    read_byte_thread(&request);
    return request.read ? request.byte : -1;
  }
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT && !host_interrupted()) {
    waited = WaitForSingleObject(reader, KEY_WAIT_SLICE_MS);
  }
  if (waited != WAIT_OBJECT_0) {
    return -1;
  }
  CloseHandle(reader);
  return request.read ? request.byte : -1;
}

}  // namespace

int host_read_key() {
  HANDLE input = windows_standard_input;
  if (input == nullptr) {
    return -1;
  }
  DWORD mode = 0;
  if (windows_calls.get_console_mode(input, &mode)) {
    return read_console_key(input, mode);
  }
  return read_one_byte(input);
}
