// Checks of the Windows drive's choices that a run under wine cannot show:
// wine ignores the write-through and no-buffering flags and takes unaligned
// transfers, so the flags the drive opens with and the place of its buffer
// are checked here, on the functions the drive itself calls. Also the line
// ends of standard output and the status each system error becomes, which
// names are volumes, and, with the system calls they make stood in for, the
// volume lock, the key reader's console mode, absent and closed standard
// handles, a pipe that takes nothing, and a Ctrl-C with a failed output.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/hosted/hosted.h"
#include "platform/line_ends.h"
#include "platform/platform.h"
#include "platform/windows/machine.h"

// After windows.h, whose types it uses.
#include <winioctl.h>

// What the start-up file gives the rest of the machine, stood in for here so
// that the end of a run comes back to the check that caused it.
volatile LONG windows_interrupted = 0;
bool hosted_dry_run = false;
bool hosted_only_reads = false;
bool hosted_verify = false;

namespace {

jmp_buf run_end;
int exit_status = -1;

}  // namespace

bool host_interrupted() { return windows_interrupted != 0; }

void host_exit(int status) {
  exit_status = status;
  longjmp(run_end, 1);
}

namespace {

int passed = 0;
int failed = 0;

// Records one check and prints it when it fails.
void check(bool holds, const char *what) {
  if (holds) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s\n", what);
  }
}

// Every open: nothing shared, nothing created, every write through to the
// file or device; a volume also without the system's cache.
void check_open_plans() {
  for (int volume = 0; volume <= 1; ++volume) {
    for (int writing = 0; writing <= 1; ++writing) {
      const windows_open_plan plan = windows_plan_open(volume != 0, writing != 0);
      check(plan.disposition == OPEN_EXISTING, "the drive is opened, never created");
      check((plan.flags & FILE_FLAG_WRITE_THROUGH) != 0, "writes go through to the drive");
      check(((plan.flags & FILE_FLAG_NO_BUFFERING) != 0) == (volume != 0),
            "a volume, and only a volume, bypasses the system's cache");
      check(plan.access == (writing != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ),
            "read and write access only when writing");
      check(plan.share == (volume != 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0u),
            "an image file is shared with nobody; a volume is kept by its lock");
    }
  }
}

// The buffer the transfers use lies on a page boundary, with a whole sector
// inside its room, wherever the room itself starts.
void check_buffer_place() {
  const uint8_t *buffer = hosted_transfer_buffer();
  check(reinterpret_cast<uintptr_t>(buffer) % HOSTED_BUFFER_ALIGNMENT == 0,
        "the transfer buffer is aligned");
  static uint8_t space[SECTOR_SIZE + 2 * HOSTED_BUFFER_ALIGNMENT];
  for (size_t skew = 0; skew < HOSTED_BUFFER_ALIGNMENT; skew += 97) {
    uint8_t *room = space + skew;
    const uint8_t *placed = hosted_place_sector(room);
    check(reinterpret_cast<uintptr_t>(placed) % HOSTED_BUFFER_ALIGNMENT == 0,
          "a placed sector is aligned");
    check(placed >= room && placed + SECTOR_SIZE <= room + SECTOR_SIZE + HOSTED_BUFFER_ALIGNMENT,
          "a placed sector lies inside its room");
  }
}

// Which system error gives which status, for reads and writes.
void check_statuses() {
  struct row {
    DWORD error;
    bool write;
    uint8_t status;
  };
  const row rows[] = {
      {ERROR_WRITE_PROTECT, true, STATUS_WRITE_PROTECTED},
      {ERROR_ACCESS_DENIED, true, STATUS_WRITE_PROTECTED},
      {ERROR_ACCESS_DENIED, false, STATUS_CONTROLLER_FAILURE},
      {ERROR_NOT_READY, false, STATUS_NOT_READY},
      {ERROR_NO_MEDIA_IN_DRIVE, false, STATUS_NOT_READY},
      {ERROR_NO_MEDIA_IN_DRIVE, true, STATUS_NOT_READY},
      {ERROR_WRONG_DISK, false, STATUS_DISK_CHANGED},
      {ERROR_MEDIA_CHANGED, true, STATUS_DISK_CHANGED},
      {ERROR_DEV_NOT_EXIST, true, STATUS_NOT_READY},
      {ERROR_MEDIA_CHANGED, false, STATUS_DISK_CHANGED},
      {ERROR_SECTOR_NOT_FOUND, false, STATUS_SECTOR_NOT_FOUND},
      {ERROR_HANDLE_EOF, true, STATUS_SECTOR_NOT_FOUND},
      {ERROR_CRC, false, STATUS_CONTROLLER_FAILURE},
      {ERROR_DISK_FULL, true, STATUS_CONTROLLER_FAILURE},
  };
  for (const row &r : rows) {
    char what[64];
    snprintf(what, sizeof what, "error %lu on a %s gives status %u",
             static_cast<unsigned long>(r.error), r.write ? "write" : "read", r.status);
    check(host_status_for_error(r.error, r.write) == r.status, what);
  }
}

// "\n" becomes CR LF, a line end is never split across two pieces, and
// every byte is taken exactly once.
void check_line_ends() {
  const char text[] = "\x1b[1ADeleting... left 7 sector(s)\n\n\nx";
  const size_t length = sizeof text - 1;
  char whole[128];
  size_t consumed = 0;
  const size_t bytes = expand_line_ends(text, length, whole, sizeof whole, &consumed);
  const char expected[] = "\x1b[1ADeleting... left 7 sector(s)\r\n\r\n\r\nx";
  check(consumed == length && bytes == sizeof expected - 1 && memcmp(whole, expected, bytes) == 0,
        "line ends come out as CR LF");
  for (size_t capacity = 2; capacity < 12; ++capacity) {
    char joined[128];
    size_t used = 0;
    size_t at = 0;
    while (at < length) {
      char piece[16];
      const size_t got = expand_line_ends(text + at, length - at, piece, capacity, &consumed);
      memcpy(joined + used, piece, got);
      used += got;
      at += consumed;
    }
    check(used == bytes && memcmp(joined, expected, used) == 0,
          "pieces of any size join into the same bytes");
  }
}

