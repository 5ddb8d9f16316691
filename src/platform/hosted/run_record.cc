// What the run wrote, so that its last words can say it: a dry run says
// what it would have erased, and an erase that Ctrl-C or a failure ended
// says which sectors it erased and that the rest were left as they were.
// The keeping jobs write too (a restore), but they are not the run and say
// their own outcome.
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

// Says what an erase that ended early erased, and from where the diskette
// was left as it was. Ended is "interrupted" or "failed".
void report_erased(const char *ended) {
  if (record.count == 0) {
    hosted_report_line("%s: nothing was erased", ended);
  } else {
    hosted_report_line(
        "%s: erased LBA %d to %d (%d sector%s); the sectors from LBA %d on "
        "were left as they were",
        ended, static_cast<int>(record.first), static_cast<int>(record.last),
        static_cast<int>(record.count), record.count == 1 ? "" : "s",
        static_cast<int>(record.last + 1));
  }
}

}  // namespace

void hosted_record_run() { record.running = true; }

void hosted_record_key(int key) { record.confirmed = record.confirmed || key == 'Y'; }

void hosted_record_write(int32_t lba, uint8_t status) {
  record.attempted = true;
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
    report_erased("failed");
  }
}
