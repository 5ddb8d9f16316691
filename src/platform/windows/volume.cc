// A volume as drive A: (a USB floppy drive, \\.\E:): its size, its lock and
// its dismount, through the system calls a check may stand in for.
#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

// After windows.h, whose types it uses.
#include <winioctl.h>

namespace {

// Asks the volume one question that takes no input.
bool ask(HANDLE handle, DWORD code, void *answer, DWORD answer_bytes) {
  DWORD got = 0;
  return windows_calls.device_io_control(handle, code, nullptr, 0, answer, answer_bytes, &got,
                                         nullptr) != 0;
}

// Reads a volume's size and sector size: from the disk's length, or from its
// geometry; last, as wine answers for a volume that is linked to an image
// file, from the size of what is open. The sector size is the geometry's
// when the geometry can be had. Returns false with the error when no size
// can be had.
bool volume_size(HANDLE handle, LONGLONG *bytes, DWORD *sector_bytes, DWORD *error) {
  DISK_GEOMETRY geometry = {};
  const bool have_geometry = ask(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry);
  *sector_bytes = have_geometry ? geometry.BytesPerSector : DWORD{SECTOR_SIZE};
  GET_LENGTH_INFORMATION length = {};
  LARGE_INTEGER size = {};
  if (ask(handle, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof length)) {
    *bytes = length.Length.QuadPart;
  } else if (have_geometry) {
    *bytes = geometry.Cylinders.QuadPart * geometry.TracksPerCylinder * geometry.SectorsPerTrack *
             geometry.BytesPerSector;
  } else if (GetFileSizeEx(handle, &size)) {
    *bytes = size.QuadPart;
  } else {
    *error = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

// The volume's size from its length or geometry, its sector size from its
// geometry; both are judged by the shared drive.
bool windows_measure_volume(HANDLE handle, host_drive_size *size, char *reason, size_t capacity) {
  LONGLONG bytes = 0;
  DWORD sector_bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!volume_size(handle, &bytes, &sector_bytes, &error)) {
    hosted_describe(reason, capacity, "its size cannot be read", error);
    return false;
  }
  size->bytes = bytes;
  size->sector_bytes = sector_bytes;
  return true;
}

// A volume that cannot be locked is refused, whatever the reason: without
// the lock a program with a file open on it would see its sectors change.
bool windows_lock_volume(HANDLE handle, char *reason, size_t capacity) {
  if (!ask(handle, FSCTL_LOCK_VOLUME, nullptr, 0)) {
    hosted_describe(reason, capacity, "in use: the volume cannot be locked", GetLastError());
    return false;
  }
  return true;
}

DWORD windows_dismount_volume(HANDLE handle) {
  if (!ask(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0) &&
      !windows_nothing_to_dismount(GetLastError())) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}