// Which names are exactly a volume, in every spelling that resolves to one,
// and which are files, a file under the device namespace included.
void check_drive_names() {
  struct row {
    const wchar_t *name;
    bool volume;
  };
  const row rows[] = {
      {L"\\\\.\\A:", true},
      {L"\\\\.\\e:", true},
      {L"//./A:", true},
      {L"\\\\?\\A:", true},
      {L"\\??\\A:", true},
      {L"\\\\.\\A:.", true},
      {L"\\\\.\\C:\\..\\A:", true},
      {L"\\\\.\\C:\\images\\disk.img", false},
      {L"//./C:/images/disk.img", false},
      {L"\\\\?\\C:\\images\\disk.img", false},
      {L"\\??\\C:\\images\\disk.img", false},
      {L"\\\\.\\A:\\", false},
      {L"\\\\.\\AB:", false},
      {L"\\\\.\\1:", false},
      {L"\\\\.\\PhysicalDrive0", false},
      {L"A:", false},
      {L"C:\\images\\disk.img", false},
      {L"disk.img", false},
  };
  for (const row &r : rows) {
    wchar_t *resolved = windows_resolve_drive_name(r.name);
    char what[160];
    char name[96];
    windows_to_utf8(name, sizeof name, r.name);
    snprintf(what, sizeof what, "%s is %s", name, r.volume ? "a volume" : "a file");
    check(resolved != nullptr && windows_names_volume(resolved) == r.volume, what);
    free(resolved);
  }
}

// The answers a stood-in volume gives: its length (-1 for none), its
// geometry's sector size, medium and cylinders (of 2 heads and 18 sectors
// a track), and its lock.
struct volume_answers {
  LONGLONG length;
  DWORD sector_bytes;
  BOOL locks;
  DWORD lock_error;
  MEDIA_TYPE media;
  LONGLONG cylinders;
};

volume_answers volume;

// Answers a volume's questions as volume says, in place of the device.
BOOL WINAPI answer_volume(HANDLE, DWORD code, void *, DWORD, void *out, DWORD, DWORD *got,
                          OVERLAPPED *) {
  *got = 0;
  if (code == IOCTL_DISK_GET_LENGTH_INFO && volume.length >= 0) {
    static_cast<GET_LENGTH_INFORMATION *>(out)->Length.QuadPart = volume.length;
    return TRUE;
  }
  if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY) {
    DISK_GEOMETRY &geometry = *static_cast<DISK_GEOMETRY *>(out);
    geometry = {};
    geometry.BytesPerSector = volume.sector_bytes;
    geometry.MediaType = volume.media;
    geometry.Cylinders.QuadPart = volume.cylinders;
    geometry.TracksPerCylinder = 2;
    geometry.SectorsPerTrack = 18;
    return TRUE;
  }
  if (code == FSCTL_LOCK_VOLUME) {
    SetLastError(volume.lock_error);
    return volume.locks;
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// Measures the stood-in volume, judges its size and locks it, as the drive
// does; null when it is taken, or the reason it is refused.
const char *volume_refusal(char *reason, size_t capacity) {
  host_drive_size size = {-1, 0, 0};
  const bool taken = windows_measure_volume(nullptr, &size, reason, capacity) &&
                     hosted_size_accepted(&size, reason, capacity) &&
                     windows_lock_volume(nullptr, reason, capacity);
  return taken ? nullptr : reason;
}

// A volume is taken only when its size and sector size are right and its
// lock succeeds; a lock that fails for any reason refuses it. Without its
// length, a volume is measured by its geometry only when that is a 1.44 MB
// diskette's: a disk's geometry leaves out what lies past its last whole
// cylinder.
void check_volume_lock() {
  struct row {
    volume_answers answers;
    const char *refusal;  // the start of the reason, or null when taken
  };
  const row rows[] = {
      {{1474560, 512, TRUE, ERROR_SUCCESS, Unknown, 0}, nullptr},
      {{1474560, 512, FALSE, ERROR_ACCESS_DENIED, Unknown, 0},
       "in use: the volume cannot be locked ("},
      {{1474560, 512, FALSE, ERROR_INVALID_FUNCTION, Unknown, 0},
       "in use: the volume cannot be locked ("},
      {{1474560, 2048, TRUE, ERROR_SUCCESS, Unknown, 0}, "its sector size is 2048 bytes, not 512"},
      {{737280, 512, TRUE, ERROR_SUCCESS, Unknown, 0}, "not a 1.44 MB diskette"},
      {{-1, 512, TRUE, ERROR_SUCCESS, F3_1Pt44_512, 80}, nullptr},
      {{-1, 512, TRUE, ERROR_SUCCESS, F3_1Pt44_512, 40}, "not a 1.44 MB diskette"},
      {{-1, 512, TRUE, ERROR_SUCCESS, F3_720_512, 80}, "its size cannot be read ("},
      {{-1, 512, TRUE, ERROR_SUCCESS, RemovableMedia, 80}, "its size cannot be read ("},
      {{-1, 512, TRUE, ERROR_SUCCESS, FixedMedia, 80}, "its size cannot be read ("},
  };
  windows_calls.device_io_control = answer_volume;
  for (const row &r : rows) {
    volume = r.answers;
    char reason[WINDOWS_REASON_CAPACITY];
    const char *refused = volume_refusal(reason, sizeof reason);
    const bool holds = r.refusal == nullptr ? refused == nullptr
                                            : refused != nullptr && strncmp(refused, r.refusal,
                                                                            strlen(r.refusal)) == 0;
    char what[160];
    snprintf(what, sizeof what, "a volume is %s (%s)", r.refusal ? "refused" : "taken",
             refused ? refused : "taken");
    check(holds, what);
  }
  windows_calls.device_io_control = DeviceIoControl;
}

// What the stood-in system says of an open image file: its type, whether
// its information can be had and says a directory, its size, and its lock.
struct file_answers {
  DWORD type;
  BOOL informs;
  BOOL directory;
  BOOL sizes;
  BOOL locks;
  DWORD lock_error;
};

file_answers file_given;

DWORD WINAPI give_file_type(HANDLE) { return file_given.type; }

BOOL WINAPI give_file_information(HANDLE, BY_HANDLE_FILE_INFORMATION *out) {
  *out = {};
  out->dwFileAttributes = file_given.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  SetLastError(ERROR_INVALID_FUNCTION);
  return file_given.informs;
}

BOOL WINAPI give_file_size(HANDLE, LARGE_INTEGER *size) {
  size->QuadPart = DISKETTE_BYTES;
  SetLastError(ERROR_INVALID_FUNCTION);
  return file_given.sizes;
}

BOOL WINAPI give_file_lock(HANDLE, DWORD, DWORD, DWORD, DWORD, OVERLAPPED *) {
  SetLastError(file_given.lock_error);
  return file_given.locks;
}

// An image file is taken only when it is a file on a disk whose
// information and size can be read, and whose lock succeeds; each of those
// that fails refuses it, and says why.
void check_file_examination() {
  struct row {
    const char *refusal;  // the start of the reason, or null when taken
    file_answers answers;
  };
  const row rows[] = {
      {nullptr, {FILE_TYPE_DISK, TRUE, FALSE, TRUE, TRUE, ERROR_SUCCESS}},
      {"not a diskette image file or drive", {FILE_TYPE_PIPE, TRUE, FALSE, TRUE, TRUE, 0}},
      {"not a diskette image file or drive", {FILE_TYPE_UNKNOWN, TRUE, FALSE, TRUE, TRUE, 0}},
      {"not a diskette image file or drive", {FILE_TYPE_DISK, FALSE, FALSE, TRUE, TRUE, 0}},
      {"not a diskette image file or drive", {FILE_TYPE_DISK, TRUE, TRUE, TRUE, TRUE, 0}},
      {"its size cannot be read (", {FILE_TYPE_DISK, TRUE, FALSE, FALSE, TRUE, 0}},
      {"locked by another program",
       {FILE_TYPE_DISK, TRUE, FALSE, TRUE, FALSE, ERROR_LOCK_VIOLATION}},
      {"cannot be locked (", {FILE_TYPE_DISK, TRUE, FALSE, TRUE, FALSE, ERROR_ACCESS_DENIED}},
  };
  const HANDLE output = windows_standard_output;
  const HANDLE error = windows_standard_error;
  windows_standard_output = windows_standard_error = nullptr;
  windows_calls.get_file_type = give_file_type;
  windows_calls.get_file_information = give_file_information;
  windows_calls.get_file_size = give_file_size;
  windows_calls.lock_file = give_file_lock;
  for (const row &r : rows) {
    file_given = r.answers;
    const host_drive drive = {};
    host_drive_size size = {-1, 0, 0};
    char reason[WINDOWS_REASON_CAPACITY] = "";
    const bool taken = host_examine_drive(&drive, &size, reason, sizeof reason) &&
                       hosted_size_accepted(&size, reason, sizeof reason) &&
                       host_check_drive(&drive, reason, sizeof reason);
    const bool holds =
        r.refusal == nullptr ? taken : !taken && strncmp(reason, r.refusal, strlen(r.refusal)) == 0;
    char what[160];
    snprintf(what, sizeof what, "an image file is %s (%s)", r.refusal ? "refused" : "taken",
             taken ? "taken" : reason);
    check(holds, what);
  }
  windows_calls.get_file_type = GetFileType;
  windows_calls.get_file_information = GetFileInformationByHandle;
  windows_calls.get_file_size = GetFileSizeEx;
  windows_calls.lock_file = LockFileEx;
  windows_standard_output = output;
  windows_standard_error = error;
}

// Opens a file of the folder for writing, shared, so that a second handle
// on it can be had; created when absent.
HANDLE open_shared(const wchar_t *name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_ALWAYS, 0, nullptr);
}

