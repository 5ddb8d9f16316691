// The end-of-pictures scan and the three erase modes, run whole on the
// recording fake machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fake_machine.h"

namespace {

const std::string BANNER = "Quillobrand WIPEFOLD Program ver.2 by Velkinor\n";
const std::string SEARCHING = "\nSearching END OF PICTURE...";
const std::string PROMPT = "ARE YOU SURE!?(Y is continue.)>";

constexpr uint8_t READ = 0x02;
constexpr uint8_t WRITE = 0x03;

// One request as (function, logical sector).
using request = std::pair<uint8_t, int>;

std::vector<request> requests_of(const fake_machine &machine) {
  std::vector<request> out;
  for (const logged_request &r : machine.requests) {
    out.emplace_back(r.ah, r.lba);
  }
  return out;
}

// The scan's reads of the first sector of slots 0 to last.
std::vector<request> scan_reads(int last_slot) {
  std::vector<request> out;
  for (int slot = 0; slot <= last_slot; ++slot) {
    out.emplace_back(READ, 48 + 63 * slot);
  }
  return out;
}

// The reads with which the run, before its question, looks at every slot
// for the pictures after the end: the first sector of each of the 45.
constexpr size_t SAID_READS = 45;

// Appends the reads of the look before the question to requests.
void add_said_reads(std::vector<request> *requests) {
  const std::vector<request> slots = scan_reads(44);
  requests->insert(requests->end(), slots.begin(), slots.end());
}

// The statuses of the reads of the look before the question, all answered.
std::vector<uint8_t> said_statuses() { return std::vector<uint8_t>(SAID_READS, 0x00); }

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int lba = first; lba <= last; ++lba) {
    out.push_back(lba);
  }
  return out;
}

// A diskette with pictures in the given slots and leftover data elsewhere.
class Disk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int lba = 0; lba < fake_machine::SECTORS; ++lba) {
      machine.fill_sector(lba, static_cast<uint8_t>(lba % 200 + 1));
    }
  }
  void pictures(int count) {
    for (int slot = 0; slot < count; ++slot) {
      machine.put_picture(slot);
    }
  }
  int run(const std::vector<std::string> &args) {
    before = machine.disk;
    return machine.run(args);
  }
  std::vector<int> changed() const { return machine.changed_sectors(before); }
  bool erased(int lba) {
    const uint8_t *bytes = machine.sector(lba);
    return std::all_of(bytes, bytes + 512, [](uint8_t b) { return b == 0xFF; });
  }
  fake_machine machine;
  std::vector<uint8_t> before;
};

struct scan_case {
  const char *name;
  std::vector<int> picture_slots;
  int count;
  int end_lba;
};

const scan_case SCANS[] = {
    {"empty", {}, 0, 48},
    {"three", {0, 1, 2}, 3, 237},
    {"gap ends the scan", {0, 2}, 1, 111},
    {"forty-four", range(0, 43), 44, 2820},
};

TEST_F(Disk, ScanStopsAtTheFirstSlotWithoutAPicture) {
  for (const scan_case &c : SCANS) {
    fake_machine fresh;
    machine = fresh;
    for (int slot : c.picture_slots) {
      machine.put_picture(slot);
    }
    EXPECT_EQ(run({}), 0) << c.name;
    std::vector<request> expected = scan_reads((c.end_lba - 48) / 63);
    expected.emplace_back(WRITE, c.end_lba);
    EXPECT_EQ(requests_of(machine), expected) << c.name;
    EXPECT_EQ(changed(), std::vector<int>{c.end_lba}) << c.name;
    const std::string count = std::to_string(c.count) + " picture(s) detected.\n";
    EXPECT_NE(machine.output.find(SEARCHING + count), std::string::npos) << c.name;
  }
}

