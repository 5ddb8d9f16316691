// The long options read out of the arguments, the combinations refused, and
// the order carried out.
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// The long options that ask for a job instead of the run; at most one.
constexpr hosted_option JOBS[] = {OPTION_LIST, OPTION_EXTRACT, OPTION_RESTORE, OPTION_DRIVES};

// What a job cannot go with: it writes no backup and has no dry run.
constexpr hosted_option NOT_WITH_A_JOB[] = {OPTION_BACKUP, OPTION_DRY_RUN};

// The jobs that write nothing, so that nothing could be read back.
constexpr hosted_option WRITE_NOTHING[] = {OPTION_LIST, OPTION_EXTRACT, OPTION_DRY_RUN,
                                           OPTION_DRIVES};

// The jobs that can print their findings as JSON.
constexpr hosted_option WRITE_JSON[] = {OPTION_LIST, OPTION_DRIVES};

// Finds the option an argument names, exactly or as "NAME=VALUE" for one that
// takes a value; sets *inline_value to the text after "=". OPTION_COUNT when
// it names none.
hosted_option option_named(const char *arg, const char **inline_value) {
  *inline_value = nullptr;
  for (int i = 0; i < OPTION_COUNT; ++i) {
    const hosted_long_option &option = HOSTED_LONG_OPTIONS[i];
    const size_t length = strlen(option.name);
    if (strncmp(arg, option.name, length) != 0) {
      continue;
    }
    if (arg[length] == '\0') {
      return static_cast<hosted_option>(i);
    }
    if (option.takes_value && arg[length] == '=') {
      *inline_value = arg + length + 1;
      return static_cast<hosted_option>(i);
    }
  }
  return OPTION_COUNT;
}

// Takes an option's value. An empty value, or one that begins with "-", is
// refused: "--backup -x" almost surely meant the switch, not a file "-x".
bool take_value(hosted_option option, const char *inline_value, int *index, int arg_count,
                char **args, hosted_order *order) {
  const char *name = HOSTED_LONG_OPTIONS[option].name;
  const char *value = inline_value;
  if (value == nullptr) {
    value = *index + 1 < arg_count ? args[++*index] : nullptr;
  }
  if (value == nullptr || value[0] == '\0') {
    hosted_report_refused("%s needs a %s; nothing was touched", name,
                          option == OPTION_EXTRACT ? "directory"
                          : option == OPTION_DRIVE ? "drive"
                                                   : "file");
    return false;
  }
  if (value[0] == '-') {
    hosted_report_refused("%s %s: a name that begins with - is taken for a switch; write ./%s",
                          name, value, value);
    return false;
  }
  order->value[option] = value;
  return true;
}

// Says that two options cannot go together, and answers true.
bool refuse_pair(hosted_option first, hosted_option second) {
  hosted_report_refused("%s and %s cannot be given together; nothing was touched",
                        HOSTED_LONG_OPTIONS[first].name, HOSTED_LONG_OPTIONS[second].name);
  return true;
}

// Refuses what --drives cannot go with: it looks at every drive, so it
// takes no drive, and it runs no mode, so it takes no switch.
bool drives_refused(const hosted_order &order) {
  if (order.given[OPTION_DRIVE]) {
    return refuse_pair(OPTION_DRIVES, OPTION_DRIVE);
  }
  if (order.run_count > 1) {
    hosted_report_refused("--drives cannot be given with a switch (%s); nothing was touched",
                          order.run_args[1]);
    return true;
  }
  return false;
}

// Refuses --verify beside an order that writes nothing: a check that
// cannot be made must not look made.
bool verify_refused(const hosted_order &order) {
  if (!order.given[OPTION_VERIFY]) {
    return false;
  }
  for (hosted_option other : WRITE_NOTHING) {
    if (order.given[other]) {
      return refuse_pair(other, OPTION_VERIFY);
    }
  }
  return false;
}

