// The services of platform.h on a hosted machine: output that ends the run
// when it fails, the key, the drive with the dry run in front of it, the
// buffer and the exit.
#include <stdlib.h>

#include "platform/hosted/hosted.h"

namespace {

enum drive_state : uint8_t { DRIVE_UNBOUND, DRIVE_BOUND, DRIVE_REFUSED };

drive_state drive = DRIVE_UNBOUND;

// The sectors a dry run would have erased: they always form one run.
struct dry_run_record {
  int32_t first = -1;
  int32_t last = -1;
  int32_t count = 0;
};

dry_run_record dry_run;

// Notes a write of the dry run that the drive answered as it would have the
// real write, without making it.
uint8_t dry_run_write(int32_t lba) {
  if (dry_run.count == 0) {
    dry_run.first = lba;
  }
  dry_run.last = lba;
  ++dry_run.count;
  return STATUS_SUCCESS;
}

// Says on standard error what the dry run would have erased. A refused drive
// was never looked at, and the line says so rather than that nothing would go.
void report_dry_run() {
  if (drive == DRIVE_REFUSED) {
    hosted_report_line("dry run: the drive was refused; nothing was read or written");
  } else if (dry_run.count == 0) {
    hosted_report_line("dry run: nothing would be erased");
  } else if (dry_run.count == 1) {
    hosted_report_line("dry run: would erase LBA %d (1 sector); nothing was written",
                       static_cast<int>(dry_run.first));
  } else {
    hosted_report_line("dry run: would erase LBA %d to %d (%d sectors); nothing was written",
                       static_cast<int>(dry_run.first), static_cast<int>(dry_run.last),
                       static_cast<int>(dry_run.count));
  }
}

}  // namespace

// The drive is bound at the first request. A refused drive answers "not
// ready" to every request; the refusal itself was reported once, then.
uint8_t platform_disk_request(const bios_request *request) {
  if (drive == DRIVE_UNBOUND) {
    drive = hosted_bind_drive(!hosted_dry_run) ? DRIVE_BOUND : DRIVE_REFUSED;
  }
  if (drive != DRIVE_BOUND) {
    return STATUS_NOT_READY;
  }
  int32_t lba = 0;
  const uint8_t status = hosted_check_request(request, &lba);
  if (status != STATUS_SUCCESS) {
    hosted_report_refusal(hosted_drive_path(), "a request that names no sector of the diskette");
    return status;
  }
  if (request->ah == BIOS_WRITE_SECTORS && !hosted_backup_lets_write(lba)) {
    return STATUS_WRITE_PROTECTED;
  }
  const uint8_t answer = hosted_transfer(request, lba);
  if (hosted_dry_run && request->ah == BIOS_WRITE_SECTORS && answer == STATUS_SUCCESS) {
    return dry_run_write(lba);
  }
  return answer;
}

// A message that cannot be written ends the run right here, before the next
// sector, so the tool never goes on erasing while nobody can see what it says.
// A Ctrl-C is looked at first: a closed console both asks the run to end and
// makes the write fail.
void platform_write_output(const char *text, size_t length) {
  const char *reason = "unknown error";
  const bool written = host_write_output(text, length, &reason);
  if (host_interrupted()) {
    platform_exit(EXIT_INTERRUPTED);
  }
  if (!written) {
    hosted_report_line("standard output: %s", reason);
    platform_exit(EXIT_FAILED);
  }
}

// The dry run answers the prompt itself and never waits for a key.
int platform_read_key() {
  if (hosted_dry_run) {
    return 'Y';
  }
  const int key = host_read_key();
  if (host_interrupted()) {
    platform_exit(EXIT_INTERRUPTED);
  }
  return key;
}

uint8_t *platform_get_buffer() { return static_cast<uint8_t *>(malloc(SECTOR_SIZE)); }

// A dry run says what it would have erased on every way out, an interrupted
// or failed one included.
void platform_exit(int status) {
  if (hosted_dry_run) {
    report_dry_run();
  }
  host_exit(status);
}
