// The fuzz target of --backup's save of the sectors: the input decides the
// diskette (which slots hold "BM", which sectors after the end are blank or
// nearly so, over leftover data up to the last sector), the mode, which
// reads, writes and file services fail, when a Ctrl-C comes, and the keys.
// Nothing may be written without the prompt's "Y" but the one sector of the
// mark. When a write reached the drive, the backup is in place and holds a
// format 2 header naming exactly the sectors the mode erases, with both
// digests right, and those sectors byte for byte as they were before; every
// write lies among them, and a run that ends well writes them all, in
// order. When no write reached the drive, no file is left, partial or not.
//
// The diskette is built once; each input changes a few sectors and puts
// them back after the run, with the sectors the run wrote.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "fuzz_layout.h"
#include "fuzz_support.h"
#include "keep/keep.h"

namespace {

constexpr size_t SECTOR = 512;
constexpr int DISK = 2880;
constexpr size_t HEADER = 80;
constexpr int MOST_BLANKS = 8;
const char FILE_NAME[] = "b.bak";
const char PARTIAL_NAME[] = "b.bak.partial";

enum save_mode : uint8_t { MODE_MARK, MODE_BLANK_TO_BREAK, MODE_OLD };

// The switches each choice of mode is given with; "-xo" is blank-to-break.
const char *const MODE_SWITCHES[] = {nullptr, "-x", "-o", "-xo"};
const save_mode MODES[] = {MODE_MARK, MODE_BLANK_TO_BREAK, MODE_OLD, MODE_BLANK_TO_BREAK};

// The diskette every input starts from: zeros before the first slot, then
// leftover data in every sector to the last, each sector's bytes its own
// and none of them 0xFF or "BM".
const std::vector<uint8_t> &reference_disk() {
  static const std::vector<uint8_t> *made = [] {
    auto *disk = new std::vector<uint8_t>(DISK * SECTOR, 0);
    for (size_t at = FIRST_SLOT * SECTOR; at < disk->size(); ++at) {
      (*disk)[at] = static_cast<uint8_t>(((at / SECTOR) * 7 + at) % 0x41 + 1);
    }
    return disk;
  }();
  return *made;
}

// Reads the input a byte at a time; past its end every byte is 0.
struct input_reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  uint8_t byte() { return at < size ? data[at++] : 0; }
  unsigned u16() { return byte() | unsigned{byte()} << 8U; }
};

// One input's diskette and what the rules expect of it.
struct diskette_case {
  save_mode mode = MODE_MARK;
  const char *mode_switch = nullptr;
  int end_lba = -1;  // the end slot's first sector, or -1 when every slot holds a picture
  int first = 0;     // the sectors the mode erases: first to first + count - 1
  int count = 0;
  std::vector<int> touched;  // the sectors this input changed before the run
};

// Sets the sector at lba to the reference bytes changed by how, in both the
// diskette and the copy of it before the run.
void change_sector(fake_machine &machine, std::vector<uint8_t> &before, diskette_case &c, int lba,
                   uint8_t how) {
  uint8_t *bytes = machine.sector(lba);
  if (how == 0) {
    bytes[0] = 'B';
    bytes[1] = 'M';
  } else {
    memset(bytes, 0xFF, SECTOR);
    // A sector 0xFF but for its last or its first byte is not blank.
    if (how == 2) {
      bytes[SECTOR - 1] = 0xFE;
    } else if (how == 3) {
      bytes[0] = 0x00;
    }
  }
  memcpy(&before[static_cast<size_t>(lba) * SECTOR], bytes, SECTOR);
  c.touched.push_back(lba);
}

// Puts "BM" in the slots the input's 45 bits name and finds the end slot.
void put_pictures(input_reader &in, fake_machine &machine, std::vector<uint8_t> &before,
                  diskette_case &c) {
  uint8_t bits[6];
  for (uint8_t &b : bits) {
    b = in.byte();
  }
  for (int slot = 0; slot < SLOTS; ++slot) {
    const int lba = FIRST_SLOT + SLOT_LENGTH * slot;
    if ((bits[slot / 8] >> (slot % 8) & 1U) != 0) {
      change_sector(machine, before, c, lba, 0);
    } else if (c.end_lba < 0) {
      c.end_lba = lba;
    }
  }
}

// Makes up to eight sectors after the end slot's start blank or nearly so.
void put_blanks(input_reader &in, fake_machine &machine, std::vector<uint8_t> &before,
                diskette_case &c) {
  const int blanks = in.byte() % (MOST_BLANKS + 1);
  for (int i = 0; i < blanks; ++i) {
    const unsigned offset = in.u16();
    const uint8_t how = static_cast<uint8_t>(1 + in.byte() % 3);
    if (c.end_lba >= 0) {
      change_sector(machine, before, c,
                    c.end_lba + static_cast<int>(offset % 256U) % (DISK - c.end_lba), how);
    }
  }
}

// Tells whether every byte of a sector is 0xFF.
bool is_blank(const uint8_t *bytes) {
  return std::all_of(bytes, bytes + SECTOR, [](uint8_t b) { return b == 0xFF; });
}

