// The services of platform.h on a hosted machine: output that ends the run
// when it fails, the key, the drive with the dry run in front of it, the
// buffer and the exit.
#include <stdlib.h>

#include "platform/hosted/hosted.h"

namespace {

enum drive_state : uint8_t { DRIVE_UNBOUND, DRIVE_BOUND, DRIVE_REFUSED };

drive_state drive = DRIVE_UNBOUND;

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
    hosted_report_failed("drive A: %s: a request that names no sector of the diskette",
                         hosted_drive_path());
    return status;
  }
  if (request->ah == BIOS_WRITE_SECTORS && !hosted_write_allowed(lba)) {
    hosted_record_write(lba, STATUS_WRITE_PROTECTED, false);
    return STATUS_WRITE_PROTECTED;
  }
  const uint8_t answer = hosted_transfer(request, lba);
  if (request->ah == BIOS_WRITE_SECTORS) {
    hosted_record_write(lba, answer, hosted_write_sent());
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
  if (!written && hosted_only_reads && host_output_reader_gone()) {
    platform_exit(HOSTED_EXIT_READER_GONE);
  }
  if (!written) {
    hosted_report_failed("standard output: %s", reason);
    platform_exit(EXIT_FAILED);
  }
}

// The dry run answers the prompt itself and never waits for a key.
int platform_read_key() {
  if (hosted_dry_run) {
    return 'Y';
  }
  const int key = host_read_key();
  hosted_record_key(key);
  if (host_interrupted()) {
    platform_exit(EXIT_INTERRUPTED);
  }
  return key;
}

bool platform_interrupted() { return host_interrupted(); }

bool platform_writes_verified() { return hosted_verify; }

uint8_t *platform_get_buffer() { return static_cast<uint8_t *>(malloc(SECTOR_SIZE)); }

// The run's last words come on every way out, an interrupted or failed one
// included.
void platform_exit(int status) {
  hosted_remove_unplaced_file();
  hosted_report_run_end(status, drive == DRIVE_REFUSED);
  host_exit(status);
}
