#include "fuzz_oracle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_layout.h"

namespace {

constexpr int LAST_LBA = 2879;
constexpr uint8_t READ = 0x02;
constexpr uint8_t WRITE = 0x03;
constexpr uint8_t DISK_CHANGED = 0x06;
constexpr uint8_t NOT_READY = 0x80;
constexpr int READ_REPEATS = 3;
const char PROMPT[] = "ARE YOU SURE!?(Y is continue.)>";

enum run_mode { MODE_MARK, MODE_BLANK_TO_BREAK, MODE_OLD };

// How the run ended, as the rules foresee it from the input and the log.
enum ending {
  END_CUT,           // the log stops early; only a Ctrl-C may do that
  END_NO_BUFFER,     // the buffer could not be had
  END_SCAN_FAILED,   // a scan read failed
  END_DISK_FULL,     // every slot holds a picture
  END_MARKED,        // the one sector of the mark was written
  END_DECLINED,      // the key was not "Y"
  END_BREAKED,       // blank-to-break met a blank sector
  END_READ_FAILED,   // a read of blank-to-break failed; its sector is not written
  END_END_OF_DISK,   // the run wrote the last sector of the diskette
  END_WRITE_FAILED,  // a write failed
};

// What the walk through the log found.
struct verdict {
  ending end = END_CUT;
  int end_lba = -1;      // first sector of the end slot, once found
  int pictures = 0;      // slots with "BM" before it
  uint8_t status = 0;    // the failed transfer's status
  int breaked_lba = -1;  // where blank-to-break stopped
};

// The state of the walk: the run's facts and the log position.
struct walk {
  const fake_machine &machine;
  const std::vector<uint8_t> &disk_before;
  size_t at;
};

// Aborts the fuzzer with the rule that the run broke.
[[noreturn]] void fail(const char *rule) {
  fprintf(stderr, "fuzz_wipefold: rule broken: %s\n", rule);
  abort();
}

// Aborts unless the rule holds.
void require(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

// The first byte of a sector as it was before the run.
const uint8_t *sector_before(const walk &w, int lba) {
  return &w.disk_before[static_cast<size_t>(lba) * fake_machine::SECTOR_BYTES];
}

// Tells whether a sector held the picture signature before the run.
bool held_picture(const walk &w, int lba) {
  const uint8_t *sector = sector_before(w, lba);
  return sector[0] == 'B' && sector[1] == 'M';
}

// Tells whether every byte of a sector is 0xFF in the given bytes.
bool is_blank(const uint8_t *sector) {
  static uint8_t blank[fake_machine::SECTOR_BYTES];
  if (blank[0] != 0xFF) {
    memset(blank, 0xFF, sizeof blank);
  }
  return memcmp(sector, blank, sizeof blank) == 0;
}

// Tells whether one argument is a switch group holding letter (upper case):
// it opens with "-" or "/" and the letter follows in either ASCII case.
bool group_holds(const std::string &arg, char letter) {
  const char *text = arg.c_str();
  if (text[0] != '-' && text[0] != '/') {
    return false;
  }
  for (const char *p = text + 1; *p != '\0'; ++p) {
    if (*p == letter || *p == letter - 'A' + 'a') {
      return true;
    }
  }
  return false;
}

// Tells whether any argument holds the switch letter.
bool has_switch(const std::vector<std::string> &args, char letter) {
  for (const std::string &arg : args) {
    if (group_holds(arg, letter)) {
      return true;
    }
  }
  return false;
}

// The mode the switches choose; blank-to-break wins over old.
run_mode mode_of(const std::vector<std::string> &args) {
  if (has_switch(args, 'X')) {
    return MODE_BLANK_TO_BREAK;
  }
  return has_switch(args, 'O') ? MODE_OLD : MODE_MARK;
}

// Every request reads or writes one real sector of drive A: through the
// tool's buffer, at or after the first slot.
void check_registers(const fake_machine &machine) {
  for (const logged_request &r : machine.requests) {
    require(r.ah == READ || r.ah == WRITE, "a request is neither a read nor a write");
    require(r.al == 1, "a request has AL other than 1");
    require(r.dl == 0x00, "a request has DL other than 00h");
    require(r.ch < 80 && r.dh < 2 && r.cl >= 1 && r.cl <= 18, "a request names no real sector");
    require(r.lba >= FIRST_SLOT && r.lba <= LAST_LBA,
            "a request names a sector outside LBA 48-2879");
    require(r.buffer_is_sector_buffer, "a request uses a buffer not handed out");
  }
}

// Tells whether a logged request is a successful read of a slot's first
// sector that held no picture: the read that finds the end slot.
bool finds_end_slot(const walk &w, const logged_request &r) {
  const bool slot_start = r.lba >= FIRST_SLOT && (r.lba - FIRST_SLOT) % SLOT_LENGTH == 0;
  return r.ah == READ && r.status == 0 && slot_start && !held_picture(w, r.lba);
}

// No write comes before the read that finds the end slot, and none lies
// before the end slot's first sector.
void check_no_write_before_end(const walk &w) {
  int end_lba = -1;
  for (const logged_request &r : w.machine.requests) {
    if (end_lba < 0 && finds_end_slot(w, r)) {
      end_lba = r.lba;
    }
    if (r.ah == WRITE) {
      require(end_lba >= 0 && r.lba >= end_lba, "a sector was written before the end slot");
    }
  }
}

// Consumes the reads of one sector, a 06h answer repeated at most three
// times, and returns the final status (06h after the last repeat), or -1
// when the log ends first.
int take_read(walk &w, int lba, const char *rule) {
  const std::vector<logged_request> &log = w.machine.requests;
  for (int tries = 0; tries < 1 + READ_REPEATS && w.at < log.size(); ++tries) {
    const logged_request &r = log[w.at++];
    require(r.ah == READ && r.lba == lba, rule);
    if (r.status != DISK_CHANGED || tries == READ_REPEATS) {
      return r.status;
    }
  }
  return -1;
}

// Consumes one write, which must be of this sector; false when the log ends.
bool take_write(walk &w, int lba, const char *rule, uint8_t *status) {
  const std::vector<logged_request> &log = w.machine.requests;
  if (w.at == log.size()) {
    return false;
  }
  const logged_request &r = log[w.at++];
  require(r.ah == WRITE && r.lba == lba, rule);
  *status = r.status;
  return true;
}

// Walks the scan: slot after slot, to the first read without "BM".
verdict walk_scan(walk &w) {
  verdict v;
  for (int slot = 0; slot < SLOTS; ++slot) {
    const int lba = FIRST_SLOT + SLOT_LENGTH * slot;
    const int status = take_read(w, lba, "the scan did not read the slots in order");
    if (status < 0) {
      return v;
    }
    if (status != 0) {
      v.end = END_SCAN_FAILED;
      v.status = static_cast<uint8_t>(status);
      return v;
    }
    if (!held_picture(w, lba)) {
      v.end_lba = lba;
      return v;
    }
    v.pictures = slot + 1;
  }
  v.end = END_DISK_FULL;
  return v;
}

// Walks the mark: one write of the end slot's first sector, no key.
void walk_mark(walk &w, verdict &v) {
  require(w.machine.keys_read == 0 && w.machine.output.find(PROMPT) == std::string::npos,
          "the mark asked for a key");
  if (!take_write(w, v.end_lba, "the mark wrote other than the end slot's first sector",
                  &v.status)) {
    return;
  }
  v.end = v.status == 0 ? END_MARKED : END_WRITE_FAILED;
}

// Walks one sector of a confirmed run; true when the run goes on after it.
bool walk_run_sector(walk &w, verdict &v, run_mode mode, int lba) {
  if (mode == MODE_BLANK_TO_BREAK) {
    const int status = take_read(w, lba, "blank-to-break wrote a sector it had not read");
    if (status < 0) {
      return false;
    }
    if (status != 0) {
      v.end = END_READ_FAILED;
      v.status = static_cast<uint8_t>(status);
      return false;
    }
    if (is_blank(sector_before(w, lba))) {
      v.end = END_BREAKED;
      v.breaked_lba = lba;
      return false;
    }
  }
  const char *rule = mode == MODE_OLD
                         ? "old mode did other than write the next sector after the prompt"
                         : "the run's writes are not one run from the end slot on";
  if (!take_write(w, lba, rule, &v.status)) {
    return false;
  }
  if (v.status != 0) {
    v.end = END_WRITE_FAILED;
    return false;
  }
  return true;
}

// Walks the look that a run takes before its question: the first sector of
// every slot, in order, read only, for the pictures after the end. A first
// read that answers "not ready" ends it.
void walk_look(walk &w) {
  for (int slot = 0; slot < SLOTS; ++slot) {
    const int status = take_read(w, FIRST_SLOT + SLOT_LENGTH * slot,
                                 "the look before the question read other than the slots in order");
    if (status < 0 || (slot == 0 && status == NOT_READY)) {
      return;
    }
  }
}

// Walks a run after the prompt: nothing unless the key was "Y", then sector
// after sector from the end slot to the mode's stop. No key at all (the
// keyboard answers -1) declines like any key but "Y".
void walk_run(walk &w, verdict &v, run_mode mode) {
  const bool asked = w.machine.output.find(PROMPT) != std::string::npos;
  const bool yes = asked && w.machine.keys_read == 1 && w.machine.keys[0] == 'Y';
  if (w.at == w.machine.requests.size() && asked && !yes) {
    v.end = END_DECLINED;
    return;
  }
  require(w.at == w.machine.requests.size() || yes, "the run touched the disk without Y");
  for (int lba = v.end_lba; lba <= LAST_LBA; ++lba) {
    if (!walk_run_sector(w, v, mode, lba)) {
      return;
    }
  }
  v.end = END_END_OF_DISK;
}

// Walks the whole log and tells how the run ended by the rules.
verdict walk_log(const walk &start, run_mode mode) {
  walk w = start;
  if (w.machine.buffer_unavailable) {
    require(w.machine.requests.empty(), "a request was made without a buffer");
    verdict v;
    v.end = END_NO_BUFFER;
    return v;
  }
  verdict v = walk_scan(w);
  if (v.end_lba >= 0) {
    if (mode == MODE_MARK) {
      walk_mark(w, v);
    } else {
      walk_look(w);
      walk_run(w, v, mode);
    }
  }
  require(w.at == w.machine.requests.size(),
          "a request followed the run's end (a failed write must be the last)");
  return v;
}

// The exit status the rules give for an ending.
int exit_status_for(ending end) {
  switch (end) {
    case END_NO_BUFFER:
    case END_SCAN_FAILED:
    case END_READ_FAILED:
    case END_WRITE_FAILED:
      return 2;
    default:
      return 0;
  }
}

// Tells whether text ends with tail.
bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last words of the output that the rules give for an ending, or "".
std::string closing_text(const verdict &v) {
  switch (v.end) {
    case END_NO_BUFFER:
      return "Not allocate buffer[512 bytes]!\n";
    case END_SCAN_FAILED:
    case END_READ_FAILED:
    case END_WRITE_FAILED:
      return "ENCOUNTED ERROR!!:CODE=" + std::to_string(v.status);
    case END_DISK_FULL:
      return "Nothing to delete: the pictures fill the disk.\n";
    case END_MARKED:
      return "done.\n";
    case END_BREAKED:
      return "(LBA=" + std::to_string(v.breaked_lba) + ").\n";
    default:
      return "";
  }
}

// Checks the messages of a run that no Ctrl-C cut short.
void check_output(const std::string &output, const verdict &v, run_mode mode,
                  const std::vector<std::string> &args) {
  require((output.find("OLD mode.\n") != std::string::npos) == has_switch(args, 'O'),
          "the old mode line does not match the switches");
  require(
      (output.find("Blank to Break mode.\n") != std::string::npos) == (mode == MODE_BLANK_TO_BREAK),
      "the blank-to-break line does not match the switches");
  require(ends_with(output, closing_text(v)), "the output does not end as the ending says");
  if (v.end == END_BREAKED) {
    require(output.find("BREAKED AT [") != std::string::npos, "no BREAKED AT line");
  }
  if (v.end != END_NO_BUFFER && v.end != END_SCAN_FAILED) {
    const std::string count = "..." + std::to_string(v.pictures) + " picture(s) detected.\n";
    require(output.find(count) != std::string::npos, "the picture count is wrong");
  }
}

// Marks each sector that the log shows written with success.
std::vector<bool> written_sectors(const fake_machine &machine) {
  std::vector<bool> written(fake_machine::SECTORS, false);
  for (const logged_request &r : machine.requests) {
    if (r.ah == WRITE && r.status == 0 && r.lba >= 0) {
      written[static_cast<size_t>(r.lba)] = true;
    }
  }
  return written;
}

// Every sector written is now blank; every other one is as it was.
void check_disk(const fake_machine &machine, const std::vector<uint8_t> &disk_before) {
  const std::vector<bool> written = written_sectors(machine);
  for (int lba = 0; lba < fake_machine::SECTORS; ++lba) {
    const size_t at = static_cast<size_t>(lba) * fake_machine::SECTOR_BYTES;
    if (written[static_cast<size_t>(lba)]) {
      require(is_blank(&machine.disk[at]), "a written sector is not all 0xFF");
    } else {
      require(memcmp(&machine.disk[at], &disk_before[at], fake_machine::SECTOR_BYTES) == 0,
              "a sector changed without a successful write");
    }
  }
}

// Names the ending, for the trace.
const char *ending_name(ending end) {
  static const char *const NAMES[] = {"cut",         "no buffer",   "scan failed", "full",
                                      "marked",      "declined",    "breaked",     "read failed",
                                      "end of disk", "write failed"};
  return NAMES[end];
}

// With WIPEFOLD_FUZZ_TRACE set, says in one line how a run ended, which is
// how one finds out what a seed or a crashing input does.
void trace(const fake_machine &machine, const verdict &v, run_mode mode, int exit_status) {
  if (getenv("WIPEFOLD_FUZZ_TRACE") == nullptr) {
    return;
  }
  fprintf(stderr, "mode %d, %d picture(s), end LBA %d: %s, status %d, %zu request(s), exit %d\n",
          mode, v.pictures, v.end_lba, ending_name(v.end), v.status, machine.requests.size(),
          exit_status);
}

}  // namespace

void check_run(const fake_machine &machine, const std::vector<uint8_t> &disk_before,
               const std::vector<std::string> &args, int exit_status) {
  check_registers(machine);
  check_disk(machine, disk_before);
  const run_mode mode = mode_of(args);
  const walk start{machine, disk_before, 0};
  check_no_write_before_end(start);
  const verdict v = walk_log(start, mode);
  trace(machine, v, mode, exit_status);
  const bool interrupted =
      machine.interrupt_at_message >= 0 && machine.messages > machine.interrupt_at_message;
  if (interrupted) {
    require(exit_status == 1, "a Ctrl-C did not end the run with status 1");
    return;
  }
  require(v.end != END_CUT, "the run stopped early without a Ctrl-C");
  require(exit_status == exit_status_for(v.end), "the exit status does not fit the ending");
  check_output(machine.output, v, mode, args);
}
