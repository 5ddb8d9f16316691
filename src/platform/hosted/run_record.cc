// What the run wrote, so that its last words can say it: a dry run says
// what it would have erased, and an erase that Ctrl-C or a failure ended
// says which sectors it erased and that the rest were left as they were;
// a sector whose write failed after the write was sent to the drive is
// named as one that may have changed, since nothing is known of it.
// The keeping jobs write too (a restore), but they are not the run and say
// their own outcome.
#include <stdio.h>

#include "platform/hosted/hosted.h"

namespace {

// The sectors the run erased, or would have in a dry run: the erase goes
// forward one sector at a time, so they always form one run.
struct run_record {
  bool running = false;    // the erase run, not a keeping job, is carried out
  bool confirmed = false;  // the prompt was answered "Y"
  bool attempted = false;  // a write was asked for
  int32_t first = -1;
  int32_t last = -1;
  int32_t count = 0;
  // The sector of the last write when it failed after it was sent to the
  // drive (an input/output error, a read-back that showed other bytes), or -1.
  int32_t unknown = -1;
};

run_record record;

// Says on standard error what the dry run would have erased. A refused drive
// was never looked at, and the line says so rather than that nothing would go.
void report_dry_run(bool drive_refused) {
  if (drive_refused) {
    hosted_report_line("dry run: the drive was refused; nothing was read or written");
  } else if (record.count == 0) {
    hosted_report_line("dry run: nothing would be erased");
  } else if (record.count == 1) {
    hosted_report_line("dry run: would erase LBA %d (1 sector); nothing was written",
                       static_cast<int>(record.first));
  } else {
    hosted_report_line("dry run: would erase LBA %d to %d (%d sectors); nothing was written",
                       static_cast<int>(record.first), static_cast<int>(record.last),
                       static_cast<int>(record.count));
  }
}

// Puts what the erase erased into out: "nothing was erased" or "erased LBA
// a to b (n sectors)".
void describe_erased(char *out, size_t capacity) {
  if (record.count == 0) {
    snprintf(out, capacity, "nothing was erased");
  } else {
    snprintf(out, capacity, "erased LBA %d to %d (%d sector%s)", static_cast<int>(record.first),
             static_cast<int>(record.last), static_cast<int>(record.count),
             record.count == 1 ? "" : "s");
  }
}

// Says what an erase that ended early erased, which sector may have changed
// and from where the diskette was left as it was. Ended is "interrupted" or
// "stopped" (after a failure or a late refusal, whose own line carries the
// fixed word). A write refused before it was sent leaves its sector as it
// was.
void report_erased(const char *ended) {
  char erased[64];
  describe_erased(erased, sizeof erased);
  const int32_t kept = record.unknown >= 0 ? record.unknown + 1 : record.last + 1;
  if (record.unknown < 0 && record.count == 0) {
    hosted_report_line("%s: %s", ended, erased);
  } else if (record.unknown < 0) {
    hosted_report_line("%s: %s; the sectors from LBA %d on were left as they were", ended, erased,
                       static_cast<int>(kept));
  } else if (kept == DISK_SECTORS) {
    hosted_report_line("%s: %s; LBA %d, whose write failed, may have changed", ended, erased,
                       static_cast<int>(record.unknown));
  } else {
    hosted_report_line(
        "%s: %s; LBA %d, whose write failed, may have changed; the sectors from LBA %d on were "
        "left as they were",
        ended, erased, static_cast<int>(record.unknown), static_cast<int>(kept));
  }
}

}  // namespace

void hosted_record_run() { record.running = true; }

void hosted_record_key(int key) { record.confirmed = record.confirmed || key == 'Y'; }

void hosted_record_write(int32_t lba, uint8_t status, bool sent) {
  record.attempted = true;
  record.unknown = status != STATUS_SUCCESS && sent ? lba : -1;
  if (status != STATUS_SUCCESS) {
    return;
  }
  if (record.count == 0) {
    record.first = lba;
  }
  record.last = lba;
  ++record.count;
}

void hosted_report_run_end(int status, bool drive_refused) {
  if (hosted_dry_run) {
    report_dry_run(drive_refused);
  } else if (record.running && status == EXIT_INTERRUPTED &&
             (record.confirmed || record.attempted)) {
    report_erased("interrupted");
  } else if (record.running && status == EXIT_FAILED && record.attempted) {
    report_erased("stopped");
  }
}
