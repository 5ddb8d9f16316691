"""The cases only a real PC BIOS shows, as one table of harness.Row: the
sample image, the arguments, the keys and what must come of it, like a row of
tests/e2e/scenarios.py, plus in its how a Bed: its group, which is one CTest
test (bios_GROUP), and how the bed's machine is put together for it."""

import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import bed  # noqa: E402
from harness import BIOS, Expect, Row  # noqa: E402
from scenarios import (CONFIRMED, DISK_SECTORS, DOS_OUTPUT_ON_A, DOS_USAGE,  # noqa: E402
                       FIRST_SLOT_LBA, dos_not_on_dos, dos_output_on, MARKING, NO_BUFFER, TRANSFER_ERROR, ask, chs, detected,
                       erase, mark, message, out, progress, slot_lba, start)

END = slot_lba(3)

# The status SeaBIOS's diskette service answers for a read from a drive with
# no diskette in it (controller failure).
NO_DISKETTE_STATUS = 0x20
WRITE_PROTECTED_STATUS = 0x03


@dataclass
class Bed:
    """How the bed's machine is put together for one row, and what the bed
    checks beyond the row's Expect."""
    group: str  # the row's group, one CTest test (bios_GROUP)
    readonly: bool = False  # the floppy drive refuses writes
    no_diskette: bool = False  # the floppy drive is empty
    boundary: int = None  # load so that the buffer's natural place straddles this address
    junk_int13: bool = False  # INT 13h returns junk in the upper halves of EAX-EDX
    ctrl_c: bool = False  # Ctrl-C is typed through QEMU's monitor during the erase
    unmoved: bool = False  # run the test build whose buffer is never moved
    erase_from: int = None  # where a ctrl_c row's erase starts
    stub_status: int = None  # INT 13h answers this status for ever, the BIOS unasked
    blind_break_check: bool = False  # DOS's function 0Bh never looks for Ctrl-C
    output_info: int = bed.CONSOLE_INFO  # DOS's device information for handle 1
    error_info: int = None  # and for handle 2; None: the console, writes refused
    stack_room: int = None  # DOS gives SP this far above the buffer's natural end
    screen: bytes = b""  # expected through the BIOS teletype, exactly
    requests: int = None  # the number of INT 13h requests, where it matters
    keys_left: int = 0  # bytes of the key script the program leaves unread
    type_ahead: bytes = b""  # keys in the BIOS keyboard buffer before the program starts
    drive_tables: tuple = None  # DOS's drive data tables, (unit, drive) each; None: none


def bios_row(name, group, image_args, args, key, stdout, changed, exit_status, errors=b"",
             **machine):
    """A row that only the bed runs: stdout and errors (handle 2) with "\\n"
    line ends, the changed sectors (None where a ctrl_c row's run decides
    them), and the bed's machine for it."""
    return Row(name, Expect(stdout, errors, exit_status, changed), args, key, image_args,
               hosts=frozenset({BIOS}), how=Bed(group, **machine))


def write_protect_cases():
    """Each mode on a write-protected diskette: the write fails with status 3
    where it is made, and nothing is written."""
    failed = message(TRANSFER_ERROR, WRITE_PROTECTED_STATUS)
    first = progress(END, END + 1)
    rows = [
        ("mark", [], b"", out(start(), detected(3), message(MARKING, *chs(END), END), failed)),
        ("/X", ["/X"], b"Y",
         out(start(blank_to_break=True), detected(3), ask(END), CONFIRMED, first, failed)),
        ("/O", ["-o"], b"Y", out(start(old=True), detected(3), ask(END), CONFIRMED, first, failed)),
    ]
    return [bios_row(f"write-protected, {name}", "write_protect", [], args, key, stdout, [], 2,
                     readonly=True)
            for name, args, key, stdout in rows]


def no_diskette_cases():
    """An empty drive: the scan's first read fails with the BIOS's status."""
    failed = message(TRANSFER_ERROR, NO_DISKETTE_STATUS)
    return [
        bios_row("no diskette, mark", "no_diskette", [], [], b"", out(start(), failed), [], 2,
                 no_diskette=True),
        bios_row("no diskette, /X", "no_diskette", [], ["/X"], b"Y",
                 out(start(blank_to_break=True), failed), [], 2, no_diskette=True, keys_left=1),
    ]


def full_erase(name, group, **machine):
    """An /O erase over leftover data to the disk's end, so that every write
    shows in the image."""
    return bios_row(name, group, ["--pictures", "3", "--leftover-to-end"], ["/O"], b"Y",
                    out(start(old=True), detected(3), ask(END), erase(END)),
                    list(range(END, DISK_SECTORS)), 0, **machine)


