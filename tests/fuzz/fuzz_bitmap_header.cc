// The fuzz target of the bitmap header reader: any bytes as a slot's first
// sector. The reader must never look past the bytes it is given, must call
// readable only what a viewer could show, and the list of the slots that
// reads such sectors must never write to the drive.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fake_machine.h"
#include "fuzz_support.h"
#include "keep/keep.h"

namespace {

// Checks what the reader says of the bytes against the bytes themselves.
void check_reader(const uint8_t *data, size_t size) {
  // An allocation of exactly the input's size, so that a read past it is an
  // error AddressSanitizer reports.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) {
    memcpy(exact.get(), data, size);
  }
  const bitmap_header h = read_bitmap_header(exact.get(), size);
  const bool signed_bm = size >= 2 && data[0] == 'B' && data[1] == 'M';
  require((h.kind != BITMAP_NONE) == signed_bm, "a picture is what begins with BM");
  if (h.kind == BITMAP_READABLE) {
    require(h.width > 0 && h.width <= 32768 && h.height > 0 && h.height <= 32768,
            "a readable picture has a plausible size");
    require(h.declared_bytes >= 26, "a readable picture declares its headers at least");
  }
}

// Lists a diskette whose slot 1 begins with the bytes: nothing is written,
// the row says what the reader says, and the list ends as an ordinary one.
void check_list(const uint8_t *data, size_t size) {
  fake_machine &machine = shared_machine();
  memset(machine.disk.data(), 0, machine.disk.size());
  machine.requests.clear();
  machine.output.clear();
  machine.errors.clear();
  machine.put_picture(0);
  memcpy(machine.sector(111), data, size < 512 ? size : 512);
  const bitmap_header h = read_bitmap_header(machine.sector(111), 512);
  const int status = machine.run_job(KEEP_LIST, "");
  require(status == 0, "a list with no failed read ends with status 0");
  for (const logged_request &r : machine.requests) {
    require(r.ah == 0x02, "the list only reads");
  }
  require(machine.requests.size() == 45, "the list reads each slot's first sector once");
  const bool unreadable =
      machine.output.find("   1   111  3:0:4     BM, header not readable") != std::string::npos;
  require(unreadable == (h.kind == BITMAP_UNREADABLE), "an unreadable header is shown so");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_reader(data, size);
  check_list(data, size);
  return 0;
}
