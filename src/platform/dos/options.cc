// The DOS program's own option, looked at before the tool runs: "/?", the
// DOS way of asking for help, which would otherwise be a switch group that
// holds neither letter and so marks the diskette without a question.
#include <stddef.h>

#include "platform/dos/machine.h"
#include "platform/platform.h"

namespace {

constexpr const char *USAGE =
    "usage: WIPEFOLD [/O] [/X]\n"
    "Erases the diskette in A: from the first slot without a picture:\n"
    "  no switch  that slot's first sector\n"
    "  /O         after Y, to the end of the diskette\n"
    "  /X         after Y, up to a sector already blank\n";

// Tells whether an argument is exactly "/?".
bool asks_usage(const char *arg) { return arg[0] == '/' && arg[1] == '?' && arg[2] == '\0'; }

}  // namespace

bool dos_answered_usage(int arg_count, char **args) {
  for (int i = 1; i < arg_count; ++i) {
    if (asks_usage(args[i])) {
      platform_write_output(USAGE, dos_text_length(USAGE));
      return true;
    }
  }
  return false;
}
