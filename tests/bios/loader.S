# The test bed's loader: a boot sector and a little more, booted by the PC
# BIOS from the bed's hard disk (drive 80h). It stands in for DOS under
# WIPEFOLD.COM: it loads the program into a segment the test chooses, builds
# its program segment prefix and serves the few DOS functions the program
# uses. Everything the program prints goes byte for byte to the debug console
# port, together with the bed's own records, so that the test can check the
# output, every diskette request and the exit code.
#
# The boot disk, written by the test:
#   LBA 0-7   this loader (at most 4096 bytes)
#   LBA 8     the run's settings (layout below, at "settings")
#   LBA 9-    the program, one sector after another
#
# The output stream (port E9h): program bytes as they are, except that a
# program byte FFh is sent twice. FFh followed by any other byte starts one
# of the bed's records:
#   FFh 'X' code left(2)            the program ended through INT 21h 4Ch,
#                                   left keys of the script unread
#   FFh 'T'                         the program ended through INT 20h
#   FFh 'B'                         Ctrl-C ended it, the program had no handler
#   FFh 'D' ah al ch cl dh dl es(2) bx(2) status flags
#                                   one INT 13h request and its outcome
#   FFh 'U' ah al                   a DOS function the bed does not serve
#   FFh 'H' handle                  function 40h on a handle other than 1
#                                   (or 2, when the test opened it)
#   FFh 'E' byte                    a byte written to handle 2
#   FFh 'S' byte                    a byte written through the BIOS teletype
#                                   (INT 10h 0Eh)
#   FFh 'V' ah                      an INT 10h function the bed does not serve
#   FFh 'K'                         function 07h with no key left in the script
#   FFh 'M' ah al                   an INT 2Fh function the bed does not serve
#   FFh 'F' vector ip(2) cs(2)      a processor exception
#   FFh 'L' reason                  the loader could not start the program
# Words are sent low byte first. After 'X', 'T' and 'B' the bed powers the
# machine off with BED_ENDED, after every other record but 'D' with
# BED_REFUSED, through the isa-debug-exit port.

        .code16

        .set OUTPUT_PORT, 0xe9
        .set EXIT_PORT, 0xf4
        .set BED_ENDED, 0x10
        .set BED_REFUSED, 0x20
        .set RECORD, 0xff

        .set LOADER_SECTORS, 8
        .set PROGRAM_LBA, 9
        .set SETTINGS_MAGIC, 0x31444542     # "BED1"
        .set FLAG_JUNK_INT13, 1             # junk in the upper halves after INT 13h
        .set FLAG_STUB_INT13, 2             # INT 13h answers the stub status, always
        .set FLAG_BLIND_BREAK_CHECK, 4      # function 0Bh never looks for Ctrl-C
        .set FLAG_ERROR_OPEN, 8             # handle 2 takes writes
        .set NOT_OPEN, 0xffff               # a handle's information: not open
        .set INVALID_HANDLE, 6
        .set JUNK_WORD, 0xcccc              # INT 3 where it is executed
        .set JUNK_BYTE, 0xcc
        .set PROGRAM_MAX, 0xf000
        .set LOWEST_SEGMENT, 0x0a00         # above the loader and its stack
        .set KEY_SCRIPT_MAX, 256
        .set TYPE_AHEAD_MAX, 16             # the BIOS keyboard buffer holds 15
        .set DOS_VERSION, 0x0005            # DOS 5.0, as function 30h gives it

        # Reasons of an 'L' record.
        .set LOAD_READ_FAILED, 1
        .set LOAD_BAD_SETTINGS, 2
        .set LOAD_BAD_SEGMENT, 3
        .set LOAD_PROGRAM_TOO_BIG, 4

        .section .text, "ax"
        .globl start
start:
        # The BIOS leaves the boot drive in DL; everything else is set here.
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $0x7c00, %sp
        ljmp    $0, $boot_flat
boot_flat:
        sti
        cld
        mov     %dl, boot_drive
        # The rest of the loader and the settings sector follow the boot
        # sector on the disk and in memory.
        mov     $rest_packet, %si
        mov     $0x42, %ah
        int     $0x13
        jc      boot_read_failed
        jmp     load_program

boot_read_failed:
        mov     $LOAD_READ_FAILED, %ah
        jmp     refuse_load_early