// The open drive is compared with the standard streams once more, by its
// handle: a stream that is the same file refuses the drive and is emptied,
// so that nothing more reaches it; a stream on another file is kept.
void check_streams_apart_from_open_drive() {
  const HANDLE output = windows_standard_output;
  const HANDLE error = windows_standard_error;
  HANDLE image = open_shared(L"wfs-image.tmp");
  HANDLE same = open_shared(L"wfs-image.tmp");
  HANDLE other = open_shared(L"wfs-other.tmp");
  windows_standard_output = other;
  windows_standard_error = nullptr;
  char reason[WINDOWS_REASON_CAPACITY] = "";
  check(windows_streams_apart(image, reason, sizeof reason) && windows_standard_output == other,
        "a stream on another file is apart from the open drive");
  windows_standard_output = same;
  const bool apart = windows_streams_apart(image, reason, sizeof reason);
  check(!apart && strcmp(reason, "standard output is the drive") == 0 &&
            windows_standard_output == nullptr,
        "a stream on the open drive's file refuses it, and is emptied");
  windows_standard_output = other;
  windows_standard_error = same;
  check(!windows_streams_apart(image, reason, sizeof reason) &&
            strcmp(reason, "standard error is the drive") == 0 &&
            windows_standard_error == nullptr && windows_standard_output == other,
        "standard error on the open drive's file refuses it, and is emptied");
  windows_standard_output = output;
  windows_standard_error = error;
  CloseHandle(image);
  CloseHandle(same);
  CloseHandle(other);
  DeleteFileW(L"wfs-image.tmp");
  DeleteFileW(L"wfs-other.tmp");
}

// What a stood-in volume does when it is dismounted, and the calls made,
// one letter each: O the volume opened, D the dismount, R its root
// opened, W a write.
struct dismount_answers {
  BOOL dismounts;
  DWORD dismount_error;
  DWORD root_error;  // ERROR_SUCCESS when the root opens
};

dismount_answers dismount_given;
char volume_calls[16];
size_t volume_call_count = 0;

void note_volume_call(char call) {
  if (volume_call_count + 1 < sizeof volume_calls) {
    volume_calls[volume_call_count++] = call;
    volume_calls[volume_call_count] = '\0';
  }
}

