#include "fake_machine.h"

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

fake_machine *current_machine = nullptr;

// The run in progress: its arguments, where its exit lands and the status it
// ended with. Kept outside any frame, so that nothing a compiler may hold in
// a register lives across setjmp.
int run_count = 0;
char **run_args = nullptr;
// The keeping job to run instead of the tool, when job_path is set.
keep_job run_job_kind = KEEP_LIST;
const char *job_path = nullptr;
bool run_is_job = false;
jmp_buf *run_exit = nullptr;
// The entry to run in place of the tool's, when set.
int (*run_entry_point)(int, char **) = nullptr;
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
  if (run_entry_point != nullptr) {
    platform_exit(run_entry_point(run_count, run_args));
  }
  platform_exit(run_is_job ? wipefold_keep(run_job_kind, job_path, run_count, run_args)
                           : wipefold_main(run_count, run_args));
}

// An open fake file: its name and how far it has been read.
struct open_file {
  std::string name;
  size_t read_at = 0;
};

std::vector<open_file> open_files;

}  // namespace

fake_machine::fake_machine() : disk(static_cast<size_t>(SECTORS) * SECTOR_BYTES, 0) {
  memset(buffer_, 0xA5, sizeof buffer_);
}

fake_machine::~fake_machine() {
  if (current_machine == this) {
    current_machine = nullptr;
  }
}

int fake_machine::run_job(keep_job job, const std::string &path,
                          const std::vector<std::string> &args) {
  run_is_job = true;
  run_job_kind = job;
  job_path = path.c_str();
  const int status = run(args);
  run_is_job = false;
  return status;
}