# Sends an 'L' record with the reason in AH and powers off. Kept in the boot
# sector, since it is needed before the rest of the loader is read.
refuse_load_early:
        mov     $RECORD, %al
        out     %al, $OUTPUT_PORT
        mov     $'L', %al
        out     %al, $OUTPUT_PORT
        mov     %ah, %al
        out     %al, $OUTPUT_PORT
        mov     $BED_REFUSED, %al
        jmp     power_off

# Ends the QEMU run with the code in AL.
power_off:
        out     %al, $EXIT_PORT
        cli
1:      hlt
        jmp     1b

        .p2align 2
rest_packet:                            # INT 13h 42h: LBA 1-8 to 0:7E00h
        .byte   16, 0
        .word   LOADER_SECTORS
        .word   0x7e00, 0
        .quad   1
program_packet:                         # one sector of the program
        .byte   16, 0
        .word   1
program_packet_offset:
        .word   0x100
program_packet_segment:
        .word   0
program_packet_lba:
        .quad   PROGRAM_LBA
boot_drive:
        .byte   0

        .org    510
        .word   0xaa55

# ---------------------------------------------------------------------------
# Loading the program.

load_program:
        call    check_settings
        call    fill_segment
        call    read_program
        call    build_prefix
        call    install_vectors
        call    type_ahead
        jmp     enter_program

# Refuses settings that would put the program over the loader, past the end
# of base memory, or that overflow their own fields.
check_settings:
        mov     $LOAD_BAD_SETTINGS, %ah
        cmpl    $SETTINGS_MAGIC, settings_magic
        jne     refuse_load_early
        cmpw    $KEY_SCRIPT_MAX, settings_key_length
        ja      refuse_load_early
        cmpw    $TYPE_AHEAD_MAX, settings_type_ahead_length
        ja      refuse_load_early
        mov     $LOAD_PROGRAM_TOO_BIG, %ah
        cmpw    $PROGRAM_MAX, settings_program_bytes
        ja      refuse_load_early
        mov     $LOAD_BAD_SEGMENT, %ah
        mov     settings_segment, %bx
        cmp     $LOWEST_SEGMENT, %bx
        jb      refuse_load_early
        add     $0x1000, %bx
        jc      refuse_load_early
        mov     0x413, %cx                  # base memory in KiB
        shl     $6, %cx                     # in paragraphs
        cmp     %cx, %bx
        ja      refuse_load_early
        mov     $key_script, %ax
        mov     %ax, key_next
        add     settings_key_length, %ax
        mov     %ax, key_end
        ret

# Fills the whole program segment with the junk pattern, so that nothing the
# program reads before it writes it is zero, blank or a signature.
fill_segment:
        push    %es
        mov     settings_segment, %es
        xor     %di, %di
        mov     $0x8000, %cx
        mov     $JUNK_WORD, %ax
        rep stosw
        pop     %es
        ret

# Reads the program to offset 100h, one sector at a time, then puts the junk
# back over the rest of its last sector.
read_program:
        mov     settings_segment, %ax
        mov     %ax, program_packet_segment
        mov     settings_program_bytes, %cx
        add     $511, %cx
        shr     $9, %cx
        jcxz    2f
1:      push    %cx
        mov     $program_packet, %si
        mov     boot_drive, %dl
        mov     $0x42, %ah
        int     $0x13
        pop     %cx
        mov     $LOAD_READ_FAILED, %ah
        jc      refuse_load_early
        addw    $512, program_packet_offset
        incl    program_packet_lba
        loop    1b
2:      push    %es
        mov     settings_segment, %es
        mov     $0x100, %di
        add     settings_program_bytes, %di
        mov     program_packet_offset, %cx
        sub     %di, %cx
        mov     $JUNK_BYTE, %al
        rep stosb
        pop     %es
        ret

# The program segment prefix: INT 20h at 0, the top of the program's memory
# at 2, zeros up to the command tail, which the test wrote whole (its length
# byte, the text and 0Dh).
build_prefix:
        push    %es
        mov     settings_segment, %es
        movw    $0x20cd, %es:0
        mov     settings_segment, %ax
        add     $0x1000, %ax
        mov     %ax, %es:2
        mov     $4, %di
        mov     $0x80 - 4, %cx
        xor     %al, %al
        rep stosb
        mov     $settings_tail, %si
        mov     $0x80, %cx
        rep movsb
        pop     %es
        ret

