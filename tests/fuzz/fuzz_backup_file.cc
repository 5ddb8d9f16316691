// The fuzz target of the backup file reader: any bytes as the file that
// --restore is given, on a diskette of its own. Nothing may be written
// unless the file is a whole, sound backup of this very diskette and every
// sector it would write is erased or holds its bytes already; then exactly
// the erased sectors that change are written, in order, with the file's
// bytes. The header readers must never look past the bytes they are given.
//
// Each input costs only what the restore itself reads: the diskette is
// built once, and after a run only the sectors it wrote are put back.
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

constexpr size_t SECTOR = 512;
constexpr int DISK = 2880;

// The diskette every input is restored onto, as tests/fuzz/make_keep_corpus.py
// writes its seeds for: zeros with "BM" in slots 0 to 2; from LBA 237 on,
// erased sectors, but for leftover data at LBA 240 and a picture's first
// sector in slot 5 (LBA 363).
std::vector<uint8_t> make_diskette() {
  std::vector<uint8_t> disk(DISK * SECTOR, 0);
  for (int slot = 0; slot < 3; ++slot) {
    memcpy(&disk[static_cast<size_t>(48 + 63 * slot) * SECTOR], "BM", 2);
  }
  memset(&disk[237 * SECTOR], 0xFF, (DISK - 237) * SECTOR);
  memset(&disk[240 * SECTOR], 0x33, SECTOR);
  memcpy(&disk[363 * SECTOR], "BM", 2);
  return disk;
}

// The diskette, and the digest of its sectors 0 to n-1 for every n.
struct reference {
  std::vector<uint8_t> disk = make_diskette();
  uint8_t prefix_digests[DISK + 1][DIGEST_BYTES] = {};

  reference() {
    digest_state state;
    digest_begin(&state);
    for (int n = 0; n <= DISK; ++n) {
      digest_state copy = state;
      digest_end(&copy, prefix_digests[n]);
      if (n < DISK) {
        digest_add(&state, &disk[static_cast<size_t>(n) * SECTOR], SECTOR);
      }
    }
  }
};

const reference &the_reference() {
  static const reference *made = new reference();
  return *made;
}

// Reads a little-endian 16-bit value.
unsigned u16_at(const uint8_t *at) { return unsigned{at[0]} | unsigned{at[1]} << 8U; }

// What the restore must do with an input, worked out apart from the code
// under test.
struct expectation {
  bool restores = false;  // a whole, sound backup of this diskette, guard passed
  int first = 0;
  int count = 0;
  const uint8_t *saved = nullptr;
  std::vector<int> changes;  // the erased sectors whose bytes differ
};

// Tells whether the header's fields and the file's length are those of a
// whole backup; sets first, count and saved.
bool whole_file(const uint8_t *data, size_t size, expectation *e) {
  if (size < 48 || memcmp(data, "WFBACKUP", 8) != 0 || u16_at(data + 14) != 0) {
    return false;
  }
  const unsigned version = u16_at(data + 8);
  const size_t header = version == 1 ? 48 : 80;
  if ((version != 1 && version != 2) || size < header) {
    return false;
  }
  e->first = static_cast<int>(u16_at(data + 10));
  e->count = static_cast<int>(u16_at(data + 12));
  e->saved = data + header;
  if (e->first < 48 || e->count == 0 || e->first + e->count > DISK ||
      size != header + static_cast<size_t>(e->count) * SECTOR) {
    return false;
  }
  if (version == 1) {
    return true;
  }
  digest_state state;
  digest_begin(&state);
  digest_add(&state, e->saved, static_cast<size_t>(e->count) * SECTOR);
  uint8_t digest[DIGEST_BYTES];
  digest_end(&state, digest);
  return memcmp(digest, data + 48, DIGEST_BYTES) == 0;
}

