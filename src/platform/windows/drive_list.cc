// The Windows drives that could hold a picture diskette: A: and B:, and
// every removable volume with a 1.44 MB diskette's geometry; and what the
// system tells of each without writing. Every volume is opened here for no
// access at all, which only asks questions of it.
#include <stdio.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

namespace {

constexpr int LETTER_COUNT = 26;

// The letters always listed: the built-in floppy drives' own.
constexpr int ALWAYS_LISTED = 2;

// The volume's name as --drive takes it, \\.\X:, wide and in UTF-8.
void volume_name(wchar_t letter, wchar_t *wide, char *narrow) {
  const wchar_t name[] = L"\\\\.\\A:";
  for (size_t i = 0; i < sizeof name / sizeof *name; ++i) {
    wide[i] = name[i];
  }
  wide[4] = letter;
  snprintf(narrow, 8, "\\\\.\\%c:", static_cast<char>(letter));
}

// What the system calls the kind of drive whose root is at the letter.
const char *drive_type_text(wchar_t letter) {
  wchar_t root[] = L"A:\\";
  root[0] = letter;
  switch (windows_calls.get_drive_type(root)) {
    case DRIVE_REMOVABLE:
      return "removable drive";
    case DRIVE_FIXED:
      return "fixed disk";
    case DRIVE_REMOTE:
      return "network drive";
    case DRIVE_CDROM:
      return "CD drive";
    case DRIVE_RAMDISK:
      return "RAM disk";
    case DRIVE_NO_ROOT_DIR:
      return "no file system";
    default:
      return "unknown kind";
  }
}

// Opens a volume for no access, which reads and writes nothing.
HANDLE open_to_ask(const wchar_t *volume) {
  return windows_calls.create_file(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
}

// Tells whether the volume at the letter is removable with a diskette's
// geometry.
bool removable_diskette(wchar_t letter) {
  wchar_t root[] = L"A:\\";
  root[0] = letter;
  if (windows_calls.get_drive_type(root) != DRIVE_REMOVABLE) {
    return false;
  }
  wchar_t volume[8];
  char narrow[8];
  volume_name(letter, volume, narrow);
  HANDLE handle = open_to_ask(volume);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool diskette = windows_diskette_geometry(handle);
  CloseHandle(handle);
  return diskette;
}

// The letter of a listed volume's name, \\.\X:.
wchar_t letter_of(const host_listed_drive *listed) {
  return static_cast<wchar_t>(static_cast<unsigned char>(listed->path[4]));
}

// Tells the medium and its write protection by the run's own open, and
// where that says nothing, by asking the volume.
void find_medium(const host_listed_drive *listed, const host_drive *drive, bool opened,
                 host_drive_state *state) {
  const DWORD error = opened ? ERROR_SUCCESS : drive->open_error;
  if (error == ERROR_NOT_READY || error == ERROR_NO_MEDIA_IN_DRIVE) {
    state->medium = HOST_MEDIUM_NONE;
    return;
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    state->medium = HOST_MEDIUM_NO_DRIVE;
    return;
  }
  state->medium = opened ? HOST_MEDIUM_IN : HOST_MEDIUM_UNKNOWN;
  state->write_protected =
      opened && drive->read_only_error == ERROR_WRITE_PROTECT ? HOST_FACT_YES : HOST_FACT_UNKNOWN;
  wchar_t volume[8];
  char narrow[8];
  volume_name(letter_of(listed), volume, narrow);
  HANDLE handle = open_to_ask(volume);
  const DWORD writable =
      handle == INVALID_HANDLE_VALUE ? GetLastError() : windows_volume_writable(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  if (writable == ERROR_SUCCESS || writable == ERROR_WRITE_PROTECT) {
    state->medium = HOST_MEDIUM_IN;
    state->write_protected = writable == ERROR_SUCCESS ? HOST_FACT_NO : HOST_FACT_YES;
  } else if (writable == ERROR_NOT_READY || writable == ERROR_NO_MEDIA_IN_DRIVE) {
    state->medium = HOST_MEDIUM_NONE;
  }
}

// Tells whether a file system is mounted on the volume, at its letter's
// root: its root opens, or fails for a reason that says no file lies on it.
void find_mount(const host_listed_drive *listed, host_drive_state *state) {
  wchar_t volume[8];
  char narrow[8];
  volume_name(letter_of(listed), volume, narrow);
  HANDLE root = windows_open_volume_root(volume);
  if (root != INVALID_HANDLE_VALUE) {
    CloseHandle(root);
    state->mounted = HOST_FACT_YES;
    state->mount_count = 1;
    snprintf(state->mount[0].device, sizeof state->mount[0].device, "%s", listed->path);
    snprintf(state->mount[0].point, sizeof state->mount[0].point, "%c:\\", listed->path[4]);
    return;
  }
  const DWORD error = GetLastError();
  if (windows_holds_no_files(error)) {
    state->mounted = HOST_FACT_NO;
    return;
  }
  state->mounted = HOST_FACT_UNKNOWN;
  windows_describe_error(state->why, sizeof state->why, error);
}

}  // namespace

// The letters are taken in order, A: and B: whatever they are.
bool host_find_drives(host_drive_list *list, char *, size_t) {
  const DWORD letters = windows_calls.get_logical_drives();
  for (int i = 0; i < LETTER_COUNT && list->count < HOST_LISTED_LIMIT; ++i) {
    const auto letter = static_cast<wchar_t>(L'A' + i);
    const bool present = (letters & (DWORD{1} << i)) != 0;
    if (i >= ALWAYS_LISTED && (!present || !removable_diskette(letter))) {
      continue;
    }
    host_listed_drive &drive = list->drive[list->count++];
    wchar_t wide[8];
    volume_name(letter, wide, drive.path);
    snprintf(drive.model, sizeof drive.model, "%s", drive_type_text(letter));
  }
  return true;
}

void host_look_at_drive(const host_listed_drive *listed, const host_drive *drive, bool opened,
                        host_drive_state *state) {
  find_medium(listed, drive, opened, state);
  find_mount(listed, state);
  if (state->medium == HOST_MEDIUM_UNKNOWN && state->mounted == HOST_FACT_YES) {
    state->medium = HOST_MEDIUM_IN;
  }
}
