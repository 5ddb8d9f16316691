// The backup as a step of the run, on the recording fake machine: what it
// saves, that the erase after it writes 0xFF over leftover data to the last
// sector, and that every way it can fail leaves no file and erases nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "keep/keep.h"

namespace {

constexpr int END = 237;    // the end slot's first sector, after three pictures
constexpr int BREAK = 300;  // the first blank sector for the -x runs
constexpr size_t HEADER = 80;

// Three pictures, then leftover data in every sector from the end slot to
// the diskette's last, each sector's bytes its own; with blank_at, that
// sector is blank, and the one at END + 13 is 0xFF but for its last byte.
void leftover_disk(fake_machine &machine, int blank_at) {
  for (int slot = 0; slot < 3; ++slot) {
    machine.put_picture(slot);
  }
  for (int lba = END; lba < fake_machine::SECTORS; ++lba) {
    for (int i = 0; i < fake_machine::SECTOR_BYTES; ++i) {
      machine.sector(lba)[i] = static_cast<uint8_t>(lba + i) | 1;
    }
  }
  if (blank_at >= 0) {
    machine.fill_sector(blank_at, 0xFF);
    machine.fill_sector(END + 13, 0xFF);
    machine.sector(END + 13)[fake_machine::SECTOR_BYTES - 1] = 0x00;
  }
}

// The sectors first to first + count - 1 of the image.
std::vector<uint8_t> sectors(const std::vector<uint8_t> &image, int first, int count) {
  const auto at = image.begin() + std::ptrdiff_t{first} * fake_machine::SECTOR_BYTES;
  return {at, at + std::ptrdiff_t{count} * fake_machine::SECTOR_BYTES};
}

// Tells whether every byte of the sectors first to last is 0xFF.
bool all_erased(fake_machine &machine, int first, int last) {
  const uint8_t *from = machine.sector(first);
  const uint8_t *to = machine.sector(last) + fake_machine::SECTOR_BYTES;
  return std::all_of(from, to, [](uint8_t byte) { return byte == 0xFF; });
}

// One mode's run with a backup: its arguments, the first blank sector and
// the sectors it saves and erases.
struct saved_row {
  const char *name;
  std::vector<std::string> args;
  int blank_at;
  int count;
};

const saved_row SAVED_ROWS[] = {
    {"mark", {}, -1, 1},
    {"old", {"-o"}, -1, fake_machine::SECTORS - END},
    {"blank to break", {"-x"}, BREAK, BREAK - END},
};

}  // namespace

// The backup holds exactly the sectors the erase then writes, and the erase
// writes 0xFF in every byte of them, up to the diskette's last sector: the
// backup's reads never reach the run's buffer.
TEST(BackupRun, SavesWhatTheEraseWritesAndTheEraseWritesOnlyFF) {
  for (const saved_row &row : SAVED_ROWS) {
    SCOPED_TRACE(row.name);
    fake_machine machine;
    leftover_disk(machine, row.blank_at);
    const std::vector<uint8_t> before = machine.disk;
    machine.keys = {'Y'};
    ASSERT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", row.args), 0) << machine.errors;
    const std::vector<uint8_t> &file = machine.files["b.bak"];
    ASSERT_EQ(file.size(), HEADER + static_cast<size_t>(row.count) * 512);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + HEADER, file.end()),
              sectors(before, END, row.count));
    EXPECT_EQ(machine.files.count("b.bak.partial"), 0U);
    EXPECT_TRUE(all_erased(machine, END, END + row.count - 1));
    std::vector<int> expected(static_cast<size_t>(row.count));
    for (int i = 0; i < row.count; ++i) {
      expected[static_cast<size_t>(i)] = END + i;
    }
    EXPECT_EQ(machine.changed_sectors(before), expected);
    const std::string saved = "backup b.bak: LBA 237 to " + std::to_string(END + row.count - 1) +
                              " (" + std::to_string(row.count) + " sectors) saved\n";
    EXPECT_NE(machine.errors.find(saved), std::string::npos) << machine.errors;
  }
}

// The file is on the medium before the erase: flushed, then placed (which
// puts the folder's entry onto the medium), and only then the first write.
TEST(BackupRun, FlushesAndPlacesTheFileBeforeTheFirstWrite) {
  fake_machine machine;
  leftover_disk(machine, -1);
  machine.keys = {'Y'};
  ASSERT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", {"-o"}), 0);
  const std::vector<std::string> &e = machine.events;
  const auto flush = std::find(e.begin(), e.end(), "flush b.bak.partial");
  const auto place = std::find(e.begin(), e.end(), "place b.bak.partial b.bak");
  const auto write = std::find(e.begin(), e.end(), "write 237");
  ASSERT_EQ(e.front(), "create b.bak.partial");
  EXPECT_LT(flush, place);
  EXPECT_LT(place, write);
  EXPECT_NE(write, e.end());
}

