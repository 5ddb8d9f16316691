# Entry of WIPEFOLD.COM. DOS loads the image at offset 100h of one segment
# with CS = DS = ES = SS and jumps to its first byte, which is _start.

        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        # Tell a 386 from older processors with 8086 instructions only. On an
        # 8086 flag bits 12-15 always read as set; on a 286 in real mode they
        # always read as clear; a 386 lets bits 12-14 be set and cleared.
        pushf
        pop     %ax
        mov     %ax, %cx
        and     $0x0fff, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xf000, %ax
        cmp     $0xf000, %ax
        je      no_386
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jnz     is_386

        # Kept right here, so that every branch to it is a short jump, which
        # the 8086 has; the near form of a conditional jump needs a 386.
no_386:
        mov     $no_386_text, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4c02, %ax
        int     $0x21

is_386:
        # From here on the compiled code's 32-bit addressing needs the upper
        # half of ESP clear, which the loader does not promise.
        cld
        movzwl  %sp, %esp

        # The loader leaves .bss as whatever memory held.
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        mov     %sp, dos_stack_top

        # Ctrl-C seen by DOS ends the program with the interrupted status.
        # DOS puts the old vector back from the prefix when the program ends.
        mov     $0x2523, %ax
        mov     $break_handler, %dx
        int     $0x21

        # The program has no global constructors: dos.ld stops the link if
        # one appears, so nothing needs to run them here.
        calll   dos_main

break_handler:
        mov     $0x4c01, %ax
        int     $0x21

no_386_text:
        .ascii  "WIPEFOLD needs an 80386 or later processor.\r\n$"

        # The stack needs no execute permission; this only quiets the linker.
        .section .note.GNU-stack, "", @progbits
