// The fuzz target of the hosted long options and their combinations: any
// arguments, read as the hosted layer reads an order and carried out on the
// recording fake, with any keys at the prompt. Nothing may be written to
// the diskette without a "Y" read at the prompt, except the one sector of
// the mark, and an order that is refused touches nothing at all.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/hosted/hosted.h"

// What the machines and the hosted layer's other files give the order's
// reading, stood in for: the fake is the machine.
const char HOST_DEFAULT_DRIVE[] = "/dev/fd0";
const char HOST_MANUAL[] = "wipefold(1)";
void hosted_record_run() {}
bool host_path_exists(const char *path) { return strcmp(path, "/pics") == 0; }
// The list of drives is the machine's own, which the fake has not: it asks
// nothing of the diskette, as the real list moves no sector.
int hosted_list_drives(bool) { return EXIT_ORDINARY; }

// The reports go to the fake's standard error, whose writer is its own.
void hosted_report_line(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_line(format, values);
  va_end(values);
}
void hosted_report_refused(const char *format, ...) {
  va_list values;
  va_start(values, format);
  platform_report_family(REPORT_REFUSED, format, values);
  va_end(values);
}
void hosted_report_unknown_option(const char *arg) {
  hosted_report_refused("unknown option '%s'", arg);
}
void hosted_report_argument(const char *arg, const char *why, const char *hint,
                            const char *hint_value) {
  hosted_report_refused("'%s' %s; %s%s", arg, why, hint == nullptr ? "" : hint,
                        hint_value == nullptr ? "" : hint_value);
}

namespace {

// Whether the last order was refused before anything was carried out.
bool refused = false;

// Reads the order out of the arguments and carries it out, as the hosted
// layer does after its start-up.
// The last order read; the memory of its arguments is freed before the
// next, since a run ends by a jump that skips any code after it.
hosted_order order = {};

int carry_out(int arg_count, char **args) {
  free(order.run_args);
  order = {};
  refused = !hosted_read_order(arg_count, args, &order);
  return refused ? EXIT_FAILED : hosted_carry_out(&order);
}

// Puts three pictures on the diskette and leftovers to its end.
void prepare(fake_machine &machine) {
  memset(machine.disk.data(), 0x5A, machine.disk.size());
  for (int slot = 0; slot < 3; ++slot) {
    machine.put_picture(slot);
  }
  machine.requests.clear();
  machine.files.clear();
  machine.folders = {"pics"};
  machine.output.clear();
  machine.errors.clear();
  machine.messages = 0;
  machine.keys_read = 0;
  hosted_dry_run = false;
  hosted_only_reads = false;
}

}  // namespace

// The input is the arguments, each ended by a 0 byte, at most eight, and
// then the keys typed at the prompt.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fake_machine &machine = shared_machine();
  prepare(machine);
  std::vector<std::string> args;
  size_t at = 0;
  while (args.size() < 8) {
    const void *end = memchr(data + at, 0, size - at);
    if (end == nullptr) {
      break;
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t *>(end) - data) - at;
    args.emplace_back(reinterpret_cast<const char *>(data + at), length);
    at += length + 1;
  }
  machine.keys.assign(data + at, data + size);
  machine.run_entry(carry_out, args);
  const size_t writes = static_cast<size_t>(
      std::count_if(machine.requests.begin(), machine.requests.end(),
                    [](const logged_request &r) { return r.ah == BIOS_WRITE_SECTORS; }));
  require(!refused || machine.requests.empty(), "a refused order touches nothing");
  const auto read_end = machine.keys.begin() + static_cast<std::ptrdiff_t>(machine.keys_read);
  const bool yes = std::find(machine.keys.begin(), read_end, 'Y') != read_end;
  require(yes || writes <= 1, "nothing is written without a Y, but for the one sector of the mark");
  return 0;
}