# Points the interrupts the bed serves at its handlers. INT 13h goes through
# a hook that records each request and then calls the BIOS.
install_vectors:
        cli
        mov     0x13 * 4, %ax
        mov     %ax, bios_int13
        mov     0x13 * 4 + 2, %ax
        mov     %ax, bios_int13 + 2
        mov     $vector_table, %si
1:      lodsw                               # vector number, 0FFFFh at the end
        cmp     $0xffff, %ax
        je      2f
        mov     %ax, %bx
        shl     $2, %bx
        lodsw
        mov     %ax, (%bx)
        movw    $0, 2(%bx)
        jmp     1b
2:      sti
        ret

vector_table:
        .word   0x00, exception_00
        .word   0x01, exception_01
        .word   0x03, exception_03
        .word   0x04, exception_04
        .word   0x06, exception_06
        .word   0x07, exception_07
        .word   0x10, int10_handler
        .word   0x13, int13_hook
        .word   0x20, int20_handler
        .word   0x21, int21_handler
        .word   0x23, default_break
        .word   0x2f, int2f_handler
        .word   0xffff

# Puts the test's typed-ahead keys in the BIOS keyboard buffer (INT 16h
# function 05h), as keys typed before the program asks for one.
type_ahead:
        mov     $settings_type_ahead, %si
        mov     settings_type_ahead_length, %cx
        jcxz    2f
1:      push    %cx
        lodsb
        xor     %ch, %ch
        mov     %al, %cl
        mov     $0x05, %ah
        int     $0x16
        pop     %cx
        loop    1b
2:      ret

# Starts the program as DOS does: CS = DS = ES = SS = the program segment,
# SP = the test's stack top (FFFEh, unless DOS is to have given the program
# less memory) over a zero word (a RET from the program reaches INT 20h at
# 0), at offset 100h. The upper half of ESP and every general register hold
# junk, since DOS promises nothing about them.
enter_program:
        cli
        mov     settings_segment, %ax
        mov     %ax, %ss
        mov     $0x5a5a0000, %esp
        mov     settings_stack_top, %sp
        add     $2, %sp
        pushw   $0
        pushw   %ax
        pushw   $0x100
        mov     %ax, %ds
        mov     %ax, %es
        mov     $0x11111111, %eax
        mov     $0x22222222, %ebx
        mov     $0x33333333, %ecx
        mov     $0x44444444, %edx
        mov     $0x55555555, %esi
        mov     $0x66666666, %edi
        mov     $0x77777777, %ebp
        sti
        lretw

# ---------------------------------------------------------------------------
# Output.

# Sends the program byte in AL, doubled when it is FFh.
emit_program_byte:
        out     %al, $OUTPUT_PORT
        cmp     $RECORD, %al
        jne     1f
        out     %al, $OUTPUT_PORT
1:      ret

# Starts a record of the bed with the tag in AL.
emit_record:
        push    %ax
        mov     $RECORD, %al
        out     %al, $OUTPUT_PORT
        pop     %ax
        out     %al, $OUTPUT_PORT
        ret

# Sends the word in AX, low byte first.
emit_word:
        out     %al, $OUTPUT_PORT
        xchg    %al, %ah
        out     %al, $OUTPUT_PORT
        xchg    %al, %ah
        ret

# ---------------------------------------------------------------------------
# DOS, as far as the program needs it. The handlers run on the program's
# stack and reach the bed's own data through CS, which is 0.

int21_handler:
        sti
        cld
        cmp     $0x40, %ah
        je      dos_write
        cmp     $0x0b, %ah
        je      dos_break_check
        cmp     $0x07, %ah
        je      dos_read_key
        cmp     $0x30, %ah
        je      dos_get_version
        cmp     $0x09, %ah
        je      dos_print
        cmp     $0x25, %ah
        je      dos_set_vector
        cmp     $0x4c, %ah
        je      dos_exit
        cmp     $0x44, %ah
        je      dos_ioctl
dos_unserved:
        push    %ax
        mov     $'U', %al
        call    emit_record
        pop     %ax
        call    emit_word_high_first
        jmp     refuse_run