HANDLE WINAPI open_stood_in_volume(const wchar_t *name, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD,
                                   DWORD, HANDLE) {
  const bool root = wcscmp(name, L"\\\\?\\A:\\") == 0;
  note_volume_call(root ? 'R' : 'O');
  if (root && dismount_given.root_error != ERROR_SUCCESS) {
    SetLastError(dismount_given.root_error);
    return INVALID_HANDLE_VALUE;
  }
  return CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

BOOL WINAPI dismount_stood_in_volume(HANDLE, DWORD code, void *, DWORD, void *, DWORD, DWORD *got,
                                     OVERLAPPED *) {
  *got = 0;
  if (code != FSCTL_DISMOUNT_VOLUME) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  note_volume_call('D');
  SetLastError(dismount_given.dismount_error);
  return dismount_given.dismounts;
}

BOOL WINAPI write_stood_in_volume(HANDLE, const void *, DWORD length, DWORD *put, OVERLAPPED *) {
  note_volume_call('W');
  *put = length;
  return TRUE;
}

// A volume is dismounted before its first write, once. One that cannot be
// dismounted is never written, on that write or any later one, and the
// report says why; one that answers it has nothing to dismount is taken at
// its word only when no file system is seen on it either.
void check_dismount() {
  struct row {
    const char *what;
    const char *calls;
    dismount_answers answers;
    bool written;
  };
  const row rows[] = {
      {"dismounted once, before the writes", "ODWW", {TRUE, ERROR_SUCCESS, ERROR_SUCCESS}, true},
      {"a failed dismount: no write", "OD", {FALSE, ERROR_ACCESS_DENIED, ERROR_SUCCESS}, false},
      {"nothing to dismount, but a file system seen: no write",
       "ODR",
       {FALSE, ERROR_INVALID_PARAMETER, ERROR_SUCCESS},
       false},
      {"nothing to dismount, and no file system: written",
       "ODRWW",
       {FALSE, ERROR_INVALID_PARAMETER, ERROR_PATH_NOT_FOUND},
       true},
      {"nothing to dismount on a volume of no known file system: written",
       "ODRWW",
       {FALSE, ERROR_INVALID_FUNCTION, ERROR_UNRECOGNIZED_VOLUME},
       true},
  };
  SetEnvironmentVariableW(L"WIPEFOLD_DRIVE", L"\\\\.\\A:");
  windows_calls.create_file = open_stood_in_volume;
  windows_calls.device_io_control = dismount_stood_in_volume;
  windows_calls.write_file = write_stood_in_volume;
  static uint8_t sector[SECTOR_SIZE];
  for (const row &r : rows) {
    dismount_given = r.answers;
    volume_call_count = 0;
    volume_calls[0] = '\0';
    host_drive drive = {};
    char reason[WINDOWS_REASON_CAPACITY];
    const bool opened = host_open_drive(&drive, reason, sizeof reason) == HOST_OPENED;
    const host_error first = host_move_sector(&drive, true, 0, sector);
    const host_error second = host_move_sector(&drive, true, SECTOR_SIZE, sector);
    host_describe_error(second, reason, sizeof reason);
    const bool refused = !r.written && first != 0 && second == first &&
                         strncmp(reason, "the volume cannot be dismounted (", 33) == 0;
    check(opened && strcmp(volume_calls, r.calls) == 0 &&
              (r.written ? first == 0 && second == 0 : refused),
          r.what);
    host_close_drive(0);
  }
  windows_calls.create_file = CreateFileW;
  windows_calls.device_io_control = DeviceIoControl;
  windows_calls.write_file = WriteFile;
  SetEnvironmentVariableW(L"WIPEFOLD_DRIVE", nullptr);
}

// What the stood-in system says of every handle it is asked to identify.
struct identity_answers {
  BOOL has_id;
  ULONGLONG id_volume;
  BYTE id_first;
  BOOL has_index;
  DWORD index_volume;
  DWORD index_low;
};

identity_answers identity_given;

BOOL WINAPI give_id(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void *out, DWORD) {
  if (!identity_given.has_id) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE_ID_INFO &id = *static_cast<FILE_ID_INFO *>(out);
  id = {};
  id.VolumeSerialNumber = identity_given.id_volume;
  id.FileId.Identifier[0] = identity_given.id_first;
  return TRUE;
}

BOOL WINAPI give_index(HANDLE, BY_HANDLE_FILE_INFORMATION *out) {
  if (!identity_given.has_index) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *out = {};
  out->dwVolumeSerialNumber = identity_given.index_volume;
  out->nFileIndexLow = identity_given.index_low;
  return TRUE;
}

// A standard handle that is a file is compared with the drive by its
// identity: the same file is the drive, for a volume any file on it is;
// a handle the system cannot identify, or whose volume has no serial
// number, is refused. The stream is a real file, the system's answers
// about it stood in for.
void check_stream_comparison() {
  windows_identity drive = {};
  drive.have_id = drive.have_index = true;
  drive.id_volume = drive.index_volume = 7;
  drive.id.Identifier[0] = 5;
  drive.index = 5;
  struct row {
    identity_answers stream;
    bool volume;
    hosted_stream answer;
    const char *what;
  };
  const row rows[] = {
      {{TRUE, 7, 5, TRUE, 7, 5}, false, STREAM_IS_DRIVE, "the image file itself is the drive"},
      {{TRUE, 7, 6, TRUE, 7, 6}, false, STREAM_CLEAR, "another file on its volume is not"},
      {{TRUE, 8, 5, TRUE, 8, 5}, false, STREAM_CLEAR, "the same number on another volume is not"},
      {{FALSE, 0, 0, TRUE, 7, 5}, false, STREAM_IS_DRIVE, "the older index alone tells the file"},
      {{TRUE, 0, 5, FALSE, 0, 0}, false, STREAM_IS_DRIVE, "a file of no volume, the same number"},
      {{FALSE, 0, 0, FALSE, 0, 0}, false, STREAM_UNKNOWN, "a file not identified is refused"},
      {{TRUE, 7, 6, TRUE, 7, 6}, true, STREAM_IS_DRIVE, "any file on the volume is the drive"},
      {{TRUE, 8, 6, TRUE, 8, 6}, true, STREAM_CLEAR, "a file on another volume is not"},
      {{TRUE, 0, 6, TRUE, 0, 6}, true, STREAM_UNKNOWN, "a file on no known volume is refused"},
      {{FALSE, 0, 0, FALSE, 0, 0}, true, STREAM_UNKNOWN, "a volume's file not identified"},
  };
  wchar_t path[MAX_PATH];
  GetTempFileNameW(L".", L"wfs", 0, path);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  windows_calls.get_file_information = give_index;
  windows_calls.get_file_information_ex = give_id;
  for (const row &r : rows) {
    identity_given = r.stream;
    char reason[WINDOWS_REASON_CAPACITY] = "";
    const hosted_stream answer =
        windows_compare_stream(file, drive, r.volume, reason, sizeof reason);
    check(answer == r.answer && (answer != STREAM_UNKNOWN || reason[0] != '\0'), r.what);
  }
  windows_calls.get_file_information = GetFileInformationByHandle;
  windows_calls.get_file_information_ex = GetFileInformationByHandleEx;
  CloseHandle(file);
}

// Standard output that is the drive, or that cannot be compared with it,
// ends the run before a byte is written; standard error hears why only
// when it is known not to be the drive.
void check_stream_judgement() {
  struct row {
    hosted_stream output;
    hosted_stream error;
    bool clear;
  };
  const row rows[] = {
      {STREAM_CLEAR, STREAM_CLEAR, true},     {STREAM_IS_DRIVE, STREAM_CLEAR, false},
      {STREAM_CLEAR, STREAM_IS_DRIVE, false}, {STREAM_UNKNOWN, STREAM_CLEAR, false},
      {STREAM_CLEAR, STREAM_UNKNOWN, false},  {STREAM_IS_DRIVE, STREAM_UNKNOWN, false},
  };
  for (const row &r : rows) {
    check(hosted_streams_clear("d.img", r.output, "x", r.error, "y") == r.clear,
          "a stream that is or may be the drive refuses the run");
  }
}

// The console modes the key reader sets, and the key the stood-in console
// hands it.
DWORD console_modes[8];
int console_mode_count = 0;
constexpr DWORD TYPING_MODE = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                              ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE;

BOOL WINAPI get_typing_mode(HANDLE, DWORD *mode) {
  *mode = TYPING_MODE;
  return TRUE;
}

BOOL WINAPI note_console_mode(HANDLE, DWORD mode) {
  if (console_mode_count < 8) {
    console_modes[console_mode_count++] = mode;
  }
  return TRUE;
}

BOOL WINAPI hand_over_y(HANDLE, INPUT_RECORD *record, DWORD, DWORD *got) {
  *record = {};
  record->EventType = KEY_EVENT;
  record->Event.KeyEvent.bKeyDown = TRUE;
  record->Event.KeyEvent.wVirtualKeyCode = 'Y';
  record->Event.KeyEvent.uChar.UnicodeChar = L'Y';
  *got = 1;
  return TRUE;
}

// The key is read with processed input, line input and echo off, so that a
// Ctrl-C is a key that declines, and the console's mode is put back after.
// The console is stood in for by an event that is always set.
void check_key_reader_mode() {
  HANDLE console = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  windows_standard_input = console;
  windows_calls.get_console_mode = get_typing_mode;
  windows_calls.set_console_mode = note_console_mode;
  windows_calls.read_console_input = hand_over_y;
  console_mode_count = 0;
  const int key = host_read_key();
  const DWORD off = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  check(key == 'Y', "the console's key is read");
  check(console_mode_count == 2 && (console_modes[0] & off) == 0 &&
            console_modes[0] == (TYPING_MODE & ~off),
        "the key is read with processed input, line input and echo off, the rest kept");
  check(console_mode_count == 2 && console_modes[1] == TYPING_MODE,
        "the console's mode is put back after the key");
  windows_calls.get_console_mode = GetConsoleMode;
  windows_calls.set_console_mode = SetConsoleMode;
  windows_calls.read_console_input = ReadConsoleInputW;
  windows_standard_input = nullptr;
  CloseHandle(console);
}

// The standard handles the stood-in process has, and the writes made.
HANDLE given_handles[3];
int writes_made = 0;

HANDLE WINAPI give_standard_handle(DWORD which) {
  return given_handles[which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2];
}

BOOL WINAPI count_write(HANDLE, const void *, DWORD length, DWORD *put, OVERLAPPED *) {
  ++writes_made;
  *put = length;
  return TRUE;
}

// The reads the stood-in drive was asked for; the first one finds the
// diskette changed.
int reads_asked = 0;

BOOL WINAPI read_after_a_change(HANDLE, void *bytes, DWORD length, DWORD *got, OVERLAPPED *) {
  if (++reads_asked == 1) {
    *got = 0;
    SetLastError(ERROR_MEDIA_CHANGED);
    return FALSE;
  }
  memset(bytes, 0xF6, length);
  *got = length;
  return TRUE;
}

// Once a transfer found the diskette changed, nothing more reaches the
// drive: the read repeated after it, and a write, fail without a call, so
// that the new diskette is neither read nor written. The drive is a real
// image file; its reads and writes are stood in for.
void check_changed_diskette() {
  wchar_t path[MAX_PATH];
  GetTempFileNameW(L".", L"wfd", 0, path);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER end = {};
  end.QuadPart = DISKETTE_BYTES;
  SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  CloseHandle(file);
  SetEnvironmentVariableW(L"WIPEFOLD_DRIVE", path);
  const bool bound = hosted_bind_drive(true);
  windows_calls.read_file = read_after_a_change;
  windows_calls.write_file = count_write;
  reads_asked = 0;
  writes_made = 0;
  static uint8_t sector[SECTOR_SIZE];
  const bios_request read = {BIOS_READ_SECTORS, 1, 0, 1, 0, 0, sector};
  const bios_request write = {BIOS_WRITE_SECTORS, 1, 0, 1, 0, 0, sector};
  const uint8_t first = hosted_transfer(&read, 0);
  const uint8_t again = hosted_transfer(&read, 0);
  const uint8_t written = hosted_transfer(&write, 0);
  check(bound && first == STATUS_DISK_CHANGED, "a changed diskette answers 06h");
  check(
      again != STATUS_SUCCESS && written != STATUS_SUCCESS && reads_asked == 1 && writes_made == 0,
      "after a change, nothing more is read from or written to the drive");
  windows_calls.read_file = ReadFile;
  windows_calls.write_file = WriteFile;
  SetEnvironmentVariableW(L"WIPEFOLD_DRIVE", nullptr);
  host_close_drive(0);
  DeleteFileW(path);
}

// A standard output that is absent (null, invalid, or a handle the caller
// closed) takes every message and goes nowhere; a closed handle's value is
// never taken for a standard handle, since the drive's handle may get it.
void check_absent_standard_handles() {
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  const HANDLE absent[] = {nullptr, INVALID_HANDLE_VALUE, closed};
  windows_calls.get_std_handle = give_standard_handle;
  windows_calls.write_file = count_write;
  for (HANDLE handle : absent) {
    given_handles[0] = given_handles[1] = given_handles[2] = handle;
    windows_take_standard_handles();
    writes_made = 0;
    const char *reason = nullptr;
    check(host_write_output("banner\n", 7, &reason) && writes_made == 0,
          "an absent standard output takes the message and writes nothing");
    check(!windows_is_standard_handle(handle), "an absent standard handle matches no handle");
  }
  windows_calls.get_std_handle = GetStdHandle;
  windows_calls.write_file = WriteFile;
  windows_take_standard_handles();
}

// A pipe in no-wait mode that takes nothing twice, then takes the bytes.
int refusals_left = 0;

BOOL WINAPI take_nothing_at_first(HANDLE handle, const void *bytes, DWORD length, DWORD *put,
                                  OVERLAPPED *at) {
  if (refusals_left > 0) {
    --refusals_left;
    *put = 0;
    return TRUE;
  }
  return WriteFile(handle, bytes, length, put, at);
}

// A pipe that takes no bytes is waited for, not taken as a failure.
void check_no_wait_pipe() {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  CreatePipe(&reader, &writer, nullptr, 4096);
  const HANDLE saved = windows_standard_output;
  windows_standard_output = writer;
  windows_calls.write_file = take_nothing_at_first;
  refusals_left = 2;
  const char *reason = nullptr;
  const bool written = host_write_output("left\n", 5, &reason);
  // A last byte of its own, so that the read never waits on an empty pipe.
  DWORD read = 0;
  WriteFile(writer, "!", 1, &read, nullptr);
  char got[16] = {};
  ReadFile(reader, got, sizeof got - 1, &read, nullptr);
  check(written && refusals_left == 0 && read == 7 && memcmp(got, "left\r\n!", 7) == 0,
        "a pipe that takes nothing is waited for, and then takes the message");
  windows_calls.write_file = WriteFile;
  windows_standard_output = saved;
  CloseHandle(reader);
  CloseHandle(writer);
}

// A write that fails as the console closes, which also asks the run to end.
BOOL WINAPI fail_as_console_closes(HANDLE, const void *, DWORD, DWORD *put, OVERLAPPED *) {
  InterlockedExchange(&windows_interrupted, 1);
  *put = 0;
  SetLastError(ERROR_NO_DATA);
  return FALSE;
}

// When the console closes and the write then fails, the run ends as
// interrupted (status 1), not as failed.
void check_interrupt_before_output_failure() {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  CreatePipe(&reader, &writer, nullptr, 4096);
  const HANDLE saved = windows_standard_output;
  windows_standard_output = writer;
  windows_calls.write_file = fail_as_console_closes;
  exit_status = -1;
  if (setjmp(run_end) == 0) {
    platform_write_output("text\n", 5);
  }
  check(exit_status == EXIT_INTERRUPTED, "a closed console's failed write ends with status 1");
  windows_calls.write_file = WriteFile;
  windows_standard_output = saved;
  InterlockedExchange(&windows_interrupted, 0);
  CloseHandle(reader);
  CloseHandle(writer);
}

// A path of any length is converted whole, and a cut to fit never splits a
// character: characters outside the basic plane are two UTF-16 units.
void check_utf8() {
  constexpr size_t CHARACTERS = 300;
  static wchar_t wide[2 * CHARACTERS + 1];
  static char expected[4 * CHARACTERS + 1];
  for (size_t i = 0; i < CHARACTERS; ++i) {
    wide[2 * i] = 0xD83D;  // U+1F4BE, a floppy disk
    wide[2 * i + 1] = 0xDCBE;
    memcpy(expected + 4 * i, "\xF0\x9F\x92\xBE", 4);
  }
  char *whole = windows_utf8(wide);
  check(whole != nullptr && strcmp(whole, expected) == 0,
        "a long path is converted whole, every pair of units as one character");
  free(whole);
  char cut[WINDOWS_REASON_CAPACITY];
  windows_to_utf8(cut, sizeof cut, wide);
  const size_t length = strlen(cut);
  check(length > sizeof cut - 5 && length % 4 == 0 && memcmp(cut, expected, length) == 0,
        "a cut to fit ends at a character's end");
}

// Tells whether the access list of the descriptor is protected and lets
// exactly one account in: the user the program runs as.
bool owner_only(PSECURITY_DESCRIPTOR descriptor) {
  HANDLE token = nullptr;
  static uint8_t user[256];
  DWORD got = 0;
  if (descriptor == nullptr || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const bool named = GetTokenInformation(token, TokenUser, user, sizeof user, &got);
  CloseHandle(token);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  void *entry = nullptr;
  return named && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
         (control & SE_DACL_PROTECTED) != 0 &&
         GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present &&
         list != nullptr && list->AceCount == 1 && GetAce(list, 0, &entry) &&
         static_cast<ACE_HEADER *>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
         EqualSid(&static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart,
                  reinterpret_cast<TOKEN_USER *>(user)->User.Sid);
}

// What the stand-in for CreateFileW saw of the last file created: whether
// it was asked for new, never over an existing file, and for its owner only.
bool created_new = false;
bool created_owner_only = false;

// Notes how a file is created, then creates it.
HANDLE WINAPI noting_create(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model) {
  created_new = disposition == CREATE_NEW;
  created_owner_only = security != nullptr && owner_only(security->lpSecurityDescriptor);
  return CreateFileW(name, access, share, security, disposition, flags, model);
}

// The sharing a folder was opened with, as the stand-in for CreateFileW saw
// it; the folder is opened.
DWORD folder_share = 0;

// Notes the sharing of an open with backup semantics (a folder's), then
// makes the open.
HANDLE WINAPI noting_folder_open(LPCWSTR name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) {
    folder_share = share;
  }
  return CreateFileW(name, access, share, security, disposition, flags, model);
}

// The folder a job makes its files in is held without FILE_SHARE_DELETE
// for the whole job, so that nobody can move it away or rename it meanwhile.
void check_folder_held() {
  windows_calls.create_file = noting_folder_open;
  platform_folder folder = {};
  const bool opened = platform_folder_open(&folder, "");
  check(opened && (folder_share & FILE_SHARE_DELETE) == 0,
        "a job's folder is held so that it cannot be moved away");
  if (opened) {
    platform_folder_close(&folder);
  }
  windows_calls.create_file = CreateFileW;
}

// What the stand-ins for FlushFileBuffers and MoveFileExW saw: the files
// flushed, and the flags of the last move.
int files_flushed = 0;
DWORD move_flags = 0;

// Notes a flush, then makes it.
BOOL WINAPI noting_flush(HANDLE handle) {
  ++files_flushed;
  return FlushFileBuffers(handle);
}

// Notes a move's flags, then makes it.
BOOL WINAPI noting_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  move_flags = flags;
  return MoveFileExW(from, to, flags);
}

