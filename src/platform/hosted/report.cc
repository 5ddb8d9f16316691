// The one-line reports on standard error, and the reading of a request's
// registers that every hosted drive shares.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// Room for one line to go out in a single write. A longer line goes out in
// pieces, never cut: the sector and the reason at its end matter most, and a
// quoted name may be four times as long as the name.
constexpr size_t LINE_CAPACITY = 1024;

// One report line on its way to standard error, or, for a line of a job's
// own text, to standard output.
struct report_line {
  char bytes[LINE_CAPACITY];
  size_t used = 0;
  bool to_output = false;
  // The characters put on the line so far, for a table's columns.
  size_t shown = 0;
};

// Writes out what the line holds to its stream.
void write_out(const report_line *line) {
  if (line->to_output) {
    platform_write_output(line->bytes, line->used);
  } else {
    host_write_error(line->bytes, line->used);
  }
}

// Adds bytes to the line, writing out what it holds whenever it is full.
void put(report_line *line, const char *bytes, size_t length) {
  while (length > 0) {
    if (line->used == sizeof line->bytes) {
      write_out(line);
      line->used = 0;
    }
    const size_t room = sizeof line->bytes - line->used;
    const size_t part = length < room ? length : room;
    memcpy(line->bytes + line->used, bytes, part);
    for (size_t i = 0; i < part; ++i) {
      line->shown += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    line->used += part;
    bytes += part;
    length -= part;
  }
}

// Adds a text to the line.
void put_text(report_line *line, const char *text) { put(line, text, strlen(text)); }

// Ends the line and writes out what is left of it.
void finish(report_line *line) {
  put(line, "\n", 1);
  write_out(line);
  line->used = 0;
}

// Gives the C escape letter of a control byte that has one, or 0.
char escape_letter(unsigned char byte) {
  static const char CONTROLS[] = "\a\b\t\n\v\f\r";
  static const char LETTERS[] = "abtnvfr";
  const char *at = byte == 0 ? nullptr : strchr(CONTROLS, byte);
  return at == nullptr ? '\0' : LETTERS[at - CONTROLS];
}

// Adds one byte that cannot be shown as it is: a C escape letter, three octal
// digits for any other control byte, or \xHH for a byte of an invalid UTF-8
// sequence or of a C1 control character.
void put_escaped(report_line *line, unsigned char byte) {
  char escape[8];
  const char letter = escape_letter(byte);
  if (letter != '\0') {
    snprintf(escape, sizeof escape, "\\%c", letter);
  } else if (byte < 0x20 || byte == 0x7F) {
    snprintf(escape, sizeof escape, "\\%03o", byte);
  } else {
    snprintf(escape, sizeof escape, "\\x%02x", byte);
  }
  put_text(line, escape);
}

// Tells whether the character of length bytes at text can be shown as it
// is: valid UTF-8 that is no control character, C0, DEL or C1.
bool shown_as_is(const unsigned char *text, size_t length) {
  if (length == 1) {
    return text[0] >= 0x20 && text[0] != 0x7F;
  }
  return length != 0 && (length != 2 || text[0] != 0xC2 || text[1] >= 0xA0);
}

// Adds a name quoted so that nothing in it can act on a terminal or pass for
// a line of its own: control bytes, C1 control characters and invalid UTF-8
// show as escapes, and everything else as it is. A backslash stays one: it
// separates the parts of a Windows path, and shown as it is it can neither
// end a line nor reach the terminal.
void put_name(report_line *line, const char *name) {
  const auto *text = reinterpret_cast<const unsigned char *>(name);
  size_t left = strlen(name);
  while (left > 0) {
    size_t length = hosted_utf8_length(text, left);
    if (shown_as_is(text, length)) {
      put(line, reinterpret_cast<const char *>(text), length);
    } else {
      length = length == 0 ? 1 : length;
      for (size_t i = 0; i < length; ++i) {
        put_escaped(line, text[i]);
      }
    }
    text += length;
    left -= length;
  }
}

// Starts a report line: "wipefold: ", then the fixed word of its family, the
// one place where that word is written, so that a script can tell a refusal
// from a failure by the start of the line alone.
void start_line(report_line *line, report_family family) {
  put_text(line, "wipefold: ");
  if (family == REPORT_REFUSED) {
    put_text(line, "refused: ");
  } else if (family == REPORT_FAILED) {
    put_text(line, "failed: ");
  }
}

// Starts a line about drive A: "wipefold: WORD: drive A: NAME: ".
void start_drive_line(report_line *line, report_family family, const char *path) {
  start_line(line, family);
  put_text(line, "drive A: ");
  put_name(line, path);
  put_text(line, ": ");
}

// Adds a number as printf's %d or %lu writes it.
void put_number(report_line *line, long long number) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", number);
  put_text(line, digits);
}

// The analyzer of some builds loses a va_list handed down from the caller's
// va_start and takes it for one never started; it is started, as vprintf's
// is.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
// Adds format to the line with its values put in: %d, %lu, and %s, whose
// text is quoted as a name. A conversion other than these is written as it
// stands, with no value taken.
void put_formatted(report_line *line, const char *format, va_list values) {
  for (const char *at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      put(line, at, 1);
    } else if (at[1] == 's') {
      const char *text = va_arg(values, const char *);
      put_name(line, text != nullptr ? text : "(null)");
      ++at;
    } else if (at[1] == 'd') {
      put_number(line, va_arg(values, int));
      ++at;
    } else if (at[1] == 'l' && at[2] == 'u') {
      put_number(line, static_cast<long long>(va_arg(values, unsigned long)));
      at += 2;
    } else {
      put(line, "%", 1);
      at += at[1] == '%' ? 1 : 0;
    }
  }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

}  // namespace

