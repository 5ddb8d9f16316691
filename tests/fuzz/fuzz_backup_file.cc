// The fuzz target of the backup file reader: any bytes as the file that
// --restore is given, on a diskette of its own. Nothing may be written
// unless the file is a whole backup of this very diskette, and then exactly
// its sectors, with its bytes; the reader must never look past the file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fake_machine.h"
#include "fuzz_support.h"
#include "keep/keep.h"

namespace {

constexpr size_t HEADER = 48;

// The diskette every input is restored onto: zeros, with "BM" in slots 0 to
// 2, as tests/fuzz/make_corpus.py writes its seeds for.
void reset(fake_machine &machine) {
  memset(machine.disk.data(), 0, machine.disk.size());
  for (int slot = 0; slot < 3; ++slot) {
    machine.put_picture(slot);
  }
  machine.requests.clear();
  machine.output.clear();
  machine.errors.clear();
  machine.files.clear();
  machine.keys = {'Y'};
  machine.keys_read = 0;
}

// Reads a little-endian 16-bit value.
unsigned u16_at(const uint8_t *at) { return unsigned{at[0]} | unsigned{at[1]} << 8U; }

// Tells, apart from the reader under test, whether the bytes are a whole
// backup of the machine's diskette; sets first and count when they are.
bool whole_backup_of(const fake_machine &machine, const uint8_t *data, size_t size, int *first,
                     int *count) {
  if (size < HEADER || memcmp(data, "WFBACKUP", 8) != 0 || u16_at(data + 8) != 1 ||
      u16_at(data + 14) != 0) {
    return false;
  }
  *first = static_cast<int>(u16_at(data + 10));
  *count = static_cast<int>(u16_at(data + 12));
  if (*first < 48 || *count == 0 || *first + *count > 2880 ||
      size != HEADER + static_cast<size_t>(*count) * 512) {
    return false;
  }
  digest_state state;
  digest_begin(&state);
  digest_add(&state, machine.disk.data(), static_cast<size_t>(*first) * 512);
  uint8_t digest[DIGEST_BYTES];
  digest_end(&state, digest);
  return memcmp(digest, data + 16, DIGEST_BYTES) == 0;
}

// Reads the header from an allocation of exactly the file's size, so that a
// read past the file is an error AddressSanitizer reports.
void check_reader(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) {
    memcpy(exact.get(), data, size);
  }
  backup_header header = {};
  if (read_backup_header(exact.get(), size, size, &header) == BACKUP_SOUND) {
    require(header.first_lba >= 48 && header.count > 0 && header.first_lba + header.count <= 2880,
            "a sound backup names sectors after the first slot's start on the diskette");
    require(size == HEADER + static_cast<size_t>(header.count) * 512,
            "a sound backup holds exactly its sectors");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_reader(data, size);
  fake_machine &machine = shared_machine();
  reset(machine);
  machine.files["b.bak"].assign(data, data + size);
  const std::vector<uint8_t> before = machine.disk;
  int first = 0;
  int count = 0;
  const bool whole = whole_backup_of(machine, data, size, &first, &count);
  const int status = machine.run_job(KEEP_RESTORE, "b.bak");
  std::vector<int> written;
  for (const logged_request &r : machine.requests) {
    if (r.ah == 0x03) {
      written.push_back(r.lba);
    }
  }
  if (!whole) {
    require(written.empty(), "a backup that does not match writes nothing");
    require(machine.disk == before, "a backup that does not match leaves the diskette");
    require(status == 2, "a backup that does not match is refused with status 2");
    return 0;
  }
  require(status == 0, "a matching backup is restored");
  require(static_cast<int>(written.size()) == count, "every saved sector is written once");
  for (int i = 0; i < count; ++i) {
    require(written[static_cast<size_t>(i)] == first + i, "the sectors are written in order");
  }
  std::vector<uint8_t> expected = before;
  memcpy(expected.data() + static_cast<size_t>(first) * 512, data + HEADER,
         static_cast<size_t>(count) * 512);
  require(machine.disk == expected, "the diskette holds the saved sectors and nothing else new");
  return 0;
}