// A written file is put onto the medium when flushed, and placed by a move
// that never replaces a name, even one that appeared after the check: the
// existing file stays as it was and the placing fails.
void check_flush_and_place() {
  platform_folder folder = {};
  check(platform_folder_open(&folder, ""), "the current folder opens");
  windows_calls.flush_file = noting_flush;
  windows_calls.move_file = noting_move;
  DeleteFileA("placed.bak");
  DeleteFileA("placed.bak.partial");
  platform_file file = {};
  const uint8_t bytes[] = {'s', 'a', 'v', 'e', 'd'};
  const bool written =
      platform_file_create(&file, &folder, "placed.bak.partial", "placed.bak.partial", true) &&
      platform_file_write(&file, bytes, sizeof bytes);
  check(written && platform_file_flush(&file) && files_flushed == 1,
        "a written file is flushed with FlushFileBuffers");
  platform_file_close(&file);
  HANDLE late = CreateFileA("placed.bak", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(late);
  check(!platform_file_place(&folder, "placed.bak.partial", "placed.bak") &&
            (move_flags & MOVEFILE_REPLACE_EXISTING) == 0,
        "a name that appeared after the check is never replaced");
  DeleteFileA("placed.bak");
  check(platform_file_place(&folder, "placed.bak.partial", "placed.bak"), "a free name is taken");
  DeleteFileA("placed.bak");
  windows_calls.flush_file = FlushFileBuffers;
  windows_calls.move_file = MoveFileExW;
  platform_folder_close(&folder);
}

// A backup is created new and for its owner alone, a picture new with the
// folder's own access list. Wine does not keep an access list on a file, so
// the one asked for is read where the file is created.
void check_created_files() {
  platform_folder folder = {};
  check(platform_folder_open(&folder, ""), "the current folder opens");
  windows_calls.create_file = noting_create;
  const char *names[] = {"owner_only.partial", "shared.partial"};
  for (int k = 0; k < 2; ++k) {
    platform_file file = {};
    DeleteFileA(names[k]);
    const bool made = platform_file_create(&file, &folder, names[k], names[k], k == 0);
    if (made) {
      platform_file_close(&file);
    }
    check(made && created_new, "a file is created new, never over an existing one");
    check(created_owner_only == (k == 0), k == 0 ? "a backup is created for its owner alone"
                                                 : "a picture keeps the folder's access list");
    DeleteFileA(names[k]);
  }
  windows_calls.create_file = CreateFileW;
  platform_folder_close(&folder);
}

// The exe declares itself aware of long paths, so that Windows lets it open
// a path longer than 260 characters where long paths are enabled.
void check_manifest(const char *exe) {
  HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = module == nullptr
                    ? nullptr
                    : FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(module, found);
  const char *text = loaded == nullptr ? nullptr : static_cast<const char *>(LockResource(loaded));
  const DWORD length = found == nullptr ? 0 : SizeofResource(module, found);
  const char wanted[] = "<ws2:longPathAware>true</ws2:longPathAware>";
  bool aware = false;
  for (DWORD at = 0; text != nullptr && at + sizeof wanted - 1 <= length; ++at) {
    aware = aware || memcmp(text + at, wanted, sizeof wanted - 1) == 0;
  }
  check(aware, "the exe's manifest declares it aware of long paths");
  if (module != nullptr) {
    FreeLibrary(module);
  }
}

}  // namespace

