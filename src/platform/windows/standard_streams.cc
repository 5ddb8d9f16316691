// The standard handles as the program found them at start-up, and the
// refusal of a run whose standard output or error is the drive:
// `wipefold.exe >>drive.img` would write the run's messages into the
// diskette, the boot sector and pictures included.
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/windows/machine.h"

HANDLE windows_standard_input = nullptr;
HANDLE windows_standard_output = nullptr;
HANDLE windows_standard_error = nullptr;

namespace {

// A standard handle the caller left closed, or one that names nothing in this
// process, is taken as absent, and the process's slot for it is emptied: a
// handle of the same value may later be the drive's, and must then be
// neither written to nor taken for a standard handle.
HANDLE usable_standard_handle(DWORD which) {
  HANDLE handle = windows_calls.get_std_handle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    SetStdHandle(which, nullptr);
    return nullptr;
  }
  return handle;
}

}  // namespace

void windows_take_standard_handles() {
  windows_standard_input = usable_standard_handle(STD_INPUT_HANDLE);
  windows_standard_output = usable_standard_handle(STD_OUTPUT_HANDLE);
  windows_standard_error = usable_standard_handle(STD_ERROR_HANDLE);
}

// Only the handles taken at start-up count: the process's slots may still
// hold the value of a handle that was closed before the program started.
bool windows_is_standard_handle(HANDLE handle) {
  return handle != nullptr &&
         (handle == windows_standard_input || handle == windows_standard_output ||
          handle == windows_standard_error);
}

