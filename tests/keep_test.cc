// The keeping jobs on the recording fake machine: failed reads, which the
// end-to-end runs cannot make, and the digest against a known answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "keep/keep.h"

namespace {

constexpr uint8_t WRITE = 0x03;

// Stores a little-endian 32-bit value.
void put_u32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// A diskette of zeros with 64 x 48 24-bit bitmaps of 9270 bytes in the
// first slots.
class DiskKeep : public ::testing::Test {
 protected:
  void pictures(int count) {
    for (int slot = 0; slot < count; ++slot) {
      uint8_t *first = machine.sector(48 + 63 * slot);
      first[0] = 'B';
      first[1] = 'M';
      put_u32(first + 2, 9270);
      put_u32(first + 14, 40);
      put_u32(first + 18, 64);
      put_u32(first + 22, 48);
      first[28] = 24;
      first[100] = static_cast<uint8_t>(slot + 1);
    }
  }
  int writes() const {
    int count = 0;
    for (const logged_request &r : machine.requests) {
      count += r.ah == WRITE ? 1 : 0;
    }
    return count;
  }
  fake_machine machine;
};

// The status answered by the read of request index, all others succeed.
void fail_request(fake_machine &machine, size_t index, uint8_t status) {
  machine.statuses.assign(index + 1, 0);
  machine.statuses[index] = status;
}

}  // namespace

// A failed read shows its code and reason in the slot's row; the list goes on
// with the next slot and ends with status 2, and no end is claimed past it.
TEST_F(DiskKeep, ListShowsAFailedReadAndGoesOn) {
  pictures(3);
  fail_request(machine, 1, STATUS_CONTROLLER_FAILURE);
  EXPECT_EQ(machine.run_job(KEEP_LIST, ""), 2);
  EXPECT_NE(
      machine.output.find("   1   111  3:0:4     read failed, CODE=32 (controller failure)\n"),
      std::string::npos)
      << machine.output;
  EXPECT_NE(machine.output.find("   2   174  4:1:13    64 x 48, 24 bits, 9270 bytes\n"),
            std::string::npos);
  EXPECT_NE(machine.output.find("no end: slot 1 could not be read"), std::string::npos);
  EXPECT_EQ(machine.output.find("<- end"), std::string::npos);
  EXPECT_EQ(machine.requests.size(), 45U);
  EXPECT_EQ(writes(), 0);
}

// A read that fails inside a picture leaves no file for it, under its name or
// its partial one; the other pictures are saved and the job ends with 2.
TEST_F(DiskKeep, ExtractDropsOnlyThePictureWhoseReadFailed) {
  pictures(2);
  machine.folders.insert("out");
  fail_request(machine, 45 + 2, STATUS_SECTOR_NOT_FOUND);
  EXPECT_EQ(machine.run_job(KEEP_EXTRACT, "out"), 2);
  EXPECT_EQ(machine.files.count("out/slot00.bmp"), 0U);
  EXPECT_EQ(machine.files.count("out/slot00.bmp.partial"), 0U);
  ASSERT_EQ(machine.files.count("out/slot01.bmp"), 1U);
  const std::vector<uint8_t> &saved = machine.files["out/slot01.bmp"];
  ASSERT_EQ(saved.size(), 9270U);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.end()),
            std::vector<uint8_t>(machine.sector(111), machine.sector(111) + 9270));
  EXPECT_NE(machine.output.find("slot 0: read of LBA 50 failed, CODE=4 (sector not found); the "
                                "picture is not saved\n"),
            std::string::npos)
      << machine.output;
  EXPECT_EQ(writes(), 0);
}

// A restore whose check of the diskette cannot read writes nothing.
TEST_F(DiskKeep, RestoreWritesNothingWhenTheCheckCannotRead) {
  pictures(3);
  std::vector<uint8_t> backup(48 + 512, 0);
  const uint8_t head[] = {'W', 'F', 'B', 'A', 'C', 'K', 'U', 'P', 1, 0, 237, 0, 1, 0, 0, 0};
  std::copy(head, head + sizeof head, backup.begin());
  machine.files["b.bak"] = backup;
  machine.keys = {'Y'};
  fail_request(machine, 10, STATUS_CONTROLLER_FAILURE);
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 2);
  EXPECT_EQ(machine.output,
            "read of LBA 10 failed, CODE=32 (controller failure); nothing was written\n");
  EXPECT_EQ(machine.requests.size(), 11U);
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(machine.keys_read, 0U);
}

// A failed write ends the restore at once, reported as any failed write is,
// with status 2; the sectors before it stay written. Each write comes after
// the read that finds its sector still erased.
TEST_F(DiskKeep, RestoreStopsAtAFailedWrite) {
  pictures(3);
  for (int lba = 237; lba < 240; ++lba) {
    machine.fill_sector(lba, 0xFF);
  }
  std::vector<uint8_t> backup(48 + 3 * 512, 0x5A);
  const uint8_t head[] = {'W', 'F', 'B', 'A', 'C', 'K', 'U', 'P', 1, 0, 237, 0, 3, 0, 0, 0};
  std::copy(head, head + sizeof head, backup.begin());
  digest_state state;
  digest_begin(&state);
  digest_add(&state, machine.disk.data(), size_t{237} * 512);
  digest_end(&state, backup.data() + 16);
  machine.files["b.bak"] = backup;
  machine.keys = {'Y'};
  fail_request(machine, 237 + 3 + 3, STATUS_WRITE_PROTECTED);
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 2);
  EXPECT_EQ(machine.requests[237 + 3 + 3].ah, WRITE);
  const std::string end = "ENCOUNTED ERROR!!:CODE=3";
  ASSERT_GE(machine.output.size(), end.size());
  EXPECT_EQ(machine.output.substr(machine.output.size() - end.size()), end) << machine.output;
  EXPECT_EQ(writes(), 2);
  EXPECT_EQ(machine.sector(237)[0], 0x5A);
  EXPECT_EQ(machine.sector(238)[0], 0xFF);
  EXPECT_EQ(machine.errors,
            "wipefold: --restore b.bak: 1 sector(s) were written back before LBA 238\n");
}

// The digest is SHA-256: the standard's answer for "abc".
TEST(DiskKeepDigest, KnownAnswer) {
  digest_state state;
  digest_begin(&state);
  const uint8_t abc[] = {'a', 'b', 'c'};
  digest_add(&state, abc, sizeof abc);
  uint8_t out[DIGEST_BYTES];
  digest_end(&state, out);
  const uint8_t expected[DIGEST_BYTES] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                          0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                          0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                          0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(std::vector<uint8_t>(out, out + DIGEST_BYTES),
            std::vector<uint8_t>(expected, expected + DIGEST_BYTES));
}
