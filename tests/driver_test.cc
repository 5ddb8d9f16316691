// The switch scan, the message formatter and the order of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/switches.h"
#include "fake_machine.h"
#include "message/message.h"

namespace {

const std::string BANNER = "Quillobrand WIPEFOLD Program ver.2 by Velkinor\n";
const std::string SEARCHING = "\nSearching END OF PICTURE...";

struct switch_case {
  std::vector<std::string> args;
  bool has_o;
  bool has_x;
};

const switch_case SWITCHES[] = {
    {{}, false, false},
    {{"-o"}, true, false},
    {{"/O"}, true, false},
    {{"-Old"}, true, false},
    {{"--o"}, true, false},
    {{"-HELLO"}, true, false},
    {{"-x"}, false, true},
    {{"/X"}, false, true},
    {{"-xtra"}, false, true},
    {{"-ox"}, true, true},
    {{"-xo"}, true, true},
    {{"-o", "-x"}, true, true},
    {{"o", "x"}, false, false},
    {{"-"}, false, false},
    {{"/"}, false, false},
    {{"-abc"}, false, false},
    {{"a-o", "b/x"}, false, false},
    {{"image.img", "/home/o.img"}, true, false},
    // Only ASCII letters change case; 0xEF is not a lower-case o.
    {{"-\xef", "-\xf8"}, false, false},
};

// Runs the switch scan over a vector with the program's name in front.
bool scan(const std::vector<std::string> &args, char letter) {
  std::vector<std::string> storage{"WIPEFOLD"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : storage) {
    argv.push_back(&arg[0]);
  }
  return find_switch(static_cast<int16_t>(argv.size()), argv.data(), letter);
}

TEST(FindSwitch, ReadsSwitchGroupsOnly) {
  for (const switch_case &c : SWITCHES) {
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(scan(c.args, 'O'), c.has_o) << label;
    EXPECT_EQ(scan(c.args, 'X'), c.has_x) << label;
  }
}

TEST(FindSwitch, NeverLooksAtTheProgramName) {
  char name[] = "-ox";
  char *argv[] = {name};
  EXPECT_FALSE(find_switch(1, argv, 'O'));
}

// Formats a message into a string with the formatter the tool prints with.
std::string format(const char *text, std::vector<int16_t> values, size_t capacity = 96) {
  std::string out(capacity, '\0');
  out.resize(format_message(&out[0], capacity, text, values.data(), values.size()));
  return out;
}

TEST(FormatMessage, WritesSignedSixteenBitValues) {
  EXPECT_EQ(format("[%d:%d:%d](LBA=%d)", {6, 1, 4, 237}), "[6:1:4](LBA=237)");
  EXPECT_EQ(format("%d %d %d", {0, -32768, 32767}), "0 -32768 32767");
  EXPECT_EQ(format("100%", {}), "100%");
  EXPECT_EQ(format("\x1b[1A%d\n", {-1}), "\x1b[1A-1\n");
}

TEST(FormatMessage, NeverWritesPastItsBuffer) {
  EXPECT_EQ(format("left %d sectors", {2832}, 7), "left 28");
  EXPECT_EQ(format("%d", {-32768}, 3), "-32");
}

struct mode_case {
  std::vector<std::string> args;
  std::string mode_lines;
  bool asks;
};

// The lines that announce the mode, and whether the run then asks.
const mode_case MODES[] = {
    {{}, "", false},
    {{"-o"}, "OLD mode.\n", true},
    {{"/x"}, "Blank to Break mode.\n", true},
    {{"-x", "-o"}, "OLD mode.\nBlank to Break mode.\n", true},
    {{"-abc", "o"}, "", false},
};

TEST(Run, AnnouncesTheModeBeforeTouchingTheDisk) {
  for (const mode_case &c : MODES) {
    fake_machine machine;
    machine.keys = {'n'};
    EXPECT_EQ(machine.run(c.args), 0);
    const std::string head = BANNER + c.mode_lines + SEARCHING + "0 picture(s) detected.\n";
    EXPECT_EQ(machine.output.substr(0, head.size()), head);
    EXPECT_EQ(machine.keys_read, c.asks ? 1u : 0u);
  }
}

TEST(Run, MissingBufferEndsTheRunWithoutTouchingTheDisk) {
  fake_machine machine;
  machine.buffer_unavailable = true;
  EXPECT_EQ(machine.run({"-o"}), 2);
  EXPECT_EQ(machine.output,
            BANNER + "OLD mode.\n" + SEARCHING + "Not allocate buffer[512 bytes]!\n");
  EXPECT_TRUE(machine.requests.empty());
}

}  // namespace