// The one argument is the path of wipefold.exe, whose manifest is checked.
// The volumes the drive list's stand-ins answer for, by letter: the kind
// of drive, the geometry's media type (Unknown: the request fails with
// ERROR_NOT_READY), the answer whether it can be written, and the error
// its root's open fails with (ERROR_SUCCESS: it opens).
struct listed_volume {
  UINT type;
  MEDIA_TYPE media;
  DWORD writable;
  DWORD root_error;
};

listed_volume listed_volumes[26];
DWORD listed_letters = 0;
// The letter of the volume opened last: a handle's value is given again
// once it is closed, so it is the only one asked.
int listed_open = 0;

DWORD WINAPI stood_in_logical_drives() { return listed_letters; }

UINT WINAPI stood_in_drive_type(const wchar_t *root) {
  return listed_volumes[(root[0] - L'A') % 26].type;
}

// Opens a stand-in handle for the volume \\.\X: or its root \\?\X:\.
HANDLE WINAPI open_listed_volume(const wchar_t *name, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD,
                                 DWORD, HANDLE) {
  const int letter = (name[4] - L'A') % 26;
  if (name[6] == L'\\' && listed_volumes[letter].root_error != ERROR_SUCCESS) {
    SetLastError(listed_volumes[letter].root_error);
    return INVALID_HANDLE_VALUE;
  }
  listed_open = letter;
  return CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

// Answers the geometry and the question whether the volume can be written.
BOOL WINAPI ask_listed_volume(HANDLE, DWORD code, void *, DWORD, void *answer, DWORD, DWORD *got,
                              OVERLAPPED *) {
  const listed_volume &volume = listed_volumes[listed_open];
  *got = 0;
  if (code == IOCTL_DISK_IS_WRITABLE) {
    SetLastError(volume.writable);
    return volume.writable == ERROR_SUCCESS;
  }
  if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY_EX || volume.media == Unknown) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  auto *geometry = static_cast<DISK_GEOMETRY_EX *>(answer);
  *geometry = {};
  geometry->Geometry.MediaType = volume.media;
  const bool diskette = volume.media == F3_1Pt44_512;
  geometry->Geometry.Cylinders.QuadPart = diskette ? 80 : 963;
  geometry->Geometry.TracksPerCylinder = diskette ? 2 : 8;
  geometry->Geometry.SectorsPerTrack = diskette ? 18 : 32;
  geometry->Geometry.BytesPerSector = 512;
  return TRUE;
}