TEST_F(Disk, OnlyTheTwoBytesBMMarkAPicture) {
  const std::vector<std::pair<std::string, bool>> signatures = {
      {"BM", true}, {"BMx", true}, {"bm", false}, {"MB", false}, {"Bm", false}, {"BX", false},
  };
  for (const auto &[bytes, is_picture] : signatures) {
    machine.fill_sector(48, 0);
    std::copy(bytes.begin(), bytes.end(), machine.sector(48));
    machine.requests.clear();
    machine.output.clear();
    run({});
    EXPECT_EQ(requests_of(machine).back(), request(WRITE, is_picture ? 111 : 48)) << bytes;
  }
}

TEST_F(Disk, FullDiskWritesNothing) {
  pictures(45);
  for (const char *mode : {"", "-x", "-o"}) {
    machine.requests.clear();
    machine.output.clear();
    machine.keys = {'Y'};
    machine.keys_read = 0;
    EXPECT_EQ(run({mode}), 0) << mode;
    EXPECT_EQ(requests_of(machine), scan_reads(44)) << mode;
    const std::string tail =
        "45 picture(s) detected.\nNothing to delete: the pictures fill the disk.\n";
    EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
    EXPECT_EQ(machine.keys_read, 0u);
  }
  EXPECT_TRUE(changed().empty());
}

TEST_F(Disk, FailedScanReadEndsTheRunWithoutWriting) {
  pictures(3);
  machine.statuses = {0x00, 0x06, 0x20};
  EXPECT_EQ(run({"-o"}), 2);
  EXPECT_EQ(requests_of(machine), (std::vector<request>{{READ, 48}, {READ, 111}, {READ, 111}}));
  EXPECT_EQ(machine.output, BANNER + "OLD mode.\n" + SEARCHING + "ENCOUNTED ERROR!!:CODE=32");
  EXPECT_EQ(machine.keys_read, 0u);
  EXPECT_TRUE(changed().empty());
}

TEST_F(Disk, MarkErasesTheEndSlotsFirstSector) {
  pictures(3);
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(machine.output,
            BANNER + SEARCHING + "3 picture(s) detected.\ndeleting [6:1:4](LBA=237)...done.\n");
  EXPECT_EQ(changed(), std::vector<int>{237});
  EXPECT_TRUE(erased(237));
  EXPECT_EQ(machine.keys_read, 0u);

  // Run again: the erased sector holds no signature, so the same one is written.
  machine.requests.clear();
  machine.output.clear();
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(requests_of(machine).back(), request(WRITE, 237));
  EXPECT_EQ(machine.requests.size(), 5u);
}

TEST_F(Disk, MarkReportsAFailedWrite) {
  for (const uint8_t status : {uint8_t{0x03}, uint8_t{0x06}, uint8_t{0x80}}) {
    machine.requests.clear();
    machine.output.clear();
    machine.statuses = {0x00, status};
    EXPECT_EQ(run({}), 2);
    const std::string tail =
        "deleting [1:0:13](LBA=48)...ENCOUNTED ERROR!!:CODE=" + std::to_string(status);
    EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
    EXPECT_EQ(machine.requests.size(), 2u);
    EXPECT_TRUE(changed().empty());
  }
}

// The output of a confirmed erase from first_lba, sector by sector to the
// last one that got a progress line.
std::string erase_output(int first_lba, int last_lba) {
  std::string out;
  for (int lba = first_lba; lba <= last_lba; ++lba) {
    out += "\x1b[1ADeleting... left " + std::to_string(2880 - lba) + " sector(s)\n";
  }
  return out;
}

TEST_F(Disk, OldModeErasesToTheEndOfTheDisk) {
  machine.keys = {'Y'};
  EXPECT_EQ(run({"/O"}), 0);
  EXPECT_EQ(machine.output, BANNER + "OLD mode.\n" + SEARCHING + "0 picture(s) detected.\n" +
                                "delete after [1:0:13](LBA=48)\n\n" + PROMPT + "\n\n\n" +
                                erase_output(48, 2879));
  std::vector<request> expected = scan_reads(0);
  add_said_reads(&expected);
  for (int lba = 48; lba < 2880; ++lba) {
    expected.emplace_back(WRITE, lba);
  }
  EXPECT_EQ(requests_of(machine), expected);
  EXPECT_EQ(changed(), range(48, 2879));
  EXPECT_TRUE(erased(48) && erased(2879));
}

