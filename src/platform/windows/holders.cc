// What holds a drive whose open or lock was refused, as the Restart Manager
// tells: the first process other than this one that uses the image file or
// the volume. It is asked only after the refusal; where it names nobody, as
// wine's may not, the reason stays as it was.
#include <stdio.h>
#include <string.h>

#include "platform/windows/machine.h"

namespace {

// The most processes one answer holds; a longer list names nobody.
constexpr UINT LISTED_LIMIT = 8;

// Asks the Restart Manager, in a session of its own, which processes use
// the file at path. Returns false when it cannot say.
bool list_users(const wchar_t *path, RM_PROCESS_INFO *info, UINT *count) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (windows_calls.rm_start_session(&session, 0, key) != ERROR_SUCCESS) {
    return false;
  }
  LPCWSTR files[] = {path};
  UINT needed = 0;
  DWORD reasons = 0;
  *count = LISTED_LIMIT;
  DWORD error = windows_calls.rm_register_resources(session, 1, files, 0, nullptr, 0, nullptr);
  if (error == ERROR_SUCCESS) {
    error = windows_calls.rm_get_list(session, &needed, count, info, &reasons);
  }
  windows_calls.rm_end_session(session);
  return error == ERROR_SUCCESS && *count <= LISTED_LIMIT;
}

// Writes "held by PID N (NAME)" for the process, its name quoted as names
// are, or "held by PID N" when its name is empty or too long to quote.
void name_process(const RM_PROCESS_INFO &process, char *out, size_t capacity) {
  char name[CCH_RM_MAX_APP_NAME * 3 + 1];
  char quoted[sizeof name * 4];
  windows_to_utf8(name, sizeof name, process.strAppName);
  const unsigned long pid = process.Process.dwProcessId;
  if (name[0] != '\0' && hosted_quote_name(name, quoted, sizeof quoted)) {
    snprintf(out, capacity, "held by PID %lu (%s)", pid, quoted);
  } else {
    snprintf(out, capacity, "held by PID %lu", pid);
  }
}

}  // namespace

void windows_add_holder(const wchar_t *path, char *reason, size_t capacity) {
  static RM_PROCESS_INFO info[LISTED_LIMIT];
  UINT count = 0;
  if (path == nullptr || !list_users(path, info, &count)) {
    return;
  }
  for (UINT i = 0; i < count; ++i) {
    if (info[i].Process.dwProcessId == GetCurrentProcessId()) {
      continue;
    }
    char holder[HOST_REASON_CAPACITY];
    name_process(info[i], holder, sizeof holder);
    const size_t used = strlen(reason);
    if (used + 2 + strlen(holder) < capacity) {
      snprintf(reason + used, capacity - used, ": %s", holder);
    }
    return;
  }
}
