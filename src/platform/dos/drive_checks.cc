// The check that drive A: is the program's alone. DOS writes a redirected
// output through the diskette's own file system (its FAT, its directory, free
// clusters that may lie in the picture slots) while the program writes raw
// sectors under it, so an output on A: is refused before anything is written.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/machine.h"
#include "platform/platform.h"

namespace {

// Bits of the device information that DOS function 4400h returns.
constexpr uint16_t INFO_IS_DEVICE = 0x0080;
constexpr uint16_t INFO_FILE_DRIVE = 0x003F;

// A file's drive in that information, counted from 0 for A:.
constexpr uint16_t FILE_ON_A = 0;

// Stands for the information of a handle that is not open, which leads
// nowhere: a device bit is set in it, so it is never a file on A:.
constexpr uint16_t NOT_OPEN = 0xFFFF;

constexpr uint16_t STANDARD_OUTPUT = 1;
constexpr uint16_t STANDARD_ERROR = 2;

constexpr const char *ON_DISKETTE =
    "WIPEFOLD: output goes to a file on drive A:, the diskette itself. Nothing done.\r\n";

// Asks DOS for a handle's device information (function 4400h). DOS refuses
// the question only for a handle that is not open.
uint16_t info_of(uint16_t handle) {
  uint16_t ax = 0x4400;
  uint16_t info = 0;
  bool failed = false;
  asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(failed) : "b"(handle) : "memory");
  return failed ? NOT_OPEN : info;
}

// Tells whether device information describes a file on drive A:.
bool is_file_on_a(uint16_t info) {
  return (info & INFO_IS_DEVICE) == 0 && (info & INFO_FILE_DRIVE) == FILE_ON_A;
}

// Writes text through the BIOS teletype (INT 10h function 0Eh), which reaches
// the screen whatever DOS does with the handles.
void write_screen(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    const uint16_t ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(*p));
    asm volatile("int $0x10" : : "a"(ax), "b"(0) : "cc", "memory");
  }
}

}  // namespace

// The reason goes to standard error when that is open and not on A:, else
// straight to the screen.
void dos_refuse_output_on_drive() {
  const uint16_t error = info_of(STANDARD_ERROR);
  if (!is_file_on_a(info_of(STANDARD_OUTPUT)) && !is_file_on_a(error)) {
    return;
  }
  if (error == NOT_OPEN || is_file_on_a(error)) {
    write_screen(ON_DISKETTE);
  } else {
    dos_write_handle(STANDARD_ERROR, ON_DISKETTE, dos_text_length(ON_DISKETTE));
  }
  platform_exit(EXIT_FAILED);
}
