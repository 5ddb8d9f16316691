// The standard handles as the program found them at start-up.
#include "platform/windows/machine.h"

HANDLE windows_standard_input = nullptr;
HANDLE windows_standard_output = nullptr;
HANDLE windows_standard_error = nullptr;

namespace {

// A standard handle the caller left closed, or one that names nothing in this
// process, is taken as absent, and the process's slot for it is emptied: a
// handle of the same value may later be the drive's, and must then be
// neither written to nor taken for a standard handle.
HANDLE usable_standard_handle(DWORD which) {
  HANDLE handle = windows_calls.get_std_handle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    SetStdHandle(which, nullptr);
    return nullptr;
  }
  return handle;
}

}  // namespace

void windows_take_standard_handles() {
  windows_standard_input = usable_standard_handle(STD_INPUT_HANDLE);
  windows_standard_output = usable_standard_handle(STD_OUTPUT_HANDLE);
  windows_standard_error = usable_standard_handle(STD_ERROR_HANDLE);
}

// Only the handles taken at start-up count: the process's slots may still
// hold the value of a handle that was closed before the program started.
bool windows_is_standard_handle(HANDLE handle) {
  return handle != nullptr &&
         (handle == windows_standard_input || handle == windows_standard_output ||
          handle == windows_standard_error);
}
