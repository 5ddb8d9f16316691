// The hosted program's own options, looked at before the tool runs.
#include <string.h>

#include "platform/hosted/hosted.h"

bool hosted_dry_run = false;
bool hosted_verify = false;
bool hosted_only_reads = false;

namespace {

const char USAGE[] =
    "usage: wipefold [--drive DRIVE] [-O | /O] [-X | /X] [--dry-run | --backup FILE]\n"
    "                [--verify]\n"
    "       wipefold [--drive DRIVE] --list [--json] | --extract DIR\n"
    "       wipefold [--drive DRIVE] --restore FILE [--verify]\n"
    "       wipefold --drives [--json]\n"
    "       wipefold --help | -h | --version | -V\n"
    "\n"
    "Clears what lies on a 1.44 MB picture diskette after its last picture.\n"
    "\n"
    "  no switch   erase the first sector of the first slot without a picture\n"
    "  O           after \"Y\", erase from there to the end of the diskette\n"
    "  X           after \"Y\", erase from there up to a sector already blank\n"
    "  --dry-run   do the whole run, answering \"Y\" itself, but write nothing\n"
    "  --drive DRIVE   the drive to work on, an image file or a drive\n"
    "  --verify    read each written sector back from the medium; other bytes or a\n"
    "              failed read fail the write, stopping the run with status 2\n"
    "\n"
    "  --list          show every slot up to the last picture, and the end slot\n"
    "  --extract DIR   save each picture as DIR/slot00.bmp, slot01.bmp, ...\n"
    "  --backup FILE   beside a mode: save what the run erases to FILE first, in\n"
    "                  format 2, whose header holds a digest of the saved sectors\n"
    "  --restore FILE  after \"Y\", write a backup back onto the same diskette, over\n"
    "                  erased sectors only: refused, writing nothing, when the file\n"
    "                  is damaged or a sector it would write holds anything else;\n"
    "                  a format 1 file, which has no digest, is checked by that alone\n"
    "  --drives        list the drives that could hold a picture diskette, whether\n"
    "                  a diskette is in each, where it is mounted, and whether a run\n"
    "                  would take it; nothing is written\n"
    "  --json          with --list or --drives: print it as one JSON object, for\n"
    "                  scripts; its members are in the manual\n"
    "\n"
    "  wipefold --list                        what is on the diskette\n"
    "  wipefold --list --json                 the same, for a script\n"
    "  wipefold --extract pictures            keep the pictures in ./pictures\n"
    "  wipefold -o --backup erased.bak        erase to the end, keeping a backup\n"
    "  wipefold --restore erased.bak          undo that erase\n"
    "\n"
    "Switches are letters in any argument that begins with - or /, in either case;\n"
    "an argument that begins with -- must be one of the long options above. Any\n"
    "other word, a path and a long option spelled with one dash are refused.\n"
    "\n"
    "--drive, else WIPEFOLD_DRIVE, names the drive; with neither, it is ";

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

// What an option that ends the run at once does.
enum answer_kind : uint8_t {
  ANSWER_USAGE,    // prints the usage
  ANSWER_VERSION,  // prints the version
};

struct answer_option {
  const char *name;
  answer_kind kind;
};

// The options answered before anything else, each to be given exactly so:
// --help and its short spellings, and --version.
const answer_option ANSWER_OPTIONS[] = {
    {"--help", ANSWER_USAGE}, {"-h", ANSWER_USAGE},          {"-?", ANSWER_USAGE},
    {"/?", ANSWER_USAGE},     {"--version", ANSWER_VERSION}, {"-V", ANSWER_VERSION},
};

// The answering option an argument names; null when it names none.
const answer_option *find_answer_option(const char *arg) {
  for (const answer_option &option : ANSWER_OPTIONS) {
    if (strcmp(arg, option.name) == 0) {
      return &option;
    }
  }
  return nullptr;
}

// Refuses the first argument that looks like a long option but is none,
// with a line that points to the usage. Returns whether one was refused.
bool refused_unknown_option(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    if (strncmp(args[i], "--", 2) == 0 && find_answer_option(args[i]) == nullptr &&
        !hosted_names_long_option(args[i])) {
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
    const answer_option *option = find_answer_option(args[i]);
    if (option != nullptr) {
      option->kind == ANSWER_USAGE ? print_usage() : print_version();
      return true;
    }
  }
  return false;
}

}  // namespace

const hosted_long_option HOSTED_LONG_OPTIONS[OPTION_COUNT] = {
    {"--dry-run", false}, {"--list", false},   {"--extract", true},
    {"--backup", true},   {"--restore", true}, {"--drive", true},
    {"--verify", false},  {"--drives", false}, {"--json", false},
};

// Too many arguments are refused before anything else: the switch scan counts
// in 16 bits, and a switch past its count would be dropped without a word.
int hosted_main(int arg_count, char **args) {
  if (arg_count > HOSTED_ARGUMENT_LIMIT) {
    hosted_report_refused("too many arguments (%d; at most %d)", arg_count - 1,
                          HOSTED_ARGUMENT_LIMIT - 1);
    return EXIT_FAILED;
  }
  if (refused_unknown_option(arg_count, args) || hosted_arguments_refused(arg_count, args)) {
    return EXIT_FAILED;
  }
  if (answered_long_option(arg_count, args)) {
    return EXIT_ORDINARY;
  }
  // Kept for the whole run: the run's arguments live in it until the exit.
  static hosted_order order;
  if (!hosted_read_order(arg_count, args, &order)) {
    return EXIT_FAILED;
  }
  return hosted_carry_out(&order);
}
