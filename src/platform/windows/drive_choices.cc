// The choices of the Windows drive that wine cannot show: how it is opened,
// which name is a volume, and which status a system error becomes.
// They are plain functions so that a test can run them.
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

// An image file is shared with nobody (share mode 0) while the run lasts,
// another run included. A volume cannot be opened that way: Windows takes a
// volume only shared for reading and writing, and the volume lock keeps
// others out instead. Every write goes through to the file or device before
// it answers; a volume also bypasses the system's cache, so a sector's write
// is the device's own. Nothing is ever created.
windows_open_plan windows_plan_open(bool volume, bool writing) {
  windows_open_plan plan = {};
  plan.access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  plan.share = volume ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  plan.disposition = OPEN_EXISTING;
  plan.flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH;
  if (volume) {
    plan.flags |= FILE_FLAG_NO_BUFFERING;
  }
  return plan;
}

// The system resolves a name as CreateFileW would (separators, "." and "..",
// a relative path), so the name opened is the name judged.
wchar_t *windows_resolve_drive_name(const wchar_t *name) {
  if (wcsncmp(name, L"\\??\\", 4) == 0) {
    wchar_t *kept = static_cast<wchar_t *>(calloc(wcslen(name) + 1, sizeof(wchar_t)));
    if (kept == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    wcscpy(kept, name);
    kept[1] = L'\\';
    return kept;
  }
  const DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (needed == 0) {
    return nullptr;
  }
  wchar_t *full = static_cast<wchar_t *>(calloc(needed + 1, sizeof(wchar_t)));
  if (full == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD got = GetFullPathNameW(name, needed + 1, full, nullptr);
  if (got == 0 || got > needed) {
    free(full);
    return nullptr;
  }
  return full;
}

// A volume is the device namespace's \\.\ or \\?\, a letter and a colon, and
// nothing after them: \\.\C:\images\disk.img is a file on drive C:.
bool windows_names_volume(const wchar_t *resolved) {
  if (wcsncmp(resolved, L"\\\\.\\", 4) != 0 && wcsncmp(resolved, L"\\\\?\\", 4) != 0) {
    return false;
  }
  const wchar_t letter = static_cast<wchar_t>(resolved[4] | 0x20);
  return letter >= L'a' && letter <= L'z' && resolved[5] == L':' && resolved[6] == L'\0';
}

uint8_t host_status_for_error(host_error error, bool write) {
  switch (error) {
    case ERROR_WRITE_PROTECT:
      return STATUS_WRITE_PROTECTED;
    case ERROR_ACCESS_DENIED:
      return write ? uint8_t{STATUS_WRITE_PROTECTED} : uint8_t{STATUS_CONTROLLER_FAILURE};
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEV_NOT_EXIST:
      return STATUS_NOT_READY;
    case ERROR_MEDIA_CHANGED:
    case ERROR_WRONG_DISK:
      return STATUS_DISK_CHANGED;
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_HANDLE_EOF:
      return STATUS_SECTOR_NOT_FOUND;
    default:
      return STATUS_CONTROLLER_FAILURE;
  }
}

bool windows_nothing_to_dismount(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER;
}
