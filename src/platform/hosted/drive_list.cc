// The drives that could hold a picture diskette (--drives): one line each,
// or one JSON object for them all (--drives --json), with what a run would
// make of each. The machine finds the drives and tells
// what it knows of each; whether a run takes a drive comes from the run's
// own open and checks, made here on each drive in turn.
#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/hosted/json.h"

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

// What a run would make of a drive.
enum verdict_kind : uint8_t { VERDICT_USABLE, VERDICT_WRITES_FAIL, VERDICT_REFUSED };

// What a run would make of the drive, and why: the reason it would refuse
// it, the reason its writes would fail (opened for reading only, or a
// medium the kernel holds read-only, which takes an open for writing).
verdict_kind judge(const hosted_drive_look &look, const host_drive_state &state, char *reason,
                   size_t capacity) {
  reason[0] = '\0';
  if (look.refused) {
    snprintf(reason, capacity, "%s", look.reason);
    return VERDICT_REFUSED;
  }
  if (look.opened.read_only) {
    hosted_describe(reason, capacity, "opened for reading only", look.opened.read_only_error);
    return VERDICT_WRITES_FAIL;
  }
  if (state.write_protected == HOST_FACT_YES) {
    snprintf(reason, capacity, "write-protected");
    return VERDICT_WRITES_FAIL;
  }
  return VERDICT_USABLE;
}

// Everything the list says of one drive.
struct drive_facts {
  const host_listed_drive *listed;
  const host_drive_state *state;
  verdict_kind verdict;
  char reason[HOST_REASON_CAPACITY];
};

// Prints the drive's line of the table.
void print_line(const drive_facts &facts) {
  static char mounted[MOUNTED_CAPACITY];
  char verdict[HOST_REASON_CAPACITY + 32];
  mounted_text(*facts.state, mounted, sizeof mounted);
  static const char *const VERDICTS[] = {"usable", "writes fail: ", "refused: "};
  snprintf(verdict, sizeof verdict, "%s%s", VERDICTS[facts.verdict], facts.reason);
  const char *const cells[COLUMN_COUNT] = {facts.listed->path, facts.listed->model,
                                           medium_text(*facts.state), mounted, verdict};
  hosted_print_row(cells, WIDTHS, COLUMN_COUNT);
}

// The JSON words for a medium, a fact and a verdict.
const char *const MEDIUM_WORDS[] = {"unknown", "none", "no_drive", "in"};
const char *const VERDICT_WORDS[] = {"usable", "writes_fail", "refused"};

// Writes a fact that may not be known: true, false or null.
void json_fact(json_writer *writer, const char *key, host_fact fact) {
  json_key(writer, key);
  if (fact == HOST_FACT_UNKNOWN) {
    json_null(writer);
  } else {
    json_boolean(writer, fact == HOST_FACT_YES);
  }
}

// Writes a member that holds a text, or null for an empty one. Answers
// false when the text is not valid UTF-8, which is written as null.
bool json_text_member(json_writer *writer, const char *key, const char *text) {
  json_key(writer, key);
  if (text[0] == '\0') {
    json_null(writer);
    return true;
  }
  return json_text(writer, text);
}

// Writes the mounts of the drive's stack, each as its device and point.
bool json_mounts(json_writer *writer, const host_drive_state &state) {
  bool whole = true;
  json_key(writer, "mounts");
  json_open_array(writer, JSON_LINES);
  for (int i = 0; i < state.mount_count && i < HOST_MOUNT_LIMIT; ++i) {
    json_open_object(writer, JSON_ONE_LINE);
    whole = json_text_member(writer, "device", state.mount[i].device) && whole;
    whole = json_text_member(writer, "point", state.mount[i].point) && whole;
    json_close_object(writer);
  }
  json_close_array(writer);
  json_key(writer, "more_mounts");
  json_integer(writer,
               state.mount_count > HOST_MOUNT_LIMIT ? state.mount_count - HOST_MOUNT_LIMIT : 0);
  return whole;
}

// Writes the drive's object in the JSON document. Answers false when a text
// in it is not valid UTF-8, which is written as null and said.
bool print_object(json_writer *writer, const drive_facts &facts) {
  const host_drive_state &state = *facts.state;
  json_open_object(writer, JSON_LINES);
  bool whole = json_text_member(writer, "drive", facts.listed->path);
  whole = json_text_member(writer, "model", facts.listed->model) && whole;
  json_key(writer, "diskette");
  json_text(writer, MEDIUM_WORDS[state.medium]);
  json_fact(writer, "write_protected", state.write_protected);
  json_fact(writer, "mounted", state.mounted);
  whole = json_mounts(writer, state) && whole;
  whole = json_text_member(writer, "mounted_error",
                           state.mounted == HOST_FACT_UNKNOWN ? state.why : "") &&
          whole;
  json_key(writer, "run");
  json_text(writer, VERDICT_WORDS[facts.verdict]);
  whole = json_text_member(writer, "reason", facts.reason) && whole;
  json_close_object(writer);
  if (!whole) {
    hosted_report_failed("--drives --json: %s: a name that is not valid UTF-8 is written as null",
                         facts.listed->path);
  }
  return whole;
}

// Looks at one drive and prints its line, or its object when writer is
// given. Answers false when the object holds a null for a text that is not
// valid UTF-8.
bool list_drive(const host_listed_drive &listed, json_writer *writer) {
  static hosted_drive_look look;
  static host_drive_state state;
  static drive_facts facts;
  hosted_look_at_drive(listed.path, &look);
  state = host_drive_state{};
  host_look_at_drive(&listed, &look.opened, look.open, &state);
  facts.listed = &listed;
  facts.state = &state;
  facts.verdict = judge(look, state, facts.reason, sizeof facts.reason);
  if (writer == nullptr) {
    print_line(facts);
    return true;
  }
  return print_object(writer, facts);
}

}  // namespace

// Each drive is looked at and printed before the next is opened, so that no
// drive is held while another is looked at. A JSON document is opened
// before the first drive and closed after the last.
int hosted_list_drives(bool json) {
  static host_drive_list list;
  static json_writer writer;
  char why[HOST_REASON_CAPACITY];
  list.count = 0;
  if (!host_find_drives(&list, why, sizeof why)) {
    hosted_report_failed("--drives: cannot list the drives: %s", why);
    return EXIT_FAILED;
  }
  if (json) {
    json_begin(&writer);
    json_open_object(&writer, JSON_LINES);
    json_key(&writer, "drives");
    json_open_array(&writer, JSON_LINES);
  } else {
    hosted_print_row(HEADER, WIDTHS, COLUMN_COUNT);
  }
  bool whole = true;
  for (int i = 0; i < list.count; ++i) {
    whole = list_drive(list.drive[i], json ? &writer : nullptr) && whole;
  }
  if (json) {
    json_close_array(&writer);
    json_close_object(&writer);
    json_end(&writer);
  }
  return whole ? EXIT_ORDINARY : EXIT_FAILED;
}
