// Drive A: on a hosted machine: the record of the bound drive, its transfer
// buffer, the rules every drive must meet and the reports of what failed.
// The machine under it opens the drive, makes its own checks and moves 512
// bytes at an offset (the host_* drive functions in hosted.h).
#include <stdio.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// Set while the handle is open, and once the drive was refused for the rest
// of the run (at its binding, or when it was checked again).
struct drive_record {
  host_drive opened = {"", -1, false, false, 0, 0, false};
  bool open = false;
  bool refused = false;
  // A dry run's drive may not be written: its write calls are left out.
  bool may_write = false;
  bool checked_again = false;
  // Set once a transfer found the diskette changed: the drive now holds a
  // diskette the run never looked at, and nothing more is sent to it.
  bool changed = false;
  // Set once a write was sent to the drive, whatever it answered; and
  // whether the last write asked for was.
  bool written = false;
  bool last_write_sent = false;
  // Every transfer passes through it, so a failed read never touches the
  // caller's buffer; aligned for a drive opened without the system's cache.
  uint8_t *bounce = nullptr;
};

drive_record drive_a;

// The transfer buffer's room: one sector and the slack to align it.
uint8_t transfer_space[SECTOR_SIZE + HOSTED_BUFFER_ALIGNMENT];

// Refuses the drive for the whole run and says why, once. The drive is closed
// first, so that even a drive that took a standard descriptor can never
// receive the line.
bool refuse(const char *reason) {
  if (drive_a.open) {
    host_close_drive(drive_a.opened.handle);
    drive_a.open = false;
  }
  drive_a.refused = true;
  hosted_report_refusal(drive_a.opened.path, reason);
  return false;
}

}  // namespace

bool hosted_size_accepted(const host_drive_size *size, char *reason, size_t capacity) {
  if (size->bytes != DISKETTE_BYTES) {
    snprintf(reason, capacity, "not a 1.44 MB diskette (size is not %d bytes)",
             static_cast<int>(DISKETTE_BYTES));
    return false;
  }
  if (size->sector_error != 0) {
    hosted_describe(reason, capacity, "cannot read the sector size", size->sector_error);
    return false;
  }
  if (size->sector_bytes != SECTOR_SIZE) {
    snprintf(reason, capacity, "its %s is %lld bytes, not %d", HOST_SECTOR_SIZE_NAME,
             static_cast<long long>(size->sector_bytes), static_cast<int>(SECTOR_SIZE));
    return false;
  }
  return true;
}

