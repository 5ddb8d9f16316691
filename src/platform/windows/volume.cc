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

// The size a diskette's geometry gives. Only a diskette's geometry is its
// whole size: a disk's counts whole cylinders and leaves out the sectors
// past the last one, so that a larger medium could pass for a diskette.
// Returns false for any medium but a 3.5-inch 1.44 MB diskette.
bool diskette_geometry_size(const DISK_GEOMETRY &geometry, LONGLONG *bytes) {
  if (geometry.MediaType != F3_1Pt44_512) {
    return false;
  }
  *bytes = geometry.Cylinders.QuadPart * geometry.TracksPerCylinder * geometry.SectorsPerTrack *
           geometry.BytesPerSector;
  return true;
}

// Reads a volume's size and sector size: from the disk's length, or from a
// diskette's geometry; last, as wine answers for a volume that is linked to
// an image file and answers neither, from the size of what is open. The
// sector size is the geometry's when the geometry can be had. Returns false
// with the error when no size can be had.
bool volume_size(HANDLE handle, LONGLONG *bytes, DWORD *sector_bytes, DWORD *error) {
  DISK_GEOMETRY geometry = {};
  const bool have_geometry = ask(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry);
  *sector_bytes = have_geometry ? geometry.BytesPerSector : DWORD{SECTOR_SIZE};
  GET_LENGTH_INFORMATION length = {};
  if (ask(handle, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof length)) {
    *bytes = length.Length.QuadPart;
    return true;
  }
  *error = GetLastError();
  if (have_geometry) {
    return diskette_geometry_size(geometry, bytes);
  }
  LARGE_INTEGER size = {};
  if (!windows_calls.get_file_size(handle, &size)) {
    *error = GetLastError();
    return false;
  }
  *bytes = size.QuadPart;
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

// The rule is the one a volume is measured by: a diskette's media type.
bool windows_diskette_geometry(HANDLE handle) {
  DISK_GEOMETRY_EX geometry = {};
  LONGLONG bytes = 0;
  return ask(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, &geometry, sizeof geometry) &&
         diskette_geometry_size(geometry.Geometry, &bytes) && bytes == DISKETTE_BYTES;
}

DWORD windows_volume_writable(HANDLE handle) {
  return ask(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0) ? ERROR_SUCCESS : GetLastError();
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

// A file on a medium that was taken out is no longer the medium's: the file
// system ends every handle on it when the medium goes.
bool windows_holds_no_files(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_DRIVE || error == ERROR_NOT_READY ||
         error == ERROR_NO_MEDIA_IN_DRIVE || error == ERROR_UNRECOGNIZED_VOLUME;
}

HANDLE windows_open_volume_root(const wchar_t *volume) {
  wchar_t root[] = L"\\\\?\\A:\\";
  root[4] = volume[4];
  return windows_calls.create_file(root, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

namespace {

// Tells whether the volume has no file system that a dismount could end:
// its root cannot be opened for a reason that says no file lies on it.
bool holds_no_file_system(const wchar_t *volume) {
  HANDLE root = windows_open_volume_root(volume);
  if (root != INVALID_HANDLE_VALUE) {
    CloseHandle(root);
    return false;
  }
  return windows_holds_no_files(GetLastError());
}

}  // namespace

// A volume that answers that it has nothing to dismount is taken at its
// word only when no file system is seen on it either.
DWORD windows_dismount_volume(HANDLE handle, const wchar_t *volume) {
  if (ask(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0)) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (windows_nothing_to_dismount(error) && holds_no_file_system(volume)) {
    return ERROR_SUCCESS;
  }
  return error;
}