# Sends AH, then AL.
emit_word_high_first:
        xchg    %al, %ah
        call    emit_word
        xchg    %al, %ah
        ret

# Function 40h: CX bytes from DS:DX to handle 1, or to handle 2 when the
# test opened it. Returns AX = CX and the carry clear.
dos_write:
        cmp     $1, %bx
        je      1f
        cmp     $2, %bx
        jne     dos_bad_handle
        testb   $FLAG_ERROR_OPEN, %cs:settings_flags
        jz      dos_bad_handle
1:      push    %si
        push    %cx
        mov     %dx, %si
2:      jcxz    4f
        lodsb
        cmp     $1, %bx
        je      3f
        push    %ax
        mov     $'E', %al
        call    emit_record
        pop     %ax
        out     %al, $OUTPUT_PORT
        jmp     5f
3:      call    emit_program_byte
5:      dec     %cx
        jmp     2b
4:      pop     %cx
        pop     %si
        call    hold_at_progress_line
        mov     %cx, %ax
        jmp     return_carry_clear

# Holds the program in the write of the test's chosen progress line (the
# writes that begin with ESC, counted from 1) until a key waits in the BIOS
# keyboard buffer. The test sends that key once it has seen the line, so
# the key always comes while the program stands still between two sectors,
# never after the run has gone on or ended.
hold_at_progress_line:
        push    %ax
        push    %si
        cmpw    $0, %cs:settings_hold_line
        je      2f
        jcxz    2f
        mov     %dx, %si
        cmpb    $0x1b, (%si)
        jne     2f
        incw    %cs:progress_lines
        mov     %cs:progress_lines, %ax
        cmp     %cs:settings_hold_line, %ax
        jne     2f
1:      mov     $0x01, %ah
        int     $0x16
        jz      1b
2:      pop     %si
        pop     %ax
        ret

# Returns from INT 21h with the caller's carry flag clear, or set.
return_carry_clear:
        push    %bp
        mov     %sp, %bp
        andw    $0xfffe, 6(%bp)
        pop     %bp
        iret
return_carry_set:
        push    %bp
        mov     %sp, %bp
        orw     $0x0001, 6(%bp)
        pop     %bp
        iret

# Function 4400h: the device information of handle 1 or 2, as the test chose
# it. For any other handle, or one the test left closed, the carry is set
# and AX is "invalid handle".
dos_ioctl:
        cmp     $0x00, %al
        jne     dos_unserved
        mov     $NOT_OPEN, %dx
        cmp     $1, %bx
        jne     1f
        mov     %cs:settings_output_info, %dx
1:      cmp     $2, %bx
        jne     2f
        mov     %cs:settings_error_info, %dx
2:      cmp     $NOT_OPEN, %dx
        je      3f
        jmp     return_carry_clear
3:      mov     $INVALID_HANDLE, %ax
        jmp     return_carry_set

dos_bad_handle:
        mov     $'H', %al
        call    emit_record
        mov     %bl, %al
        out     %al, $OUTPUT_PORT
        jmp     refuse_run

# Function 09h: the text at DS:DX up to "$".
dos_print:
        push    %si
        push    %ax
        mov     %dx, %si
1:      lodsb
        cmp     $'$', %al
        je      2f
        call    emit_program_byte
        jmp     1b
2:      pop     %ax
        pop     %si
        iret

# Function 30h: the DOS version, AL major and AH minor.
dos_get_version:
        mov     $DOS_VERSION, %ax
        iret

# Function 07h: a key typed ahead and still in the BIOS keyboard buffer, as
# DOS's console gives it first, else the next key of the test's script,
# without echo and without a Ctrl-C check. A program that asks for more
# keys than the test gave ends the run, rather than waiting for a key that
# never comes.
dos_read_key:
        mov     $0x01, %ah
        int     $0x16
        jz      3f
        xor     %ah, %ah
        int     $0x16
        iret
3:      push    %si
        mov     %cs:key_next, %si
        cmp     %cs:key_end, %si
        jae     1f
        mov     %cs:(%si), %al
        inc     %si
        mov     %si, %cs:key_next
        pop     %si
        iret
1:      mov     $'K', %al
        call    emit_record
        jmp     refuse_run

