// The keeping jobs' files on Linux: created new and never over an
// existing file, put onto the medium with fsync, renamed into place without
// replacing anything.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"

namespace {

// Answers false with the system's text for errno.
bool fail(const char **reason) {
  *reason = strerror(errno);
  return false;
}

// Gives the descriptor behind a handle.
int fd_of(intptr_t handle) { return static_cast<int>(handle); }

// Puts the folder that holds path onto the medium, so that a new name in it
// survives a crash. A file system that cannot sync a folder says EINVAL,
// and then there is nothing more to do.
bool sync_folder_of(const char *path, const char **reason) {
  char folder[PATH_MAX];
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(folder, sizeof folder, ".");
  } else {
    snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash == path ? 1 : slash - path),
             path);
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(reason);
  }
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  close(fd);
  errno = error;
  return synced || fail(reason);
}

}  // namespace

// A name that exists in any form, a dangling symbolic link included, counts.
bool host_path_exists(const char *path) {
  struct stat info = {};
  return lstat(path, &info) == 0 || errno != ENOENT;
}

bool host_is_folder(const char *path) {
  struct stat info = {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// O_EXCL with O_CREAT never opens what exists, a symbolic link included.
bool host_file_create(intptr_t *handle, const char *path, bool owner_only, const char **reason) {
  const mode_t mode = owner_only ? 0600 : 0666;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    return fail(reason);
  }
  *handle = fd;
  return true;
}

// The open of a named pipe waits for a writer; a Ctrl-C wakes it with EINTR,
// which is the caller's to act on.
bool host_file_open(intptr_t *handle, const char *path, const char **reason) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return fail(reason);
  }
  *handle = fd;
  return true;
}

bool host_file_write(intptr_t handle, const uint8_t *bytes, size_t length, const char **reason) {
  while (length > 0) {
    const ssize_t put = write(fd_of(handle), bytes, length);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      if (put == 0) {
        errno = EIO;
      }
      return fail(reason);
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

// A read woken by a Ctrl-C fails with EINTR, and so does the next one once a
// Ctrl-C has come: a pipe that gives nothing must not hold the tool.
bool host_file_read(intptr_t handle, uint8_t *bytes, size_t capacity, size_t *length,
                    const char **reason) {
  *length = 0;
  while (*length < capacity) {
    if (host_interrupted()) {
      errno = EINTR;
      return fail(reason);
    }
    const ssize_t got = read(fd_of(handle), bytes + *length, capacity - *length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fail(reason);
    }
    if (got == 0) {
      break;
    }
    *length += static_cast<size_t>(got);
  }
  return true;
}

bool host_file_rewind(intptr_t handle, const char **reason) {
  return lseek(fd_of(handle), 0, SEEK_SET) == 0 || fail(reason);
}

bool host_file_flush(intptr_t handle, const char **reason) {
  return fsync(fd_of(handle)) == 0 || fail(reason);
}

void host_file_close(intptr_t handle) { close(fd_of(handle)); }

// The rename never replaces: where the file system cannot rename so, a hard
// link, which fails on an existing name too, takes its place.
bool host_file_place(const char *from, const char *to, const char **reason) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return fail(reason);
    }
    if (link(from, to) != 0) {
      return fail(reason);
    }
    unlink(from);
  }
  return sync_folder_of(to, reason);
}

bool host_file_remove(const char *path, const char **reason) {
  return unlink(path) == 0 || errno == ENOENT || fail(reason);
}
