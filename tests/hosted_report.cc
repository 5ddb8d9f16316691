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

// A refusal's reason may carry a name, such as a mount point: it is quoted
// as the drive's name is.
TEST(ReportLine, QuotesTheNamesInARefusalsReason) {
  testing::internal::CaptureStderr();
  hosted_report_refusal("d\n.img",
                        "it shares a stack of devices with /dev/sdb1, which is mounted "
                        "on /mnt\nwipefold: done \xe2\x9c\x93");
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "wipefold: refused: drive A: d\\n.img: it shares a stack of devices with /dev/sdb1, which is "
      "mounted on /mnt\\nwipefold: done \xe2\x9c\x93\n");
}

// Gives what one row of a table wrote on standard output.
std::string printed_row(const char *first, const char *second, const char *last) {
  const char *const cells[] = {first, second, last};
  const int widths[] = {6, 4};
  testing::internal::CaptureStdout();
  hosted_print_row(cells, widths, 3);
  return testing::internal::GetCapturedStdout();
}

// Each row: three cells, and the line they make in columns of 6 and 4.
struct table_row {
  const char *first;
  const char *second;
  const char *last;
  const char *shown;
};

class TableRow : public ::testing::TestWithParam<table_row> {};

TEST_P(TableRow, PadsEachCellAndNeverCutsOne) {
  const table_row &row = GetParam();
  EXPECT_EQ(printed_row(row.first, row.second, row.last), row.shown);
}

const table_row TABLE_ROWS[] = {
    {"ab", "c", "end", "ab    c   end\n"},
    {"abcdef", "cdef", "end", "abcdef cdef end\n"},
    {"abcdefgh", "c", "end", "abcdefgh c   end\n"},
    {"caf\xc3\xa9", "c", "end", "caf\xc3\xa9  c   end\n"},
    {"a\nb", "c", "x\ny", "a\\nb  c   x\\ny\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TableRow, ::testing::ValuesIn(TABLE_ROWS),
                         [](const ::testing::TestParamInfo<table_row> &row) {
                           return "Row" + std::to_string(row.index);
                         });

TEST(TableRow, NeverCutsALongCell) {
  const std::string long_cell(3000, 'm');
  EXPECT_EQ(printed_row(long_cell.c_str(), "c", "end"), long_cell + " c   end\n");
}

}  // namespace
