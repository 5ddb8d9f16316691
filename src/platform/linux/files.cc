// The keeping jobs' files on Linux. Each folder is opened once and every
// file of a job is made relative to it, so that the folder cannot be
// swapped for another while the job runs: created new with O_EXCL, never
// through a symbolic link, put onto the medium with fsync, renamed into
// place in the same folder without replacing anything.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// Opens as openat does, with the mode always given.
int open_at(int folder, const char *name, int flags, mode_t mode) {
  return openat(folder, name, flags, mode);
}

// Renames as renameat2 does.
int rename_at(int folder, const char *from, int to_folder, const char *to, unsigned flags) {
  return renameat2(folder, from, to_folder, to, flags);
}

// Gives the descriptor behind a handle.
int fd_of(intptr_t handle) { return static_cast<int>(handle); }

// Opens the folder at path as a descriptor; a path that names anything but
// a folder is refused. Reports a failure under the name shown.
bool open_folder(platform_folder *folder, const char *path, const char *shown) {
  folder->path = shown;
  const int fd = linux_files.open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    return hosted_file_refused(path[0] == '\0' ? "." : path,
                               errno == ENOTDIR ? "not a directory" : strerror(errno));
  }
  folder->handle = fd;
  return true;
}

// One read call, taken again when a signal other than Ctrl-C broke it off
// before any byte; a Ctrl-C fails it, and the caller ends the program.
bool read_some(intptr_t handle, uint8_t *bytes, size_t length, size_t *moved, const char **reason) {
  ssize_t got = -1;
  do {
    got = linux_files.read(fd_of(handle), bytes, length);
  } while (got < 0 && errno == EINTR && !host_interrupted());
  *moved = got < 0 ? 0 : static_cast<size_t>(got);
  *reason = got < 0 ? strerror(errno) : nullptr;
  return got >= 0;
}

// One write call, taken again when a signal broke it off before any byte.
bool write_some(intptr_t handle, const uint8_t *bytes, size_t length, size_t *moved,
                const char **reason) {
  ssize_t put = -1;
  do {
    put = linux_files.write(fd_of(handle), bytes, length);
  } while (put < 0 && errno == EINTR);
  *moved = put < 0 ? 0 : static_cast<size_t>(put);
  *reason = put < 0 ? strerror(errno) : nullptr;
  return put >= 0;
}

// Puts the folder's entries onto the medium, so that a new name in it
// survives a crash. A file system that cannot sync a folder says EINVAL,
// and then there is nothing more to do.
bool sync_folder(const platform_folder *folder, const char *name) {
  return linux_files.fsync(fd_of(folder->handle)) == 0 || errno == EINVAL ||
         hosted_name_failed(folder, name, strerror(errno));
}

}  // namespace

linux_file_calls linux_files = {open_at, fstatat,   read,   write,    lseek,  fsync,
                                close,   rename_at, linkat, unlinkat, mkdirat};

