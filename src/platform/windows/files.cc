// The keeping jobs' files on Windows: created new and never over an existing
// file, put onto the medium with FlushFileBuffers, renamed into place without
// replacing anything. Names are in the ANSI code page, as the arguments are.
#include <stdint.h>
#include <stdio.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

// After windows.h, whose types it uses.
#include <sddl.h>

namespace {

char reason_text[WINDOWS_REASON_CAPACITY];

// Answers false with the system's message for the last error.
bool fail(const char **reason) {
  windows_describe_error(reason_text, sizeof reason_text, GetLastError());
  *reason = reason_text;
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
bool take_place(HANDLE file, intptr_t *handle, const char **reason) {
  for (intptr_t i = 0; i < OPEN_FILES; ++i) {
    if (open_files[i] == nullptr) {
      open_files[i] = file;
      *handle = i;
      return true;
    }
  }
  CloseHandle(file);
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return fail(reason);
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

}  // namespace

// A name that exists in any form counts, and so does one whose attributes
// cannot be read for any reason but its absence.
bool host_path_exists(const char *path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool host_is_folder(const char *path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CREATE_NEW never opens what exists.
bool host_file_create(intptr_t *handle, const char *path, bool owner_only, const char **reason) {
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (owner_only) {
    security.lpSecurityDescriptor = owner_only_descriptor();
    if (security.lpSecurityDescriptor == nullptr) {
      return fail(reason);
    }
  }
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, owner_only ? &security : nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  LocalFree(security.lpSecurityDescriptor);
  if (file == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return fail(reason);
  }
  return take_place(file, handle, reason);
}

bool host_file_open(intptr_t *handle, const char *path, const char **reason) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(reason);
  }
  return take_place(file, handle, reason);
}

bool host_file_write(intptr_t handle, const uint8_t *bytes, size_t length, const char **reason) {
  while (length > 0) {
    const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
    DWORD put = 0;
    if (!WriteFile(handle_of(handle), bytes, chunk, &put, nullptr)) {
      return fail(reason);
    }
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return fail(reason);
    }
    bytes += put;
    length -= put;
  }
  return true;
}

bool host_file_read(intptr_t handle, uint8_t *bytes, size_t capacity, size_t *length,
                    const char **reason) {
  *length = 0;
  while (*length < capacity) {
    const size_t left = capacity - *length;
    const DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(handle_of(handle), bytes + *length, chunk, &got, nullptr)) {
      return fail(reason);
    }
    if (got == 0) {
      break;
    }
    *length += got;
  }
  return true;
}

// Only a file on a disk has a position to go back to; a pipe is refused.
bool host_file_rewind(intptr_t handle, const char **reason) {
  if (GetFileType(handle_of(handle)) != FILE_TYPE_DISK) {
    SetLastError(ERROR_SEEK_ON_DEVICE);
    return fail(reason);
  }
  const LARGE_INTEGER start = {};
  return SetFilePointerEx(handle_of(handle), start, nullptr, FILE_BEGIN) || fail(reason);
}

bool host_file_flush(intptr_t handle, const char **reason) {
  return FlushFileBuffers(handle_of(handle)) || fail(reason);
}

void host_file_close(intptr_t handle) {
  CloseHandle(handle_of(handle));
  open_files[handle] = nullptr;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
bool host_file_place(const char *from, const char *to, const char **reason) {
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) || fail(reason);
}

bool host_file_remove(const char *path, const char **reason) {
  return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND || fail(reason);
}
