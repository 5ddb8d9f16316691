// Drive A: on Windows: a 1.44 MB diskette image file or a volume such as a
// USB floppy drive (\\.\A:, \\.\E:), named by WIPEFOLD_DRIVE. This file
// names and opens it and moves its sectors; the shared drive in
// hosted/drive.cc does the rest.
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

const char HOST_DEFAULT_DRIVE[] = "\\\\.\\A:";

// The handle is held, unshared or by the volume lock, for the whole run.
const bool HOST_CHECKS_AGAIN_BEFORE_WRITING = false;

const char HOST_SECTOR_SIZE_NAME[] = "sector size";

namespace {

const wchar_t DEFAULT_DRIVE_NAME[] = L"\\\\.\\A:";
// Why a file is opened for reading only when its attribute says so; not every
// system has a message of its own for ERROR_FILE_READ_ONLY.
const char READ_ONLY_ATTRIBUTE[] = "the file has the read-only attribute";

// The error a write answers when the volume could not be dismounted: one of
// the codes Windows leaves to programs (bit 29 set), so that its report
// says why no write was made; the system's own error is kept beside it.
constexpr DWORD NOT_DISMOUNTED = 0x20000001;

// The name as the user gave it and as it is opened (the full path).
struct drive_name {
  wchar_t *given = nullptr;
  wchar_t *full = nullptr;
};

drive_name name;

// The drive that --drive names, in UTF-8 as the arguments are; null when none.
const char *drive_argument = nullptr;

// The drive's handle; the shared record holds 0 in its place, since a
// HANDLE is no number.
HANDLE opened = INVALID_HANDLE_VALUE;

// A volume is dismounted once, before its first write, so that no file
// system keeps a cached view of what the writes change. A dismount that
// failed is never tried again: every later write answers its error, so
// that no write reaches a volume a file system may still hold.
bool dismounted = false;
DWORD dismount_error = ERROR_SUCCESS;

// Notes why the drive could not be opened and writes the system's message
// for error as the whole reason.
host_open_outcome refused_for(host_drive *drive, DWORD error, char *reason, size_t capacity) {
  drive->open_error = error;
  host_describe_error(error, reason, capacity);
  return HOST_REFUSED;
}

// Judges the drive by its full path: exactly a volume, or else a file, which
// must exist and be no directory. Sets *writing_refused to why writing is
// refused: a file with the read-only attribute is opened for reading only,
// as Windows opens it even for an administrator.
host_open_outcome judge_name(host_drive *drive, DWORD *writing_refused, char *reason,
                             size_t capacity) {
  *writing_refused = ERROR_SUCCESS;
  name.full = windows_resolve_drive_name(name.given);
  if (name.full == nullptr) {
    return refused_for(drive, GetLastError(), reason, capacity);
  }
  drive->device = windows_names_volume(name.full);
  if (drive->device) {
    return HOST_OPENED;
  }
  const DWORD attributes = windows_calls.get_file_attributes(name.full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return refused_for(drive, GetLastError(), reason, capacity);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    hosted_describe(reason, capacity, WINDOWS_NOT_A_DRIVE, 0);
    return HOST_REFUSED;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *writing_refused = ERROR_FILE_READ_ONLY;
  }
  return HOST_OPENED;
}

// Opens the drive as planned, for writing unless writing_refused says why
// writing is refused; when the system refuses writing, for reading only.
// Every write then answers 03h.
HANDLE open_for_writing(host_drive *drive, DWORD writing_refused) {
  windows_open_plan plan = windows_plan_open(drive->device, writing_refused == ERROR_SUCCESS);
  DWORD open_error = writing_refused;
  HANDLE handle = windows_calls.create_file(name.full, plan.access, plan.share, nullptr,
                                            plan.disposition, plan.flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
    open_error = GetLastError();
    plan = windows_plan_open(drive->device, false);
    handle = windows_calls.create_file(name.full, plan.access, plan.share, nullptr,
                                       plan.disposition, plan.flags, nullptr);
  }
  drive->read_only = open_error != ERROR_SUCCESS;
  drive->read_only_error = open_error;
  return handle;
}

// Dismounts a volume before its first write. Returns NOT_DISMOUNTED when it
// failed, then and on every later write.
DWORD dismount_once(const host_drive *drive) {
  if (!drive->device || dismounted) {
    return ERROR_SUCCESS;
  }
  if (dismount_error == ERROR_SUCCESS) {
    dismount_error = windows_dismount_volume(opened, name.full);
    dismounted = dismount_error == ERROR_SUCCESS;
  }
  return dismounted ? ERROR_SUCCESS : NOT_DISMOUNTED;
}

// The drive's name from WIPEFOLD_DRIVE, any length and any characters; the
// default drive when it is unset; null when it is set but empty, which must
// never fall back to a real drive, or cannot be held.
wchar_t *name_from_environment(host_open_outcome *outcome) {
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(L"WIPEFOLD_DRIVE", nullptr, 0);
  if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return const_cast<wchar_t *>(DEFAULT_DRIVE_NAME);
  }
  wchar_t *given = static_cast<wchar_t *>(calloc(needed + 1, sizeof(wchar_t)));
  if (given == nullptr) {
    *outcome = HOST_NAME_NO_MEMORY;
    return nullptr;
  }
  const DWORD length = GetEnvironmentVariableW(L"WIPEFOLD_DRIVE", given, needed + 1);
  if (length == 0 || length > needed) {
    free(given);
    *outcome = HOST_NAME_EMPTY;
    return nullptr;
  }
  return given;
}

}  // namespace

