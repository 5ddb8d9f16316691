// What the Windows drive refuses once it is open: a standard handle,
// anything but a file on a disk or a volume, a file that standard output or
// error is open on, and a drive that another program holds. Its size and sector size are measured
// here and judged by the shared drive.
#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

const char WINDOWS_NOT_A_DRIVE[] = "not a diskette image file or drive";

namespace {

// Measures an image file, which must be no directory; its sectors are the
// diskette's own.
bool measure_file(HANDLE handle, host_drive_size *size, char *reason, size_t capacity) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!windows_calls.get_file_information(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    hosted_describe(reason, capacity, WINDOWS_NOT_A_DRIVE, 0);
    return false;
  }
  LARGE_INTEGER bytes = {};
  if (!windows_calls.get_file_size(handle, &bytes)) {
    hosted_describe(reason, capacity, "its size cannot be read", GetLastError());
    return false;
  }
  size->bytes = bytes.QuadPart;
  size->sector_bytes = SECTOR_SIZE;
  return true;
}

// Locks all of an image file against other writers.
bool lock_file(HANDLE handle, char *reason, size_t capacity) {
  OVERLAPPED whole = {};
  if (windows_calls.lock_file(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                              MAXDWORD, MAXDWORD, &whole)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION) {
    hosted_describe(reason, capacity, "locked by another program", 0);
    windows_add_holder(windows_drive_full_name(), reason, capacity);
  } else {
    hosted_describe(reason, capacity, "cannot be locked", error);
  }
  return false;
}

}  // namespace

// What was opened must be a file on a disk or a volume, never a standard
// handle, a console, a pipe or a device of another kind.
bool host_examine_drive(const host_drive *drive, host_drive_size *size, char *reason,
                        size_t capacity) {
  HANDLE handle = windows_drive_handle();
  if (windows_is_standard_handle(handle)) {
    hosted_describe(reason, capacity, "opened on a standard handle", 0);
    return false;
  }
  if (windows_calls.get_file_type(handle) != FILE_TYPE_DISK) {
    hosted_describe(reason, capacity, WINDOWS_NOT_A_DRIVE, 0);
    return false;
  }
  if (!windows_streams_apart(handle, reason, capacity)) {
    return false;
  }
  return drive->device ? windows_measure_volume(handle, size, reason, capacity)
                       : measure_file(handle, size, reason, capacity);
}

bool host_check_drive(const host_drive *drive, char *reason, size_t capacity) {
  HANDLE handle = windows_drive_handle();
  return drive->device ? windows_lock_volume(handle, reason, capacity)
                       : lock_file(handle, reason, capacity);
}
