// The keeping jobs' files on Windows: created new and never over an existing
// file, put onto the medium with FlushFileBuffers, renamed into place without
// replacing anything. Names come in UTF-8, as the arguments are passed on,
// and go to the system's wide functions in UTF-16. A folder is resolved to
// its full path once and held open, without leave to delete or move it,
// for as long as files are made in it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

// After windows.h, whose types it uses.
#include <sddl.h>

namespace {

char reason_text[WINDOWS_REASON_CAPACITY];

// Gives the system's message for the last error.
const char *last_reason() {
  windows_describe_error(reason_text, sizeof reason_text, GetLastError());
  return reason_text;
}

// Answers false with the system's message for the last error.
bool fail(const char **reason) {
  *reason = last_reason();
  return false;
}

// The files open at once: the jobs keep one open at a time, the restore and
// an extraction never more than one. A handle is an index into this table.
constexpr intptr_t OPEN_FILES = 4;
HANDLE open_files[OPEN_FILES] = {};

// Gives the HANDLE behind a handle.
HANDLE handle_of(intptr_t handle) { return open_files[handle]; }

// Takes a free place in the table for an open file; false, with the file
// closed, when none is free.
bool take_place(HANDLE file, intptr_t *handle, const char *path) {
  for (intptr_t i = 0; i < OPEN_FILES; ++i) {
    if (open_files[i] == nullptr) {
      open_files[i] = file;
      *handle = i;
      return true;
    }
  }
  CloseHandle(file);
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return hosted_file_refused(path, last_reason());
}

// The folders open at once, each with its full path: a job makes its files
// in one folder. A folder's handle is an index into this table.
struct open_folder {
  HANDLE handle;
  wchar_t *path;  // the full path, with no separator at its end
  char *shown;    // the full path in UTF-8, for the reports
};
constexpr intptr_t OPEN_FOLDERS = 2;
open_folder open_folders[OPEN_FOLDERS] = {};

// The full wide path of name in the folder, in memory from malloc; null,
// with the last error set, when it cannot be had.
wchar_t *path_in(const platform_folder *folder, const char *name) {
  const open_folder &place = open_folders[folder->handle];
  wchar_t *wide = windows_wide(name);
  const size_t length = wide == nullptr ? 0 : wcslen(place.path) + 1 + wcslen(wide) + 1;
  auto *whole = length == 0 ? nullptr : static_cast<wchar_t *>(malloc(sizeof(wchar_t) * length));
  if (whole != nullptr) {
    _snwprintf(whole, length, L"%ls\\%ls", place.path, wide);
    whole[length - 1] = L'\0';
  }
  free(wide);
  return whole;
}

// Resolves a folder's name to its full path, as the system does once for
// all: a drive-relative name such as Q: is the current folder of Q: now, and
// stays that folder. Null, with the last error set, when it cannot be.
wchar_t *full_path_of(const char *path) {
  wchar_t *wide = windows_wide(path[0] == '\0' ? "." : path);
  const DWORD units = wide == nullptr ? 0 : GetFullPathNameW(wide, 0, nullptr, nullptr);
  auto *full = units == 0 ? nullptr : static_cast<wchar_t *>(malloc(sizeof(wchar_t) * units));
  if (full != nullptr && GetFullPathNameW(wide, units, full, nullptr) + 1 != units) {
    free(full);
    full = nullptr;
  }
  free(wide);
  size_t length = full == nullptr ? 0 : wcslen(full);
  while (length > 0 && (full[length - 1] == L'\\' || full[length - 1] == L'/')) {
    full[--length] = L'\0';
  }
  return full;
}

// Opens the folder at its full path, and refuses what is not a folder. The
// share mode leaves out FILE_SHARE_DELETE, so that nobody can delete, move
// or rename the folder while the handle is held.
HANDLE hold_folder(const wchar_t *full) {
  const wchar_t *name = full[0] == L'\0' || full[wcslen(full) - 1] == L':' ? nullptr : full;
  wchar_t root[8];
  if (name == nullptr) {
    _snwprintf(root, 8, L"%ls\\", full);
    root[7] = L'\0';
  }
  HANDLE handle = windows_calls.create_file(name != nullptr ? name : root,
                                            FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information = {};
  if (handle != INVALID_HANDLE_VALUE &&
      (!GetFileInformationByHandle(handle, &information) ||
       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    handle = INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Builds a security descriptor that lets only the user the program runs as
// open the file: a protected access list with one entry, for that user.
// Returns null, with the last error set, when it cannot be had.
PSECURITY_DESCRIPTOR owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return nullptr;
  }
  uint8_t user[256];
  DWORD got = 0;
  wchar_t *sid = nullptr;
  const bool named = GetTokenInformation(token, TokenUser, user, sizeof user, &got) &&
                     ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &sid);
  CloseHandle(token);
  if (!named) {
    return nullptr;
  }
  wchar_t text[320];
  _snwprintf(text, sizeof text / sizeof text[0], L"D:P(A;;FA;;;%ls)", sid);
  text[sizeof text / sizeof text[0] - 1] = L'\0';
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return nullptr;
  }
  return descriptor;
}

// Tells whether a name is relative to a drive's current folder, as Q: and
// Q:pics are: what it names changes when that folder does, so the reports
// name the folder it was resolved to.
bool drive_relative(const char *path) {
  return path[0] != '\0' && path[1] == ':' && path[2] != '/' && path[2] != '\\';
}

}  // namespace

