/* Lays out WIPEFOLD.COM: one flat image that DOS loads at offset 100h of a
   single segment, with .bss after it in the same segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
  }
  .data : {
    *(.data .data.*)
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  dos_image_end = .;
  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .comment .note .note.* .ctors .dtors .fini_array*)
  }
}

/* start.S runs no constructors, so none may be linked in: a global object
   with a constructor would be left unset without a word. */
ASSERT(SIZEOF(.init_array) == 0, "WIPEFOLD.COM may have no global constructors: start.S runs none")
ASSERT(__bss_end <= 0xE000, "WIPEFOLD.COM and its .bss leave no room for the buffer and the stack")