namespace {

// Examines an open drive, applies the rules and makes the machine's own
// checks, in that order. Returns false with the reason when any of them
// fails.
bool passes_checks(const host_drive *drive, char *reason, size_t capacity) {
  host_drive_size size = {-1, 0, 0};
  return host_examine_drive(drive, &size, reason, capacity) &&
         hosted_size_accepted(&size, reason, capacity) && host_check_drive(drive, reason, capacity);
}

// Examines the open drive A: and refuses it when a check fails.
bool accepted() {
  char reason[HOST_REASON_CAPACITY];
  return passes_checks(&drive_a.opened, reason, sizeof reason) || refuse(reason);
}

// Checks the drive again just before its first write, where the machine
// asks for it.
bool checked_before_writing() {
  if (!HOST_CHECKS_AGAIN_BEFORE_WRITING || drive_a.checked_again) {
    return true;
  }
  drive_a.checked_again = true;
  return accepted();
}

// Reports a failed transfer with the system's text and gives its status. A
// write refused as write-protected (03h) was refused by the system or the
// drive before anything was written, as a drive found read-only at its open
// is: it counts as not sent.
uint8_t transfer_failed(const bios_request *request, int32_t lba, host_error error) {
  char reason[HOST_REASON_CAPACITY];
  host_describe_error(error, reason, sizeof reason);
  hosted_report_transfer(drive_a.opened.path, request, lba, reason);
  const bool write = request->ah == BIOS_WRITE_SECTORS;
  const uint8_t status = host_status_for_error(error, write);
  drive_a.last_write_sent = drive_a.last_write_sent && (!write || status != STATUS_WRITE_PROTECTED);
  return status;
}

// Answers the request that found the diskette changed. The run never sends
// anything to the new diskette: the repeated read that follows, and every
// request after it, fails.
uint8_t diskette_changed(const bios_request *request, int32_t lba) {
  drive_a.changed = true;
  hosted_report_transfer(drive_a.opened.path, request, lba, "the diskette was changed");
  return STATUS_DISK_CHANGED;
}

// Reads the sector just written back from the medium into the bounce buffer
// and compares it with what the write sent, the caller's buffer. A read that
// fails answers with its own status. Other bytes answer 20h, the status of
// any other input/output error: the drive took the write, and the medium
// did not keep it.
uint8_t read_back(const bios_request *request, int32_t lba, int64_t offset) {
  host_before_read_back(&drive_a.opened, offset);
  const host_error error = host_move_sector(&drive_a.opened, false, offset, drive_a.bounce);
  if (error != 0 && host_diskette_changed(&drive_a.opened, error)) {
    return diskette_changed(request, lba);
  }
  if (error != 0) {
    char reason[HOST_REASON_CAPACITY];
    host_describe_error(error, reason, sizeof reason);
    hosted_report_read_back(drive_a.opened.path, lba, reason);
    return host_status_for_error(error, false);
  }
  if (memcmp(drive_a.bounce, request->buffer, SECTOR_SIZE) != 0) {
    hosted_report_read_back(drive_a.opened.path, lba, nullptr);
    return STATUS_CONTROLLER_FAILURE;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// Only an existing image file or device of exactly 1,474,560 bytes and
// 512-byte sectors is taken, and nothing is ever created.
bool hosted_bind_drive(bool may_write) {
  drive_a.may_write = may_write;
  char reason[HOST_REASON_CAPACITY];
  switch (host_open_drive(&drive_a.opened, reason, sizeof reason)) {
    case HOST_NAME_EMPTY:
      hosted_report_empty_drive_variable();
      return false;
    case HOST_NAME_NO_MEMORY:
      hosted_report_refused("drive A: no memory for the name in WIPEFOLD_DRIVE");
      return false;
    case HOST_REFUSED:
      return refuse(reason);
    case HOST_OPENED:
      break;
  }
  drive_a.open = true;
  drive_a.bounce = hosted_transfer_buffer();
  return accepted();
}

// The drive is opened as a run opens it, for writing where it may be
// written, and the run's own checks are made on it; it is closed again at
// once, and every lock and exclusive claim with it. No sector is moved.
void hosted_look_at_drive(const char *path, hosted_drive_look *look) {
  *look = hosted_drive_look{};
  look->opened = {path, -1, false, false, 0, 0, true};
  host_name_drive(path);
  switch (host_open_drive(&look->opened, look->reason, sizeof look->reason)) {
    case HOST_OPENED:
      look->open = true;
      look->refused = !passes_checks(&look->opened, look->reason, sizeof look->reason);
      host_close_drive(look->opened.handle);
      return;
    case HOST_REFUSED:
      look->refused = true;
      return;
    case HOST_NAME_EMPTY:
    case HOST_NAME_NO_MEMORY:
      look->refused = true;
      snprintf(look->reason, sizeof look->reason, "no memory for its name");
      return;
  }
}

const char *hosted_drive_path() { return drive_a.opened.path; }

bool platform_drive_written() { return drive_a.written; }

const char *platform_drive_name() { return hosted_drive_path(); }

// The checks that the first write makes again are made here already, so
// that a drive they refuse is known before anything is saved for it.
bool hosted_drive_writable() {
  if (drive_a.refused || drive_a.changed || !drive_a.open || !checked_before_writing()) {
    return false;
  }
  if (drive_a.opened.read_only) {
    char reason[HOST_REASON_CAPACITY];
    hosted_describe(reason, sizeof reason, "opened for reading only, so it cannot be written",
                    drive_a.opened.read_only_error);
    hosted_report_refusal(drive_a.opened.path, reason);
    return false;
  }
  return true;
}

uint8_t hosted_transfer(const bios_request *request, int32_t lba) {
  const bool write = request->ah == BIOS_WRITE_SECTORS;
  drive_a.last_write_sent = drive_a.last_write_sent && !write;
  if (drive_a.changed) {
    hosted_report_transfer(drive_a.opened.path, request, lba,
                           "the diskette was changed during the run");
    return STATUS_NOT_READY;
  }
  if (drive_a.refused || (write && !checked_before_writing())) {
    return STATUS_NOT_READY;
  }
  if (write && drive_a.opened.read_only) {
    char reason[HOST_REASON_CAPACITY];
    hosted_describe(reason, sizeof reason, "opened for reading only",
                    drive_a.opened.read_only_error);
    hosted_report_transfer(drive_a.opened.path, request, lba, reason);
    return STATUS_WRITE_PROTECTED;
  }
  if (write && !drive_a.may_write) {
    return STATUS_SUCCESS;
  }
  if (write) {
    memcpy(drive_a.bounce, request->buffer, SECTOR_SIZE);
    drive_a.written = true;
    drive_a.last_write_sent = true;
  }
  const int64_t offset = int64_t{lba} * SECTOR_SIZE;
  const host_error error = host_move_sector(&drive_a.opened, write, offset, drive_a.bounce);
  if (error != 0 && host_diskette_changed(&drive_a.opened, error)) {
    return diskette_changed(request, lba);
  }
  if (error != 0) {
    return transfer_failed(request, lba, error);
  }
  if (write && hosted_verify) {
    return read_back(request, lba, offset);
  }
  if (!write) {
    memcpy(request->buffer, drive_a.bounce, SECTOR_SIZE);
  }
  return STATUS_SUCCESS;
}

bool hosted_write_sent() { return drive_a.last_write_sent; }

uint8_t *hosted_place_sector(uint8_t *space) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(space);
  const uintptr_t aligned = (at + HOSTED_BUFFER_ALIGNMENT - 1) & ~(HOSTED_BUFFER_ALIGNMENT - 1);
  return space + (aligned - at);
}

uint8_t *hosted_transfer_buffer() { return hosted_place_sector(transfer_space); }

void hosted_describe(char *out, size_t capacity, const char *text, host_error error) {
  if (error == 0) {
    snprintf(out, capacity, "%s", text);
    return;
  }
  char reason[HOST_REASON_CAPACITY];
  host_describe_error(error, reason, sizeof reason);
  // A reason too long for out is cut; it still says why.
  if (snprintf(out, capacity, "%s (%s)", text, reason) < 0) {
    out[0] = '\0';
  }
}
