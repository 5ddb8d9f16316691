// The fuzz target: runs the whole tool on the recording fake with what the
// input decides, then checks the run against the tool's rules.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "fuzz_input.h"
#include "fuzz_oracle.h"
#include "fuzz_support.h"

namespace {

// The copy of the diskette before the run, kept for the same reason.
std::vector<uint8_t> &disk_before() {
  static std::vector<uint8_t> copy;
  return copy;
}

// Puts the machine back to a zeroed diskette and empty logs.
void reset(fake_machine &machine) {
  memset(machine.disk.data(), 0, machine.disk.size());
  machine.requests.clear();
  machine.output.clear();
  machine.messages = 0;
  machine.keys_read = 0;
}

}  // namespace

// Runs one input; any broken rule aborts inside check_run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fake_machine &machine = shared_machine();
  reset(machine);
  const std::vector<std::string> args = decode_case(data, size, machine);
  disk_before().assign(machine.disk.begin(), machine.disk.end());
  const int exit_status = machine.run(args);
  check_run(machine, disk_before(), args, exit_status);
  return 0;
}
