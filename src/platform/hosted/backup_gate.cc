// The gate between the run and the drive once the run's backup is saved: no
// write outside the saved sectors passes, whatever the run asks.
#include "platform/hosted/hosted.h"

namespace {

// The sectors that writes may reach; every sector while nothing limits them.
struct write_window {
  bool limited = false;
  int32_t first = 0;
  int32_t count = 0;
};

write_window window;

}  // namespace

bool platform_allow_writes(int32_t first, int32_t count) {
  window = write_window{true, first, count};
  return hosted_drive_writable();
}

bool hosted_write_allowed(int32_t lba) {
  if (!window.limited || (lba >= window.first && lba < window.first + window.count)) {
    return true;
  }
  hosted_report_failed("LBA %d is not among the sectors the backup saved, so it is not written",
                       static_cast<int>(lba));
  return false;
}
