// What the hosted machines' files share: the reports of a failed file
// service, and the loops that move a whole buffer through a system call that
// may move less than it was asked to.
#include <stdarg.h>
#include <string.h>

#include "platform/hosted/hosted.h"

namespace {

// The one file the tool made and has neither placed nor removed yet, or
// the placed one it wants removed unless the drive was written: the program
// never holds two at once. The folder is held open until the program ends,
// so its record stays good.
struct unplaced_file {
  bool held = false;
  bool until_written = false;
  platform_folder folder = {};
  char name[4096] = {};
};

unplaced_file unplaced;

// Gives the separator to put between the folder's path and a name in it:
// none after the current folder ("") or a path that ends in one.
const char *separator_after(const char *folder) {
  const size_t length = strlen(folder);
  const bool bare = length == 0 || folder[length - 1] == '/' || folder[length - 1] == '\\' ||
                    folder[length - 1] == ':';
  return bare ? "" : "/";
}

// Notes the file name in folder for its removal at the program's end.
void note(const platform_folder *folder, const char *name, bool until_written) {
  const size_t length = strlen(name);
  unplaced.held = length < sizeof unplaced.name;
  unplaced.until_written = until_written;
  if (unplaced.held) {
    unplaced.folder = *folder;
    memcpy(unplaced.name, name, length + 1);
  }
}

}  // namespace

void hosted_note_unplaced(const platform_folder *folder, const char *name) {
  note(folder, name, false);
}

void platform_file_drop_unless_written(const platform_folder *folder, const char *name) {
  note(folder, name, true);
}

void hosted_forget_unplaced(const char *name) {
  if (unplaced.held && strcmp(unplaced.name, name) == 0) {
    unplaced.held = false;
  }
}

void hosted_remove_unplaced_file() {
  if (!unplaced.held || (unplaced.until_written && platform_drive_written())) {
    return;
  }
  unplaced.held = false;
  platform_file_remove(&unplaced.folder, unplaced.name);
  if (unplaced.until_written) {
    hosted_report_line("%s%s%s: removed, since nothing was written to the drive",
                       unplaced.folder.path, separator_after(unplaced.folder.path), unplaced.name);
  }
}

namespace {

// Reports a file service that ended with reason as a line of family, and
// answers false; a service that a Ctrl-C woke ends the program as an
// interrupted one instead.
bool file_service_ended(report_family family, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
bool file_service_ended(report_family family, const char *format, ...) {
  if (host_interrupted()) {
    platform_exit(EXIT_INTERRUPTED);
  }
  va_list values;
  va_start(values, format);
  platform_report_family(family, format, values);
  va_end(values);
  return false;
}

}  // namespace

bool hosted_file_refused(const char *path, const char *reason) {
  return file_service_ended(REPORT_REFUSED, "%s: %s", path, reason);
}

bool hosted_file_failed(const char *path, const char *reason) {
  return file_service_ended(REPORT_FAILED, "%s: %s", path, reason);
}

bool hosted_name_failed(const platform_folder *folder, const char *name, const char *reason) {
  return file_service_ended(REPORT_FAILED, "%s%s%s: %s", folder->path,
                            separator_after(folder->path), name, reason);
}

void hosted_lookup_failed(const platform_folder *folder, const char *name, const char *reason) {
  hosted_report_refused("cannot look up %s%s%s: %s", folder->path, separator_after(folder->path),
                        name, reason);
}

bool hosted_read_all(const platform_file *file, uint8_t *bytes, size_t capacity, size_t *length,
                     hosted_read_step read_some) {
  const char *reason = "unknown error";
  *length = 0;
  while (*length < capacity) {
    size_t got = 0;
    if (host_interrupted()) {
      return hosted_file_failed(file->path, "interrupted");
    }
    if (!read_some(file->handle, bytes + *length, capacity - *length, &got, &reason)) {
      return hosted_file_failed(file->path, reason);
    }
    if (got == 0) {
      break;
    }
    *length += got;
  }
  return true;
}

bool hosted_write_all(const platform_file *file, const uint8_t *bytes, size_t length,
                      hosted_write_step write_some) {
  const char *reason = "unknown error";
  while (length > 0) {
    size_t put = 0;
    if (!write_some(file->handle, bytes, length, &put, &reason)) {
      return hosted_file_failed(file->path, reason);
    }
    if (put == 0) {
      return hosted_file_failed(file->path, "the system wrote nothing");
    }
    bytes += put;
    length -= put;
  }
  return true;
}
