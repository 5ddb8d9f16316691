// The system's texts for errors, and paths turned into UTF-8 for the reports.
#include <stdio.h>
#include <string.h>

#include "platform/windows/windows.h"

void windows_to_utf8(char *out, size_t capacity, const wchar_t *text) {
  const int written =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr);
  if (written > 0) {
    return;
  }
  // Too long for out: convert what fits, a character at a time.
  size_t used = 0;
  for (const wchar_t *at = text; *at != L'\0'; ++at) {
    char piece[8];
    const int step = WideCharToMultiByte(CP_UTF8, 0, at, 1, piece, sizeof piece, nullptr, nullptr);
    if (step <= 0 || used + static_cast<size_t>(step) + 1 > capacity) {
      break;
    }
    memcpy(out + used, piece, static_cast<size_t>(step));
    used += static_cast<size_t>(step);
  }
  out[used] = '\0';
}

// The system's messages end in a period and a line end, which would stand in
// the middle of a report line.
void windows_describe_error(char *out, size_t capacity, DWORD error) {
  wchar_t text[WINDOWS_REASON_CAPACITY];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, WINDOWS_REASON_CAPACITY, nullptr);
  if (length == 0) {
    snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(error));
    return;
  }
  windows_to_utf8(out, capacity, text);
  size_t end = strlen(out);
  while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == ' ' ||
                     out[end - 1] == '.')) {
    --end;
  }
  out[end] = '\0';
}

void windows_describe(char *out, size_t capacity, const char *text, DWORD error) {
  if (error == ERROR_SUCCESS) {
    snprintf(out, capacity, "%s", text);
    return;
  }
  char reason[WINDOWS_REASON_CAPACITY];
  windows_describe_error(reason, sizeof reason, error);
  snprintf(out, capacity, "%s (%s)", text, reason);
}