// The sectors the mode erases on the diskette as it was before, found by
// the rules alone: the end slot's first sector for the mark, to the last
// sector for old mode, and to the first blank sector for blank-to-break.
void find_extent(const std::vector<uint8_t> &before, diskette_case &c) {
  if (c.end_lba < 0) {
    return;
  }
  c.first = c.end_lba;
  int last = c.end_lba + 1;
  if (c.mode == MODE_OLD) {
    last = DISK;
  } else if (c.mode == MODE_BLANK_TO_BREAK) {
    last = c.end_lba;
    while (last < DISK && !is_blank(&before[static_cast<size_t>(last) * SECTOR])) {
      ++last;
    }
  }
  c.count = last - c.first;
}

// Sets the faults the input asks for: a failed request, a sector that goes
// bad, a file service that fails, a Ctrl-C, a drive that refuses writes.
void set_faults(input_reader &in, fake_machine &machine, const diskette_case &c) {
  const uint8_t flags = in.byte();
  const unsigned request = in.u16();
  const uint8_t status = in.byte();
  const unsigned bad = in.u16();
  const unsigned bytes = in.u16();
  const unsigned poll = in.u16();
  machine.statuses.clear();
  if ((flags & 1U) != 0) {
    machine.statuses.assign(request % 6000U + 1, 0);
    machine.statuses.back() = status == 0 ? 0x40 : status;
  }
  machine.reads_before_failure.clear();
  if ((flags & 2U) != 0 && c.end_lba >= 0) {
    machine.reads_before_failure[c.end_lba + static_cast<int>(bad % 4096U) % (DISK - c.end_lba)] =
        static_cast<int>(bad >> 12U);
  }
  machine.file_bytes_until_failure = (flags & 4U) != 0 ? long{bytes} * 23 : -1;
  machine.interrupt_at_poll = (flags & 8U) != 0 ? static_cast<int>(poll % 6000U) : -1;
  machine.flush_fails = (flags & 16U) != 0;
  machine.place_fails = (flags & 32U) != 0;
  machine.writes_refused = (flags & 64U) != 0;
  machine.read_only = (flags & 128U) != 0;
}

// Reads the whole input: the mode, the diskette, the faults, then the keys.
diskette_case decode(const uint8_t *data, size_t size, fake_machine &machine,
                     std::vector<uint8_t> &before) {
  input_reader in{data, size};
  diskette_case c;
  const uint8_t mode = in.byte() % 4;
  c.mode = MODES[mode];
  c.mode_switch = MODE_SWITCHES[mode];
  put_pictures(in, machine, before, c);
  put_blanks(in, machine, before, c);
  find_extent(before, c);
  set_faults(in, machine, c);
  machine.keys.assign(data + in.at, data + size);
  if (machine.keys.size() > 4) {
    machine.keys.resize(4);
  }
  return c;
}

// Clears what the last run left in the shared machine.
void reset(fake_machine &machine) {
  machine.requests.clear();
  machine.events.clear();
  machine.output.clear();
  machine.errors.clear();
  machine.files.clear();
  machine.folders.clear();
  machine.messages = 0;
  machine.keys_read = 0;
  machine.writes_limited = false;
  machine.writes_sent = 0;
  machine.restart_counts();
}

// The SHA-256 digest of count sectors from first on of an image.
std::vector<uint8_t> digest_of(const uint8_t *image, int first, int count) {
  digest_state state;
  digest_begin(&state);
  digest_add(&state, image + static_cast<size_t>(first) * SECTOR,
             static_cast<size_t>(count) * SECTOR);
  std::vector<uint8_t> out(DIGEST_BYTES);
  digest_end(&state, out.data());
  return out;
}

// The digest of the sectors before the end slot. They hold the reference
// bytes and "BM" in every slot before it, so there is one digest for each
// end slot, worked out once.
const std::vector<uint8_t> &prefix_digest(const std::vector<uint8_t> &before,
                                          const diskette_case &c) {
  static std::vector<uint8_t> digests[SLOTS];
  std::vector<uint8_t> &digest = digests[(c.end_lba - FIRST_SLOT) / SLOT_LENGTH];
  if (digest.empty()) {
    digest = digest_of(before.data(), 0, c.first);
  }
  return digest;
}

// The whole file a sound backup of the case's sectors is, byte for byte.
std::vector<uint8_t> expected_file(const std::vector<uint8_t> &before, const diskette_case &c) {
  std::vector<uint8_t> file(HEADER, 0);
  memcpy(file.data(), "WFBACKUP", 8);
  const unsigned fields[] = {2, static_cast<unsigned>(c.first), static_cast<unsigned>(c.count)};
  for (size_t i = 0; i < 3; ++i) {
    file[8 + 2 * i] = static_cast<uint8_t>(fields[i] & 0xFFU);
    file[9 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8U);
  }
  const std::vector<uint8_t> &disk_digest = prefix_digest(before, c);
  const std::vector<uint8_t> sectors_digest = digest_of(before.data(), c.first, c.count);
  memcpy(&file[16], disk_digest.data(), DIGEST_BYTES);
  memcpy(&file[48], sectors_digest.data(), DIGEST_BYTES);
  const auto from = before.begin() + std::ptrdiff_t{c.first} * std::ptrdiff_t{SECTOR};
  file.insert(file.end(), from, from + std::ptrdiff_t{c.count} * std::ptrdiff_t{SECTOR});
  return file;
}

