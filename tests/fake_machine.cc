#include "fake_machine.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

namespace {

fake_machine *current_machine = nullptr;

// The run in progress: its arguments, where its exit lands and the status it
// ended with. Kept outside any frame, so that nothing a compiler may hold in
// a register lives across setjmp.
int run_count = 0;
char **run_args = nullptr;
jmp_buf *run_exit = nullptr;
int run_status = 0;

// The logical sector that a request's registers name, or -1.
int lba_of(const bios_request &r) {
  if (r.al != 1 || r.dl != 0 || r.ch >= 80 || r.dh >= 2 || r.cl < 1 || r.cl > 18) {
    return -1;
  }
  return r.ch * 36 + r.dh * 18 + (r.cl - 1);
}

// Runs the tool until platform_exit jumps back here. The frame holds only the
// jump buffer, and setjmp stands alone as the condition of an if, as the
// language asks; the frames the jump leaves (the tool's and this fake's
// services) hold only objects with trivial destructors, so leaving them
// without unwinding is sound on any compiler.
__attribute__((noinline)) int run_until_exit() {
  jmp_buf landing;
  run_exit = &landing;
  if (setjmp(landing) != 0) {
    run_exit = nullptr;
    return run_status;
  }
  platform_exit(wipefold_main(run_count, run_args));
}

}  // namespace

fake_machine::fake_machine() : disk(static_cast<size_t>(SECTORS) * SECTOR_BYTES, 0) {
  memset(buffer_, 0xA5, sizeof buffer_);
}

fake_machine::~fake_machine() {
  if (current_machine == this) {
    current_machine = nullptr;
  }
}

int fake_machine::run(const std::vector<std::string> &args) {
  std::vector<std::string> storage;
  storage.emplace_back("WIPEFOLD");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : storage) {
    argv.push_back(&arg[0]);
  }
  argv.push_back(nullptr);
  bind();
  run_count = static_cast<int>(storage.size());
  run_args = argv.data();
  return run_until_exit();
}

void fake_machine::bind() { current_machine = this; }

void fake_machine::fill_sector(int lba, uint8_t byte) { memset(sector(lba), byte, SECTOR_BYTES); }

void fake_machine::put_picture(int slot) {
  uint8_t *first = sector(48 + 63 * slot);
  first[0] = 'B';
  first[1] = 'M';
}

std::vector<int> fake_machine::changed_sectors(const std::vector<uint8_t> &before) const {
  std::vector<int> changed;
  for (int lba = 0; lba < SECTORS; ++lba) {
    const size_t at = static_cast<size_t>(lba) * SECTOR_BYTES;
    if (memcmp(&disk[at], &before[at], SECTOR_BYTES) != 0) {
      changed.push_back(lba);
    }
  }
  return changed;
}

uint8_t fake_machine::disk_request(const bios_request *request) {
  const size_t index = requests.size();
  logged_request entry{request->ah,
                       request->al,
                       request->ch,
                       request->cl,
                       request->dh,
                       request->dl,
                       request->buffer == buffer_,
                       index < statuses.size() ? statuses[index] : uint8_t{0},
                       lba_of(*request)};
  if (entry.status == 0 && entry.lba < 0) {
    entry.status = STATUS_SECTOR_NOT_FOUND;
  }
  if (entry.status == 0 && request->ah == BIOS_READ_SECTORS) {
    memcpy(request->buffer, sector(entry.lba), SECTOR_BYTES);
  } else if (entry.status == 0 && request->ah == BIOS_WRITE_SECTORS) {
    memcpy(sector(entry.lba), request->buffer, SECTOR_BYTES);
  } else if (entry.status == 0) {
    entry.status = STATUS_BAD_COMMAND;
  }
  if (entry.status != 0 && request->ah == BIOS_READ_SECTORS && scribble_failed_reads &&
      request->buffer == buffer_) {
    memset(buffer_, 0, sizeof buffer_);
    buffer_[0] = 'B';
    buffer_[1] = 'M';
  }
  requests.push_back(entry);
  return entry.status;
}

void fake_machine::write_output(const char *text, size_t length) {
  output.append(text, length);
  if (messages++ == interrupt_at_message) {
    platform_exit(EXIT_INTERRUPTED);
  }
}

int fake_machine::read_key() { return keys_read < keys.size() ? keys[keys_read++] : -1; }

uint8_t *fake_machine::get_buffer() { return buffer_unavailable ? nullptr : buffer_; }

uint8_t platform_disk_request(const bios_request *request) {
  return current_machine->disk_request(request);
}

void platform_write_output(const char *text, size_t length) {
  current_machine->write_output(text, length);
}

int platform_read_key() { return current_machine->read_key(); }

uint8_t *platform_get_buffer() { return current_machine->get_buffer(); }

// Ends the run in progress; outside a run there is nothing to end, which is a
// test's own mistake.
void platform_exit(int status) {
  if (run_exit == nullptr) {
    abort();
  }
  run_status = status;
  longjmp(*run_exit, 1);
}
