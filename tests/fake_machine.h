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

 private:
  alignas(16) uint8_t buffer_[SECTOR_BYTES];
};

#endif
