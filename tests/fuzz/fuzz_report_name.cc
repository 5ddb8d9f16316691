// The fuzz target of the quoting of names on standard error: any bytes as a
// name in a report line. The line must hold no control byte and no invalid
// UTF-8, must show the name whole, never cut, and must be what a quoter
// written apart from the tool's own gives.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "platform/hosted/hosted.h"

namespace {

// What the report line wrote on standard error.
std::string written;

// Quotes one byte that cannot be shown as it is.
std::string escaped(uint8_t byte) {
  static const char LETTERS[] = "abtnvfr";
  char text[8];
  if (byte >= 7 && byte <= 13) {
    snprintf(text, sizeof text, "\\%c", LETTERS[byte - 7]);
  } else if (byte < 0x20 || byte == 0x7F) {
    snprintf(text, sizeof text, "\\%03o", byte);
  } else {
    snprintf(text, sizeof text, "\\x%02x", byte);
  }
  return text;
}

// The name as the quoting must show it, found by code points.
std::string reference(const uint8_t *name, size_t size) {
  std::string shown;
  for (size_t i = 0; i < size;) {
    size_t length = 0;
    const int32_t point = utf8_decode(name + i, size - i, &length);
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    if (point >= 0 && !control) {
      shown.append(reinterpret_cast<const char *>(name + i), length);
    } else {
      length = point < 0 ? 1 : length;
      for (size_t k = 0; k < length; ++k) {
        shown += escaped(name[i + k]);
      }
    }
    i += length;
  }
  return shown;
}

// Tells whether the text is valid UTF-8 with no control character in it.
bool shows_no_control(const std::string &text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const int32_t point = utf8_decode(bytes + i, text.size() - i, &length);
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Writes one report line naming the name.
void report(const char *name) { hosted_report_line("backup %s: saved", name); }

}  // namespace

void host_write_error(const char *bytes, size_t length) { written.append(bytes, length); }

// A job's named lines go to standard output through the same writer.
void platform_write_output(const char *text, size_t length) { written.append(text, length); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The name ends at its first 0 byte, as a C string does.
  const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
  const std::string name(reinterpret_cast<const char *>(data), length);
  written.clear();
  report(name.c_str());
  const std::string head = "wipefold: backup ";
  const std::string tail = ": saved\n";
  require(written.size() >= head.size() + tail.size() &&
              written.compare(0, head.size(), head) == 0 &&
              written.compare(written.size() - tail.size(), tail.size(), tail) == 0,
          "the line is whole: its start, the name and its end");
  const std::string shown = written.substr(head.size(), written.size() - head.size() - tail.size());
  require(shows_no_control(shown), "a quoted name holds no control byte and no invalid UTF-8");
  require(shown == reference(data, length), "the name is quoted whole, as the reference does");
  return 0;
}
