#include "driver/switches.h"
#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// The long option that asked for a job, as the refusals name it.
const char *option_name(keep_job job) {
  switch (job) {
    case KEEP_LIST:
      return "--list";
    case KEEP_EXTRACT:
      return "--extract";
    case KEEP_BACKUP:
      return "--backup";
    case KEEP_RESTORE:
      return "--restore";
  }
  return "this option";
}

// The mode the run will erase in, found by the run's own switch scan.
erase_mode run_mode(int16_t arg_count, char **args) {
  if (find_switch(arg_count, args, 'X')) {
    return ERASE_BLANK_TO_BREAK;
  }
  return find_switch(arg_count, args, 'O') ? ERASE_OLD : ERASE_MARK;
}

}  // namespace

// Only the backup goes with a mode: the other jobs erase nothing, and a
// switch given with them is a mistake that must not pass unseen.
int wipefold_keep(keep_job job, const char *path, int arg_count, char **args) {
  const int16_t count = static_cast<int16_t>(arg_count > INT16_MAX ? INT16_MAX : arg_count);
  const erase_mode mode = run_mode(count, args);
  if (job == KEEP_BACKUP) {
    return arm_backup(path, mode);
  }
  if (find_switch(count, args, 'O') || find_switch(count, args, 'X')) {
    keep_warn("%s cannot be given with a mode switch (O or X); nothing was touched",
              option_name(job));
    return EXIT_FAILED;
  }
  sector_buffer = platform_get_buffer();
  if (sector_buffer == nullptr) {
    keep_warn("no memory for the sector buffer");
    return EXIT_FAILED;
  }
  fill_sector_buffer(0);
  if (job == KEEP_LIST) {
    return list_slots();
  }
  return job == KEEP_EXTRACT ? extract_pictures(path) : restore_backup(path);
}
