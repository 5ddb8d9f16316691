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
  void pictures(int count) { pictures_on(machine, count); }
  static void pictures_on(fake_machine &on, int count) {
    for (int slot = 0; slot < count; ++slot) {
      uint8_t *first = on.sector(48 + 63 * slot);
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

// The JSON form of the same list, from the same 45 reads: the failed slot's
// member gives its BIOS status and the table's words for it, the slots
// after it go on, the end is the failed slot where a run stops, and no mode
// erases anything. A failed read after the end keeps the end and the modes.
TEST_F(DiskKeep, ListAsJsonShowsAFailedReadAsTheTableDoes) {
  const struct {
    size_t failed_slot;
    std::vector<std::string> said;
  } rows[] = {
      {1,
       {"    {\"slot\": 1, \"lba\": 111, \"chs\": [3, 0, 4], \"kind\": \"read_failed\", \"width\": "
        "null, \"height\": null, \"bits_per_pixel\": null, \"declared_bytes\": null, "
        "\"read_status\": 32, \"read_error\": \"controller failure\"},\n",
        "    {\"slot\": 2, \"lba\": 174, \"chs\": [4, 1, 13], \"kind\": \"picture\", \"width\": "
        "64, \"height\": 48, \"bits_per_pixel\": 24, \"declared_bytes\": 9270, \"read_status\": "
        "null, \"read_error\": null}\n  ],\n",
        "  \"end\": {\"state\": \"read_failed\", \"slot\": 1, \"lba\": 111},\n  \"erase\": "
        "null,\n"}},
      {10,
       {"    {\"slot\": 10, \"lba\": 678, \"chs\": [18, 1, 13], \"kind\": \"read_failed\", "
        "\"width\": null, \"height\": null, \"bits_per_pixel\": null, \"declared_bytes\": null, "
        "\"read_status\": 32, \"read_error\": \"controller failure\"}\n  ],\n",
        "  \"end\": {\"state\": \"found\", \"slot\": 3, \"lba\": 237},\n",
        "    \"o\": {\"first_lba\": 237, \"count\": 2643},\n"}},
  };
  for (const auto &row : rows) {
    fake_machine one;
    pictures_on(one, 3);
    fail_request(one, row.failed_slot, STATUS_CONTROLLER_FAILURE);
    EXPECT_EQ(one.run_job(KEEP_LIST_JSON, ""), 2);
    for (const std::string &said : row.said) {
      EXPECT_NE(one.output.find(said), std::string::npos) << said << one.output;
    }
    EXPECT_EQ(one.output.rfind("{\n  \"drive\": \"fake.img\",\n", 0), 0U) << one.output;
    EXPECT_EQ(one.requests.size(), 45U);
    EXPECT_EQ(one.errors, "");
  }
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

namespace {

// Writes a bitmap's file header and information header into a sector.
void put_bitmap(uint8_t *first, uint32_t declared, uint32_t info_size, int32_t width,
                int32_t height) {
  first[0] = 'B';
  first[1] = 'M';
  put_u32(first + 2, declared);
  put_u32(first + 14, info_size);
  if (info_size == 12) {
    first[18] = static_cast<uint8_t>(width);
    first[19] = static_cast<uint8_t>(width >> 8);
    first[20] = static_cast<uint8_t>(height);
    first[21] = static_cast<uint8_t>(height >> 8);
    first[24] = 24;
    return;
  }
  put_u32(first + 18, static_cast<uint32_t>(width));
  put_u32(first + 22, static_cast<uint32_t>(height));
  first[28] = 24;
}

// One header and what the reader must make of it.
struct header_row {
  const char *what;
  const char *start;  // the first bytes, when not a bitmap's own
  uint32_t declared;
  uint32_t info_size;
  int32_t width;
  int32_t height;
  bitmap_kind kind;
  int32_t read_height;
  uint32_t read_declared;
};

const header_row HEADER_ROWS[] = {
    {"B but not BM", "BX", 9270, 40, 64, 48, BITMAP_NONE, 0, 0},
    {"top-down, its height negative", nullptr, 9270, 40, 64, -48, BITMAP_READABLE, 48, 9270},
    {"the 12-byte information header", nullptr, 9270, 12, 300, 200, BITMAP_READABLE, 200, 9270},
    {"a declared size of 64 KiB", nullptr, 65536, 40, 64, 48, BITMAP_READABLE, 48, 65536},
    {"a declared size past 16 bits", nullptr, 70000, 40, 64, 48, BITMAP_READABLE, 48, 70000},
    {"a declared size smaller than its headers", nullptr, 53, 40, 64, 48, BITMAP_UNREADABLE, 48,
     53},
    {"a declared size just the headers", nullptr, 54, 40, 64, 48, BITMAP_READABLE, 48, 54},
};

}  // namespace

// Each row's header, read from a whole sector, gives its kind, its height
// and its declared size.
TEST(DiskKeepBitmapHeader, ReadsEachRowAsItsFormatSays) {
  for (const header_row &row : HEADER_ROWS) {
    uint8_t sector[512] = {};
    put_bitmap(sector, row.declared, row.info_size, row.width, row.height);
    if (row.start != nullptr) {
      sector[0] = static_cast<uint8_t>(row.start[0]);
      sector[1] = static_cast<uint8_t>(row.start[1]);
    }
    const bitmap_header header = read_bitmap_header(sector, sizeof sector);
    EXPECT_EQ(header.kind, row.kind) << row.what;
    if (row.kind != BITMAP_NONE) {
      EXPECT_EQ(header.height, row.read_height) << row.what;
      EXPECT_EQ(header.declared_bytes, row.read_declared) << row.what;
      EXPECT_EQ(header.width, row.width) << row.what;
    }
  }
}

// Slot 44 has only 60 sectors on the diskette: an oversize picture there is
// saved up to the disk's end and no further, which is said.
TEST_F(DiskKeep, ExtractCutsAnOversizePictureInTheLastSlotAtTheDisksEnd) {
  put_bitmap(machine.sector(48 + 63 * 44), 40000, 40, 64, 48);
  machine.folders.insert("out");
  EXPECT_EQ(machine.run_job(KEEP_EXTRACT, "out"), 0) << machine.errors;
  ASSERT_EQ(machine.files.count("out/slot44.bmp"), 1U);
  EXPECT_EQ(machine.files["out/slot44.bmp"].size(), 60U * 512);
  EXPECT_EQ(machine.errors,
            "wipefold: slot 44: its header declares 40000 bytes, more than its slot holds; 30720 "
            "are saved\n");
  for (const logged_request &r : machine.requests) {
    EXPECT_GE(r.lba, 0) << "a request past the disk's end";
  }
}

// A slot whose first sector cannot be read is not known to hold no picture:
// the extraction saves the others and ends with status 2.
TEST_F(DiskKeep, ExtractEndsWithTwoWhenASlotsFirstSectorFails) {
  pictures(3);
  machine.folders.insert("out");
  fail_request(machine, 1, STATUS_SECTOR_NOT_FOUND);
  EXPECT_EQ(machine.run_job(KEEP_EXTRACT, "out"), 2);
  EXPECT_EQ(machine.files.count("out/slot00.bmp"), 1U);
  EXPECT_EQ(machine.files.count("out/slot01.bmp"), 0U);
  EXPECT_EQ(machine.files.count("out/slot02.bmp"), 1U);
  EXPECT_NE(machine.output.find("slot 1: read failed, CODE=4 (sector not found); what it holds "
                                "is not known\n"),
            std::string::npos)
      << machine.output;
}

namespace {

// One diskette for --list, and what the list must and must not say of it.
struct list_row {
  const char *what;
  int picture_after_end;      // a picture in this slot after the end, or -1
  bool unreadable_after_end;  // that picture's header cannot be read
  int failed_slot;            // the slot whose first sector fails, or -1
  const char *said;           // a line the list holds
  const char *unsaid;         // a line it must not hold, or nullptr
  int status;
};

const list_row LIST_ROWS[] = {
    {"a failed read after the end is shown", -1, false, 10,
     "  10   678  18:1:13   read failed, CODE=32 (controller failure)\n", nullptr, 2},
    {"a failed slot after a picture after the end is no picture", 5, false, 6,
     "slot 5 (LBA 363) holds a picture after the end", "slot 6 (LBA 426) holds a picture", 2},
    {"a BM slot after the end whose header cannot be read is warned of", 5, true, -1,
     "slot 5 (LBA 363) holds a picture after the end: -o erases it", nullptr, 0},
};

}  // namespace

// The list after the end: failed reads shown, warnings only for the slots
// whose own first sector begins with "BM".
TEST(DiskKeepList, SaysWhatLiesAfterTheEnd) {
  for (const list_row &row : LIST_ROWS) {
    fake_machine machine;
    for (int slot = 0; slot < 3; ++slot) {
      put_bitmap(machine.sector(48 + 63 * slot), 9270, 40, 64, 48);
    }
    if (row.picture_after_end >= 0) {
      uint8_t *first = machine.sector(48 + 63 * row.picture_after_end);
      put_bitmap(first, 9270, row.unreadable_after_end ? 7 : 40, 64, 48);
    }
    if (row.failed_slot >= 0) {
      fail_request(machine, static_cast<size_t>(row.failed_slot), STATUS_CONTROLLER_FAILURE);
    }
    EXPECT_EQ(machine.run_job(KEEP_LIST, ""), row.status) << row.what;
    EXPECT_NE(machine.output.find(row.said), std::string::npos) << row.what << machine.output;
    if (row.unsaid != nullptr) {
      EXPECT_EQ(machine.output.find(row.unsaid), std::string::npos) << row.what << machine.output;
    }
  }
}

namespace {

// A sound format 2 backup of count sectors from 237 on, each all 0x5A, of
// the machine's diskette as it is.
std::vector<uint8_t> sound_backup(fake_machine &machine, int16_t count) {
  backup_header header = {};
  header.first_lba = 237;
  header.count = count;
  digest_state state;
  digest_begin(&state);
  digest_add(&state, machine.disk.data(), size_t{237} * 512);
  digest_end(&state, header.digest);
  const std::vector<uint8_t> sectors(static_cast<size_t>(count) * 512, 0x5A);
  digest_begin(&state);
  digest_add(&state, sectors.data(), sectors.size());
  digest_end(&state, header.sectors_digest);
  std::vector<uint8_t> file(BACKUP_HEADER_BYTES);
  write_backup_header(&header, file.data());
  file.insert(file.end(), sectors.begin(), sectors.end());
  return file;
}

}  // namespace

// A file whose bytes change between the first pass and the next is never
// written from: the restore stops before the prompt, writing nothing.
TEST_F(DiskKeep, RestoreStopsWhenTheFileChangesBetweenItsReads) {
  pictures(3);
  for (int lba = 237; lba < 240; ++lba) {
    machine.fill_sector(lba, 0xFF);
  }
  machine.files["b.bak"] = sound_backup(machine, 3);
  std::vector<uint8_t> changed = machine.files["b.bak"];
  changed[BACKUP_HEADER_BYTES + 512 + 7] ^= 1;
  machine.files_on_rewind["b.bak"] = changed;
  machine.keys = {'Y'};
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 2);
  EXPECT_EQ(
      machine.errors,
      "wipefold: refused: --restore b.bak: the file changed while it was read; stopped at LBA "
      "238\n");
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(machine.keys_read, 0U);
}

// A file that cannot be read a second time, as a pipe cannot, is refused
// before the prompt; the same file read from a real file restores.
TEST_F(DiskKeep, RestoreRefusesAFileThatCannotBeReadTwice) {
  pictures(3);
  machine.fill_sector(237, 0xFF);
  machine.files["b.bak"] = sound_backup(machine, 1);
  machine.pipes.insert("b.bak");
  machine.keys = {'Y'};
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 2);
  EXPECT_EQ(machine.errors,
            "b.bak: Illegal seek\nwipefold: --restore b.bak: it cannot be read a second time (a "
            "pipe?); copy it to a file first; nothing was written\n");
  EXPECT_EQ(writes(), 0);
  machine.pipes.clear();
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 0);
  EXPECT_EQ(machine.sector(237)[0], 0x5A);
}

// A Ctrl-C while the restore checks the diskette ends it there, between two
// sectors, with status 1: nothing is written and nothing is asked.
TEST_F(DiskKeep, RestoreEndsOnACtrlCDuringItsCheck) {
  pictures(3);
  for (int lba = 237; lba < 240; ++lba) {
    machine.fill_sector(lba, 0xFF);
  }
  machine.files["b.bak"] = sound_backup(machine, 3);
  machine.keys = {'Y'};
  machine.interrupt_at_message = 1;
  EXPECT_EQ(machine.run_job(KEEP_RESTORE, "b.bak"), 1);
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(machine.keys_read, 0U);
  EXPECT_EQ(machine.requests.back().lba, 237) << "the check goes no further than LBA 237";
}
