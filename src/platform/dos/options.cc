// The DOS program's own options, looked at before the tool runs: "/?", the
// DOS way of asking for help, and the long options of the hosted machines.
// Each would otherwise be a switch group: "/?" and "--help" hold neither
// letter and so mark the diskette without a question, "--list" marks it too,
// and "--extract" holds an X and erases after "Y".
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/machine.h"
#include "platform/platform.h"

namespace {

constexpr const char *USAGE =
    "usage: WIPEFOLD [/O] [/X]\n"
    "Erases the diskette in A: from the first slot without a picture:\n"
    "  no switch  that slot's first sector\n"
    "  /O         after Y, to the end of the diskette\n"
    "  /X         after Y, up to a sector already blank\n";

constexpr const char *VERSION = "wipefold " WIPEFOLD_VERSION "\n";

// The options answered here, one after the other, each ended by a null: the
// two that ask for the usage, the one that asks for the version, then the
// hosted machines' jobs, which are refused. The letters are lower case; an
// argument may spell them in either case.
constexpr char OPTIONS[] =
    "/?\0--help\0--version\0--list\0--extract\0--backup\0--restore\0--dry-run";
constexpr int8_t OPTION_COUNT = 8;
constexpr int8_t VERSION_PLACE = 2;
constexpr int8_t FIRST_REFUSED = 3;

// Writes a text to standard output.
void write_text(const char *text) { platform_write_output(text, dos_text_length(text)); }

// Tells whether arg spells option whole: byte for byte, but for a letter
// either case.
bool spells(const char *arg, const char *option) {
  for (; *option != '\0'; ++arg, ++option) {
    if (*arg != *option && (*option < 'a' || (*arg | 0x20) != *option)) {
      return false;
    }
  }
  return *arg == '\0';
}

// Finds the option that arg spells: returns its place in OPTIONS, counted
// from 0, and points *name at its spelling there; -1 for none.
int8_t find_option(const char *arg, const char **name) {
  const char *option = OPTIONS;
  for (int8_t place = 0; place < OPTION_COUNT; ++place) {
    if (spells(arg, option)) {
      *name = option;
      return place;
    }
    option += dos_text_length(option) + 1;
  }
  return -1;
}

}  // namespace

int dos_answer_option(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    const char *name = nullptr;
    const int8_t place = find_option(args[i], &name);
    if (place >= FIRST_REFUSED) {
      write_text("not on DOS: ");
      write_text(name);
      write_text(" is for Linux and Windows\n");
      return EXIT_FAILED;
    }
    if (place >= 0) {
      write_text(place == VERSION_PLACE ? VERSION : USAGE);
      return EXIT_ORDINARY;
    }
  }
  return DOS_NOT_ANSWERED;
}
