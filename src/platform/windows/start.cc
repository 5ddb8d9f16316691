// The Windows machine's start-up and exit, and the console control handler.
#include <stdlib.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

// The zip holds no manual page; its README.txt is the manual.
const char HOST_MANUAL[] = "README.txt";

volatile LONG windows_interrupted = 0;

namespace {

// How long the handler holds off Windows after a closed console, so that the
// main thread can end the run first; Windows allows a few seconds.
constexpr DWORD CLOSE_GRACE_MS = 4000;

// Notes a Ctrl-C or Ctrl-Break, which the output service acts on between two
// messages. A closed console, a logoff or a shutdown end the process once the
// handler returns, so the handler waits for the main thread to end it first.
BOOL WINAPI note_interrupt(DWORD event) {
  InterlockedExchange(&windows_interrupted, 1);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(CLOSE_GRACE_MS);
  }
  return TRUE;
}

// The arguments in UTF-8, each converted whole; null when one is not valid
// UTF-16 or the memory for them cannot be had, *outcome saying which.
char **utf8_arguments(int count, wchar_t **wide, hosted_text_outcome *outcome) {
  *outcome = TEXT_NO_MEMORY;
  char **args = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  for (int i = 0; args != nullptr && i < count; ++i) {
    args[i] = hosted_utf8_of_utf16(wide[i], outcome);
    if (args[i] == nullptr) {
      return nullptr;
    }
  }
  return args;
}

}  // namespace

bool host_interrupted() { return InterlockedCompareExchange(&windows_interrupted, 0, 0) != 0; }

void host_exit(int status) {
  windows_restore_console();
  ExitProcess(static_cast<UINT>(status));
}

// Without a control handler Ctrl-C ends the process at once, in the middle
// of an erase; with it, the run ends between two sectors with status 1. A
// parent may have started the program with Ctrl-C ignored, a flag that
// keeps every handler from hearing it, so the flag is cleared first. The
// arguments are taken as the system holds them, in UTF-16, and passed on in
// UTF-8: the code page's nearest match would make a full-width or other
// look-alike character into a switch letter. Standard output and error are
// compared with the drive before the first byte of output, so that output
// which would land on the drive is never written.
int wmain(int argc, wchar_t **argv) {
  windows_take_standard_handles();
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(note_interrupt, TRUE);
  windows_prepare_console_output();
  hosted_text_outcome outcome = TEXT_CONVERTED;
  char **args = utf8_arguments(argc, argv, &outcome);
  if (args == nullptr) {
    // Without the arguments the drive is the one WIPEFOLD_DRIVE names.
    if (windows_standard_streams_clear()) {
      hosted_report_refused(outcome == TEXT_INVALID
                                ? "an argument is not valid UTF-16 (a lone surrogate); nothing was "
                                  "touched"
                                : "no memory for the arguments");
    }
    host_exit(EXIT_FAILED);
  }
  windows_name_drive(hosted_drive_argument(argc, args));
  if (!windows_standard_streams_clear()) {
    host_exit(EXIT_FAILED);
  }
  platform_exit(hosted_main(argc, args));
}