// The line is built in pieces of LINE_CAPACITY and written out as each
// fills, so no length cuts it and no memory is asked for.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
void platform_report_family(report_family family, const char *format, va_list values) {
  report_line line;
  start_line(&line, family);
  put_formatted(&line, format, values);
  finish(&line);
}

void platform_report_line(const char *format, va_list values) {
  platform_report_family(REPORT_NOTE, format, values);
}

void platform_print_line(const char *format, va_list values) {
  report_line line;
  line.to_output = true;
  put_formatted(&line, format, values);
  finish(&line);
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

void hosted_report_line(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_family(REPORT_NOTE, format, values);
  va_end(values);
}

void hosted_report_refused(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_family(REPORT_REFUSED, format, values);
  va_end(values);
}

void hosted_report_failed(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_family(REPORT_FAILED, format, values);
  va_end(values);
}

// The checks a diskette controller would make: drive A: only, one sector per
// request, a read or a write, and an address that lies on the diskette.
uint8_t hosted_check_request(const bios_request *request, int32_t *lba) {
  const bios_request &r = *request;
  if (r.dl != DRIVE_A) {
    return STATUS_NOT_READY;
  }
  if (r.al != 1 || (r.ah != BIOS_READ_SECTORS && r.ah != BIOS_WRITE_SECTORS)) {
    return STATUS_BAD_COMMAND;
  }
  if (r.ch >= CYLINDER_COUNT || r.dh >= HEAD_COUNT || r.cl < 1 || r.cl > SECTORS_PER_TRACK) {
    return STATUS_SECTOR_NOT_FOUND;
  }
  *lba = (r.ch * HEAD_COUNT + r.dh) * SECTORS_PER_TRACK + r.cl - 1;
  return STATUS_SUCCESS;
}

void hosted_report_transfer(const char *path, const bios_request *request, int32_t lba,
                            const char *reason) {
  char where[48];
  snprintf(where, sizeof where,
           "%s of LBA %d: ", request->ah == BIOS_WRITE_SECTORS ? "write" : "read",
           static_cast<int>(lba));
  report_line line;
  start_drive_line(&line, REPORT_FAILED, path);
  put_text(&line, where);
  put_text(&line, reason);
  finish(&line);
}

void hosted_report_read_back(const char *path, int32_t lba, const char *reason) {
  char where[48];
  if (reason == nullptr) {
    snprintf(where, sizeof where, "verify: LBA %d reads back other bytes", static_cast<int>(lba));
  } else {
    snprintf(where, sizeof where, "verify: read of LBA %d: ", static_cast<int>(lba));
  }
  report_line line;
  start_drive_line(&line, REPORT_FAILED, path);
  put_text(&line, where);
  put_text(&line, reason == nullptr ? "" : reason);
  finish(&line);
}

// The reason may hold names (a mount point, a loop device's file), which
// are quoted as the drive's name is, so that none can forge a line.
void hosted_report_refusal(const char *path, const char *reason) {
  report_line line;
  start_drive_line(&line, REPORT_REFUSED, path);
  put_name(&line, reason);
  finish(&line);
}

// A name is quoted into one line's room, which is never written out: a name
// whose quoted form may outgrow it is refused before it is put.
bool hosted_quote_name(const char *name, char *out, size_t capacity) {
  constexpr size_t WIDEST_ESCAPE = 4;
  out[0] = '\0';
  report_line line;
  if (strlen(name) * WIDEST_ESCAPE >= sizeof line.bytes) {
    return false;
  }
  put_name(&line, name);
  if (line.used >= capacity) {
    return false;
  }
  memcpy(out, line.bytes, line.used);
  out[line.used] = '\0';
  return true;
}

// A cell is padded to its width when it is shorter, and followed by one
// space when it is not: a cell is never cut.
void hosted_print_row(const char *const *cells, const int *widths, int count) {
  report_line line;
  line.to_output = true;
  for (int i = 0; i < count; ++i) {
    const size_t from = line.shown;
    put_name(&line, cells[i]);
    if (i + 1 == count) {
      break;
    }
    const size_t shown = line.shown - from;
    const size_t width = static_cast<size_t>(widths[i]);
    for (size_t pad = shown < width ? width - shown : 1; pad > 0; --pad) {
      put(&line, " ", 1);
    }
  }
  finish(&line);
}

void hosted_report_unknown_option(const char *arg) {
  report_line line;
  start_line(&line, REPORT_REFUSED);
  put_text(&line, "unknown option '");
  put_name(&line, arg);
  put_text(&line, "'");
  finish(&line);
  hosted_report_line("see 'wipefold --help' for the options");
}

void hosted_report_argument(const char *arg, const char *why, const char *hint,
                            const char *hint_value) {
  report_line line;
  start_line(&line, REPORT_REFUSED);
  put_text(&line, "'");
  put_name(&line, arg);
  put_text(&line, "' ");
  put_text(&line, why);
  if (hint != nullptr) {
    put_text(&line, "; ");
    put_text(&line, hint);
  }
  if (hint_value != nullptr) {
    put_name(&line, hint_value);
  }
  finish(&line);
}

void hosted_report_empty_drive_variable() {
  hosted_report_refused("drive A: WIPEFOLD_DRIVE is set but empty");
}