int fake_machine::run_entry(int (*entry)(int, char **), const std::vector<std::string> &args) {
  run_entry_point = entry;
  const int status = run(args);
  run_entry_point = nullptr;
  return status;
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
  const bool write = request->ah == BIOS_WRITE_SECTORS;
  const bool outside = entry.lba < window_first || entry.lba >= window_first + window_count;
  if (write && writes_limited && outside) {
    errors += "gate: LBA " + std::to_string(entry.lba) + " refused\n";
    entry.status = STATUS_WRITE_PROTECTED;
  } else if (write && writes_refused) {
    entry.status = STATUS_NOT_READY;
  } else if (write) {
    ++writes_sent;
  }
  if (entry.status == 0 && write) {
    events.push_back("write " + std::to_string(entry.lba));
  }
  const auto bad = reads_before_failure.find(entry.lba);
  if (entry.status == 0 && !write && bad != reads_before_failure.end() &&
      reads_[entry.lba]++ >= bad->second) {
    entry.status = STATUS_CONTROLLER_FAILURE;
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
  if (static_cast<int>(index) == change_after_request) {
    fill_sector(changed_lba, changed_byte);
  }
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
bool fake_machine::interrupted() { return interrupt_at_poll >= 0 && polls_++ >= interrupt_at_poll; }
bool fake_machine::allow_writes(int first, int count) {
  writes_limited = true;
  window_first = first;
  window_count = count;
  if (read_only) {
    errors += "drive A: opened for reading only\n";
  }
  return !read_only;
}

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

// The fake writes the family's fixed word as the hosted machines do.
void platform_report_family(report_family family, const char *format, va_list values) {
  char line[8192];
  vsnprintf(line, sizeof line, format, values);
  const char *word = family == REPORT_REFUSED  ? "refused: "
                     : family == REPORT_FAILED ? "failed: "
                                               : "";
  current_machine->errors += std::string("wipefold: ") + word + line + "\n";
}

void platform_report_line(const char *format, va_list values) {
  platform_report_family(REPORT_NOTE, format, values);
}

// The fake takes a job's named line as its output, as the machine's writer
// would, with the name as it is.
void platform_print_line(const char *format, va_list values) {
  char line[8192];
  vsnprintf(line, sizeof line, format, values);
  const std::string text = std::string(line) + "\n";
  platform_write_output(text.data(), text.size());
}

namespace {

// The folders the jobs opened, by handle.
std::vector<std::string> open_folders;

// Gives the whole name of name in the folder, as the fake's files are kept.
std::string in_folder(const platform_folder *folder, const char *name) {
  const std::string &path = open_folders.at(static_cast<size_t>(folder->handle));
  return path.empty() ? name : path + "/" + name;
}

// Tells whether the fake holds a file or folder of this name.
bool exists(const std::string &path) {
  return current_machine->files.count(path) != 0 || current_machine->folders.count(path) != 0;
}

}  // namespace

bool platform_folder_open(platform_folder *folder, const char *path) {
  if (path[0] != '\0' && current_machine->folders.count(path) == 0) {
    current_machine->errors += std::string(path) + ": no such folder\n";
    return false;
  }
  folder->path = path;
  folder->handle = static_cast<intptr_t>(open_folders.size());
  open_folders.emplace_back(path);
  return true;
}

bool platform_folder_of(platform_folder *folder, const char *path, const char **name) {
  static std::string folder_path;
  const char *slash = strrchr(path, '/');
  *name = slash == nullptr ? path : slash + 1;
  folder_path = slash == nullptr ? std::string() : std::string(path, slash);
  return platform_folder_open(folder, folder_path.c_str());
}

// The fake's folders are all made by the test; a name that is free is made
// as a new folder, as mkdir would.
bool platform_folder_make(const char *path, bool *made) {
  *made = !exists(path);
  if (*made) {
    current_machine->folders.insert(path);
  }
  return true;
}

void platform_folder_close(platform_folder *) {}

platform_lookup platform_name_lookup(const platform_folder *folder, const char *name) {
  return exists(in_folder(folder, name)) ? NAME_TAKEN : NAME_FREE;
}

bool platform_file_create(platform_file *file, const platform_folder *folder, const char *name,
                          const char *path, bool) {
  const std::string whole = in_folder(folder, name);
  if (exists(whole)) {
    current_machine->errors += whole + ": exists\n";
    return false;
  }
  current_machine->files[whole];
  current_machine->events.push_back("create " + whole);
  file->path = path;
  file->handle = static_cast<intptr_t>(open_files.size());
  open_files.push_back(open_file{whole});
  return true;
}

bool platform_file_open(platform_file *file, const char *path) {
  if (current_machine->files.count(path) == 0) {
    current_machine->errors += std::string(path) + ": no such file\n";
    return false;
  }
  file->path = path;
  file->handle = static_cast<intptr_t>(open_files.size());
  open_files.push_back(open_file{path});
  return true;
}

bool platform_file_write(const platform_file *file, const uint8_t *bytes, size_t length) {
  fake_machine &m = *current_machine;
  std::vector<uint8_t> &data = m.files[open_files.at(static_cast<size_t>(file->handle)).name];
  if (m.file_bytes_until_failure >= 0 && static_cast<long>(length) > m.file_bytes_until_failure) {
    m.errors += std::string(file->path) + ": No space left on device\n";
    return false;
  }
  if (m.file_bytes_until_failure >= 0) {
    m.file_bytes_until_failure -= static_cast<long>(length);
  }
  data.insert(data.end(), bytes, bytes + length);
  return true;
}

bool platform_file_read(const platform_file *file, uint8_t *bytes, size_t capacity,
                        size_t *length) {
  open_file &open = open_files.at(static_cast<size_t>(file->handle));
  const std::vector<uint8_t> &data = current_machine->files[open.name];
  *length = std::min(capacity, data.size() - open.read_at);
  if (*length > 0) {
    memcpy(bytes, data.data() + open.read_at, *length);
  }
  open.read_at += *length;
  return true;
}

bool platform_file_rewind(const platform_file *file) {
  open_file &open = open_files.at(static_cast<size_t>(file->handle));
  if (current_machine->pipes.count(open.name) != 0) {
    current_machine->errors += open.name + ": Illegal seek\n";
    return false;
  }
  const auto changed = current_machine->files_on_rewind.find(open.name);
  if (changed != current_machine->files_on_rewind.end()) {
    current_machine->files[open.name] = changed->second;
  }
  open.read_at = 0;
  return true;
}

bool platform_file_flush(const platform_file *file) {
  current_machine->events.push_back(std::string("flush ") + file->path);
  return !current_machine->flush_fails;
}

void platform_file_close(platform_file *) {}

bool platform_file_place(const platform_folder *folder, const char *from, const char *to) {
  const std::string target = in_folder(folder, to);
  if (exists(target) || current_machine->place_fails) {
    return false;
  }
  current_machine->events.push_back("place " + in_folder(folder, from) + " " + target);
  current_machine->files[target] = current_machine->files[in_folder(folder, from)];
  current_machine->files.erase(in_folder(folder, from));
  return true;
}

void platform_file_remove(const platform_folder *folder, const char *name) {
  current_machine->events.push_back("remove " + in_folder(folder, name));
  current_machine->files.erase(in_folder(folder, name));
}

void platform_file_drop_unless_written(const platform_folder *, const char *) {}

bool platform_interrupted() { return current_machine->interrupted(); }

bool platform_writes_verified() { return current_machine->verifying; }

bool platform_drive_written() { return current_machine->writes_sent > 0; }

const char *platform_drive_name() { return "fake.img"; }

bool platform_allow_writes(int32_t first, int32_t count) {
  return current_machine->allow_writes(first, count);
}
