// The fuzz target of --extract's copy of the pictures, where a slot's
// header decides how much is read: the input's first byte picks the slot,
// the rest is that slot's first sector, on a diskette of zeros. Nothing is
// ever written to the diskette; only sectors of the slots are read, never
// one past the disk's end; a readable picture is saved with exactly the
// bytes its header declares, cut at what its slot holds on the diskette,
// and byte for byte as the diskette holds them; no other file is left.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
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

// The name slot k's picture is saved under.
std::string picture_name(int slot) {
  char name[32];
  snprintf(name, sizeof name, "out/slot%02d.bmp", slot);
  return name;
}

// Tells whether a read of lba fits the job: a slot's first sector (the
// survey), or a sector of the picture's own slot on the diskette.
bool read_allowed(int lba, int slot) {
  const int first = 48 + 63 * slot;
  return (lba >= 48 && (lba - 48) % 63 == 0) || (lba >= first && lba < first + 63 && lba < DISK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const int slot = data[0] % SLOTS;
  const size_t sector_bytes = std::min(size - 1, SECTOR);
  fake_machine &machine = shared_machine();
  const size_t first = static_cast<size_t>(48 + 63 * slot) * SECTOR;
  memcpy(&machine.disk[first], data + 1, sector_bytes);
  machine.requests.clear();
  machine.output.clear();
  machine.errors.clear();
  machine.files.clear();
  machine.folders = {"out"};
  const int status = machine.run_job(KEEP_EXTRACT, "out");
  const bitmap_header header = read_bitmap_header(&machine.disk[first], SECTOR);
  for (const logged_request &r : machine.requests) {
    require(r.ah == 0x02, "--extract never writes to the diskette");
    require(r.lba >= 0 && read_allowed(r.lba, slot), "only the slots' sectors are read");
  }
  require(status == 0, "with every read answered and the names free, the job succeeds");
  if (header.kind != BITMAP_READABLE) {
    require(machine.files.empty(), "a slot without a readable header leaves no file");
  } else {
    const int on_disk = std::min(63, DISK - (48 + 63 * slot));
    const size_t room = static_cast<size_t>(on_disk) * SECTOR;
    const size_t expected = std::min(static_cast<size_t>(header.declared_bytes), room);
    require(machine.files.size() == 1 && machine.files.count(picture_name(slot)) == 1,
            "a readable picture is saved under its slot's name, and nothing else is left");
    const std::vector<uint8_t> &saved = machine.files[picture_name(slot)];
    require(saved.size() == expected, "the declared bytes are saved, cut at the slot's room");
    require(memcmp(saved.data(), &machine.disk[first], expected) == 0,
            "the saved bytes are the diskette's");
  }
  memset(&machine.disk[first], 0, sector_bytes);
  return 0;
}