bool host_path_exists(const char *path) {
  wchar_t *wide = windows_wide(path);
  const DWORD attributes = wide == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide);
  const DWORD error = GetLastError();
  free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES ||
         (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND);
}

bool platform_folder_open(platform_folder *folder, const char *path) {
  folder->path = path;
  intptr_t slot = 0;
  while (slot < OPEN_FOLDERS && open_folders[slot].handle != nullptr) {
    ++slot;
  }
  if (slot == OPEN_FOLDERS) {
    return hosted_file_refused(path, "too many folders open");
  }
  wchar_t *full = full_path_of(path);
  HANDLE handle = full == nullptr ? INVALID_HANDLE_VALUE : hold_folder(full);
  char *shown = handle == INVALID_HANDLE_VALUE ? nullptr : windows_utf8(full);
  if (shown == nullptr) {
    const char *reason = last_reason();
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
    free(full);
    return hosted_file_refused(path[0] == '\0' ? "." : path, reason);
  }
  open_folders[slot] = {handle, full, shown};
  folder->handle = slot;
  folder->path = drive_relative(path) ? shown : path;
  return true;
}

// The folder of a name is what comes before its last separator, a slash or
// a backslash, or the drive of a drive-relative name such as Q:NAME.
bool platform_folder_of(platform_folder *folder, const char *path, const char **name) {
  const char *last = nullptr;
  for (const char *at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\' || (*at == ':' && at == path + 1)) {
      last = at;
    }
  }
  *name = last == nullptr ? path : last + 1;
  if (**name == '\0') {
    return hosted_file_refused(path, "names a folder, not a file");
  }
  static char folder_path[MAX_PATH * 4];
  size_t length = last == nullptr ? 0 : static_cast<size_t>(last - path);
  if (last != nullptr && (last == path || *last == ':' || (last == path + 2 && path[1] == ':'))) {
    ++length;
  }
  if (length >= sizeof folder_path) {
    return hosted_file_refused(path, "the name is too long");
  }
  memcpy(folder_path, path, length);
  folder_path[length] = '\0';
  return platform_folder_open(folder, folder_path);
}

bool platform_folder_make(const char *path, bool *made) {
  wchar_t *wide = windows_wide(path);
  *made = wide != nullptr && CreateDirectoryW(wide, nullptr) != 0;
  const bool exists = !*made && GetLastError() == ERROR_ALREADY_EXISTS;
  const char *reason = *made || exists ? nullptr : last_reason();
  free(wide);
  return reason == nullptr || hosted_file_refused(path, reason);
}

void platform_folder_close(platform_folder *folder) {
  open_folder &place = open_folders[folder->handle];
  CloseHandle(place.handle);
  free(place.path);
  free(place.shown);
  place = {};
}

// A name whose attributes cannot be read for any reason but its absence is
// not known to be free.
platform_lookup platform_name_lookup(const platform_folder *folder, const char *name) {
  wchar_t *path = path_in(folder, name);
  const DWORD attributes = path == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
  const DWORD error = GetLastError();
  free(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return NAME_TAKEN;
  }
  if (error == ERROR_FILE_NOT_FOUND) {
    return NAME_FREE;
  }
  SetLastError(error);
  hosted_lookup_failed(folder, name, last_reason());
  return NAME_UNKNOWN;
}