bool windows_identify(HANDLE handle, windows_identity *identity) {
  *identity = {};
  FILE_ID_INFO id = {};
  if (windows_calls.get_file_information_ex(handle, FileIdInfo, &id, sizeof id)) {
    identity->have_id = true;
    identity->id_volume = id.VolumeSerialNumber;
    identity->id = id.FileId;
  }
  const DWORD id_error = GetLastError();
  BY_HANDLE_FILE_INFORMATION information = {};
  if (windows_calls.get_file_information(handle, &information)) {
    identity->have_index = true;
    identity->index_volume = information.dwVolumeSerialNumber;
    identity->index = (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  }
  if (!identity->have_id && !identity->have_index) {
    SetLastError(id_error);
    return false;
  }
  return true;
}

namespace {

// Tells whether a standard handle must be compared with the drive: a
// console, a pipe or a character device can never be it.
bool needs_comparing(HANDLE stream) {
  if (stream == nullptr) {
    return false;
  }
  const DWORD type = GetFileType(stream);
  return type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE;
}

// How two identities compare: the same, different, or not to be told.
enum sameness : uint8_t { SAME, DIFFERENT, UNTOLD };

// Two volume serial numbers are the same volume; a serial of 0 is none (a
// system may answer it for a handle it did not open by name), so that for
// a file only its number decides, and a volume cannot be told.
sameness same_volume(ULONGLONG a, ULONGLONG b) {
  if (a == 0 || b == 0) {
    return UNTOLD;
  }
  return a == b ? SAME : DIFFERENT;
}

// Compares two identities in a form both have, the 128-bit one first:
// their volumes only, or their volumes and files.
sameness compare_identities(const windows_identity &a, const windows_identity &b,
                            bool volume_only) {
  sameness volume = UNTOLD;
  bool same_file = false;
  if (a.have_id && b.have_id) {
    volume = same_volume(a.id_volume, b.id_volume);
    same_file = memcmp(&a.id, &b.id, sizeof a.id) == 0;
  } else if (a.have_index && b.have_index) {
    volume = same_volume(a.index_volume, b.index_volume);
    same_file = a.index == b.index;
  } else {
    return UNTOLD;
  }
  if (volume_only || volume == DIFFERENT) {
    return volume;
  }
  // A file whose volume cannot be told is taken as the drive when its
  // number is the drive's: that refuses more, never less.
  return same_file ? SAME : DIFFERENT;
}

}  // namespace

hosted_stream windows_compare_stream(HANDLE stream, const windows_identity &drive, bool volume,
                                     char *reason, size_t capacity) {
  if (!needs_comparing(stream)) {
    return STREAM_CLEAR;
  }
  windows_identity identity = {};
  if (!windows_identify(stream, &identity)) {
    hosted_describe(reason, capacity, HOSTED_STREAM_UNEXAMINED, GetLastError());
    return STREAM_UNKNOWN;
  }
  switch (compare_identities(identity, drive, volume)) {
    case SAME:
      return STREAM_IS_DRIVE;
    case DIFFERENT:
      return STREAM_CLEAR;
    case UNTOLD:
      break;
  }
  hosted_describe(reason, capacity,
                  volume ? "the volume it lies on cannot be told" : "it cannot be told apart", 0);
  return STREAM_UNKNOWN;
}

namespace {

// What is known of the drive at start-up.
enum drive_knowledge : uint8_t { DRIVE_IDENTIFIED, DRIVE_MISSING, DRIVE_UNIDENTIFIED };

// Reads the identity of the drive by its full name: the image file's, or
// the root directory's of a volume (\\?\A:\), which every file on it
// shares its serial number with. An image file that is not there is no
// stream's, and is refused when the run opens it; likewise a volume that
// holds no files. Sets reason when the drive is unknown.
drive_knowledge identify_drive(const wchar_t *full, bool volume, windows_identity *identity,
                               char *reason, size_t capacity) {
  HANDLE handle = volume ? windows_open_volume_root(full)
                         : windows_calls.create_file(
                               full, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const char *what =
      volume ? "the files on the volume cannot be examined" : "the drive cannot be examined";
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (volume ? windows_holds_no_files(error)
               : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return DRIVE_MISSING;
    }
    hosted_describe(reason, capacity, what, error);
    return DRIVE_UNIDENTIFIED;
  }
  const bool known = windows_identify(handle, identity);
  if (!known) {
    hosted_describe(reason, capacity, what, GetLastError());
  }
  CloseHandle(handle);
  return known ? DRIVE_IDENTIFIED : DRIVE_UNIDENTIFIED;
}

// Judges a stream when the drive holds no file: clear when it is a file on
// some file system, which then cannot be the drive; unknown when it cannot
// be identified, as a volume opened whole is not.
hosted_stream judge_beside_missing(HANDLE stream, char *reason, size_t capacity) {
  windows_identity identity = {};
  if (windows_identify(stream, &identity)) {
    return STREAM_CLEAR;
  }
  hosted_describe(reason, capacity, HOSTED_STREAM_UNEXAMINED, GetLastError());
  return STREAM_UNKNOWN;
}

// Reads the identity of what a volume's own name opens, when the system
// gives one: a volume that is a file underneath (as wine links one to an
// image file) is that file, and a stream open on the same file is the
// drive. A volume that gives none is judged by its files alone.
bool identify_whole_volume(const wchar_t *full, windows_identity *identity) {
  HANDLE handle = windows_calls.create_file(full, FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool known = windows_identify(handle, identity);
  CloseHandle(handle);
  return known;
}

// What is known of the drive at start-up, for comparing the streams.
struct drive_facts {
  bool volume;
  drive_knowledge knowledge;
  windows_identity identity;
  bool have_whole;
  windows_identity whole;
  char why[WINDOWS_REASON_CAPACITY];
};

// Compares one standard handle with the drive as far as it is known.
hosted_stream judge_stream(HANDLE stream, const drive_facts &drive, char *reason, size_t capacity) {
  if (!needs_comparing(stream)) {
    return STREAM_CLEAR;
  }
  if (drive.have_whole &&
      windows_compare_stream(stream, drive.whole, false, reason, capacity) == STREAM_IS_DRIVE) {
    return STREAM_IS_DRIVE;
  }
  switch (drive.knowledge) {
    case DRIVE_IDENTIFIED:
      return windows_compare_stream(stream, drive.identity, drive.volume, reason, capacity);
    case DRIVE_MISSING:
      return judge_beside_missing(stream, reason, capacity);
    case DRIVE_UNIDENTIFIED:
      break;
  }
  hosted_describe(reason, capacity, drive.why, 0);
  return STREAM_UNKNOWN;
}

// Compares both standard handles with the drive named by full and judges
// them, the report naming path.
bool streams_clear_of(const wchar_t *full, const char *path) {
  static drive_facts drive;
  drive = {};
  drive.volume = windows_names_volume(full);
  drive.knowledge =
      identify_drive(full, drive.volume, &drive.identity, drive.why, sizeof drive.why);
  drive.have_whole = drive.volume && identify_whole_volume(full, &drive.whole);
  char why_output[WINDOWS_REASON_CAPACITY];
  char why_error[WINDOWS_REASON_CAPACITY];
  const hosted_stream output =
      judge_stream(windows_standard_output, drive, why_output, sizeof why_output);
  const hosted_stream error =
      judge_stream(windows_standard_error, drive, why_error, sizeof why_error);
  return hosted_streams_clear(path, output, why_output, error, why_error);
}

}  // namespace

// Nothing has been written yet: the banner comes after this. A drive whose
// name is refused (empty, not resolved, no memory for it) is refused again
// when the run opens it, and no byte ever reaches it.
bool windows_standard_streams_clear() {
  if (!needs_comparing(windows_standard_output) && !needs_comparing(windows_standard_error)) {
    return true;
  }
  host_open_outcome outcome = HOST_OPENED;
  wchar_t *given = windows_given_drive_name(&outcome);
  if (given == nullptr) {
    return true;
  }
  wchar_t *full = windows_resolve_drive_name(given);
  char *path = windows_utf8(given);
  const bool clear = full == nullptr || path == nullptr || streams_clear_of(full, path);
  free(path);
  free(full);
  windows_free_given_drive_name(given);
  return clear;
}

// The name was judged at start-up; what the name opened is judged here, so
// that a file put in the name's place in between is still seen. A stream
// that is the drive, or can no longer be told apart from it, is emptied
// first: nothing more is written to it, the refusal included.
bool windows_streams_apart(HANDLE drive, char *reason, size_t capacity) {
  windows_identity identity = {};
  if (!windows_identify(drive, &identity)) {
    return true;
  }
  HANDLE *const streams[] = {&windows_standard_output, &windows_standard_error};
  const char *const refusals[] = {"standard output is the drive", "standard error is the drive"};
  bool apart = true;
  for (size_t i = 0; i < 2; ++i) {
    char why[WINDOWS_REASON_CAPACITY];
    if (windows_compare_stream(*streams[i], identity, false, why, sizeof why) != STREAM_CLEAR) {
      *streams[i] = nullptr;
      if (apart) {
        hosted_describe(reason, capacity, refusals[i], 0);
      }
      apart = false;
    }
  }
  return apart;
}