// On a machine that reads each write back, the progress line says so, and
// a write whose read-back gave other bytes (answered 20h) ends the run there
// with nothing more written; the requests are the same as without.
TEST_F(Disk, AVerifyingMachineSaysSoAndStopsAtAWriteThatDidNotReadBack) {
  machine.verifying = true;
  machine.keys = {'Y'};
  std::vector<request> expected = scan_reads(0);
  add_said_reads(&expected);
  machine.statuses.assign(expected.size() + 3, 0x00);
  machine.statuses.back() = 0x20;
  EXPECT_EQ(run({"/O"}), 2);
  std::string progress;
  for (int lba = 48; lba <= 50; ++lba) {
    progress +=
        "\x1b[1ADeleting and verifying... left " + std::to_string(2880 - lba) + " sector(s)\n";
  }
  const std::string tail = PROMPT + "\n\n\n" + progress + "ENCOUNTED ERROR!!:CODE=32";
  EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
  for (int lba = 48; lba <= 50; ++lba) {
    expected.emplace_back(WRITE, lba);
  }
  EXPECT_EQ(requests_of(machine), expected);
}

TEST_F(Disk, BlankToBreakStopsAtTheFirstBlankSector) {
  pictures(3);
  machine.fill_sector(300, 0xFF);
  machine.sector(260)[511] = 0xFF;  // Mostly blank is not blank.
  std::fill(machine.sector(270), machine.sector(270) + 511, 0xFF);
  machine.keys = {'Y'};
  EXPECT_EQ(run({"-x"}), 0);
  EXPECT_EQ(machine.output, BANNER + "Blank to Break mode.\n" + SEARCHING +
                                "3 picture(s) detected.\ndelete after [6:1:4](LBA=237)\n\n" +
                                PROMPT + "\n\n\n" + erase_output(237, 300) +
                                "BREAKED AT [8:0:13](LBA=300).\n");
  std::vector<request> expected = scan_reads(3);
  add_said_reads(&expected);
  for (int lba = 237; lba < 300; ++lba) {
    expected.emplace_back(READ, lba);
    expected.emplace_back(WRITE, lba);
  }
  expected.emplace_back(READ, 300);
  EXPECT_EQ(requests_of(machine), expected);
  EXPECT_EQ(changed(), range(237, 299));
}

TEST_F(Disk, BlankToBreakOnABlankEndSlotWritesNothing) {
  pictures(1);
  machine.fill_sector(111, 0xFF);
  machine.keys = {'Y'};
  EXPECT_EQ(run({"-x"}), 0);
  const std::string tail =
      PROMPT + "\n\n\n" + erase_output(111, 111) + "BREAKED AT [3:0:4](LBA=111).\n";
  EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
  EXPECT_TRUE(changed().empty());
}

TEST_F(Disk, BlankToBreakWithoutABlankSectorRunsToTheEnd) {
  pictures(44);
  machine.keys = {'Y'};
  EXPECT_EQ(run({"-x"}), 0);
  EXPECT_EQ(changed(), range(2820, 2879));
  const std::string tail = PROMPT + "\n\n\n" + erase_output(2820, 2879);
  EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
}

TEST_F(Disk, BlankToBreakReportsAFailedReadAndWritesNothingMore) {
  // With junk left in the buffer or not, a sector that cannot be read is
  // never written, and the run fails.
  for (const bool scribble : {false, true}) {
    fake_machine fresh;
    machine = fresh;
    SetUp();
    pictures(1);
    machine.keys = {'Y'};
    machine.scribble_failed_reads = scribble;
    // Two scan reads, the look before the question, then the read and write
    // of 111, then the read of 112 fails.
    machine.statuses = {0x00, 0x00};
    for (const uint8_t status : said_statuses()) {
      machine.statuses.push_back(status);
    }
    machine.statuses.insert(machine.statuses.end(), {0x00, 0x00, 0x04});
    EXPECT_EQ(run({"-x"}), 2) << scribble;
    const std::string tail = erase_output(111, 112) + "ENCOUNTED ERROR!!:CODE=4";
    EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail) << scribble;
    EXPECT_EQ(requests_of(machine).back(), request(READ, 112)) << scribble;
    EXPECT_EQ(changed(), std::vector<int>{111}) << scribble;
  }
}

