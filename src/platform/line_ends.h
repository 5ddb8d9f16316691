// The line end of DOS and Windows, CR LF, in place of the tool's "\n". Both
// machines write the same bytes, so the one expansion lives here, with no
// library under it: the DOS program has none.
#ifndef WIPEFOLD_PLATFORM_LINE_ENDS_H
#define WIPEFOLD_PLATFORM_LINE_ENDS_H

#include <stddef.h>

// Copies text into out with every "\n" written as CR LF, as far as it fits
// whole: a line end is never split across two pieces. Returns the units
// written to out and sets *consumed to the units of text they came from.
// out_capacity must be at least 2. Bytes and wide characters alike.
template <typename unit>
size_t expand_line_ends(const unit *text, size_t length, unit *out, size_t out_capacity,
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

#endif