namespace {

// A backup that cannot be made whole: how it is made to fail, the exit
// status, and a piece of what standard error must say.
struct failed_row {
  const char *name;
  std::vector<std::string> args;
  std::function<void(fake_machine &)> fault;
  int status;
  const char *said;
};

const failed_row FAILED_ROWS[] = {
    {"a sector that cannot be read part-way through the copy",
     {"-o"},
     [](fake_machine &m) { m.reads_before_failure[1000] = 1; },
     2,
     "read of LBA 1000 failed, CODE=32"},
    {"a sector that cannot be read while the -x extent is sought",
     {"-x"},
     [](fake_machine &m) { m.reads_before_failure[260] = 0; },
     2,
     "read of LBA 260 failed, CODE=32"},
    {"the file's write failing part-way",
     {"-o"},
     [](fake_machine &m) { m.file_bytes_until_failure = HEADER + size_t{512} * 100; },
     2,
     "No space left on device"},
    {"the file's flush failing",
     {"-o"},
     [](fake_machine &m) { m.flush_fails = true; },
     2,
     "no backup was made, so nothing was erased"},
    {"the file's placing failing",
     {"-o"},
     [](fake_machine &m) { m.place_fails = true; },
     2,
     "no backup was made, so nothing was erased"},
    {"a drive that cannot be written",
     {"-o"},
     [](fake_machine &m) { m.read_only = true; },
     2,
     "drive A: opened for reading only"},
    {"a Ctrl-C during the copy",
     {"-o"},
     [](fake_machine &m) { m.interrupt_at_poll = 50; },
     1,
     "interrupted; no backup was made and nothing was erased"},
};

}  // namespace

// Every backup that is not whole on the medium leaves neither the file nor
// its partial file, and no write is sent to the drive.
TEST(BackupRun, AFailedBackupLeavesNoFileAndErasesNothing) {
  for (const failed_row &row : FAILED_ROWS) {
    SCOPED_TRACE(row.name);
    fake_machine machine;
    leftover_disk(machine, BREAK);
    const std::vector<uint8_t> before = machine.disk;
    row.fault(machine);
    machine.keys = {'Y'};
    EXPECT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", row.args), row.status);
    EXPECT_TRUE(machine.files.empty()) << machine.files.begin()->first;
    EXPECT_EQ(machine.writes_sent, 0);
    EXPECT_TRUE(machine.changed_sectors(before).empty());
    EXPECT_NE(machine.errors.find(row.said), std::string::npos) << machine.errors;
    EXPECT_EQ(machine.output.find("Deleting"), std::string::npos);
  }
}

// A declined prompt takes no backup and leaves no partial file; one made
// before the prompt is removed.
TEST(BackupRun, ADeclinedPromptLeavesNoFile) {
  fake_machine machine;
  leftover_disk(machine, -1);
  machine.keys = {'n'};
  EXPECT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", {"-o"}), 0);
  EXPECT_TRUE(machine.files.empty());
  EXPECT_EQ(machine.events.front(), "create b.bak.partial");
  EXPECT_NE(machine.errors.find("nothing was erased, so no backup was made"), std::string::npos);
}

// A backup that no write reached the drive after is removed, and said so.
TEST(BackupRun, ABackupNoEraseUsedIsRemoved) {
  fake_machine machine;
  leftover_disk(machine, -1);
  machine.writes_refused = true;
  machine.keys = {'Y'};
  EXPECT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", {"-o"}), 2);
  EXPECT_TRUE(machine.files.empty());
  EXPECT_NE(machine.errors.find("nothing was erased, so the backup was removed"), std::string::npos)
      << machine.errors;
}

// The drive takes no write outside the saved sectors: a sector past the -x
// break that stops being blank after the backup is not written, and the
// erase ends there with the write's error.
TEST(BackupRun, NoWriteOutsideTheSavedSectorsPasses) {
  fake_machine machine;
  leftover_disk(machine, BREAK);
  // The scan's 4 reads, the extent's 64, the two digests' 237 and 63 and the
  // copy's 63: after the last of them, the break sector changes.
  machine.change_after_request = 4 + 64 + 237 + 63 + 63 - 1;
  machine.changed_lba = BREAK;
  machine.changed_byte = 0x11;
  machine.keys = {'Y'};
  EXPECT_EQ(machine.run_job(KEEP_BACKUP, "b.bak", {"-x"}), 2);
  EXPECT_NE(machine.errors.find("gate: LBA 300 refused"), std::string::npos) << machine.errors;
  EXPECT_NE(machine.output.find("ENCOUNTED ERROR!!:CODE=3"), std::string::npos);
  EXPECT_EQ(machine.sector(BREAK)[0], 0x11);
  EXPECT_TRUE(all_erased(machine, END, BREAK - 1));
  EXPECT_EQ(machine.files.count("b.bak"), 1U);
}
