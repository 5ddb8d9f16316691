// The drives that could hold a picture diskette (--drives): one line each,
// with what a run would make of it. The machine finds the drives and tells
// what it knows of each; whether a run takes a drive comes from the run's
// own open and checks, made here on each drive in turn.
#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// The columns of the list, and the width of each but the last.
constexpr int COLUMN_COUNT = 5;
constexpr int WIDTHS[COLUMN_COUNT - 1] = {11, 24, 20, 10};
const char *const HEADER[COLUMN_COUNT] = {"drive", "model", "diskette", "mounted", "wipefold -x"};

// Room for the text of the mounted column: every mount named in full.
constexpr size_t MOUNTED_CAPACITY = size_t{HOST_MOUNT_LIMIT} * 2 * (HOST_NAME_CAPACITY + 8);

// What the diskette column says of the medium and its write protection.
const char *medium_text(const host_drive_state &state) {
  switch (state.medium) {
    case HOST_MEDIUM_NONE:
      return "none";
    case HOST_MEDIUM_NO_DRIVE:
      return "no drive";
    case HOST_MEDIUM_UNKNOWN:
      return "cannot tell";
    case HOST_MEDIUM_IN:
      break;
  }
  return state.write_protected == HOST_FACT_YES  ? "in, write-protected"
         : state.write_protected == HOST_FACT_NO ? "in, writable"
                                                 : "in";
}

// Adds text to out, which holds room for capacity bytes; what does not fit
// is left out, which the capacity, made for every mount, never asks.
void append(char *out, size_t capacity, const char *text) {
  const size_t used = strlen(out);
  snprintf(out + used, capacity - used, "%s", text);
}

// Writes the mounted column: "no", every "DEVICE on POINT", or why it
// cannot be told.
void mounted_text(const host_drive_state &state, char *out, size_t capacity) {
  out[0] = '\0';
  if (state.mounted == HOST_FACT_UNKNOWN) {
    snprintf(out, capacity, "cannot tell (%s)", state.why);
    return;
  }
  if (state.mount_count == 0) {
    snprintf(out, capacity, "no");
    return;
  }
  for (int i = 0; i < state.mount_count && i < HOST_MOUNT_LIMIT; ++i) {
    append(out, capacity, i == 0 ? "" : ", ");
    append(out, capacity, state.mount[i].device);
    append(out, capacity, " on ");
    append(out, capacity, state.mount[i].point);
  }
  if (state.mount_count > HOST_MOUNT_LIMIT) {
    char more[48];
    snprintf(more, sizeof more, ", and %d more", state.mount_count - HOST_MOUNT_LIMIT);
    append(out, capacity, more);
  }
}

// Writes what a run would make of the drive: the reason it would refuse it,
// the reason its writes would fail (opened for reading only, or a medium
// the kernel holds read-only, which takes an open for writing), or
// "usable".
void verdict_text(const hosted_drive_look &look, const host_drive_state &state, char *out,
                  size_t capacity) {
  if (look.refused) {
    snprintf(out, capacity, "refused: %s", look.reason);
  } else if (look.opened.read_only) {
    char reason[HOST_REASON_CAPACITY];
    hosted_describe(reason, sizeof reason, "opened for reading only", look.opened.read_only_error);
    snprintf(out, capacity, "writes fail: %s", reason);
  } else if (state.write_protected == HOST_FACT_YES) {
    snprintf(out, capacity, "writes fail: write-protected");
  } else {
    snprintf(out, capacity, "usable");
  }
}

// Looks at one drive and prints its line.
void list_drive(const host_listed_drive &listed) {
  static hosted_drive_look look;
  static host_drive_state state;
  static char mounted[MOUNTED_CAPACITY];
  char verdict[HOST_REASON_CAPACITY + 32];
  hosted_look_at_drive(listed.path, &look);
  state = host_drive_state{};
  host_look_at_drive(&listed, &look.opened, look.open, &state);
  mounted_text(state, mounted, sizeof mounted);
  verdict_text(look, state, verdict, sizeof verdict);
  const char *const cells[COLUMN_COUNT] = {listed.path, listed.model, medium_text(state), mounted,
                                           verdict};
  hosted_print_row(cells, WIDTHS, COLUMN_COUNT);
}

}  // namespace

// Each drive is looked at and printed before the next is opened, so that no
// drive is held while another is looked at.
int hosted_list_drives() {
  static host_drive_list list;
  char why[HOST_REASON_CAPACITY];
  list.count = 0;
  if (!host_find_drives(&list, why, sizeof why)) {
    hosted_report_line("--drives: cannot list the drives: %s", why);
    return EXIT_FAILED;
  }
  hosted_print_row(HEADER, WIDTHS, COLUMN_COUNT);
  for (int i = 0; i < list.count; ++i) {
    list_drive(list.drive[i]);
  }
  return EXIT_ORDINARY;
}