BOUNDARIES = [0x10000, 0x40000, 0x80000]


def load_segment_cases():
    """Load segments whose natural buffer place straddles a 64 KiB physical
    boundary, which the diskette's DMA cannot cross."""
    return [full_erase(f"buffer would straddle {b:05X}h", "load_segments", boundary=b)
            for b in BOUNDARIES]


def misplaced_buffer_cases():
    """The negative control: a build that never moves the buffer. At each
    boundary the bed must catch it; at the ordinary segment it must pass."""
    return [full_erase(f"unmoved buffer, straddling {b:05X}h", "misplaced_buffer", boundary=b,
                       unmoved=True)
            for b in BOUNDARIES] + [
        full_erase("unmoved buffer, ordinary segment", "misplaced_buffer", unmoved=True)]


def ctrl_c_cases():
    """Ctrl-C typed during a confirmed erase. stdout holds the output up to
    the erase; the progress lines, the echo and the changed sectors follow
    from the sector that the last progress line names, so the run decides
    them (see interrupted)."""
    return [
        bios_row("Ctrl-C during /O", "ctrl_c", ["--pictures", "0", "--leftover-to-end"], ["/O"],
                 b"Y", out(start(old=True), detected(0), ask(FIRST_SLOT_LBA), CONFIRMED), None, 1,
                 ctrl_c=True, erase_from=FIRST_SLOT_LBA),
        # A DOS whose break check does not act on the key: the program's own
        # look at the keyboard buffer must end the run.
        bios_row("Ctrl-C during /O, DOS's break check blind", "ctrl_c",
                 ["--pictures", "0", "--leftover-to-end"], ["/O"], b"Y",
                 out(start(old=True), detected(0), ask(FIRST_SLOT_LBA), CONFIRMED), None, 1,
                 ctrl_c=True, erase_from=FIRST_SLOT_LBA, blind_break_check=True),
        bios_row("Ctrl-C during -x", "ctrl_c", ["--pictures", "3", "--leftover-to-end"], ["-x"],
                 b"Y", out(start(blank_to_break=True), detected(3), ask(END), CONFIRMED), None, 1,
                 ctrl_c=True, erase_from=END),
    ]


def junk_register_cases():
    """INT 13h returns junk in the upper halves of EAX to EDX."""
    return [
        bios_row("junk upper halves, mark", "junk_registers", [], [], b"",
                 out(start(), detected(3), message(MARKING, *chs(END), END), "done.\n"), [END], 0,
                 junk_int13=True),
        bios_row("junk upper halves, -x", "junk_registers", [], ["-x"], b"Y",
                 out(start(blank_to_break=True), detected(3), ask(END),
                     erase(END, blank_at=END + 30)),
                 list(range(END, END + 30)), 0, junk_int13=True),
        full_erase("junk upper halves, /O", "junk_registers", junk_int13=True),
    ]


def stub_status_cases():
    """INT 13h answered by the bed's stub with one status for ever. A stuck
    change line answers 06h: the read is repeated three times, then
    reported. "Not ready" is 80h, which has the status's top bit set."""
    return [
        bios_row("06h for ever", "stub_status", [], [], b"",
                 out(start(), message(TRANSFER_ERROR, 0x06)), [], 2, stub_status=0x06, requests=4),
        bios_row("80h for ever", "stub_status", [], [], b"",
                 out(start(), message(TRANSFER_ERROR, 0x80)), [], 2, stub_status=0x80, requests=1),
    ]


# DOS's drive data tables, (BIOS unit, drive counted from 0 for A:) each: a
# PC with one diskette drive, whose A: and B: are both unit 0, and one with
# two; C: is the hard disk.
ONE_DRIVE = ((0x00, 0), (0x00, 1), (0x80, 2))
TWO_DRIVES = ((0x00, 0), (0x01, 1), (0x80, 2))


