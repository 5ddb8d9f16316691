// A writer of one JSON document on standard output, for the hosted jobs
// that a script reads (--list --json): objects, arrays, keys, integers,
// booleans, null and strings. It writes through platform_write_output, so a
// failed output ends the run as any other output does, and a job that only
// reads ends quietly when its reader goes away.
//
// Strings are JSON strings of the bytes given: '"' and '\' escaped, every
// control character (C0, DEL and C1) written as an escape, and all other
// valid UTF-8 as it is. Text that is not valid UTF-8 is refused, never
// mended: a replacement character would name another file. The string is
// then written as null and the call answers false, so the document stays
// JSON and no script takes a mended name for the real one; a caller that
// names a path checks it with json_text_valid first and refuses the job.
#ifndef WIPEFOLD_PLATFORM_HOSTED_JSON_H
#define WIPEFOLD_PLATFORM_HOSTED_JSON_H

#include <stddef.h>
#include <stdint.h>

// How deep objects and arrays may nest in one document.
constexpr int JSON_DEPTH_LIMIT = 8;

// How an object or an array lays out its members: each on a line of its
// own, indented, or all on the line where it begins (and so is everything
// inside it).
enum json_layout : uint8_t { JSON_LINES, JSON_ONE_LINE };

// One document on its way to standard output: the bytes not yet written,
// and where the writer stands in the nesting.
struct json_writer {
  char pending[1024];
  size_t used;
  int depth;
  bool has_member[JSON_DEPTH_LIMIT + 1];
  bool one_line[JSON_DEPTH_LIMIT + 1];
  bool after_key;
};

// Starts a document.
void json_begin(json_writer *writer);

// Ends the document with a line end and writes out what is left of it.
void json_end(json_writer *writer);

// Opens and closes an object or an array, as a value.
void json_open_object(json_writer *writer, json_layout layout);
void json_close_object(json_writer *writer);
void json_open_array(json_writer *writer, json_layout layout);
void json_close_array(json_writer *writer);

// Writes the key of the next member of an object, a text of the tool's own.
void json_key(json_writer *writer, const char *key);

// Writes a value.
void json_integer(json_writer *writer, long long value);
void json_boolean(json_writer *writer, bool value);
void json_null(json_writer *writer);

// Writes length bytes as a string; answers false, having written null, when
// they are not valid UTF-8.
bool json_string(json_writer *writer, const char *bytes, size_t length);

// Writes a text that ends in a 0 byte as a string, as json_string does.
bool json_text(json_writer *writer, const char *text);

// Tells whether a text that ends in a 0 byte can be written as a string
// as it is: whether it is valid UTF-8.
bool json_text_valid(const char *text);

#endif
