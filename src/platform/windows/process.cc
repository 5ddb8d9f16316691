// The Windows machine's start-up and exit, and the console control handler.
#include <stdlib.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/windows.h"

// The zip holds no manual page; its README.txt is the manual.
const char HOST_MANUAL[] = "README.txt";

volatile LONG windows_interrupted = 0;
HANDLE windows_standard_input = nullptr;
HANDLE windows_standard_output = nullptr;
HANDLE windows_standard_error = nullptr;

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

// A standard handle the caller left closed, or one that names nothing in this
// process, is taken as absent: it must never be written to, since a handle
// of the same value may later be the drive's.
HANDLE usable_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    return nullptr;
  }
  return handle;
}

// Takes the standard handles as they are at start-up.
void take_standard_handles() {
  windows_standard_input = usable_standard_handle(STD_INPUT_HANDLE);
  windows_standard_output = usable_standard_handle(STD_OUTPUT_HANDLE);
  windows_standard_error = usable_standard_handle(STD_ERROR_HANDLE);
}

}  // namespace

bool windows_is_standard_handle(HANDLE handle) {
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : standard) {
    if (GetStdHandle(which) == handle) {
      return true;
    }
  }
  return handle == windows_standard_input || handle == windows_standard_output ||
         handle == windows_standard_error;
}

bool host_interrupted() { return InterlockedCompareExchange(&windows_interrupted, 0, 0) != 0; }

void host_exit(int status) {
  windows_restore_console();
  ExitProcess(static_cast<UINT>(status));
}

// Without a control handler Ctrl-C ends the process at once, in the middle
// of an erase; with it, the run ends between two sectors with status 1.
int main(int argc, char **argv) {
  take_standard_handles();
  SetConsoleCtrlHandler(note_interrupt, TRUE);
  windows_prepare_console_output();
  platform_exit(hosted_main(argc, argv));
}
