// The entry of the keeping jobs on the hosted machines: the list, the saved
// pictures and the restore, which erase nothing, and the run with a backup.
#include "driver/switches.h"
#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// The long option that asked for a job, as the refusals name it.
const char *option_name(keep_job job) {
  switch (job) {
    case KEEP_LIST:
    case KEEP_LIST_JSON:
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

}  // namespace

// The backup is armed and then the run goes its own way, which takes the
// backup as one of its steps. The other jobs erase nothing, and a switch
// given with them is a mistake that must not pass unseen.
int wipefold_keep(keep_job job, const char *path, int arg_count, char **args) {
  if (job == KEEP_BACKUP) {
    const int refused = arm_backup(path);
    return refused != EXIT_ORDINARY ? refused : wipefold_main(arg_count, args);
  }
  const int16_t count = static_cast<int16_t>(arg_count > INT16_MAX ? INT16_MAX : arg_count);
  if (find_switch(count, args, 'O') || find_switch(count, args, 'X')) {
    keep_report(REPORT_REFUSED,
                "%s cannot be given with a mode switch (O or X); nothing was touched",
                option_name(job));
    return EXIT_FAILED;
  }
  sector_buffer = platform_get_buffer();
  if (sector_buffer == nullptr) {
    keep_report(REPORT_REFUSED, "no memory for the sector buffer");
    return EXIT_FAILED;
  }
  fill_sector_buffer(0);
  if (job == KEEP_LIST || job == KEEP_LIST_JSON) {
    return list_slots(job == KEEP_LIST_JSON ? LIST_JSON : LIST_TABLE);
  }
  return job == KEEP_EXTRACT ? extract_pictures(path) : restore_backup(path);
}