bool host_path_exists(const char *path) {
  struct stat info = {};
  return linux_files.stat_at(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool platform_folder_open(platform_folder *folder, const char *path) {
  return open_folder(folder, path[0] == '\0' ? "." : path, path);
}

// The folder of a name without a slash is the current one, and that of a
// name in / is / itself.
bool platform_folder_of(platform_folder *folder, const char *path, const char **name) {
  const char *slash = strrchr(path, '/');
  *name = slash == nullptr ? path : slash + 1;
  if (**name == '\0') {
    return hosted_file_refused(path, "names a directory, not a file");
  }
  if (slash == nullptr) {
    return open_folder(folder, ".", "");
  }
  static char folder_path[PATH_MAX];
  const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= sizeof folder_path) {
    return hosted_file_refused(path, strerror(ENAMETOOLONG));
  }
  memcpy(folder_path, path, length);
  folder_path[length] = '\0';
  return open_folder(folder, folder_path, folder_path);
}

bool platform_folder_make(const char *path, bool *made) {
  *made = linux_files.mkdir_at(AT_FDCWD, path, 0777) == 0;
  return *made || errno == EEXIST || hosted_file_refused(path, strerror(errno));
}

void platform_folder_close(platform_folder *folder) { linux_files.close(fd_of(folder->handle)); }

platform_lookup platform_name_lookup(const platform_folder *folder, const char *name) {
  struct stat info = {};
  if (linux_files.stat_at(fd_of(folder->handle), name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return NAME_TAKEN;
  }
  if (errno == ENOENT) {
    return NAME_FREE;
  }
  hosted_lookup_failed(folder, name, strerror(errno));
  return NAME_UNKNOWN;
}

// O_EXCL with O_CREAT never opens what exists, a symbolic link included,
// and O_NOFOLLOW says so once more.
bool platform_file_create(platform_file *file, const platform_folder *folder, const char *name,
                          const char *path, bool owner_only) {
  file->path = path;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const int fd = linux_files.open_at(fd_of(folder->handle), name, flags, owner_only ? 0600 : 0666);
  if (fd < 0) {
    return hosted_file_refused(path, strerror(errno));
  }
  file->handle = fd;
  hosted_note_unplaced(folder, name);
  return true;
}

// The open of a named pipe waits for a writer; a Ctrl-C wakes it with EINTR,
// and the failure's report ends the program as an interrupted one.
bool platform_file_open(platform_file *file, const char *path) {
  file->path = path;
  const int fd = linux_files.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    return hosted_file_refused(path, strerror(errno));
  }
  file->handle = fd;
  return true;
}

bool platform_file_write(const platform_file *file, const uint8_t *bytes, size_t length) {
  return hosted_write_all(file, bytes, length, write_some);
}

bool platform_file_read(const platform_file *file, uint8_t *bytes, size_t capacity,
                        size_t *length) {
  return hosted_read_all(file, bytes, capacity, length, read_some);
}

bool platform_file_rewind(const platform_file *file) {
  return linux_files.seek(fd_of(file->handle), 0, SEEK_SET) == 0 ||
         hosted_file_refused(file->path, strerror(errno));
}

bool platform_file_flush(const platform_file *file) {
  return linux_files.fsync(fd_of(file->handle)) == 0 ||
         hosted_file_failed(file->path, strerror(errno));
}

void platform_file_close(platform_file *file) { linux_files.close(fd_of(file->handle)); }

// The rename never replaces: where the file system cannot rename so, a hard
// link, which fails on an existing name too, takes its place, and the
// partial name is removed after it.
bool platform_file_place(const platform_folder *folder, const char *from, const char *to) {
  const int fd = fd_of(folder->handle);
  if (linux_files.rename_at(fd, from, fd, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return hosted_name_failed(folder, to, strerror(errno));
    }
    if (linux_files.link_at(fd, from, fd, to, 0) != 0) {
      return hosted_name_failed(folder, to, strerror(errno));
    }
    if (linux_files.unlink_at(fd, from, 0) != 0) {
      hosted_name_failed(folder, from, strerror(errno));
      linux_files.unlink_at(fd, to, 0);
      return false;
    }
  }
  hosted_forget_unplaced(from);
  if (!sync_folder(folder, to)) {
    // The name was given but is not sure to last: the placing fails as a
    // whole, and the file goes back to its partial name for the caller to
    // remove.
    if (linux_files.rename_at(fd, to, fd, from, RENAME_NOREPLACE) != 0) {
      linux_files.unlink_at(fd, to, 0);
    }
    return false;
  }
  return true;
}

void platform_file_remove(const platform_folder *folder, const char *name) {
  if (linux_files.unlink_at(fd_of(folder->handle), name, 0) != 0 && errno != ENOENT) {
    hosted_name_failed(folder, name, strerror(errno));
    return;
  }
  hosted_forget_unplaced(name);
}