// CREATE_NEW never opens what exists.
bool platform_file_create(platform_file *file, const platform_folder *folder, const char *name,
                          const char *path, bool owner_only) {
  file->path = path;
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (owner_only) {
    security.lpSecurityDescriptor = owner_only_descriptor();
    if (security.lpSecurityDescriptor == nullptr) {
      return hosted_file_refused(path, last_reason());
    }
  }
  wchar_t *wide = path_in(folder, name);
  HANDLE handle = wide == nullptr ? INVALID_HANDLE_VALUE
                                  : windows_calls.create_file(
                                        wide, GENERIC_WRITE, 0, owner_only ? &security : nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  free(wide);
  LocalFree(security.lpSecurityDescriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return hosted_file_refused(path, last_reason());
  }
  if (!take_place(handle, &file->handle, path)) {
    return false;
  }
  hosted_note_unplaced(folder, name);
  return true;
}

bool platform_file_open(platform_file *file, const char *path) {
  file->path = path;
  wchar_t *wide = windows_wide(path);
  HANDLE handle = wide == nullptr ? INVALID_HANDLE_VALUE
                                  : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return hosted_file_refused(path, last_reason());
  }
  return take_place(handle, &file->handle, path);
}

namespace {

// One WriteFile call, of at most 64 KiB.
bool write_some(intptr_t handle, const uint8_t *bytes, size_t length, size_t *moved,
                const char **reason) {
  const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
  DWORD put = 0;
  const bool written = WriteFile(handle_of(handle), bytes, chunk, &put, nullptr);
  *moved = put;
  return written || fail(reason);
}

// One ReadFile call, of at most 64 KiB.
bool read_some(intptr_t handle, uint8_t *bytes, size_t length, size_t *moved, const char **reason) {
  const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
  DWORD got = 0;
  const bool read = ReadFile(handle_of(handle), bytes, chunk, &got, nullptr);
  *moved = got;
  return read || fail(reason);
}

}  // namespace

bool platform_file_write(const platform_file *file, const uint8_t *bytes, size_t length) {
  return hosted_write_all(file, bytes, length, write_some);
}

bool platform_file_read(const platform_file *file, uint8_t *bytes, size_t capacity,
                        size_t *length) {
  return hosted_read_all(file, bytes, capacity, length, read_some);
}

// Only a file on a disk has a position to go back to; a pipe is refused.
bool platform_file_rewind(const platform_file *file) {
  if (GetFileType(handle_of(file->handle)) != FILE_TYPE_DISK) {
    SetLastError(ERROR_SEEK_ON_DEVICE);
    return hosted_file_refused(file->path, last_reason());
  }
  const LARGE_INTEGER start = {};
  return SetFilePointerEx(handle_of(file->handle), start, nullptr, FILE_BEGIN) ||
         hosted_file_refused(file->path, last_reason());
}

bool platform_file_flush(const platform_file *file) {
  return windows_calls.flush_file(handle_of(file->handle)) ||
         hosted_file_failed(file->path, last_reason());
}

void platform_file_close(platform_file *file) {
  CloseHandle(handle_of(file->handle));
  open_files[file->handle] = nullptr;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
bool platform_file_place(const platform_folder *folder, const char *from, const char *to) {
  wchar_t *old_name = path_in(folder, from);
  wchar_t *new_name = path_in(folder, to);
  const bool moved = old_name != nullptr && new_name != nullptr &&
                     windows_calls.move_file(old_name, new_name, MOVEFILE_WRITE_THROUGH);
  const DWORD error = GetLastError();
  free(old_name);
  free(new_name);
  SetLastError(error);
  if (!moved) {
    return hosted_name_failed(folder, to, last_reason());
  }
  hosted_forget_unplaced(from);
  return true;
}

void platform_file_remove(const platform_folder *folder, const char *name) {
  wchar_t *path = path_in(folder, name);
  if (path == nullptr || (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND)) {
    hosted_name_failed(folder, name, last_reason());
  } else {
    hosted_forget_unplaced(name);
  }
  free(path);
}
