// The services the keeping jobs take from a hosted machine: standard error
// and files, each failure reported with the file's name and the system's
// reason.
#include "platform/hosted/hosted.h"

namespace {

// Reports a failed file service and answers false. A service that failed
// because a Ctrl-C woke it ends the program as an interrupted one.
bool failed(const char *path, const char *reason) {
  if (host_interrupted()) {
    platform_exit(EXIT_INTERRUPTED);
  }
  hosted_report_line("%s: %s", path, reason);
  return false;
}

}  // namespace

void platform_write_error(const char *text, size_t length) { host_write_error(text, length); }

bool platform_path_exists(const char *path) { return host_path_exists(path); }

bool platform_is_folder(const char *path) { return host_is_folder(path); }

bool platform_file_create(platform_file *file, const char *path, bool owner_only) {
  const char *reason = "unknown error";
  file->path = path;
  return host_file_create(&file->handle, path, owner_only, &reason) || failed(path, reason);
}

bool platform_file_open(platform_file *file, const char *path) {
  const char *reason = "unknown error";
  file->path = path;
  return host_file_open(&file->handle, path, &reason) || failed(path, reason);
}

bool platform_file_write(const platform_file *file, const uint8_t *bytes, size_t length) {
  const char *reason = "unknown error";
  return host_file_write(file->handle, bytes, length, &reason) || failed(file->path, reason);
}

bool platform_file_read(const platform_file *file, uint8_t *bytes, size_t capacity,
                        size_t *length) {
  const char *reason = "unknown error";
  return host_file_read(file->handle, bytes, capacity, length, &reason) ||
         failed(file->path, reason);
}

bool platform_file_rewind(const platform_file *file) {
  const char *reason = "unknown error";
  return host_file_rewind(file->handle, &reason) || failed(file->path, reason);
}

bool platform_file_flush(const platform_file *file) {
  const char *reason = "unknown error";
  return host_file_flush(file->handle, &reason) || failed(file->path, reason);
}

void platform_file_close(platform_file *file) { host_file_close(file->handle); }

bool platform_file_place(const char *from, const char *to) {
  const char *reason = "unknown error";
  return host_file_place(from, to, &reason) || failed(to, reason);
}

void platform_file_remove(const char *path) {
  const char *reason = "unknown error";
  if (!host_file_remove(path, &reason)) {
    failed(path, reason);
  }
}
