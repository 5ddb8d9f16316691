// Sector addresses and the two transfers, on the recording fake machine.
#include <gtest/gtest.h>

#include "disk/disk.h"
#include "fake_machine.h"

namespace {

struct address_case {
  int16_t lba;
  int16_t cylinder, head, sector;
};

// Known addresses, including the first and the last of each track and head.
const address_case ADDRESSES[] = {
    {0, 0, 0, 1},   {17, 0, 0, 18}, {18, 0, 1, 1},  {35, 0, 1, 18},    {36, 1, 0, 1},
    {48, 1, 0, 13}, {111, 3, 0, 4}, {237, 6, 1, 4}, {2820, 78, 0, 13}, {2879, 79, 1, 18},
};

TEST(Position, ConvertsKnownAddresses) {
  for (const address_case &c : ADDRESSES) {
    lba_to_position(c.lba);
    EXPECT_EQ(current_position.cylinder, c.cylinder) << c.lba;
    EXPECT_EQ(current_position.head, c.head) << c.lba;
    EXPECT_EQ(current_position.sector, c.sector) << c.lba;
    EXPECT_EQ(position_to_lba(), c.lba);
  }
}

TEST(Position, RoundTripsEverySectorOfTheDisk) {
  for (int16_t lba = 0; lba < DISK_SECTORS; ++lba) {
    lba_to_position(lba);
    ASSERT_EQ(position_to_lba(), lba);
  }
}

// Runs one transfer on a fake whose statuses are scripted.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.bind();
    sector_buffer = machine.get_buffer();
    current_position = disk_position{6, 1, 4};
  }
  fake_machine machine;
};

TEST_F(Transfer, ReadBuildsTheRegistersFromCurrentPosition) {
  machine.fill_sector(237, 0x5A);
  EXPECT_EQ(read_sector(), STATUS_SUCCESS);
  ASSERT_EQ(machine.requests.size(), 1u);
  const logged_request &r = machine.requests[0];
  EXPECT_EQ(r.ah, 0x02);
  EXPECT_EQ(r.al, 1);
  EXPECT_EQ(r.ch, 6);
  EXPECT_EQ(r.cl, 4);
  EXPECT_EQ(r.dh, 1);
  EXPECT_EQ(r.dl, 0);
  EXPECT_TRUE(r.buffer_is_sector_buffer);
  EXPECT_EQ(sector_buffer[511], 0x5A);
}

TEST_F(Transfer, ReadRepeatsWhileTheDiskReportsAChange) {
  machine.statuses = {0x06, 0x06, 0x00};
  EXPECT_EQ(read_sector(), STATUS_SUCCESS);
  ASSERT_EQ(machine.requests.size(), 3u);
  for (const logged_request &r : machine.requests) {
    EXPECT_EQ(r.ah, 0x02);
    EXPECT_EQ(r.lba, 237);
  }
}

// A change is repeated at most three times; a fourth 06h goes up as the
// read's status, so a drive that answers 06h for ever cannot hold the run.
TEST_F(Transfer, ReadRepeatsAChangeAtMostThreeTimes) {
  struct repeat_case {
    std::vector<uint8_t> statuses;
    uint8_t status;
    size_t requests;
  };
  const std::vector<uint8_t> forever(20, 0x06);
  const repeat_case cases[] = {
      {{0x06, 0x00}, 0x00, 2},
      {{0x06, 0x06, 0x06, 0x00}, 0x00, 4},
      {{0x06, 0x06, 0x06, 0x06, 0x00}, 0x06, 4},
      {forever, 0x06, 4},
  };
  for (const repeat_case &c : cases) {
    machine.requests.clear();
    machine.statuses = c.statuses;
    EXPECT_EQ(read_sector(), c.status) << c.statuses.size();
    EXPECT_EQ(machine.requests.size(), c.requests) << c.statuses.size();
  }
}

TEST_F(Transfer, ReadReturnsAnyOtherStatusAtOnce) {
  machine.statuses = {0x06, 0x20};
  EXPECT_EQ(read_sector(), 0x20);
  EXPECT_EQ(machine.requests.size(), 2u);
}

TEST_F(Transfer, WriteIsNeverRepeated) {
  for (const uint8_t status : {uint8_t{0x06}, uint8_t{0x03}, uint8_t{0x80}}) {
    machine.requests.clear();
    machine.statuses = {status};
    EXPECT_EQ(write_sector(), status);
    ASSERT_EQ(machine.requests.size(), 1u);
    EXPECT_EQ(machine.requests[0].ah, 0x03);
    EXPECT_EQ(machine.requests[0].lba, 237);
  }
}

}  // namespace
