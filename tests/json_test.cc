// The JSON writer of the hosted jobs, on the recording fake's standard
// output: the layout of objects and arrays, the values, and the strings with
// every control byte escaped and invalid UTF-8 refused.
#include <gtest/gtest.h>

#include <string>

#include "fake_machine.h"
#include "platform/hosted/json.h"

namespace {

// Gives what writing one string as the only value of a document wrote, and
// whether the writer took it.
std::string written_string(const std::string &bytes, bool *taken) {
  fake_machine machine;
  machine.bind();
  json_writer writer;
  json_begin(&writer);
  *taken = json_string(&writer, bytes.data(), bytes.size());
  json_end(&writer);
  return machine.output;
}

// Each row: bytes put in as a string, and the JSON text that must come out;
// null for bytes that are not valid UTF-8, which are refused.
struct string_row {
  const char *what;
  std::string bytes;
  const char *json;
};

class JsonString : public ::testing::TestWithParam<string_row> {};

TEST_P(JsonString, IsWrittenAsTheRowSays) {
  const string_row &row = GetParam();
  bool taken = false;
  EXPECT_EQ(written_string(row.bytes, &taken), std::string(row.json) + "\n");
  EXPECT_EQ(taken, std::string(row.json) != "null");
}

const string_row STRING_ROWS[] = {
    {"plain", "diskette.img", "\"diskette.img\""},
    {"empty", "", "\"\""},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {"other C0 bytes", std::string("\x01\x1b]0;x\x07\x1f", 8),
     "\"\\u0001\\u001b]0;x\\u0007\\u001f\""},
    {"a 0 byte inside", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"DEL", "a\x7f", "\"a\\u007f\""},
    {"C1 controls", "\xc2\x80\xc2\x9b\xc2\x9f", "\"\\u0080\\u009b\\u009f\""},
    {"UTF-8 as it is", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x92\xbe",
     "\"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x92\xbe\""},
    {"a lone byte past ASCII", "a\xff", "null"},
    {"a continuation byte alone", "\x80", "null"},
    {"an overlong slash", "\xc0\xaf", "null"},
    {"a surrogate", "\xed\xa0\x80", "null"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "null"},
    {"a sequence cut short at the end", "a\xe2\x82", "null"},
    {"a sequence cut short by a 0 byte", std::string("\xe2\x82\0", 3), "null"},
};

INSTANTIATE_TEST_SUITE_P(Rows, JsonString, ::testing::ValuesIn(STRING_ROWS),
                         [](const ::testing::TestParamInfo<string_row> &row) {
                           return "Row" + std::to_string(row.index);
                         });

// Objects spread over lines, indented by two spaces a level; an object laid
// out on one line keeps what is inside it on that line too.
TEST(JsonWriter, LaysOutObjectsAndArrays) {
  fake_machine machine;
  machine.bind();
  json_writer w;
  json_begin(&w);
  json_open_object(&w, JSON_LINES);
  json_key(&w, "drive");
  json_text(&w, "d.img");
  json_key(&w, "rows");
  json_open_array(&w, JSON_LINES);
  json_open_object(&w, JSON_ONE_LINE);
  json_key(&w, "n");
  json_integer(&w, -2147483648LL);
  json_key(&w, "list");
  json_open_array(&w, JSON_LINES);
  json_boolean(&w, true);
  json_boolean(&w, false);
  json_null(&w);
  json_close_array(&w);
  json_close_object(&w);
  json_integer(&w, 9223372036854775807LL);
  json_close_array(&w);
  json_key(&w, "none");
  json_open_array(&w, JSON_LINES);
  json_close_array(&w);
  json_key(&w, "empty");
  json_open_object(&w, JSON_ONE_LINE);
  json_close_object(&w);
  json_close_object(&w);
  json_end(&w);
  EXPECT_EQ(machine.output,
            "{\n"
            "  \"drive\": \"d.img\",\n"
            "  \"rows\": [\n"
            "    {\"n\": -2147483648, \"list\": [true, false, null]},\n"
            "    9223372036854775807\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"empty\": {}\n"
            "}\n");
}

// A document longer than the writer's piece goes out whole, in order, and
// nothing of it before json_end is lost.
TEST(JsonWriter, WritesALongStringWhole) {
  std::string name;
  for (int i = 0; i < 3000; ++i) {
    name += i % 7 == 0 ? "\n" : "\xc3\xa9";
  }
  std::string expected = "\"";
  for (int i = 0; i < 3000; ++i) {
    expected += i % 7 == 0 ? "\\n" : "\xc3\xa9";
  }
  bool taken = false;
  EXPECT_EQ(written_string(name, &taken), expected + "\"\n");
  EXPECT_TRUE(taken);
}

// The check a caller makes before it names a path: valid UTF-8 or not.
TEST(JsonWriter, TellsWhichTextsItTakes) {
  EXPECT_TRUE(json_text_valid("caf\xc3\xa9\n\x1b"));
  EXPECT_TRUE(json_text_valid(""));
  EXPECT_FALSE(json_text_valid("pics\xff/d.img"));
  EXPECT_FALSE(json_text_valid("\xe2\x82"));
}

}  // namespace