# Function 0Bh, which DOS also uses to check for Ctrl-C: a Ctrl-C waiting in
# the BIOS keyboard buffer is taken, echoed as "^C" and a line end, and
# INT 23h is issued, unless the test wants a DOS whose check does not look.
# Returns AL = FFh while the key script holds a key.
dos_break_check:
        push    %bx
        mov     %ax, %bx
        testb   $FLAG_BLIND_BREAK_CHECK, %cs:settings_flags
        jnz     1f
        mov     $0x01, %ah
        int     $0x16
        jz      1f
        cmp     $0x03, %al
        jne     1f
        xor     %ah, %ah
        int     $0x16
        mov     $'^', %al
        call    emit_program_byte
        mov     $'C', %al
        call    emit_program_byte
        mov     $'\r', %al
        call    emit_program_byte
        mov     $'\n', %al
        call    emit_program_byte
        int     $0x23
1:      mov     %bx, %ax
        mov     %cs:key_next, %bx
        cmp     %cs:key_end, %bx
        mov     $0x00, %al
        jae     2f
        mov     $0xff, %al
2:      pop     %bx
        iret

# Function 25h: vector AL becomes DS:DX.
dos_set_vector:
        push    %es
        push    %bx
        xor     %bx, %bx
        mov     %bx, %es
        mov     %al, %bl
        shl     $2, %bx
        cli
        mov     %dx, %es:(%bx)
        mov     %ds, %es:2(%bx)
        pop     %bx
        pop     %es
        iret

# Function 4Ch: the program ends with the code in AL. The keys it left
# unread follow, so that the test sees a key left over for the shell.
dos_exit:
        push    %ax
        mov     $'X', %al
        call    emit_record
        pop     %ax
        out     %al, $OUTPUT_PORT
        mov     %cs:key_end, %ax
        sub     %cs:key_next, %ax
        call    emit_word
        jmp     end_run

# INT 2Fh: function 0803h, the list of drive data tables, at 0:offset as
# the test wrote them into the settings sector; with offset 0 the function
# is one the bed's DOS lacks, and DS:DI comes back as it was. Either way
# ESI and EBP come back as junk, as a program hooked into INT 2Fh may leave
# them.
int2f_handler:
        cmp     $0x0803, %ax
        jne     1f
        mov     $0x5a5a5a5a, %esi
        mov     $0x6b6b6b6b, %ebp
        cmpw    $0, %cs:settings_drive_tables
        je      2f
        xor     %di, %di
        mov     %di, %ds
        mov     %cs:settings_drive_tables, %di
2:      iret
1:      push    %ax
        mov     $'M', %al
        call    emit_record
        pop     %ax
        call    emit_word_high_first
        jmp     refuse_run

int20_handler:
        mov     $'T', %al
        call    emit_record
        jmp     end_run

# INT 23h until the program installs its own: DOS would end the program.
default_break:
        mov     $'B', %al
        call    emit_record
        jmp     end_run

end_run:
        mov     $BED_ENDED, %al
        jmp     power_off

refuse_run:
        mov     $BED_REFUSED, %al
        jmp     power_off

# ---------------------------------------------------------------------------
# The BIOS video service, as far as the program needs it: the teletype output
# (function 0Eh), which the program uses when DOS's handles may not be.

int10_handler:
        push    %ax
        cmp     $0x0e, %ah
        jne     1f
        mov     $'S', %al
        call    emit_record
        pop     %ax
        out     %al, $OUTPUT_PORT
        iret
1:      mov     $'V', %al
        call    emit_record
        pop     %ax
        xchg    %al, %ah
        out     %al, $OUTPUT_PORT
        jmp     refuse_run

# ---------------------------------------------------------------------------
# Processor exceptions: the program ran into something it should not have,
# such as the junk pattern.

exception_00:
        pushw   $0x00
        jmp     exception_common
exception_01:
        pushw   $0x01
        jmp     exception_common
exception_03:
        pushw   $0x03
        jmp     exception_common
exception_04:
        pushw   $0x04
        jmp     exception_common
exception_06:
        pushw   $0x06
        jmp     exception_common
exception_07:
        pushw   $0x07
        jmp     exception_common

