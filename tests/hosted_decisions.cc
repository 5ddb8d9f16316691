// The hosted layer's decisions, row by row, on the Linux machine linked in
// but for its start-up: which long options an order takes and which it
// refuses, what the run is left with, and the sizes a drive must have.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hosted/hosted.h"

namespace {

// Each row: the arguments after the program's name; the options taken, as
// "NAME=VALUE" or "NAME" in the table's order, and the run's arguments after
// its name; or, for a refused order, the line it is refused with.
struct order_row {
  // The test puts "wipefold" in front of these, so a row leaves the program's name out.
  std::vector<std::string> args;
  // Compared in the option table's order, not the command line's: "--json --list" must give
  // {"--list", "--json"}.
  std::vector<std::string> given;
  std::vector<std::string> run;
  // The text between "wipefold: refused: " and the line's end, both of which the test adds.
  const char *refusal;  // null when the order is taken
};

class HostedOrder : public ::testing::TestWithParam<order_row> {};

// Builds an argv from the row, captures standard error around the one call, then compares either
// the refusal line alone or the options, their values and the remaining arguments.
TEST_P(HostedOrder, TakesTheOptionsOrRefusesTheOrder) {
  // These strings own the characters that args points into, so the vector must be complete before
  // the pointers are taken: growing it later could move them.
  std::vector<std::string> words = {"wipefold"};
  words.insert(words.end(), GetParam().args.begin(), GetParam().args.end());
  std::vector<char *> args;
  for (std::string &word : words) {
    args.push_back(&word[0]);
  }
  // Ends the array as argv ends. The count passed below is that of words, so this null is not
  // counted.
  args.push_back(nullptr);
  // Zeroed, so that run_args is null, which free accepts, if the call leaves it unset.
  hosted_order order = {};
  testing::internal::CaptureStderr();
  const bool taken = hosted_read_order(static_cast<int>(words.size()), args.data(), &order);
  const std::string said = testing::internal::GetCapturedStderr();
  // Frees the array on each way out, the early return and a failed ASSERT included. Only the array
  // is freed, not the words it points to.
  std::unique_ptr<char *, decltype(&free)> run_args(order.run_args, free);
  // A refused row is judged by its message alone; its given and run lists are not looked at, so
  // they stay empty.
  if (GetParam().refusal != nullptr) {
    EXPECT_FALSE(taken);
    EXPECT_EQ(said, std::string("wipefold: refused: ") + GetParam().refusal + "\n");
    return;
  }
  ASSERT_TRUE(taken) << said;
  EXPECT_EQ(said, "");
  std::vector<std::string> given;
  // One index serves given, value and HOSTED_LONG_OPTIONS, so the table's entries must stand in
  // the order of the option numbers.
  for (int i = 0; i < OPTION_COUNT; ++i) {
    if (order.given[i]) {
      const std::string name = HOSTED_LONG_OPTIONS[i].name;
      // A null value marks an option that takes none, shown bare. "--backup b.bak" and
      // "--backup=b.bak" both come out as "--backup=b.bak".
      given.push_back(order.value[i] == nullptr ? name : name + "=" + order.value[i]);
    }
  }
  EXPECT_EQ(given, GetParam().given);
  // Stops here on a count of 0, since the range built below starts at run_args + 1 and would end
  // before its start.
  ASSERT_GE(order.run_count, 1);
  EXPECT_STREQ(order.run_args[0], "wipefold");
  const std::vector<std::string> run(order.run_args + 1, order.run_args + order.run_count);
  EXPECT_EQ(run, GetParam().run);
  // The array holds one entry more than run_count, a null, as argv does.
  EXPECT_EQ(order.run_args[order.run_count], nullptr);
}

// Messages are compared whole, and a refused pair is named in a fixed order: "--verify --dry-run"
// is refused as "--dry-run and --verify". The xo.bak row shows that an option's value is not
// searched for switches.
const order_row ORDERS[] = {
    {{}, {}, {}, nullptr},
    {{"-x"}, {}, {"-x"}, nullptr},
    {{"--dry-run", "-o"}, {"--dry-run"}, {"-o"}, nullptr},
    {{"-x", "--backup", "b.bak"}, {"--backup=b.bak"}, {"-x"}, nullptr},
    {{"--backup=b.bak", "/O"}, {"--backup=b.bak"}, {"/O"}, nullptr},
    {{"--extract", "pics"}, {"--extract=pics"}, {}, nullptr},
    {{"--backup", "xo.bak", "-x"}, {"--backup=xo.bak"}, {"-x"}, nullptr},
    {{"--list", "--drive", "d.img"}, {"--list", "--drive=d.img"}, {}, nullptr},
    {{"--json", "--list"}, {"--list", "--json"}, {}, nullptr},
    {{"-x", "--json"}, {}, {}, "--json goes only with --list or --drives; nothing was touched"},
    {{"--list", "--json", "--json"}, {}, {}, "--json is given twice; nothing was touched"},
    {{"--list", "--list"}, {}, {}, "--list is given twice; nothing was touched"},
    {{"--backup", "a", "--backup", "b"}, {}, {}, "--backup is given twice; nothing was touched"},
    {{"-x", "--backup"}, {}, {}, "--backup needs a file; nothing was touched"},
    {{"--extract="}, {}, {}, "--extract needs a directory; nothing was touched"},
    {{"--backup", "-x"},
     {},
     {},
     "--backup -x: a name that begins with - is taken for a switch; write ./-x"},
    {{"--list", "--extract", "pics"},
     {},
     {},
     "--list and --extract cannot be given together; nothing was touched"},
    {{"--restore", "b.bak", "--backup", "c.bak"},
     {},
     {},
     "--restore and --backup cannot be given together; nothing was touched"},
    {{"-o", "--backup", "b.bak", "--dry-run"},
     {},
     {},
     "--backup and --dry-run cannot be given together; nothing was touched"},
    {{"-o", "--verify"}, {"--verify"}, {"-o"}, nullptr},
    {{"--restore", "b.bak", "--verify"}, {"--restore=b.bak", "--verify"}, {}, nullptr},
    {{"-x", "--backup", "b.bak", "--verify"}, {"--backup=b.bak", "--verify"}, {"-x"}, nullptr},
    {{"--verify", "--dry-run", "-x"},
     {},
     {},
     "--dry-run and --verify cannot be given together; nothing was touched"},
    {{"--list", "--verify"},
     {},
     {},
     "--list and --verify cannot be given together; nothing was touched"},
    {{"--verify", "--extract", "pics"},
     {},
     {},
     "--extract and --verify cannot be given together; nothing was touched"},
    {{"--extract=pics", "--dry-run"},
     {},
     {},
     "--extract and --dry-run cannot be given together; nothing was touched"},
    {{"--drives"}, {"--drives"}, {}, nullptr},
    {{"--drives", "--drive", "d.img"},
     {},
     {},
     "--drives and --drive cannot be given together; nothing was touched"},
    {{"--drives", "-x"},
     {},
     {},
     "--drives cannot be given with a switch (-x); nothing was touched"},
    {{"/O", "--drives"},
     {},
     {},
     "--drives cannot be given with a switch (/O); nothing was touched"},
    {{"--list", "--drives"},
     {},
     {},
     "--list and --drives cannot be given together; nothing was touched"},
    {{"--drives", "--backup", "b.bak"},
     {},
     {},
     "--drives and --backup cannot be given together; nothing was touched"},
    {{"--drives", "--drives"}, {}, {}, "--drives is given twice; nothing was touched"},
    {{"--drives", "--json"}, {"--drives", "--json"}, {}, nullptr},
    {{"--json"}, {}, {}, "--json goes only with --list or --drives; nothing was touched"},
    {{"--extract", "pics", "--json"},
     {},
     {},
     "--json goes only with --list or --drives; nothing was touched"},
    {{"--drives", "--verify"},
     {},
     {},
     "--drives and --verify cannot be given together; nothing was touched"},
};

// Names each row by its place in the table, the same in every build.
template <typename Row>
std::string row_number(const ::testing::TestParamInfo<Row> &row) {
  // The index starts at 0, so the first row is Row0, and a row inserted in the middle renumbers
  // those after it.
  return "Row" + std::to_string(row.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostedOrder, ::testing::ValuesIn(ORDERS), row_number<order_row>);

// Each row: what a drive measures, and whether the rules take it.
struct size_row {
  // In order: the total bytes, the logical sector size, and the error number from reading that
  // sector size, 0 when it was read.
  host_drive_size size;
  const char *refusal;  // "" when it is taken
};

class HostedDriveSize : public ::testing::TestWithParam<size_row> {};

TEST_P(HostedDriveSize, TakesOnlyADisketteOf512ByteSectors) {
  // Starts empty, so that an accepted size, for which no reason is expected, compares equal to "".
  char reason[HOST_REASON_CAPACITY] = "";
  const bool taken = hosted_size_accepted(&GetParam().size, reason, sizeof reason);
  EXPECT_EQ(taken, GetParam().refusal[0] == '\0');
  EXPECT_STREQ(reason, GetParam().refusal);
}

// 1474560 is 2880 sectors of 512 bytes. The wrong totals are one byte short, one sector over and
// -1; the last two rows keep the right total, so that only the sector size can be the reason.
const size_row SIZES[] = {
    {{1474560, 512, 0}, ""},
    {{1474559, 512, 0}, "not a 1.44 MB diskette (size is not 1474560 bytes)"},
    {{1474560 + 512, 512, 0}, "not a 1.44 MB diskette (size is not 1474560 bytes)"},
    {{-1, 512, 0}, "not a 1.44 MB diskette (size is not 1474560 bytes)"},
    {{1474560, 4096, 0}, "its logical sector size is 4096 bytes, not 512"},
    {{1474560, 0, 5}, "cannot read the sector size (Input/output error)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostedDriveSize, ::testing::ValuesIn(SIZES), row_number<size_row>);

}  // namespace