void windows_name_drive(const char *given) { drive_argument = given; }

// --drive wins over WIPEFOLD_DRIVE.
wchar_t *windows_given_drive_name(host_open_outcome *outcome) {
  if (drive_argument != nullptr) {
    wchar_t *given = windows_wide(drive_argument);
    *outcome = given == nullptr ? HOST_NAME_NO_MEMORY : HOST_OPENED;
    return given;
  }
  return name_from_environment(outcome);
}

void windows_free_given_drive_name(wchar_t *name) {
  if (name != DEFAULT_DRIVE_NAME) {
    free(name);
  }
}

void host_name_drive(const char *path) { windows_name_drive(path); }

// Nothing is ever created; what was opened is judged again by its handle.
// The names of a drive opened before, as --drives opens one after another,
// are let go first.
host_open_outcome host_open_drive(host_drive *drive, char *reason, size_t capacity) {
  host_open_outcome outcome = HOST_OPENED;
  if (name.given != nullptr) {
    windows_free_given_drive_name(name.given);
  }
  free(name.full);
  name = drive_name{};
  name.given = windows_given_drive_name(&outcome);
  if (name.given == nullptr) {
    return outcome;
  }
  char *path = windows_utf8(name.given);
  if (path == nullptr) {
    return HOST_NAME_NO_MEMORY;
  }
  drive->path = path;
  DWORD writing_refused = ERROR_SUCCESS;
  outcome = judge_name(drive, &writing_refused, reason, capacity);
  if (outcome != HOST_OPENED) {
    return outcome;
  }
  opened = open_for_writing(drive, writing_refused);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    drive->open_error = error;
    if (error != ERROR_SHARING_VIOLATION) {
      return refused_for(drive, error, reason, capacity);
    }
    hosted_describe(reason, capacity, "in use by another run or program", 0);
    windows_add_holder(name.full, reason, capacity);
    return HOST_REFUSED;
  }
  drive->handle = 0;
  return HOST_OPENED;
}

// What was learnt of the volume's dismount belongs to the handle closed.
void host_close_drive(intptr_t) {
  CloseHandle(opened);
  opened = INVALID_HANDLE_VALUE;
  dismounted = false;
  dismount_error = ERROR_SUCCESS;
}

HANDLE windows_drive_handle() { return opened; }

const wchar_t *windows_drive_full_name() { return name.full; }

// A volume is dismounted before its first write; fewer bytes moved than a
// sector is the end of the file.
host_error host_move_sector(const host_drive *drive, bool write, int64_t offset, uint8_t *bytes) {
  const DWORD error = write ? dismount_once(drive) : ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) {
    return error;
  }
  HANDLE handle = opened;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD moved = 0;
  const BOOL done = write ? windows_calls.write_file(handle, bytes, SECTOR_SIZE, &moved, &at)
                          : windows_calls.read_file(handle, bytes, SECTOR_SIZE, &moved, &at);
  if (!done) {
    return GetLastError();
  }
  return moved == SECTOR_SIZE ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

// A volume is open with FILE_FLAG_NO_BUFFERING, so its read-back goes to the
// device. An image file is written through the system's file cache
// (FILE_FLAG_WRITE_THROUGH), which keeps the written bytes, and Windows has
// no call that drops one file's cached bytes: its read-back comes from that
// cache.
void host_before_read_back(const host_drive *, int64_t) {}

// An error that answers 06h says that the diskette was changed since the
// drive was opened: the shared drive then sends nothing more to the drive,
// so that no later transfer reads or writes the new diskette.
bool host_diskette_changed(const host_drive *, host_error error) {
  return host_status_for_error(error, false) == STATUS_DISK_CHANGED;
}

void host_describe_error(host_error error, char *out, size_t capacity) {
  if (error == ERROR_FILE_READ_ONLY) {
    hosted_describe(out, capacity, READ_ONLY_ATTRIBUTE, 0);
    return;
  }
  if (error == NOT_DISMOUNTED) {
    hosted_describe(out, capacity, "the volume cannot be dismounted", dismount_error);
    return;
  }
  windows_describe_error(out, capacity, error);
}
