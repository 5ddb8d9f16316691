// The check that the diskette's drive is the program's alone. DOS writes a
// redirected output through the diskette's own file system (its FAT, its
// directory, free clusters that may lie in the picture slots) while the
// program writes raw sectors under it, so an output on any drive letter that
// DOS maps onto the diskette's BIOS unit is refused before anything is
// written.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/machine.h"
#include "platform/platform.h"

namespace {

// Bits of the device information that DOS function 4400h returns.
constexpr uint16_t INFO_IS_DEVICE = 0x0080;
constexpr uint16_t INFO_FILE_DRIVE = 0x001F;

// Stands for the information of a handle that is not open, which leads
// nowhere: a device bit is set in it, so it is never a file on a drive.
constexpr uint16_t NOT_OPEN = 0xFFFF;

constexpr uint16_t STANDARD_OUTPUT = 1;
constexpr uint16_t STANDARD_ERROR = 2;

// Drive letters as bits, bit 0 for A:, as DOS counts drives from 0.
constexpr uint32_t LETTER_A = 1;
constexpr uint32_t LETTER_B = 2;

// DOS 3.20, the first that lists its drive data tables (as AH.AL swapped).
constexpr uint16_t FIRST_LISTING_DOS = 0x0314;

// The most drive data tables a DOS can have: one a letter.
constexpr uint8_t TABLES_MAX = 26;

// The reason, with the letter put in at LETTER_AT.
char on_diskette[] =
    "WIPEFOLD: output goes to a file on drive A:, the diskette itself. Nothing done.\r\n";
constexpr size_t LETTER_AT = 41;

// Asks DOS for a handle's device information (function 4400h). DOS refuses
// the question only for a handle that is not open.
uint16_t info_of(uint16_t handle) {
  uint16_t ax = 0x4400;
  uint16_t info = 0;
  bool failed = false;
  asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(failed) : "b"(handle) : "memory");
  return failed ? NOT_OPEN : info;
}

// The letters on which an output is refused: A:, every letter that DOS's
// drive data tables put on the diskette's BIOS unit, and B: unless a table
// puts it on another unit. The tables (INT 2Fh function 0803h, DOS 3.20 and
// later) cover DOS's own diskette and disk driver and DRIVER.SYS. Where DOS
// keeps no such list the DI it returns stays FFFFh, the list's end: DOS
// cannot tell, and A: and B: are refused both. A list that does not end
// within one table a letter is no answer: every letter is refused. Written
// out in 16-bit instructions, for the far pointers of the list.
uint32_t refused_letters() {
  uint32_t letters = LETTER_A;
  asm volatile(
      "push %%es\n\t"
      "movw $0x3000, %%ax\n\t"
      "int $0x21\n\t"
      "xchgb %%al, %%ah\n\t"
      "cmpw %[first_listing], %%ax\n\t"  // no list before DOS 3.20
      "jb 5f\n\t"
      "push %%ds\n\t"
      "pushl %[letters]\n\t"  // kept from whatever else hooks INT 2Fh
      "push %%bp\n\t"
      "movw $0x0803, %%ax\n\t"
      "movw $0xFFFF, %%di\n\t"
      "int $0x2f\n\t"  // ES:DI, the first table, from DS:DI
      "pop %%bp\n\t"
      "popl %[letters]\n\t"
      "push %%ds\n\t"
      "pop %%es\n\t"
      "pop %%ds\n\t"
      "movw %[tables_max], %%cx\n\t"  // CL: tables left, CH: B: is elsewhere
      "1: cmpw $0xFFFF, %%di\n\t"
      "je 4f\n\t"
      "decb %%cl\n\t"
      "js 3f\n\t"
      "movw %%es:4(%%di), %%ax\n\t"  // AL: the BIOS unit, AH: the drive
      "testb %%al, %%al\n\t"
      "jnz 2f\n\t"
      "movzbl %%ah, %%edx\n\t"
      "andb $31, %%dl\n\t"
      "btsl %%edx, %[letters]\n\t"
      "jmp 6f\n\t"
      "2: cmpb $1, %%ah\n\t"
      "jne 6f\n\t"
      "movb $1, %%ch\n\t"
      "6: lesw %%es:(%%di), %%di\n\t"  // the next table
      "jmp 1b\n\t"
      "3: orl $-1, %[letters]\n\t"
      "4: testb %%ch, %%ch\n\t"
      "jnz 7f\n\t"
      "5: orl %[letter_b], %[letters]\n\t"
      "7: pop %%es"
      : [letters] "+S"(letters)
      :
      [first_listing] "i"(FIRST_LISTING_DOS), [tables_max] "i"(TABLES_MAX), [letter_b] "i"(LETTER_B)
      : "ax", "bx", "cx", "dx", "di", "cc", "memory");
  return letters;
}

// Tells whether device information describes a file on a refused letter.
bool is_refused(uint16_t info, uint32_t letters) {
  return (info & INFO_IS_DEVICE) == 0 && (letters >> (info & INFO_FILE_DRIVE) & 1) != 0;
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

// The reason names the letter of standard output when that is refused, else
// that of standard error. It goes to standard error when that is open and
// not refused, else straight to the screen.
void dos_refuse_output_on_drive() {
  const uint32_t letters = refused_letters();
  const uint16_t error = info_of(STANDARD_ERROR);
  const bool error_refused = is_refused(error, letters);
  uint16_t named = info_of(STANDARD_OUTPUT);
  if (!is_refused(named, letters)) {
    if (!error_refused) {
      return;
    }
    named = error;
  }
  on_diskette[LETTER_AT] = static_cast<char>('A' + (named & INFO_FILE_DRIVE));
  if (error == NOT_OPEN || error_refused) {
    write_screen(on_diskette);
  } else {
    dos_write_handle(STANDARD_ERROR, on_diskette, sizeof on_diskette - 1);
  }
  platform_exit(EXIT_FAILED);
}