// The list holds A: and B: whatever they are, and every removable volume
// with a 1.44 MB diskette's geometry, as the geometry request answers; what
// a look tells of a volume comes from questions that write nothing.
void check_drive_list() {
  const windows_system_calls saved = windows_calls;
  windows_calls.get_logical_drives = stood_in_logical_drives;
  windows_calls.get_drive_type = stood_in_drive_type;
  windows_calls.create_file = open_listed_volume;
  windows_calls.device_io_control = ask_listed_volume;
  for (listed_volume &volume : listed_volumes) {
    volume = {DRIVE_NO_ROOT_DIR, Unknown, ERROR_NOT_READY, ERROR_PATH_NOT_FOUND};
  }
  listed_volumes[0] = {DRIVE_REMOVABLE, F3_1Pt44_512, ERROR_WRITE_PROTECT, ERROR_SUCCESS};
  listed_volumes['E' - 'A'] = {DRIVE_REMOVABLE, F3_1Pt44_512, ERROR_SUCCESS,
                               ERROR_UNRECOGNIZED_VOLUME};
  listed_volumes['F' - 'A'] = {DRIVE_REMOVABLE, F3_120M_512, ERROR_SUCCESS, ERROR_SUCCESS};
  listed_volumes['G' - 'A'] = {DRIVE_FIXED, F3_1Pt44_512, ERROR_SUCCESS, ERROR_SUCCESS};
  listed_volumes['H' - 'A'] = {DRIVE_REMOVABLE, Unknown, ERROR_NOT_READY, ERROR_NOT_READY};
  listed_letters = 1U | 1U << 4 | 1U << 5 | 1U << 6 | 1U << 7;
  static host_drive_list list;
  list.count = 0;
  char why[HOST_REASON_CAPACITY];
  check(host_find_drives(&list, why, sizeof why), "the drives are listed");
  check(list.count == 3 && strcmp(list.drive[0].path, "\\\\.\\A:") == 0 &&
            strcmp(list.drive[1].path, "\\\\.\\B:") == 0 &&
            strcmp(list.drive[2].path, "\\\\.\\E:") == 0,
        "A:, B: and the removable volume of a diskette's geometry are listed, no other");
  check(list.count == 3 && strcmp(list.drive[0].model, "removable drive") == 0 &&
            strcmp(list.drive[1].model, "no file system") == 0,
        "each volume's kind is named");
  const host_drive opened = {"\\\\.\\A:", 0, true, false, 0, 0, true};
  static host_drive_state state;
  state = {};
  host_look_at_drive(&list.drive[0], &opened, true, &state);
  check(state.medium == HOST_MEDIUM_IN && state.write_protected == HOST_FACT_YES,
        "a volume that answers it cannot be written is write-protected");
  check(state.mounted == HOST_FACT_YES && state.mount_count == 1 &&
            strcmp(state.mount[0].point, "A:\\") == 0,
        "a volume whose root opens is mounted at its letter");
  state = {};
  host_look_at_drive(&list.drive[2], &opened, true, &state);
  check(state.write_protected == HOST_FACT_NO && state.mounted == HOST_FACT_NO,
        "a writable volume without a file system is not mounted");
  windows_calls = saved;
}

