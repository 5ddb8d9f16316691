// The gate between a run with a backup and the drive: the backup is made at
// the first write, before that write, and afterwards no write outside it
// passes, whatever the run asks.
#include "platform/hosted/hosted.h"

namespace {

struct backup_gate {
  const char *path = nullptr;
  bool saved = false;
  int32_t first = 0;
  int32_t count = 0;
};

backup_gate gate;

}  // namespace

void hosted_backup_arm(const char *path) { gate.path = path; }

bool hosted_backup_lets_write(int32_t lba) {
  if (gate.path == nullptr) {
    return true;
  }
  if (!gate.saved) {
    const int16_t count = wipefold_keep_backup(static_cast<int16_t>(lba));
    if (count <= 0) {
      platform_exit(EXIT_FAILED);
    }
    gate.saved = true;
    gate.first = lba;
    gate.count = count;
  }
  if (lba < gate.first || lba >= gate.first + gate.count) {
    hosted_report_line("backup %s: LBA %d is not in the backup, so it is not written", gate.path,
                       static_cast<int>(lba));
    return false;
  }
  return true;
}

void hosted_backup_finish() {
  if (gate.path != nullptr && !gate.saved) {
    hosted_report_line("backup %s: nothing was erased, so no backup was made", gate.path);
  }
}
