// Drive A: on Windows: a 1.44 MB diskette image file or a volume such as a
// USB floppy drive (\\.\A:, \\.\E:), named by WIPEFOLD_DRIVE, answering the
// diskette service's requests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/windows.h"

// After windows.h, whose types it uses.
#include <winioctl.h>

const char HOST_DEFAULT_DRIVE[] = "\\\\.\\A:";

namespace {

const wchar_t DEFAULT_DRIVE_NAME[] = L"\\\\.\\A:";
constexpr LONGLONG DISKETTE_BYTES = 1474560;

struct drive {
  wchar_t *name = nullptr;
  char path[WINDOWS_REASON_CAPACITY] = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool volume = false;
  // Set when only a read-only open succeeded; open_error says why writing
  // was refused.
  bool read_only = false;
  DWORD open_error = ERROR_SUCCESS;
  // A volume is dismounted once, before its first write, so that no file
  // system keeps a cached view of what the writes change.
  bool dismounted = false;
  // Every transfer passes through it, so a failed read never touches the
  // caller's buffer; aligned for a volume opened without the system's cache.
  uint8_t *bounce = nullptr;
};

drive drive_a;

// Refuses the drive for the whole run and says why, once.
bool refuse(const char *reason) {
  if (drive_a.handle != INVALID_HANDLE_VALUE) {
    CloseHandle(drive_a.handle);
    drive_a.handle = INVALID_HANDLE_VALUE;
  }
  hosted_report_refusal(drive_a.path, reason);
  return false;
}

// Refuses the drive with TEXT and the system's message for error; TEXT may
// be null, and then the message is the whole reason.
bool refuse_for(const char *text, DWORD error) {
  char reason[WINDOWS_REASON_CAPACITY];
  if (text == nullptr) {
    windows_describe_error(reason, sizeof reason, error);
  } else {
    windows_describe(reason, sizeof reason, text, error);
  }
  return refuse(reason);
}

// The drive's name from WIPEFOLD_DRIVE, any length and any characters; the
// default drive when it is unset; null, after saying so, when it is set but
// empty, which must never fall back to a real drive.
wchar_t *drive_name() {
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(L"WIPEFOLD_DRIVE", nullptr, 0);
  if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return const_cast<wchar_t *>(DEFAULT_DRIVE_NAME);
  }
  wchar_t *name = static_cast<wchar_t *>(calloc(needed + 1, sizeof(wchar_t)));
  if (name == nullptr) {
    hosted_say("drive A: no memory for the name in WIPEFOLD_DRIVE");
    return nullptr;
  }
  const DWORD length = GetEnvironmentVariableW(L"WIPEFOLD_DRIVE", name, needed + 1);
  if (length == 0 || length > needed) {
    free(name);
    hosted_report_empty_drive_variable();
    return nullptr;
  }
  return name;
}

// Opens the drive as planned, for writing, a dry run too; when writing is
// refused, for reading only, and every write then answers 03h.
HANDLE open_drive() {
  windows_open_plan plan = windows_plan_open(drive_a.volume, true);
  HANDLE handle = CreateFileW(drive_a.name, plan.access, plan.share, nullptr, plan.disposition,
                              plan.flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
    drive_a.open_error = GetLastError();
    plan = windows_plan_open(drive_a.volume, false);
    handle = CreateFileW(drive_a.name, plan.access, plan.share, nullptr, plan.disposition,
                         plan.flags, nullptr);
  }
  drive_a.read_only = drive_a.open_error != ERROR_SUCCESS;
  return handle;
}

// Reads a volume's size and sector size: from the disk's length, or from its
// geometry; last, as wine answers for a volume that is linked to an image
// file, from the size of what is open. The sector size is the geometry's
// when the geometry can be had. Returns false with the error when no size
// can be had.
bool volume_size(HANDLE handle, LONGLONG *bytes, DWORD *sector_bytes, DWORD *error) {
  DWORD got = 0;
  DISK_GEOMETRY geometry = {};
  const bool have_geometry = DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                             &geometry, sizeof geometry, &got, nullptr) != 0;
  *sector_bytes = have_geometry ? geometry.BytesPerSector : WINDOWS_SECTOR_BYTES;
  GET_LENGTH_INFORMATION length = {};
  LARGE_INTEGER size = {};
  if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got,
                      nullptr)) {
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

// Checks a volume's size and sector size, and locks it: the lock fails while
// anything else has a file open on it, or another run holds it.
bool accept_volume(HANDLE handle) {
  LONGLONG bytes = 0;
  DWORD sector_bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!volume_size(handle, &bytes, &sector_bytes, &error)) {
    return refuse_for("its size cannot be read", error);
  }
  if (bytes != DISKETTE_BYTES) {
    return refuse("not a 1.44 MB diskette (size is not 1474560 bytes)");
  }
  if (sector_bytes != WINDOWS_SECTOR_BYTES) {
    char reason[WINDOWS_REASON_CAPACITY];
    snprintf(reason, sizeof reason, "its sector size is %lu bytes, not 512",
             static_cast<unsigned long>(sector_bytes));
    return refuse(reason);
  }
  DWORD got = 0;
  if (!DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
    return refuse_for("in use: the volume cannot be locked", GetLastError());
  }
  return true;
}