// Works out what the restore of these bytes must do.
expectation expect(const uint8_t *data, size_t size) {
  expectation e;
  const reference &ref = the_reference();
  if (!whole_file(data, size, &e) ||
      memcmp(ref.prefix_digests[e.first], data + 16, DIGEST_BYTES) != 0) {
    return e;
  }
  static const std::vector<uint8_t> erased(SECTOR, 0xFF);
  for (int i = 0; i < e.count; ++i) {
    const uint8_t *now = &ref.disk[static_cast<size_t>(e.first + i) * SECTOR];
    const uint8_t *saved = e.saved + static_cast<size_t>(i) * SECTOR;
    if (memcmp(now, saved, SECTOR) == 0) {
      continue;
    }
    if (memcmp(now, erased.data(), SECTOR) != 0) {
      return expectation{};
    }
    e.changes.push_back(e.first + i);
  }
  e.restores = true;
  return e;
}

// Reads the header from an allocation of exactly the file's size, so that a
// read past the file is an error AddressSanitizer reports; both readers
// must agree, and a sound header must name sectors on the diskette.
void check_readers(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) {
    memcpy(exact.get(), data, size);
  }
  backup_header fields = {};
  const backup_verdict read = read_backup_fields(exact.get(), size, &fields);
  backup_header header = {};
  const backup_verdict whole = read_backup_header(exact.get(), size, size, &header);
  if (read != BACKUP_SOUND) {
    require(whole == read, "the whole reader refuses what the field reader refuses");
    return;
  }
  require(fields.first_lba >= 48 && fields.count > 0 && fields.first_lba + fields.count <= DISK,
          "a sound header names sectors after the first slot's start on the diskette");
  require(fields.header_bytes == (fields.version == 1 ? 48U : 80U),
          "the saved sectors begin right after the header of the file's format");
  require((whole == BACKUP_SOUND) == (size == backup_file_length(&fields)),
          "a header is sound exactly when the file holds exactly its sectors");
}

// Makes the shared machine ready for one input; the diskette is copied in
// once, and each run's writes are put back after it.
void reset(fake_machine &machine, const uint8_t *data, size_t size) {
  static bool copied = false;
  if (!copied) {
    machine.disk = the_reference().disk;
    copied = true;
  }
  machine.requests.clear();
  machine.output.clear();
  machine.errors.clear();
  machine.files.clear();
  machine.files["b.bak"].assign(data, data + size);
  machine.keys = {'Y'};
  machine.keys_read = 0;
}

// The sectors the run wrote, in order.
std::vector<int> written_sectors(const fake_machine &machine) {
  std::vector<int> written;
  for (const logged_request &r : machine.requests) {
    if (r.ah == 0x03 && r.status == 0) {
      written.push_back(r.lba);
    }
  }
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_readers(data, size);
  fake_machine &machine = shared_machine();
  reset(machine, data, size);
  const expectation e = expect(data, size);
  const int status = machine.run_job(KEEP_RESTORE, "b.bak");
  const std::vector<int> written = written_sectors(machine);
  const reference &ref = the_reference();
  for (int lba : written) {
    const size_t at = static_cast<size_t>(lba) * SECTOR;
    if (e.restores) {
      require(memcmp(&machine.disk[at], e.saved + static_cast<size_t>(lba - e.first) * SECTOR,
                     SECTOR) == 0,
              "a written sector holds the saved bytes");
    }
    // Put back, so that the next input meets the same diskette.
    memcpy(&machine.disk[at], &ref.disk[at], SECTOR);
  }
  if (!e.restores) {
    require(written.empty(), "a backup that does not match writes nothing");
    require(status == 2, "a backup that does not match is refused with status 2");
    return 0;
  }
  require(status == 0, "a matching backup is restored");
  require(written == e.changes, "exactly the erased sectors that change are written, in order");
  require(machine.keys_read == (e.changes.empty() ? 0U : 1U),
          "the prompt comes when a sector changes, and only then");
  return 0;
}