// Refuses --json without a job that writes JSON: alone it would be a run
// that marks the diskette, and beside any other job it would be ignored.
bool json_refused(const hosted_order &order) {
  if (!order.given[OPTION_JSON]) {
    return false;
  }
  for (hosted_option job : WRITE_JSON) {
    if (order.given[job]) {
      return false;
    }
  }
  hosted_report_refused("--json goes only with --list or --drives; nothing was touched");
  return true;
}

// Refuses the combinations that make no sense: two jobs, a job with a
// backup or a dry run, a dry run with a backup, which would save nothing,
// a read-back of writes that are never made, and --drives with a drive or a
// switch.
bool combination_refused(const hosted_order &order) {
  hosted_option job = OPTION_COUNT;
  for (hosted_option other : JOBS) {
    if (order.given[other] && job != OPTION_COUNT) {
      return refuse_pair(job, other);
    }
    job = order.given[other] ? other : job;
  }
  if (job == OPTION_COUNT) {
    return (order.given[OPTION_BACKUP] && order.given[OPTION_DRY_RUN] &&
            refuse_pair(OPTION_BACKUP, OPTION_DRY_RUN)) ||
           verify_refused(order);
  }
  for (hosted_option other : NOT_WITH_A_JOB) {
    if (order.given[other]) {
      return refuse_pair(job, other);
    }
  }
  return verify_refused(order) || (job == OPTION_DRIVES && drives_refused(order));
}

// Reads one argument: a long option, taken out, or an argument for the run.
bool read_argument(int *index, int arg_count, char **args, hosted_order *order) {
  const char *inline_value = nullptr;
  const hosted_option option = option_named(args[*index], &inline_value);
  if (option == OPTION_COUNT) {
    order->run_args[order->run_count++] = args[*index];
    return true;
  }
  if (order->given[option]) {
    hosted_report_refused("%s is given twice; nothing was touched",
                          HOSTED_LONG_OPTIONS[option].name);
    return false;
  }
  order->given[option] = true;
  return !HOSTED_LONG_OPTIONS[option].takes_value ||
         take_value(option, inline_value, index, arg_count, args, order);
}

}  // namespace

bool hosted_names_long_option(const char *arg) {
  const char *inline_value = nullptr;
  return option_named(arg, &inline_value) != OPTION_COUNT;
}

bool hosted_read_order(int arg_count, char **args, hosted_order *order) {
  *order = hosted_order{};
  order->run_args = static_cast<char **>(calloc(static_cast<size_t>(arg_count) + 1, sizeof *args));
  if (order->run_args == nullptr) {
    hosted_report_refused("no memory for the arguments");
    return false;
  }
  order->run_args[order->run_count++] = args[0];
  for (int i = 1; i < arg_count; ++i) {
    if (!read_argument(&i, arg_count, args, order)) {
      return false;
    }
  }
  return !combination_refused(*order) && !json_refused(*order);
}

int hosted_carry_out(const hosted_order *order) {
  const hosted_order &o = *order;
  hosted_verify = o.given[OPTION_VERIFY];
  if (o.given[OPTION_LIST]) {
    hosted_only_reads = true;
    return wipefold_keep(o.given[OPTION_JSON] ? KEEP_LIST_JSON : KEEP_LIST, nullptr, o.run_count,
                         o.run_args);
  }
  if (o.given[OPTION_DRIVES]) {
    hosted_only_reads = true;
    return hosted_list_drives(o.given[OPTION_JSON]);
  }
  if (o.given[OPTION_EXTRACT]) {
    return wipefold_keep(KEEP_EXTRACT, o.value[OPTION_EXTRACT], o.run_count, o.run_args);
  }
  if (o.given[OPTION_RESTORE]) {
    return wipefold_keep(KEEP_RESTORE, o.value[OPTION_RESTORE], o.run_count, o.run_args);
  }
  if (o.given[OPTION_BACKUP]) {
    hosted_record_run();
    return wipefold_keep(KEEP_BACKUP, o.value[OPTION_BACKUP], o.run_count, o.run_args);
  }
  hosted_dry_run = o.given[OPTION_DRY_RUN];
  hosted_record_run();
  return wipefold_main(o.run_count, o.run_args);
}
