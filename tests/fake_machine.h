// A recording fake of the machine: an in-memory diskette that logs every
// request as the registers it was given and answers with scripted statuses,
// a scripted keyboard, captured standard output and a catchable exit.
#ifndef WIPEFOLD_TESTS_FAKE_MACHINE_H
#define WIPEFOLD_TESTS_FAKE_MACHINE_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

// One request as the fake saw it: its registers and the status it answered.
struct logged_request {
  uint8_t ah, al, ch, cl, dh, dl;
  bool buffer_is_sector_buffer;
  uint8_t status;
  // The logical sector the registers name, or -1 when they name none.
  int lba;
};

class fake_machine {
 public:
  static constexpr int SECTORS = 2880;
  static constexpr int SECTOR_BYTES = 512;

  fake_machine();
  ~fake_machine();

  // Runs the whole tool with these arguments (the program's name is put in
  // front) and returns its exit status.
  int run(const std::vector<std::string> &args);

  // Runs one of the keeping jobs with path and these arguments, as the
  // hosted start-up does, and returns its exit status.
  int run_job(keep_job job, const std::string &path, const std::vector<std::string> &args = {});

  // Runs entry in place of the tool's with these arguments (the program's
  // name put in front), as the hosted start-up runs the hosted layer, and
  // returns its exit status.
  int run_entry(int (*entry)(int, char **), const std::vector<std::string> &args);

  // Makes this the machine that the platform functions reach, for tests that
  // call the tool's procedures one by one.
  void bind();

  // The diskette's bytes, sector after sector.
  std::vector<uint8_t> disk;
  // Status to answer for request i; requests past the end answer 00h.
  std::vector<uint8_t> statuses;
  // Keys the keyboard hands out in turn; then -1.
  std::vector<int> keys;
  // When not negative, a Ctrl-C arrives during this message (counted from 0).
  int interrupt_at_message = -1;
  // When set, the buffer cannot be had.
  bool buffer_unavailable = false;
  // When set, a read that fails leaves "BM" and zeros in the buffer, as a
  // controller may leave part of a transfer behind; the tool must not use it.
  bool scribble_failed_reads = false;

  // What platform_writes_verified answers: the machine reads each write
  // back, as --verify asks the hosted machines to.
  bool verifying = false;
  // When set, the drive cannot be written, as one opened for reading only.
  bool read_only = false;
  // When set, every write is refused before it is sent to the diskette
  // ("not ready"), as a drive found changed or refused at its first write.
  bool writes_refused = false;
  // When not negative, a Ctrl-C is seen from this poll of
  // platform_interrupted on (counted from 0).
  int interrupt_at_poll = -1;
  // When not negative, the write to a file fails after this many bytes were
  // written to files; flush_fails and place_fails make those steps fail.
  long file_bytes_until_failure = -1;
  bool flush_fails = false;
  bool place_fails = false;
  // When not negative, once this request (counted from 0) is answered, the
  // sector changed_lba takes changed_byte in every byte: the diskette
  // changing under the run.
  int change_after_request = -1;
  // Reads of a sector named here fail (40h) once it was read that many
  // times: a sector that goes bad part-way through a job.
  std::map<int, int> reads_before_failure;
  int changed_lba = 0;
  uint8_t changed_byte = 0;

  // The files the keeping jobs read and write, by name, and the folders
  // that exist.
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> folders;
  // A file named here takes these bytes when it is read again from its start,
  // as a file changed by someone else between two reads would.
  std::map<std::string, std::vector<uint8_t>> files_on_rewind;
  // Files that cannot be read again from their start, as a pipe cannot.
  std::set<std::string> pipes;

  // What the run did.
  std::vector<logged_request> requests;
  // The file services and the drive's writes in order: "create NAME",
  // "flush NAME", "place FROM TO", "remove NAME", "write LBA".
  std::vector<std::string> events;
  // The sectors the drive's writes were limited to, once they were.
  bool writes_limited = false;
  int window_first = 0;
  int window_count = 0;
  // Writes that passed the gate and reached the diskette's bytes or failed.
  int writes_sent = 0;
  std::string output;
  std::string errors;  // standard error
  int messages = 0;
  size_t keys_read = 0;

  // Helpers for building a diskette.
  uint8_t *sector(int lba) { return &disk[static_cast<size_t>(lba) * SECTOR_BYTES]; }
  void fill_sector(int lba, uint8_t byte);
  void put_picture(int slot);
  // The logical sectors whose bytes differ from before.
  std::vector<int> changed_sectors(const std::vector<uint8_t> &before) const;

  // Called by the platform functions.
  uint8_t disk_request(const bios_request *request);
  void write_output(const char *text, size_t length);
  int read_key();
  uint8_t *get_buffer();
  bool interrupted();
  bool allow_writes(int first, int count);

  // Starts the counts of polls and of reads per sector again from 0, for a
  // machine used for one run after another.
  void restart_counts() {
    polls_ = 0;
    reads_.clear();
  }

 private:
  alignas(16) uint8_t buffer_[SECTOR_BYTES];
  int polls_ = 0;
  std::map<int, int> reads_;
};

#endif
