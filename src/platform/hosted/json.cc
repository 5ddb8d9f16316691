// The JSON writer of the hosted jobs: a document built in pieces and written
// through the output service as each piece fills.
#include "platform/hosted/json.h"

#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// Writes out the bytes not yet written.
void flush(json_writer *writer) {
  if (writer->used > 0) {
    platform_write_output(writer->pending, writer->used);
  }
  writer->used = 0;
}

// Adds bytes to the document, writing out what it holds whenever it is full.
void put(json_writer *writer, const char *bytes, size_t length) {
  while (length > 0) {
    if (writer->used == sizeof writer->pending) {
      flush(writer);
    }
    const size_t room = sizeof writer->pending - writer->used;
    const size_t part = length < room ? length : room;
    memcpy(writer->pending + writer->used, bytes, part);
    writer->used += part;
    bytes += part;
    length -= part;
  }
}

// Adds a text of the writer's own.
void put_text(json_writer *writer, const char *text) { put(writer, text, strlen(text)); }

// Starts a line at the indent of the depth the writer stands at.
void new_line(json_writer *writer, int depth) {
  put_text(writer, "\n");
  for (int i = 0; i < depth; ++i) {
    put_text(writer, "  ");
  }
}

// Puts what comes before a value or a key: nothing right after a key or at
// the top, else a comma after an earlier member, and a line of its own or a
// space as the container lays its members out.
void before_member(json_writer *writer) {
  if (writer->after_key) {
    writer->after_key = false;
    return;
  }
  const int depth = writer->depth;
  if (depth == 0) {
    return;
  }
  if (writer->has_member[depth]) {
    put_text(writer, ",");
  }
  if (!writer->one_line[depth]) {
    new_line(writer, depth);
  } else if (writer->has_member[depth]) {
    put_text(writer, " ");
  }
  writer->has_member[depth] = true;
}

// Opens a container with its bracket. A container inside one laid out on
// one line is on that line too. Past the depth limit the nesting is not
// followed: no caller nests that deep.
void open_container(json_writer *writer, const char *bracket, json_layout layout) {
  before_member(writer);
  put_text(writer, bracket);
  const bool outer_one_line = writer->depth > 0 && writer->one_line[writer->depth];
  if (writer->depth < JSON_DEPTH_LIMIT) {
    ++writer->depth;
  }
  writer->has_member[writer->depth] = false;
  writer->one_line[writer->depth] = outer_one_line || layout == JSON_ONE_LINE;
}

// Closes a container: its bracket on a line of its own when its members
// were each on one.
void close_container(json_writer *writer, const char *bracket) {
  const int depth = writer->depth;
  if (!writer->one_line[depth] && writer->has_member[depth]) {
    new_line(writer, depth - 1);
  }
  put_text(writer, bracket);
  writer->depth = depth > 0 ? depth - 1 : 0;
}

// Gives the short escape JSON has for a control byte, or 0.
char short_escape(unsigned char byte) {
  switch (byte) {
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return '\0';
  }
}

// Puts a code point below U+0100 as an escape: a short one where JSON has
// it, else \u00XX.
void put_escaped(json_writer *writer, unsigned point) {
  char escape[8];
  const char letter = short_escape(static_cast<unsigned char>(point));
  if (letter != '\0') {
    snprintf(escape, sizeof escape, "\\%c", letter);
  } else {
    snprintf(escape, sizeof escape, "\\u%04x", point);
  }
  put_text(writer, escape);
}

// Puts the character of length bytes at text, valid UTF-8: '"' and '\'
// escaped, every control character (C0, DEL, C1) as an escape, anything
// else as it is.
void put_character(json_writer *writer, const unsigned char *text, size_t length) {
  if (length == 1 && (text[0] == '"' || text[0] == '\\')) {
    put(writer, "\\", 1);
    put(writer, reinterpret_cast<const char *>(text), 1);
  } else if (length == 1 && (text[0] < 0x20 || text[0] == 0x7F)) {
    put_escaped(writer, text[0]);
  } else if (length == 2 && text[0] == 0xC2 && text[1] < 0xA0) {
    put_escaped(writer, text[1]);
  } else {
    put(writer, reinterpret_cast<const char *>(text), length);
  }
}

// Tells whether length bytes at text are valid UTF-8 throughout.
bool valid_utf8(const unsigned char *text, size_t length) {
  while (length > 0) {
    const size_t step = hosted_utf8_length(text, length);
    if (step == 0) {
      return false;
    }
    text += step;
    length -= step;
  }
  return true;
}

}  // namespace

void json_begin(json_writer *writer) {
  writer->used = 0;
  writer->depth = 0;
  writer->has_member[0] = false;
  writer->one_line[0] = false;
  writer->after_key = false;
}

void json_end(json_writer *writer) {
  put_text(writer, "\n");
  flush(writer);
}

void json_open_object(json_writer *writer, json_layout layout) {
  open_container(writer, "{", layout);
}

void json_close_object(json_writer *writer) { close_container(writer, "}"); }

void json_open_array(json_writer *writer, json_layout layout) {
  open_container(writer, "[", layout);
}

void json_close_array(json_writer *writer) { close_container(writer, "]"); }

void json_key(json_writer *writer, const char *key) {
  json_text(writer, key);
  put_text(writer, ": ");
  writer->after_key = true;
}

void json_integer(json_writer *writer, long long value) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", value);
  before_member(writer);
  put_text(writer, digits);
}

void json_boolean(json_writer *writer, bool value) {
  before_member(writer);
  put_text(writer, value ? "true" : "false");
}

void json_null(json_writer *writer) {
  before_member(writer);
  put_text(writer, "null");
}

// The whole string is checked before a byte of it is written, so that a
// refused one leaves null and nothing of itself.
bool json_string(json_writer *writer, const char *bytes, size_t length) {
  const auto *text = reinterpret_cast<const unsigned char *>(bytes);
  if (!valid_utf8(text, length)) {
    json_null(writer);
    return false;
  }
  before_member(writer);
  put_text(writer, "\"");
  while (length > 0) {
    // Never 0 here, since the text was found valid; a step of at least one
    // byte keeps the walk going whatever the test of UTF-8 answers.
    const size_t found = hosted_utf8_length(text, length);
    const size_t step = found == 0 ? 1 : found;
    put_character(writer, text, step);
    text += step;
    length -= step;
  }
  put_text(writer, "\"");
  return true;
}

bool json_text(json_writer *writer, const char *text) {
  return json_string(writer, text, strlen(text));
}

bool json_text_valid(const char *text) {
  return valid_utf8(reinterpret_cast<const unsigned char *>(text), strlen(text));
}
