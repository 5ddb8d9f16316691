// Windows' line end, CR LF, in place of the tool's "\n": the same bytes the DOS
// program writes, so that a log made on Windows reads as Windows text.
#include "platform/windows/windows.h"

size_t windows_expand_line_ends(const char *text, size_t length, char *out, size_t out_capacity,
                                size_t *consumed) {
  size_t in = 0;
  size_t used = 0;
  while (in < length) {
    const bool line_end = text[in] == '\n';
    if (used + (line_end ? 2 : 1) > out_capacity) {
      break;
    }
    if (line_end) {
      out[used++] = '\r';
    }
    out[used++] = text[in++];
  }
  *consumed = in;
  return used;
}
