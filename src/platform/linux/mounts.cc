// The mounted file systems, as /proc/self/mountinfo lists them, and the real
// files behind a file on an overlay. A device that is mounted is found by
// its number; an overlay by its upper and lower folders.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/machine.h"

namespace {

constexpr char MOUNT_LIST[] = "/proc/self/mountinfo";
constexpr int OCTAL_DIGITS = 3;
constexpr int OCTAL_BASE = 8;

// Tells whether the text at from is a three-digit octal escape's digits.
bool octal_at(const char *from) {
  for (int i = 0; i < OCTAL_DIGITS; ++i) {
    if (from[i] < '0' || from[i] > '7') {
      return false;
    }
  }
  return true;
}

// Undoes the kernel's octal escapes (a space is "\040") in place.
void unescape(char *text) {
  char *out = text;
  for (const char *in = text; *in != '\0'; ++in) {
    if (*in == '\\' && octal_at(in + 1)) {
      *out++ = static_cast<char>(((in[1] - '0') * OCTAL_BASE + (in[2] - '0')) * OCTAL_BASE +
                                 (in[3] - '0'));
      in += OCTAL_DIGITS;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// Cuts the next field, up to a space, from the line; null at its end.
char *next_field(char **line) {
  char *field = *line;
  if (field == nullptr || *field == '\0') {
    return nullptr;
  }
  char *space = strchr(field, ' ');
  if (space != nullptr) {
    *space = '\0';
    *line = space + 1;
  } else {
    *line = nullptr;
  }
  return field;
}

// Splits one line of the list into its fields. The super options are left
// escaped, since their commas and colons separate names.
bool parse_line(char *line, linux_mount *mount) {
  char *rest = line;
  next_field(&rest);
  next_field(&rest);
  const char *number = next_field(&rest);
  next_field(&rest);
  char *point = next_field(&rest);
  unsigned int high = 0;
  unsigned int low = 0;
  if (point == nullptr || sscanf(number, "%u:%u", &high, &low) != 2) {
    return false;
  }
  const char *field = next_field(&rest);
  while (field != nullptr && strcmp(field, "-") != 0) {
    field = next_field(&rest);
  }
  const char *type = next_field(&rest);
  next_field(&rest);
  const char *options = next_field(&rest);
  if (type == nullptr || options == nullptr) {
    return false;
  }
  unescape(point);
  *mount = {makedev(high, low), point, type, options};
  return true;
}

// Opens the list, refusing anything but procfs's own.
FILE *open_list(char *why, size_t why_capacity) {
  const int fd = open(MOUNT_LIST, O_RDONLY | O_CLOEXEC);
  struct statfs system = {};
  if (fd >= 0 && fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
    FILE *list = fdopen(fd, "r");
    if (list != nullptr) {
      return list;
    }
  }
  const bool foreign = fd >= 0 && errno == 0;
  linux_describe(
      why, why_capacity,
      foreign ? "/proc/self/mountinfo is not the kernel's" : "cannot read /proc/self/mountinfo",
      foreign ? 0 : errno);
  if (fd >= 0) {
    close(fd);
  }
  return nullptr;
}

// Copies the value of one option (KEY=...) of an escaped option list into
// out; an empty out when there is none.
void option_value(const char *options, const char *key, char *out, size_t capacity) {
  const size_t key_length = strlen(key);
  out[0] = '\0';
  for (const char *at = options; at != nullptr; at = strchr(at, ',')) {
    at += *at == ',' ? 1 : 0;
    if (strncmp(at, key, key_length) == 0 && at[key_length] == '=') {
      const char *value = at + key_length + 1;
      const size_t length = strcspn(value, ",");
      snprintf(out, capacity, "%.*s", static_cast<int>(length), value);
      return;
    }
  }
}

// One folder of an overlay, upper or lower, with what it is compared with.
struct overlay_folder {
  const char *relative;
  const char *file;
  linux_layers *layers;
  bool inside;
};

// Calls on_folder for each of the overlay's upper and lower folders, each
// unescaped, until it answers false.
bool each_folder(const linux_mount &overlay, bool (*on_folder)(const char *, overlay_folder *),
                 overlay_folder *folder) {
  char upper[PATH_MAX];
  char lower[PATH_MAX * 2];
  option_value(overlay.options, "upperdir", upper, sizeof upper);
  option_value(overlay.options, "lowerdir", lower, sizeof lower);
  unescape(upper);
  if (upper[0] != '\0' && !on_folder(upper, folder)) {
    return false;
  }
  char *rest = lower;
  for (char *name = strsep(&rest, ":"); name != nullptr; name = strsep(&rest, ":")) {
    unescape(name);
    if (name[0] != '\0' && !on_folder(name, folder)) {
      return false;
    }
  }
  return true;
}

// Adds the folder's file at the relative path, if it exists, to the layers.
bool add_real_file(const char *name, overlay_folder *folder) {
  char path[PATH_MAX];
  struct stat info = {};
  const int written = snprintf(path, sizeof path, "%s%s", name, folder->relative);
  if (written < 0 || static_cast<size_t>(written) >= sizeof path || stat(path, &info) != 0 ||
      folder->layers->count == LINUX_LAYER_LIMIT) {
    return true;
  }
  folder->layers->layer[folder->layers->count++] = {info.st_dev, info.st_ino, 0};
  return true;
}

// Tells whether the file's path begins with the folder, whole names only.
bool lies_in(const char *name, overlay_folder *folder) {
  char real[PATH_MAX];
  if (realpath(name, real) == nullptr) {
    folder->inside = true;
    return false;
  }
  const size_t length = strlen(real);
  const bool root = length == 1;
  if (strncmp(folder->file, real, length) == 0 && (root || folder->file[length] == '/')) {
    folder->inside = true;
    return false;
  }
  return true;
}

}  // namespace

// The list is read line by line: an overlay's folders can make a line of
// any length.
bool linux_each_mount(bool (*visit)(const linux_mount &mount, void *context), void *context,
                      char *why, size_t why_capacity) {
  errno = 0;
  FILE *list = open_list(why, why_capacity);
  if (list == nullptr) {
    return false;
  }
  char *line = nullptr;
  size_t room = 0;
  bool going = true;
  bool sound = true;
  while (going && sound && getline(&line, &room, list) > 0) {
    line[strcspn(line, "\n")] = '\0';
    linux_mount mount = {};
    sound = parse_line(line, &mount);
    going = sound && visit(mount, context);
  }
  if (!sound || ferror(list) != 0) {
    linux_describe(why, why_capacity, "cannot read /proc/self/mountinfo", sound ? errno : 0);
    sound = false;
  }
  free(line);
  fclose(list);
  return sound;
}

// The name is the one the loop device's sysfs entry shows, under the
// overlay's mount point when it was attached in this mount namespace.
bool linux_overlay_files(const linux_mount &overlay, const char *name, linux_layers *layers,
                         char *why, size_t why_capacity) {
  const size_t length = strlen(overlay.point);
  const bool root = strcmp(overlay.point, "/") == 0;
  if (name[0] == '\0' ||
      (!root && (strncmp(name, overlay.point, length) != 0 || name[length] != '/'))) {
    snprintf(why, why_capacity,
             "its backing file lies on the overlay on %s under a name "
             "that cannot be followed",
             overlay.point);
    return false;
  }
  overlay_folder folder = {root ? name : name + length, nullptr, layers, false};
  each_folder(overlay, add_real_file, &folder);
  return true;
}

bool linux_inside_overlay(const linux_mount &overlay, const char *file) {
  char real[PATH_MAX];
  if (realpath(file, real) == nullptr) {
    return true;
  }
  overlay_folder folder = {nullptr, real, nullptr, false};
  each_folder(overlay, lies_in, &folder);
  return folder.inside;
}