// A drive whose change line is stuck answers 06h to every read: the scan's
// read and a read of blank-to-break each end the run as a failed read.
TEST_F(Disk, ReadAnsweredChangedForEverIsAFailedRead) {
  pictures(1);
  machine.statuses.assign(4, 0x06);
  EXPECT_EQ(run({"-x"}), 2);
  EXPECT_EQ(requests_of(machine), std::vector<request>(4, request(READ, 48)));
  EXPECT_EQ(machine.output,
            BANNER + "Blank to Break mode.\n" + SEARCHING + "ENCOUNTED ERROR!!:CODE=6");

  machine.requests.clear();
  machine.output.clear();
  machine.keys = {'Y'};
  // Two scan reads, the look before the question, the read and write of
  // 111, then 112 answers 06h for ever.
  machine.statuses.assign(4 + SAID_READS, 0x00);
  machine.statuses.resize(64 + SAID_READS, 0x06);
  EXPECT_EQ(run({"-x"}), 2);
  EXPECT_EQ(machine.requests.size(), 8u + SAID_READS);
  EXPECT_EQ(requests_of(machine).back(), request(READ, 112));
  const std::string tail = erase_output(111, 112) + "ENCOUNTED ERROR!!:CODE=6";
  EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
  EXPECT_EQ(changed(), std::vector<int>{111});
}

TEST_F(Disk, AnyKeyButCapitalYDeclines) {
  for (const int key : {int{'y'}, int{'N'}, 0x03, 0x1B, 0x00, 0xE0, -1}) {
    for (const char *mode : {"-x", "-o"}) {
      machine.requests.clear();
      machine.output.clear();
      machine.keys = {key};
      machine.keys_read = 0;
      EXPECT_EQ(run({mode}), 0);
      EXPECT_EQ(machine.output.substr(machine.output.size() - PROMPT.size()), PROMPT);
      EXPECT_EQ(machine.requests.size(), 1u + SAID_READS);
      EXPECT_TRUE(changed().empty());
    }
  }
}

TEST_F(Disk, FailedWriteStopsTheErase) {
  for (const char *mode : {"-x", "-o"}) {
    fake_machine fresh;
    machine = fresh;
    machine.keys = {'Y'};
    const bool reads = std::string(mode) == "-x";
    // The scan's read, the look before the question, then two sectors
    // erased, then the third write fails.
    machine.statuses.assign((reads ? 6 : 3) + SAID_READS, 0x00);
    machine.statuses.push_back(0x03);
    EXPECT_EQ(run({mode}), 2) << mode;
    EXPECT_EQ(requests_of(machine).back(), request(WRITE, 50)) << mode;
    EXPECT_EQ(changed(), range(48, 49)) << mode;
    const std::string tail = erase_output(48, 50) + "ENCOUNTED ERROR!!:CODE=3";
    EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail) << mode;
  }
}

TEST_F(Disk, CtrlCEndsTheEraseBetweenTwoSectors) {
  machine.keys = {'Y'};
  // Messages: banner, mode, searching, count, delete after, prompt, line ends,
  // then one progress line per sector; the Ctrl-C comes with the 11th.
  machine.interrupt_at_message = 7 + 10;
  EXPECT_EQ(run({"-o"}), 1);
  EXPECT_EQ(changed(), range(48, 57));
  EXPECT_EQ(requests_of(machine).back(), request(WRITE, 57));
  const std::string tail = erase_output(48, 58);
  EXPECT_EQ(machine.output.substr(machine.output.size() - tail.size()), tail);
}

}  // namespace