def dos_call_cases():
    """What the program asks of DOS around the run: "/?", where standard
    output and error lead, the stack DOS gives, and extended keys."""
    marked = out(start(), detected(3), mark(END))
    ask_old = out(start(old=True), detected(3), ask(END))
    on_a, on_b, on_c = (bed.FILE_NOT_WRITTEN | drive for drive in range(3))
    on_d = bed.FILE_NOT_WRITTEN | 3

    def refused(name, output_info, error_info, errors=b"", screen=b"", drive_tables=None):
        return bios_row(f"refused: {name}", "dos_calls", [], ["/O"], b"Y", b"", [], 2,
                        output_info=output_info, error_info=error_info, errors=errors,
                        screen=screen, requests=0, keys_left=1, drive_tables=drive_tables)

    def runs(name, output_info, error_info=None, drive_tables=None):
        return bios_row(f"runs: {name}", "dos_calls", [], [], b"", marked, [END], 0,
                        output_info=output_info, error_info=error_info,
                        drive_tables=drive_tables)

    return [
        bios_row("/? prints the usage", "dos_calls", [], ["/?"], b"", out(DOS_USAGE), [], 0,
                 requests=0),
        bios_row("/? after a switch", "dos_calls", [], ["-x", "/?"], b"Y", out(DOS_USAGE), [], 0,
                 requests=0, keys_left=1),
        # The long options the program answers itself make no disk request.
        bios_row("--help prints the usage", "dos_calls", [], ["--help"], b"", out(DOS_USAGE), [],
                 0, requests=0),
        bios_row("--List is refused", "dos_calls", [], ["-x", "--List"], b"Y",
                 dos_not_on_dos(), [], 2, requests=0, keys_left=1),
        bios_row("/?x is a switch group", "dos_calls", [], ["/?x"], b"n",
                 out(start(blank_to_break=True), detected(3), ask(END)), [], 0),
        refused("output a file on A:", on_a, bed.CONSOLE_INFO, errors=DOS_OUTPUT_ON_A),
        refused("error a file on A:", bed.CONSOLE_INFO, 0x0000, screen=DOS_OUTPUT_ON_A),
        refused("output on A:, error closed", on_a, bed.NOT_OPEN, screen=DOS_OUTPUT_ON_A),
        runs("output a file on C:", on_c),
        # B: and any letter DRIVER.SYS adds are refused when DOS's drive
        # tables put them on BIOS unit 0, and B: also when DOS keeps no
        # tables, since then it cannot tell.
        refused("output on B:, DOS keeps no drive tables", on_b, bed.CONSOLE_INFO,
                errors=dos_output_on("B")),
        refused("output on B:, an empty list of drive tables", on_b, bed.CONSOLE_INFO,
                errors=dos_output_on("B"), drive_tables=()),
        refused("error on B:, DOS keeps no drive tables", bed.CONSOLE_INFO, 0x0001,
                screen=dos_output_on("B")),
        refused("output on B:, one diskette drive", on_b, bed.CONSOLE_INFO,
                errors=dos_output_on("B"), drive_tables=ONE_DRIVE),
        refused("output on D:, added by DRIVER.SYS for unit 0", on_d, bed.CONSOLE_INFO,
                errors=dos_output_on("D"), drive_tables=TWO_DRIVES + ((0x00, 3),)),
        runs("output on B:, the second diskette drive", on_b, drive_tables=TWO_DRIVES),
        runs("output on D:, added by DRIVER.SYS for unit 1", on_d,
             drive_tables=TWO_DRIVES + ((0x01, 3),)),
        runs("output a device numbered 0", 0x8080),
        runs("error closed", bed.CONSOLE_INFO, bed.NOT_OPEN),
        full_erase("SP leaves the stack reserve", "dos_calls", stack_room=2048),
        bios_row("SP too low for the stack reserve", "dos_calls", [], [], b"",
                 out(start(), NO_BUFFER), [], 2, stack_room=2046, requests=0),
        # A "Y" typed before the prompt appeared is thrown away; the key
        # pressed at the prompt answers it.
        bios_row("a key typed ahead does not answer the prompt", "dos_calls", [], ["/O"], b"n",
                 ask_old, [], 0, type_ahead=b"Y"),
        *[bios_row(f"extended key {key.hex()} declines", "dos_calls", [], ["/O"], key, ask_old,
                   [], 0)
          for key in (b"\x00\x48", b"\xe0\x4b")],
    ]


BIOS_ROWS = [
    *write_protect_cases(),
    *no_diskette_cases(),
    *load_segment_cases(),
    *misplaced_buffer_cases(),
    *ctrl_c_cases(),
    *junk_register_cases(),
    *stub_status_cases(),
    *dos_call_cases(),
]

# DOS's echo of a Ctrl-C that its break check took.
INTERRUPTED_ECHO = "^C\n"


def interrupted(row, last):
    """What a ctrl_c row whose last progress line names last must give:
    every sector before it erased, last itself untouched, and DOS's echo of
    the Ctrl-C after that line (none where DOS's break check is blind, and
    the program's own look at the keyboard buffer takes the key)."""
    echo = "" if row.how.blind_break_check else INTERRUPTED_ECHO
    start = row.how.erase_from
    return Expect(row.expect.stdout + out(progress(start, last + 1), echo), row.expect.stderr,
                  row.expect.status, list(range(start, last)))
