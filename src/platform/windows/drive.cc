// Drive A: on Windows: a 1.44 MB diskette image file or a volume such as a
// USB floppy drive (\\.\A:, \\.\E:), named by WIPEFOLD_DRIVE, answering the
// diskette service's requests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/windows.h"

const char HOST_DEFAULT_DRIVE[] = "\\\\.\\A:";

namespace {

const wchar_t DEFAULT_DRIVE_NAME[] = L"\\\\.\\A:";
const char NOT_A_DRIVE[] = "not a diskette image file or drive";
// Why a file is opened for reading only when its attribute says so; not every
// system has a message of its own for ERROR_FILE_READ_ONLY.
const char READ_ONLY_ATTRIBUTE[] = "the file has the read-only attribute";

struct drive {
  // The name as the user gave it, as it is opened (the full path), and as
  // the reports show it, in UTF-8.
  wchar_t *given = nullptr;
  wchar_t *name = nullptr;
  const char *path = "";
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

// Opens the drive as planned, for writing (a dry run too, so that it meets
// the same refusals as the real run) unless writing_refused says why writing
// is refused; when the system refuses writing, for reading only. Every write
// then answers 03h.
HANDLE open_drive(DWORD writing_refused) {
  const bool writing = writing_refused == ERROR_SUCCESS;
  windows_open_plan plan = windows_plan_open(drive_a.volume, writing);
  drive_a.open_error = writing_refused;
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

// Checks that what was opened is a file, not a device or a directory, and
// its size, and locks all of it against other writers.
bool accept_file(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(NOT_A_DRIVE);
  }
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
    return refuse(NOT_A_DRIVE);
  }
  char reason[WINDOWS_REASON_CAPACITY];
  if (drive_a.volume && windows_check_volume(handle, reason, sizeof reason) != nullptr) {
    return refuse(reason);
  }
  return drive_a.volume || accept_file(handle);
}

// Judges the drive by its full path: exactly a volume, or else a file, which
// must exist and be no directory. Sets *writing_refused to why writing is
// refused: a file with the read-only attribute is opened for reading only,
// as Windows opens it even for an administrator. Returns false, after
// saying why, when the drive is refused.
bool judge_name(const wchar_t *given, DWORD *writing_refused) {
  *writing_refused = ERROR_SUCCESS;
  drive_a.name = windows_resolve_drive_name(given);
  if (drive_a.name == nullptr) {
    return refuse_for(nullptr, GetLastError());
  }
  drive_a.volume = windows_names_volume(drive_a.name);
  if (drive_a.volume) {
    return true;
  }
  const DWORD attributes = GetFileAttributesW(drive_a.name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return refuse_for(nullptr, GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(NOT_A_DRIVE);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *writing_refused = ERROR_FILE_READ_ONLY;
  }
  return true;
}

}  // namespace

// Only an existing image file or volume of exactly 1,474,560 bytes is taken;
// nothing is ever created. What was opened is judged again by its handle.
bool host_bind_drive() {
  drive_a.given = drive_name();
  if (drive_a.given == nullptr) {
    return false;
  }
  char *path = windows_utf8(drive_a.given);
  if (path == nullptr) {
    hosted_say("drive A: no memory for the name in WIPEFOLD_DRIVE");
    return false;
  }
  drive_a.path = path;
  DWORD writing_refused = ERROR_SUCCESS;
  if (!judge_name(drive_a.given, &writing_refused)) {
    return false;
  }
  drive_a.handle = open_drive(writing_refused);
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

// Dismounts a volume before its first write. Returns the error, if any.
DWORD dismount_once() {
  if (!drive_a.volume || drive_a.dismounted) {
    return ERROR_SUCCESS;
  }
  const DWORD error = windows_dismount_volume(drive_a.handle);
  drive_a.dismounted = error == ERROR_SUCCESS;
  return error;
}

// Moves one whole sector at lba through the bounce buffer. Returns
// ERROR_SUCCESS, the error that stopped it, or ERROR_HANDLE_EOF when fewer
// bytes moved.
DWORD transfer(bool write, int32_t lba) {
  const ULONGLONG offset = static_cast<ULONGLONG>(lba) * SECTOR_SIZE;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD moved = 0;
  const BOOL done = write ? WriteFile(drive_a.handle, drive_a.bounce, SECTOR_SIZE, &moved, &at)
                          : ReadFile(drive_a.handle, drive_a.bounce, SECTOR_SIZE, &moved, &at);
  if (!done) {
    return GetLastError();
  }
  return moved == SECTOR_SIZE ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

}  // namespace

// The caller's buffer changes only on a successful read. A failure is
// reported on standard error with its reason.
uint8_t host_transfer(const bios_request *request, int32_t lba) {
  const bios_request &r = *request;
  const bool write = r.ah == BIOS_WRITE_SECTORS;
  if (write && drive_a.read_only) {
    char reason[WINDOWS_REASON_CAPACITY];
    if (drive_a.open_error == ERROR_FILE_READ_ONLY) {
      snprintf(reason, sizeof reason, "opened for reading only (%s)", READ_ONLY_ATTRIBUTE);
    } else {
      windows_describe(reason, sizeof reason, "opened for reading only", drive_a.open_error);
    }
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
    memcpy(drive_a.bounce, r.buffer, SECTOR_SIZE);
  }
  const DWORD error = transfer(write, lba);
  if (error != ERROR_SUCCESS) {
    return transfer_failed(r, lba, error);
  }
  if (!write) {
    memcpy(r.buffer, drive_a.bounce, SECTOR_SIZE);
  }
  return STATUS_SUCCESS;
}

const char *host_drive_path() { return drive_a.path; }