# Sends the vector (on the stack) and the CS:IP the processor pushed.
exception_common:
        mov     %sp, %bp
        mov     $'F', %al
        call    emit_record
        mov     (%bp), %al
        out     %al, $OUTPUT_PORT
        mov     2(%bp), %ax
        call    emit_word
        mov     4(%bp), %ax
        call    emit_word
        jmp     refuse_run

# ---------------------------------------------------------------------------
# INT 13h: each request and its outcome are recorded, and the BIOS's answer
# goes back to the program with its status flags. When the test asks for it,
# the upper halves of EAX to EDX come back as junk, as some BIOSes leave them,
# or a stub answers every request with one status instead of the BIOS, as a
# drive whose change line is stuck answers 06h for ever.

int13_hook:
        push    %bp
        mov     %sp, %bp
        push    %ax
        mov     $'D', %al
        call    emit_record
        mov     -2(%bp), %ax
        call    emit_word_high_first
        mov     %cx, %ax
        call    emit_word_high_first
        mov     %dx, %ax
        call    emit_word_high_first
        mov     %es, %ax
        call    emit_word
        mov     %bx, %ax
        call    emit_word
        pop     %ax
        testb   $FLAG_STUB_INT13, %cs:settings_flags
        jnz     2f
        pushf
        lcall   *%cs:bios_int13
        jmp     3f
2:      mov     %cs:settings_stub_status, %ah   # never 00h: a failure
        xor     %al, %al
        stc
3:      pushf                               # the BIOS's flags, at -2(%bp)
        push    %ax
        mov     %ah, %al
        out     %al, $OUTPUT_PORT
        mov     -2(%bp), %al
        out     %al, $OUTPUT_PORT
        mov     -2(%bp), %ax
        and     $0x08d5, %ax                # CF, PF, AF, ZF, SF and OF
        andw    $0xf72a, 6(%bp)             # the rest of the caller's flags
        or      %ax, 6(%bp)
        pop     %ax
        add     $2, %sp
        testb   $FLAG_JUNK_INT13, %cs:settings_flags
        jz      1f
        call    junk_upper_halves
1:      pop     %bp
        iret

# Puts junk in the upper halves of EAX, EBX, ECX and EDX, keeping the lower.
junk_upper_halves:
        rol     $16, %eax
        mov     $0xa5a5, %ax
        rol     $16, %eax
        rol     $16, %ebx
        mov     $0xb6b6, %bx
        rol     $16, %ebx
        rol     $16, %ecx
        mov     $0xc7c7, %cx
        rol     $16, %ecx
        rol     $16, %edx
        mov     $0xd8d8, %dx
        rol     $16, %edx
        ret

# ---------------------------------------------------------------------------
# Data.

        .p2align 1
bios_int13:
        .word   0, 0
key_next:
        .word   0
key_end:
        .word   0
progress_lines:
        .word   0

# The loader fills LBA 0-7 exactly; the assembler stops here if it grows
# past them.
        .org    LOADER_SECTORS * 512

# The settings sector, LBA 8, read to 0:8C00h with the rest of the loader.
        .set    settings, 0x7c00 + LOADER_SECTORS * 512
        .set    settings_magic, settings            # "BED1"
        .set    settings_segment, settings + 4      # where the program segment starts
        .set    settings_program_bytes, settings + 6
        .set    settings_flags, settings + 8        # the FLAG_ bits
        .set    settings_key_length, settings + 10  # bytes of the key script
        .set    settings_stub_status, settings + 12 # the stub's INT 13h answer
        .set    settings_output_info, settings + 14 # handle 1's device information
        .set    settings_error_info, settings + 16  # handle 2's, NOT_OPEN for closed
        .set    settings_stack_top, settings + 18   # SP at the program's start
        .set    settings_hold_line, settings + 20   # the progress line to hold at, or 0
        .set    settings_type_ahead_length, settings + 22 # bytes typed ahead
        .set    settings_drive_tables, settings + 24 # INT 2Fh 0803h's first table, or 0
        .set    settings_type_ahead, settings + 0x30 # the keys typed ahead, in order
        .set    settings_tables, settings + 0x40    # room for the test's drive data tables
        .set    settings_tail, settings + 0x80      # the command tail, as at 80h of the prefix
        .set    key_script, settings + 0x100        # the keys for function 07h, in order

        # The stack needs no execute permission; this only quiets the linker.
        .section .note.GNU-stack, "", @progbits
