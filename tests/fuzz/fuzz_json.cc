// The fuzz target of the JSON writer: any bytes as the strings of a small
// document, its layout chosen by the first byte. What it writes must be
// valid UTF-8 and parse as JSON by the strict reader here, hold no control
// character inside a string, and give back every string's bytes exactly
// when they are valid UTF-8; bytes that are not must come out as null.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/hosted/json.h"

namespace {

// What the writer wrote on standard output.
std::string written;

// Tells whether the bytes are valid UTF-8 throughout.
bool valid_utf8(const std::string &text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    if (utf8_decode(bytes + i, text.size() - i, &length) < 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// Appends a code point to text as UTF-8.
void encode(int32_t point, std::string *text) {
  if (point < 0x80) {
    *text += static_cast<char>(point);
  } else if (point < 0x800) {
    *text += static_cast<char>(0xC0 | (point >> 6));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *text += static_cast<char>(0xE0 | (point >> 12));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (point >> 18));
    *text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// A strict reader of one JSON document, as RFC 8259 writes it, that keeps
// the strings it reads in order (keys apart) and each null value.
class reader {
 public:
  explicit reader(const std::string &text) : text_(text) {}

  // Reads the whole document: one value and nothing after it but spaces.
  bool document() {
    if (!value(0)) {
      return false;
    }
    spaces();
    return at_ == text_.size();
  }

  std::vector<std::string> strings;  // each string value; "\x01null" for null

 private:
  void spaces() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    spaces();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(const char *w) {
    const std::string s(w);
    if (text_.compare(at_, s.size(), s) != 0) {
      return false;
    }
    at_ += s.size();
    return true;
  }
  bool hex4(int32_t *unit) {
    if (at_ + 4 > text_.size()) {
      return false;
    }
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        return false;
      }
      *unit = *unit * 16 + digit;
    }
    return true;
  }
  bool escape(std::string *out) {
    const char c = text_[at_++];
    static const char FROM[] = "\"\\/bfnrt";
    static const char TO[] = "\"\\/\b\f\n\r\t";
    for (size_t i = 0; i < sizeof FROM - 1; ++i) {
      if (c == FROM[i]) {
        *out += TO[i];
        return true;
      }
    }
    int32_t unit = 0;
    if (c != 'u' || !hex4(&unit)) {
      return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int32_t low = 0;
      if (!word("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    encode(unit, out);
    return true;
  }
  // A string, with no control character written raw inside it.
  bool string(std::string *out) {
    if (!take('"')) {
      return false;
    }
    while (at_ < text_.size()) {
      const auto byte = static_cast<uint8_t>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte == '\\') {
        ++at_;
        if (at_ >= text_.size() || !escape(out)) {
          return false;
        }
        continue;
      }
      size_t length = 0;
      const int32_t point = utf8_decode(reinterpret_cast<const uint8_t *>(text_.data()) + at_,
                                        text_.size() - at_, &length);
      if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
        return false;
      }
      out->append(text_, at_, length);
      at_ += length;
    }
    return false;
  }
  bool number() {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    const bool leading_zero = at_ - digits > 1 && text_[digits] == '0';
    return at_ > digits && !leading_zero && at_ > start;
  }
  bool members(int depth, char close, bool keyed) {
    if (take(close)) {
      return true;
    }
    do {
      std::string key;
      if (keyed && (!string(&key) || !take(':'))) {
        return false;
      }
      if (!value(depth + 1)) {
        return false;
      }
    } while (take(','));
    return take(close);
  }
  bool value(int depth) {
    spaces();
    if (depth > 16 || at_ >= text_.size()) {
      return false;
    }
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      ++at_;
      return members(depth, c == '{' ? '}' : ']', c == '{');
    }
    if (c == '"') {
      std::string s;
      if (!string(&s)) {
        return false;
      }
      strings.push_back(s);
      return true;
    }
    if (word("null")) {
      strings.emplace_back("\x01null");
      return true;
    }
    return word("true") || word("false") || number();
  }

  const std::string &text_;
  size_t at_ = 0;
};

}  // namespace

void platform_write_output(const char *text, size_t length) { written.append(text, length); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const json_layout layout = (data[0] & 1) != 0 ? JSON_ONE_LINE : JSON_LINES;
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::string half = bytes.substr(0, bytes.size() / 2);
  written.clear();
  json_writer w;
  json_begin(&w);
  json_open_object(&w, layout);
  json_key(&w, "name");
  const bool taken = json_string(&w, bytes.data(), bytes.size());
  json_key(&w, "rows");
  json_open_array(&w, (data[0] & 2) != 0 ? JSON_ONE_LINE : JSON_LINES);
  json_integer(&w, static_cast<long long>(size) - 256);
  json_string(&w, half.data(), half.size());
  json_boolean(&w, (data[0] & 4) != 0);
  json_null(&w);
  json_close_array(&w);
  json_close_object(&w);
  json_end(&w);
  require(valid_utf8(written), "the document is valid UTF-8");
  reader read(written);
  require(read.document(), "the document parses as JSON");
  require(read.strings.size() == 3, "the document holds its two strings and its null");
  require(taken == valid_utf8(bytes), "a string is taken exactly when it is valid UTF-8");
  require(read.strings[0] == (taken ? bytes : "\x01null"),
          "a string gives back its bytes, or is null when they are not valid UTF-8");
  require(read.strings[1] == (valid_utf8(half) ? half : "\x01null"),
          "a string in an array gives back its bytes too");
  return 0;
}