// Checks an image file's size, and locks all of it against other writers.
bool accept_file(HANDLE handle) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(handle, &size)) {
    return refuse_for("its size cannot be read", GetLastError());
  }
  if (size.QuadPart != DISKETTE_BYTES) {
    return refuse("not a 1.44 MB diskette (size is not 1474560 bytes)");
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? refuse("locked by another program")
                                                  : refuse_for("cannot be locked", GetLastError());
  }
  return true;
}

// Checks what was opened: a file on a disk or a volume, never a standard
// handle, a console, a pipe or a device of another kind.
bool accept_opened(HANDLE handle) {
  if (windows_is_standard_handle(handle)) {
    return refuse("opened on a standard handle");
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return refuse("not a diskette image file or drive");
  }
  return drive_a.volume ? accept_volume(handle) : accept_file(handle);
}

}  // namespace

// Only an existing image file or volume of exactly 1,474,560 bytes is taken;
// nothing is ever created.
bool host_bind_drive() {
  drive_a.name = drive_name();
  if (drive_a.name == nullptr) {
    return false;
  }
  windows_to_utf8(drive_a.path, sizeof drive_a.path, drive_a.name);
  drive_a.volume = windows_names_volume(drive_a.name);
  if (!drive_a.volume) {
    const DWORD attributes = GetFileAttributesW(drive_a.name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return refuse_for(nullptr, GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return refuse("not a diskette image file or drive");
    }
  }
  drive_a.handle = open_drive();
  if (drive_a.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION ? refuse("in use by another run or program")
                                            : refuse_for(nullptr, error);
  }
  drive_a.bounce = windows_transfer_buffer();
  return accept_opened(drive_a.handle);
}

namespace {

// Reports a failed transfer with the system's message and gives its status.
uint8_t transfer_failed(const bios_request &r, int32_t lba, DWORD error) {
  char reason[WINDOWS_REASON_CAPACITY];
  windows_describe_error(reason, sizeof reason, error);
  hosted_report_transfer(drive_a.path, &r, lba, reason);
  return windows_status_for_error(error, r.ah == BIOS_WRITE_SECTORS);
}

// Dismounts a volume before its first write. Returns the error, if any; a
// volume that holds no file system has nothing to dismount.
DWORD dismount_once() {
  if (!drive_a.volume || drive_a.dismounted) {
    return ERROR_SUCCESS;
  }
  DWORD got = 0;
  if (!DeviceIoControl(drive_a.handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &got,
                       nullptr) &&
      !windows_nothing_to_dismount(GetLastError())) {
    return GetLastError();
  }
  drive_a.dismounted = true;
  return ERROR_SUCCESS;
}

// Moves one whole sector at lba through the bounce buffer. Returns
// ERROR_SUCCESS, the error that stopped it, or ERROR_HANDLE_EOF when fewer
// bytes moved.
DWORD transfer(bool write, int32_t lba) {
  const ULONGLONG offset = static_cast<ULONGLONG>(lba) * WINDOWS_SECTOR_BYTES;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD moved = 0;
  const BOOL done =
      write ? WriteFile(drive_a.handle, drive_a.bounce, WINDOWS_SECTOR_BYTES, &moved, &at)
            : ReadFile(drive_a.handle, drive_a.bounce, WINDOWS_SECTOR_BYTES, &moved, &at);
  if (!done) {
    return GetLastError();
  }
  return moved == WINDOWS_SECTOR_BYTES ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

}  // namespace

// The caller's buffer changes only on a successful read. A failure is
// reported on standard error with its reason.
uint8_t host_transfer(const bios_request *request, int32_t lba) {
  const bios_request &r = *request;
  const bool write = r.ah == BIOS_WRITE_SECTORS;
  if (write && drive_a.read_only) {
    char reason[WINDOWS_REASON_CAPACITY];
    windows_describe(reason, sizeof reason, "opened for reading only", drive_a.open_error);
    hosted_report_transfer(drive_a.path, &r, lba, reason);
    return STATUS_WRITE_PROTECTED;
  }
  if (write && hosted_dry_run) {
    return STATUS_SUCCESS;
  }
  if (write) {
    const DWORD error = dismount_once();
    if (error != ERROR_SUCCESS) {
      return transfer_failed(r, lba, error);
    }
    memcpy(drive_a.bounce, r.buffer, WINDOWS_SECTOR_BYTES);
  }
  const DWORD error = transfer(write, lba);
  if (error != ERROR_SUCCESS) {
    return transfer_failed(r, lba, error);
  }
  if (!write) {
    memcpy(r.buffer, drive_a.bounce, WINDOWS_SECTOR_BYTES);
  }
  return STATUS_SUCCESS;
}

const char *host_drive_path() { return drive_a.path; }
