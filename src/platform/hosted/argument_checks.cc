// The arguments refused before anything is opened: a word that is no switch
// group, a path taken for one, an option spelled with one dash and the flags
// other tools have that select nothing here. Each of these would otherwise
// reach the switch scan, which marks a sector without asking, or finds an O
// or an X in the word and erases after "Y".
#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// The long options a user may spell with one dash or a slash, and the right
// spelling of each.
const char *const LONG_NAMES[] = {"list",  "extract", "backup", "restore", "dry-run",
                                  "drive", "drives",  "json",   "help",    "version"};

// The one-letter flags that other tools take and that select nothing here,
// each with what to use instead.
struct foreign_flag {
  char letter;
  const char *hint;
};

const foreign_flag FOREIGN_FLAGS[] = {
    {'n', "the dry run is --dry-run"},
    {'q', "wipefold has no quiet mode"},
    {'v', "wipefold has no verbose mode; the version is --version"},
    {'y', "type Y at the question instead"},
    {'f', "wipefold has no force switch"},
};

// Lowers an ASCII letter; other bytes stay as they are.
char lower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte; }

// Tells whether text, up to its end or an "=", is name in any case.
bool spells(const char *text, const char *name) {
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (lower(text[i]) != name[i]) {
      return false;
    }
  }
  return text[i] == '\0' || text[i] == '=';
}

// The long option that a one-dash or slash argument spells, or null.
const char *misspelled_option(const char *arg) {
  if ((arg[0] != '-' && arg[0] != '/') || arg[1] == '-') {
    return nullptr;
  }
  for (const char *name : LONG_NAMES) {
    if (spells(arg + 1, name)) {
      return name;
    }
  }
  return nullptr;
}

// The hint for a one-letter flag of another tool, or null. "-V" is the
// version, answered as --version is.
const char *foreign_flag_hint(const char *arg) {
  if (arg[0] != '-' || arg[1] == '\0' || arg[2] != '\0' || arg[1] == 'V') {
    return nullptr;
  }
  for (const foreign_flag &flag : FOREIGN_FLAGS) {
    if (lower(arg[1]) == flag.letter) {
      return flag.hint;
    }
  }
  return nullptr;
}

// Tells whether a slash argument is a path rather than a switch group: it
// holds a second "/" or names something that exists.
bool slash_path(const char *arg) {
  return arg[0] == '/' && (strchr(arg + 1, '/') != nullptr || host_path_exists(arg));
}

// Refuses one argument that is not a long option or its value; says why.
bool argument_refused(const char *arg) {
  char hint[48];
  const char *name = misspelled_option(arg);
  if (arg[0] == '\0') {
    hosted_report_argument(arg, "is no switch: an empty argument", nullptr, nullptr);
  } else if (arg[0] != '-' && arg[0] != '/') {
    hosted_report_argument(arg, "is no switch", "to name the drive, use --drive ", arg);
  } else if (name != nullptr) {
    snprintf(hint, sizeof hint, "did you mean --%s?", name);
    hosted_report_argument(arg, "is no switch", hint, nullptr);
  } else if (foreign_flag_hint(arg) != nullptr) {
    hosted_report_argument(arg, "selects nothing here", foreign_flag_hint(arg), nullptr);
  } else if (slash_path(arg)) {
    hosted_report_argument(arg, "is a path, not a switch", "to name the drive, use --drive ", arg);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool hosted_takes_next_value(const char *arg) {
  for (const hosted_long_option &option : HOSTED_LONG_OPTIONS) {
    if (option.takes_value && strcmp(arg, option.name) == 0) {
      return true;
    }
  }
  return false;
}

bool hosted_arguments_refused(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    if (strncmp(args[i], "--", 2) == 0) {
      i += hosted_takes_next_value(args[i]) ? 1 : 0;
    } else if (argument_refused(args[i])) {
      return true;
    }
  }
  return false;
}

const char *hosted_drive_argument(int arg_count, char **args) {
  const char *drive = nullptr;
  for (int i = 1; i < arg_count; ++i) {
    if (strncmp(args[i], "--drive=", 8) == 0) {
      drive = args[i] + 8;
    } else if (strcmp(args[i], "--drive") == 0 && i + 1 < arg_count) {
      drive = args[i + 1];
    }
    i += strncmp(args[i], "--", 2) == 0 && hosted_takes_next_value(args[i]) ? 1 : 0;
  }
  return drive;
}