// The sectors of the run's write requests, in order, whether they failed
// or not.
std::vector<int> write_requests(const fake_machine &machine) {
  std::vector<int> written;
  for (const logged_request &r : machine.requests) {
    if (r.ah == BIOS_WRITE_SECTORS) {
      written.push_back(r.lba);
    }
  }
  return written;
}

// Tells whether the event log holds this event before its first write.
bool before_first_write(const std::vector<std::string> &events, const std::string &event) {
  const auto found = std::find(events.begin(), events.end(), event);
  const auto write = std::find_if(events.begin(), events.end(),
                                  [](const std::string &e) { return e.rfind("write ", 0) == 0; });
  return found != events.end() && found < write;
}

// Checks the rules of a run that sent writes: the file was placed before
// them, holds exactly the sectors the mode erases as they were, and every
// write lies among them; a run that ended well wrote them all, in order.
void check_erased(const fake_machine &machine, const std::vector<uint8_t> &before,
                  const diskette_case &c, const std::vector<int> &writes, int status) {
  require(c.count > 0, "a write was sent although the mode erases nothing");
  require(before_first_write(machine.events, "place b.bak.partial b.bak"),
          "the backup is in place before the first write");
  for (int lba : writes) {
    require(lba >= c.first && lba < c.first + c.count, "every write lies among the saved sectors");
  }
  if (machine.writes_sent == 0) {
    return;
  }
  const auto file = machine.files.find(FILE_NAME);
  require(file != machine.files.end() && machine.files.size() == 1,
          "after a write reached the drive the backup, and nothing else, is left");
  const std::vector<uint8_t> expected = expected_file(before, c);
  require(file->second.size() == expected.size(), "the backup holds exactly the erased sectors");
  require(memcmp(file->second.data(), expected.data(), HEADER) == 0,
          "the header is format 2, names the erased sectors, and both digests are right");
  require(file->second == expected, "the saved sectors are byte for byte as they were before");
  if (status == 0) {
    std::vector<int> all(static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
      all[static_cast<size_t>(i)] = c.first + i;
    }
    require(writes == all, "a run that ends well writes every saved sector, once, in order");
  }
}

// Checks the run against the rules.
void check_run(const fake_machine &machine, const std::vector<uint8_t> &before,
               const diskette_case &c, int status) {
  const std::vector<int> writes = write_requests(machine);
  const auto read_end = machine.keys.begin() + static_cast<std::ptrdiff_t>(machine.keys_read);
  const bool yes = std::find(machine.keys.begin(), read_end, 'Y') != read_end;
  require(yes || writes.empty() || (c.mode == MODE_MARK && writes.size() == 1),
          "nothing is written without a Y, but for the one sector of the mark");
  require(machine.errors.find("gate:") == std::string::npos,
          "no write is sent outside the sectors the backup saved");
  require(machine.files.count(PARTIAL_NAME) == 0, "no partial file is left");
  if (!writes.empty()) {
    check_erased(machine, before, c, writes, status);
  }
  if (machine.writes_sent == 0) {
    require(machine.files.empty(), "when no write reached the drive, no file is left");
  }
  if (status == 0 && c.count > 0 && (yes || c.mode == MODE_MARK) && !machine.writes_refused) {
    require(!writes.empty(), "a run that ends well after its Y erased what it saved");
  }
}

// Puts the sectors the input changed, and those the run wrote, back to the
// reference bytes in the diskette and in the copy before the run.
void put_back(fake_machine &machine, std::vector<uint8_t> &before, const diskette_case &c) {
  const std::vector<uint8_t> &reference = reference_disk();
  std::vector<int> sectors = c.touched;
  for (const logged_request &r : machine.requests) {
    if (r.ah == BIOS_WRITE_SECTORS && r.status == 0) {
      sectors.push_back(r.lba);
    }
  }
  for (int lba : sectors) {
    const size_t at = static_cast<size_t>(lba) * SECTOR;
    memcpy(&machine.disk[at], &reference[at], SECTOR);
    memcpy(&before[at], &reference[at], SECTOR);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fake_machine &machine = shared_machine();
  static std::vector<uint8_t> before;
  if (before.empty()) {
    before = reference_disk();
    machine.disk = reference_disk();
  }
  reset(machine);
  const diskette_case c = decode(data, size, machine, before);
  std::vector<std::string> args;
  if (c.mode_switch != nullptr) {
    args.emplace_back(c.mode_switch);
  }
  const int status = machine.run_job(KEEP_BACKUP, FILE_NAME, args);
  check_run(machine, before, c, status);
  put_back(machine, before, c);
  return 0;
}