// What the stand-in Restart Manager answers: the error of each call
// (ERROR_SUCCESS: it succeeds) and the processes it lists.
struct holder_answers {
  DWORD start_error;
  DWORD register_error;
  DWORD list_error;
  UINT count;
  RM_PROCESS_INFO process[2];
};

holder_answers holders_given = {};
int sessions_open = 0;

DWORD WINAPI start_stood_in_session(DWORD *session, DWORD, WCHAR *key) {
  *session = 7;
  key[0] = L'\0';
  sessions_open += holders_given.start_error == ERROR_SUCCESS ? 1 : 0;
  return holders_given.start_error;
}

DWORD WINAPI register_stood_in(DWORD, UINT files, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *, UINT,
                               LPCWSTR *) {
  return files == 1 ? holders_given.register_error : ERROR_INVALID_PARAMETER;
}

DWORD WINAPI list_stood_in(DWORD, UINT *needed, UINT *count, RM_PROCESS_INFO *info,
                           DWORD *reasons) {
  *needed = holders_given.count;
  *reasons = 0;
  if (holders_given.list_error != ERROR_SUCCESS) {
    return holders_given.list_error;
  }
  if (*count < holders_given.count) {
    return ERROR_MORE_DATA;
  }
  *count = holders_given.count;
  for (UINT i = 0; i < holders_given.count; ++i) {
    info[i] = holders_given.process[i];
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI end_stood_in_session(DWORD) {
  --sessions_open;
  return ERROR_SUCCESS;
}

// A process the stand-in lists, with its number and name.
RM_PROCESS_INFO listed_process(DWORD pid, const wchar_t *name) {
  RM_PROCESS_INFO process = {};
  process.Process.dwProcessId = pid;
  wcsncpy(process.strAppName, name, CCH_RM_MAX_APP_NAME);
  return process;
}

// The reason names the first process the Restart Manager lists other than
// this one, its name quoted; with none listed, or a call failing, it stays
// as it was, and every session started is ended.
void check_holders() {
  const DWORD own = GetCurrentProcessId();
  struct row {
    const char *what;
    holder_answers answers;
    const char *reason;
  };
  const row rows[] = {
      {"one holder is named, this process left out",
       {0, 0, 0, 2, {listed_process(own, L"wipefold"), listed_process(4242, L"mcopy")}},
       "locked by another program: held by PID 4242 (mcopy)"},
      {"a holder's name is quoted",
       {0,
        0,
        0,
        1,
        {listed_process(4242,
                        L"m\x1b"
                        L"copy")}},
       "locked by another program: held by PID 4242 (m\\033copy)"},
      {"no holder listed", {0, 0, 0, 0, {}}, "locked by another program"},
      {"only this process listed",
       {0, 0, 0, 1, {listed_process(own, L"wipefold")}},
       "locked by another program"},
      {"the session cannot start", {ERROR_ACCESS_DENIED, 0, 0, 0, {}}, "locked by another program"},
      {"the volume cannot be registered",
       {0, ERROR_BAD_ARGUMENTS, 0, 0, {}},
       "locked by another program"},
      {"the list cannot be had",
       {0, 0, ERROR_ACCESS_DENIED, 1, {listed_process(4242, L"mcopy")}},
       "locked by another program"},
  };
  windows_calls.rm_start_session = start_stood_in_session;
  windows_calls.rm_register_resources = register_stood_in;
  windows_calls.rm_get_list = list_stood_in;
  windows_calls.rm_end_session = end_stood_in_session;
  for (const row &r : rows) {
    holders_given = r.answers;
    sessions_open = 0;
    char reason[WINDOWS_REASON_CAPACITY] = "locked by another program";
    windows_add_holder(L"\\\\.\\A:", reason, sizeof reason);
    char what[WINDOWS_REASON_CAPACITY + 160];
    snprintf(what, sizeof what, "holder: %s (%s)", r.what, reason);
    check(strcmp(reason, r.reason) == 0 && sessions_open == 0, what);
  }
  windows_calls.rm_start_session = RmStartSession;
  windows_calls.rm_register_resources = RmRegisterResources;
  windows_calls.rm_get_list = RmGetList;
  windows_calls.rm_end_session = RmEndSession;
}

int main(int argc, char **argv) {
  check_open_plans();
  check_buffer_place();
  check_statuses();
  check_line_ends();
  check_drive_names();
  check_volume_lock();
  check_file_examination();
  check_holders();
  check_streams_apart_from_open_drive();
  check_dismount();
  check_stream_comparison();
  check_stream_judgement();
  check_key_reader_mode();
  check_absent_standard_handles();
  check_no_wait_pipe();
  check_interrupt_before_output_failure();
  check_utf8();
  check_created_files();
  check_flush_and_place();
  check_folder_held();
  check_changed_diskette();
  check_drive_list();
  check_manifest(argc > 1 ? argv[1] : "wipefold.exe");
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
