// The hosted program's own options, looked at before the tool runs.
#include <string.h>

#include "platform/hosted/hosted.h"

bool hosted_dry_run = false;

namespace {

const char USAGE[] =
    "usage: wipefold [-O | /O] [-X | /X] [--dry-run]\n"
    "       wipefold --help | -h | --version\n"
    "\n"
    "Clears what lies on a 1.44 MB picture diskette after its last picture.\n"
    "\n"
    "  no switch   erase the first sector of the first slot without a picture\n"
    "  O           after \"Y\", erase from there to the end of the diskette\n"
    "  X           after \"Y\", erase from there up to a sector already blank\n"
    "  --dry-run   do the whole run, answering \"Y\" itself, but write nothing\n"
    "\n"
    "Switches are letters in any argument that begins with - or /, in either case;\n"
    "an argument that begins with -- must be one of the long options above.\n"
    "\n"
    "WIPEFOLD_DRIVE names drive A:, an image file or a drive; unset, it is ";

const char USAGE_END[] =
    ".\n"
    "\n"
    "Exit status: 0 an ordinary run, 1 ended by Ctrl-C, 2 a failure.\n"
    "See ";

// Prints a text through the output service, so a failed output ends the run.
void print_text(const char *text) { platform_write_output(text, strlen(text)); }

// Prints the usage.
void print_usage() {
  print_text(USAGE);
  print_text(HOST_DEFAULT_DRIVE);
  print_text(USAGE_END);
  print_text(HOST_MANUAL);
  print_text(".\n");
}

// Prints the version line.
void print_version() { print_text("wipefold " WIPEFOLD_VERSION "\n"); }

// What a long option does.
enum long_option_kind : uint8_t {
  LONG_USAGE,    // prints the usage and ends the run
  LONG_VERSION,  // prints the version and ends the run
  LONG_DRY_RUN,  // makes the run a dry run
};

struct long_option {
  const char *name;
  long_option_kind kind;
};

// The long options, each to be given exactly so. Any other argument that
// begins with "--" is refused: a mistyped option must never fall through to
// the switch scan and run the tool in a mode nobody asked for.
const long_option LONG_OPTIONS[] = {
    {"--help", LONG_USAGE},
    {"--version", LONG_VERSION},
    {"--dry-run", LONG_DRY_RUN},
};

// The short spellings that ask for the usage, each to be given exactly so.
const char *const USAGE_WORDS[] = {"-h", "-?", "/?"};

// The long option an argument names; null when it names none.
const long_option *find_long_option(const char *arg) {
  for (const long_option &option : LONG_OPTIONS) {
    if (strcmp(arg, option.name) == 0) {
      return &option;
    }
  }
  return nullptr;
}

// Tells whether an argument is one of the short spellings of --help.
bool is_usage_word(const char *arg) {
  for (const char *word : USAGE_WORDS) {
    if (strcmp(arg, word) == 0) {
      return true;
    }
  }
  return false;
}

// Refuses the first argument that looks like a long option but is none,
// with a line that points to the usage. Returns whether one was refused.
bool refused_unknown_option(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    if (strncmp(args[i], "--", 2) == 0 && find_long_option(args[i]) == nullptr) {
      hosted_report_unknown_option(args[i]);
      return true;
    }
  }
  return false;
}

// Answers the usage or the version, whichever is asked for first; false
// when neither is.
bool answered_long_option(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    const long_option *option = find_long_option(args[i]);
    if (is_usage_word(args[i]) || (option != nullptr && option->kind == LONG_USAGE)) {
      print_usage();
      return true;
    }
    if (option != nullptr && option->kind == LONG_VERSION) {
      print_version();
      return true;
    }
  }
  return false;
}

// Acts on the long options that shape the run and takes every long option
// out of the arguments, so that the switch scan sees only the rest. Returns
// the new count.
int take_long_options(int arg_count, char **args) {
  int kept = 1;
  for (int i = 1; i < arg_count; ++i) {
    const long_option *option = find_long_option(args[i]);
    if (option == nullptr) {
      args[kept++] = args[i];
    } else if (option->kind == LONG_DRY_RUN) {
      hosted_dry_run = true;
    }
  }
  if (kept < arg_count) {
    args[kept] = nullptr;
  }
  return kept;
}

}  // namespace

// Too many arguments are refused before anything else: the switch scan counts
// in 16 bits, and a switch past its count would be dropped without a word.
int hosted_main(int arg_count, char **args) {
  if (arg_count > HOSTED_ARGUMENT_LIMIT) {
    hosted_say("too many arguments (%d; at most %d)", arg_count - 1, HOSTED_ARGUMENT_LIMIT - 1);
    return EXIT_FAILED;
  }
  if (refused_unknown_option(arg_count, args)) {
    return EXIT_FAILED;
  }
  if (answered_long_option(arg_count, args)) {
    return EXIT_ORDINARY;
  }
  return wipefold_main(take_long_options(arg_count, args), args);
}
