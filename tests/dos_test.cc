// The DOS program's pure parts, run on the host: the command-tail splitter
// and the placement of the transfer buffer across 64 KiB boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/buffer_place.h"
#include "platform/dos/command_tail.h"

namespace {

// Builds a prefix's command tail: the length byte, then the text.
std::vector<uint8_t> tail_of(uint8_t length, const std::string &text) {
  std::vector<uint8_t> tail(1 + COMMAND_TAIL_MAX + 1, 0);
  tail[0] = length;
  for (size_t i = 0; i < text.size() && i < COMMAND_TAIL_MAX + 1; ++i) {
    tail[1 + i] = static_cast<uint8_t>(text[i]);
  }
  return tail;
}

// Splits a tail and returns the words after the name, checking the name and
// the closing null on the way.
std::vector<std::string> split(const std::vector<uint8_t> &tail) {
  char storage[COMMAND_TAIL_MAX + 1];
  char *args[COMMAND_ARGS_MAX];
  char name[] = "WIPEFOLD";
  const int count = split_command_tail(tail.data(), storage, args, name);
  EXPECT_GE(count, 1);
  EXPECT_EQ(args[0], name);
  EXPECT_EQ(args[count], nullptr);
  return std::vector<std::string>(args + 1, args + count);
}

struct tail_case {
  uint8_t length;
  std::string text;
  std::vector<std::string> words;
};

TEST(CommandTail, SplitsOnSpacesAndTabs) {
  const tail_case cases[] = {
      {0, "\r", {}},
      {3, " /X\r", {"/X"}},
      {2, "/X\r", {"/X"}},  // typed as WIPEFOLD/X, with no space
      {9, " \t/o  -x\t\r", {"/o", "-x"}},
      {4, "    \r", {}},
      {5, "abc def\r", {"abc", "d"}},  // the length byte ends the text
      {10, "ab\rcd efgh\r", {"ab"}},   // so does the first carriage return
  };
  for (const tail_case &c : cases) {
    EXPECT_EQ(split(tail_of(c.length, c.text)), c.words) << c.text;
  }
}

TEST(CommandTail, HoldsTheLongestTailOfOneLetterWords) {
  std::string text;
  for (size_t i = 0; i < COMMAND_TAIL_MAX; ++i) {
    text += (i % 2 == 0) ? 'a' : ' ';
  }
  const std::vector<std::string> words = split(tail_of(COMMAND_TAIL_MAX, text));
  EXPECT_EQ(words.size(), (COMMAND_TAIL_MAX + 1) / 2);
  EXPECT_EQ(words.back(), "a");
}

TEST(CommandTail, CutsALengthBytePastTheTailsRoom) {
  const std::vector<std::string> words = split(tail_of(255, std::string(200, 'x')));
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], std::string(COMMAND_TAIL_MAX, 'x'));
}

struct place_case {
  uint16_t segment;
  uint32_t free_start, free_end;
  bool fits;
  uint16_t offset;
};

TEST(BufferPlace, MovesPastABoundaryOnlyWhenTheBufferWouldStraddleIt) {
  const place_case cases[] = {
      {0x1000, 0x0F82, 0xF7FE, true, 0x0F82},   // far from any boundary
      {0x1FD0, 0x0100, 0xF7FE, true, 0x0100},   // ends right on the boundary
      {0x1FD0, 0x0101, 0xF7FE, true, 0x0300},   // one byte over: moved
      {0x1FE0, 0x0100, 0xF7FE, true, 0x0200},   // starts 100h before it
      {0x1FE0, 0x0100, 0x0400, true, 0x0200},   // the moved buffer just fits
      {0x1FE0, 0x0100, 0x03FF, false, 0},       // and one byte less does not
      {0x2000, 0xFE00, 0x10000, true, 0xFE00},  // the segment's last bytes
      {0x1000, 0xF000, 0xF100, false, 0},       // too little room
      {0x1000, 0xF000, 0x0E00, false, 0},       // the stack below the image
  };
  for (const place_case &c : cases) {
    uint16_t offset = 0;
    const bool fits = place_buffer(c.segment, c.free_start, c.free_end, 512, &offset);
    EXPECT_EQ(fits, c.fits) << std::hex << c.segment << ":" << c.free_start;
    if (fits && c.fits) {
      EXPECT_EQ(offset, c.offset) << std::hex << c.segment << ":" << c.free_start;
    }
  }
}

TEST(BufferPlace, NeverCrossesABoundaryNorLeavesTheFreeSpan) {
  const uint32_t free_end = 0xF7FE;
  for (uint32_t segment = 0; segment < 0x10000; segment += 0x13) {
    for (uint32_t free_start = 0x0F00; free_start < 0x1200; free_start += 0x61) {
      uint16_t offset = 0;
      ASSERT_TRUE(place_buffer(static_cast<uint16_t>(segment), free_start, free_end, 512, &offset));
      const uint32_t first = segment * 16 + offset;
      EXPECT_EQ(first / 0x10000, (first + 511) / 0x10000) << std::hex << segment;
      EXPECT_GE(offset, free_start);
      EXPECT_LE(offset + 512u, free_end);
    }
  }
}

}  // namespace
