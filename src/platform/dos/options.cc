// The DOS program's own options, looked at before the tool runs: "/?", the
// DOS way of asking for help, "--help", "--version", and every other long
// option, which belongs to the hosted machines and is refused. Each would
// otherwise be a switch group: "/?" and "--help" hold neither letter and so
// mark the diskette without a question, "--drive B:" would mark drive A:,
// and "--extract" holds an X and erases after "Y". The hosted machines gain
// long options from one version to the next, so the refusal does not name
// them: any argument that begins with "--" and holds a letter other than O
// and X is one. "--o" and "--x" stay switch groups.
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
// two that ask for the usage, then the one that asks for the version. The
// letters are lower case; an argument may spell them in either case.
constexpr char OPTIONS[] = "/?\0--help\0--version";
constexpr int8_t OPTION_COUNT = 3;
constexpr int8_t VERSION_PLACE = 2;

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
// from 0; -1 for none.
int8_t find_option(const char *arg) {
  const char *option = OPTIONS;
  for (int8_t place = 0; place < OPTION_COUNT; ++place) {
    if (spells(arg, option)) {
      return place;
    }
    option += dos_text_length(option) + 1;
  }
  return -1;
}

// Tells whether arg is a long option of the hosted machines: it begins with
// "--" and holds a byte that is neither O nor X, in either case.
bool hosted_long_option(const char *arg) {
  if (arg[0] != '-' || arg[1] != '-') {
    return false;
  }
  for (arg += 2; *arg != '\0'; ++arg) {
    const char letter = static_cast<char>(*arg | 0x20);
    if (letter != 'o' && letter != 'x') {
      return true;
    }
  }
  return false;
}

}  // namespace

int dos_answer_option(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    const int8_t place = find_option(args[i]);
    if (place < 0 && hosted_long_option(args[i])) {
      write_text("long options are for Linux and Windows\n");
      return EXIT_FAILED;
    }
    if (place >= 0) {
      write_text(place == VERSION_PLACE ? VERSION : USAGE);
      return EXIT_ORDINARY;
    }
  }
  return DOS_NOT_ANSWERED;
}
