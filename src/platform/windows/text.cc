// The system's texts for errors, and paths turned into UTF-8 for the reports.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/windows/machine.h"

char *windows_utf8(const wchar_t *text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  char *out = bytes > 0 ? static_cast<char *>(malloc(static_cast<size_t>(bytes))) : nullptr;
  if (out != nullptr &&
      WideCharToMultiByte(CP_UTF8, 0, text, -1, out, bytes, nullptr, nullptr) != bytes) {
    free(out);
    out = nullptr;
  }
  return out;
}

wchar_t *windows_wide(const char *text) {
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  auto *out = units > 0
                  ? static_cast<wchar_t *>(calloc(static_cast<size_t>(units), sizeof(wchar_t)))
                  : nullptr;
  if (out != nullptr &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, units) != units) {
    free(out);
    out = nullptr;
  }
  return out;
}

// The text is converted whole and then cut, never inside a character: a cut
// made one UTF-16 unit at a time would split a surrogate pair.
void windows_to_utf8(char *out, size_t capacity, const wchar_t *text) {
  char *whole = windows_utf8(text);
  size_t length = whole == nullptr ? 0 : strlen(whole);
  if (length >= capacity) {
    length = capacity - 1;
    while (length > 0 && (static_cast<unsigned char>(whole[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  if (length > 0) {
    memcpy(out, whole, length);
  }
  out[length] = '\0';
  free(whole);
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
