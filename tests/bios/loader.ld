/* Lays out the test bed's loader as a flat image that the BIOS loads at
   0:7C00h (the boot sector) and that reads the rest of itself after it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(start)

SECTIONS
{
  . = 0x7C00;
  .text : {
    *(.text)
  }
  /DISCARD/ : {
    *(.note .note.* .comment)
  }
}
