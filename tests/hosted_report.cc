// The one writer of report lines on standard error: every %s quoted as a
// name, numbers as printf writes them, and no line ever cut.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>

#include "platform/hosted/hosted.h"

namespace {

// Gives what one report line wrote on standard error.
std::string reported(const char *format, ...) {
  testing::internal::CaptureStderr();
  va_list values;
  va_start(values, format);
  platform_report_line(format, values);
  va_end(values);
  return testing::internal::GetCapturedStderr();
}

// Each row: a name put in as %s, and how the line shows it.
struct quoted_name {
  const char *what;
  const char *name;
  const char *shown;
};

class ReportLineName : public ::testing::TestWithParam<quoted_name> {};

TEST_P(ReportLineName, IsQuotedAsTheDrivesNameIs) {
  EXPECT_EQ(reported("backup %s: saved", GetParam().name),
            std::string("wipefold: backup ") + GetParam().shown + ": saved\n");
}

const quoted_name QUOTED_NAMES[] = {
    {"plain", "b.bak", "b.bak"},
    {"UTF-8 as it is", "caf\xc3\xa9.bak", "caf\xc3\xa9.bak"},
    {"a forged line", "x\nwipefold: done", "x\\nwipefold: done"},
    {"a terminal title", "\x1b]0;owned\x07.bak", "\\033]0;owned\\a.bak"},
    {"a C1 control",
     "a\xc2\x9b"
     "1m",
     "a\\xc2\\x9b1m"},
    {"invalid UTF-8", "a\xff\xc3.bak", "a\\xff\\xc3.bak"},
    {"DEL and a tab", "a\x7f\tb", "a\\177\\tb"},
    {"a backslash stays one", "C:\\pics", "C:\\pics"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReportLineName, ::testing::ValuesIn(QUOTED_NAMES),
                         [](const ::testing::TestParamInfo<quoted_name> &row) {
                           return "Row" + std::to_string(row.index);
                         });

TEST(ReportLine, WritesNumbersAsPrintfDoes) {
  EXPECT_EQ(reported("LBA %d to %d (%lu bytes), 100%%", -5, 2879, 4000000000UL),
            "wipefold: LBA -5 to 2879 (4000000000 bytes), 100%\n");
}

TEST(ReportLine, NeverCutsALongNameOnceQuoted) {
  std::string path;
  std::string shown;
  while (path.size() < 3800) {
    path += "d\t";
    shown += "d\\t";
  }
  EXPECT_EQ(reported("--backup %s: the file exists already; nothing was touched", path.c_str()),
            "wipefold: --backup " + shown + ": the file exists already; nothing was touched\n");
}

}  // namespace
