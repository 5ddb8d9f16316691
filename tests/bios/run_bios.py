#!/usr/bin/env python3
"""Runs WIPEFOLD.COM on a real PC BIOS (SeaBIOS under QEMU) with the test
bed's loader in place of DOS (the host tests/e2e/dos_hosts.BiosBed), one
QEMU process and temporary folder per run, several at a time.

Groups (--group):
  scenarios         every scenario of tests/e2e/scenarios.py that DOS can
                    reproduce
  write_protect, no_diskette, load_segments, misplaced_buffer, ctrl_c,
  junk_registers, stub_status, dos_calls
                    the rows of cases.py with that group
  bed_checks        tiny hand-made programs that show the bed itself stops
                    a run on a DOS call it does not serve

Each run must print the expected bytes with CR LF line ends, change exactly
the expected sectors (each now all FFh) and end with the expected errorlevel;
the bed must not have stopped it. Every INT 13h request is also checked: drive
00h, one sector, a read or a write, a buffer inside the program's segment that
does not cross a 64 KiB physical boundary, and never status 09h.

Exits with 77 when QEMU cannot be found, which CTest shows as skipped."""

import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

import bed  # noqa: E402
import cases  # noqa: E402
import harness  # noqa: E402
from dos_hosts import (DEFAULT_SEGMENT, SECTOR_BYTES, WRITE, BiosBed,  # noqa: E402
                       writes_problem)
from harness import Case  # noqa: E402
from scenarios import DISK_SECTORS, PROGRESS, SCENARIOS  # noqa: E402

# Ctrl-C is typed once the erase has printed this many progress lines.
CTRL_C_AFTER_LINES = 40

GROUPS = ["scenarios", "write_protect", "no_diskette", "load_segments", "misplaced_buffer",
          "ctrl_c", "junk_registers", "stub_status", "dos_calls", "bed_checks"]


def straddling_segment(natural, boundary):
    """A segment that puts the buffer's natural place across boundary, half
    of it on each side (to within a paragraph)."""
    segment = (boundary - natural - 256) // 16
    start = segment * 16 + natural
    assert start < boundary < start + SECTOR_BYTES, "the buffer would not straddle"
    return segment


def check_moved(run, natural):
    """The buffer is not at its natural place in any request."""
    stayed = any(request.bx == natural for request in run.stream.requests)
    return [f"  the buffer stayed at its natural offset {natural:04X}h"] if stayed else []


def check_request_count(run, expected):
    """The program made exactly the expected number of INT 13h requests."""
    made = len(run.stream.requests)
    return [] if made == expected else [f"  {made} diskette request(s), expected {expected}"]


def last_progress_lba(output):
    """The sector named by the last progress line of the output, or None."""
    lines = re.findall(rb"\x1b\[1ADeleting\.\.\. left (\d+) sector\(s\)\r\n", output)
    return DISK_SECTORS - int(lines[-1]) if lines else None


def progress_lines_at_least(count):
    """A test on the output so far: has the erase printed count lines yet?"""
    marker = PROGRESS.split("%d")[0].encode("ascii")
    return lambda output: output.count(marker) >= count


def case_dos(machine, stack_top=bed.DEFAULT_STACK_TOP):
    """The bed's DOS and BIOS as a row of cases.py wants them. A ctrl_c row
    is held in the write of the progress line after which Ctrl-C is typed."""
    return bed.Dos(junk_int13=machine.junk_int13, stub_status=machine.stub_status,
                   blind_break_check=machine.blind_break_check,
                   output_info=machine.output_info, error_info=machine.error_info,
                   stack_top=stack_top, hold_line=CTRL_C_AFTER_LINES if machine.ctrl_c else 0,
                   type_ahead=machine.type_ahead, drive_tables=machine.drive_tables)


def run_interrupted(host, row, folder, image, before, result):
    """A ctrl_c row: the bed holds the program in the write of a progress
    line until the Ctrl-C, typed once the line is out, waits in the keyboard
    buffer, so the key always lands at that line. The run must end by
    Ctrl-C with errorlevel 1 between two sectors, right after that line;
    what it erased and printed follow from it. DOS's break check takes the
    key and echoes it, or, where that check is blind, the program's own
    look at the keyboard buffer takes it without an echo."""
    run = result.detail
    last = last_progress_lba(run.stream.output)
    if last is None:
        return result.problems + ["  no progress line was printed"]
    if run.stream.end == "X" and run.stream.exit_code == 0 and last == DISK_SECTORS - 1:
        return ["  the erase ran to its end: Ctrl-C came too late or was not seen"
                f" (monitor: {run.monitor_replies.strip()[-200:]!r})"]
    expect = cases.interrupted(row, row.how.erase_from + CTRL_C_AFTER_LINES - 1)
    problems = harness.compare(host, expect, result, image, before)
    if last in [r.lba for r in run.stream.requests if r.ah == WRITE]:
        problems.append(f"  LBA {last}, named by the last progress line, was written")
    return problems


def run_row(host, row, folder):
    """One row of cases.py in the folder; returns the problems."""
    machine = row.how
    needs_natural = machine.boundary is not None or machine.stack_room is not None
    natural = host.natural_offset(machine.unmoved, folder) if needs_natural else None
    segment = (DEFAULT_SEGMENT if machine.boundary is None
               else straddling_segment(natural, machine.boundary))
    stack_top = bed.DEFAULT_STACK_TOP
    if machine.stack_room is not None:
        stack_top = natural + natural % 2 + SECTOR_BYTES + machine.stack_room
    image = folder / "floppy.img"
    host.make_image(row.image, image)
    before = harness.snapshot(image)
    result = host.run(image, row.args, row.key, unmoved=machine.unmoved, segment=segment,
                      no_diskette=machine.no_diskette, keys_left=machine.keys_left,
                      screen=machine.screen, readonly=machine.readonly,
                      dos=case_dos(machine, stack_top),
                      interrupt_when=progress_lines_at_least(CTRL_C_AFTER_LINES)
                      if machine.ctrl_c else None)
    if machine.ctrl_c:
        return run_interrupted(host, row, folder, image, before, result)
    problems = harness.compare(host, row.expect, result, image, before)
    if machine.requests is not None:
        problems += check_request_count(result.detail, machine.requests)
    if machine.no_diskette:
        problems.append(writes_problem(result.detail))
    if machine.boundary is not None and not machine.unmoved:
        problems += check_moved(result.detail, natural)
    if machine.unmoved and machine.boundary is not None:
        return expect_caught(problems)
    return problems


def expect_caught(problems):
    """The negative control passes only when the bed caught the buffer that
    straddles a boundary."""
    problems = [p for p in problems if p]
    if any("straddles a 64 KiB boundary" in p for p in problems):
        return []
    return ["  the bed did not catch the straddling buffer; its findings:"] + problems


# Tiny programs for the bed's own checks, as machine code, each with the
# refusal (or the end) the bed must report.
BED_PROGRAMS = [
    # mov ah,19h; int 21h (get the current drive), which the bed does not serve.
    ("unserved DOS function", bytes.fromhex("B419CD21"), b"", "DOS function 19h"),
    # mov ax,1600h; int 2fh (a multiplex function), which the bed does not serve.
    ("unserved INT 2Fh function", bytes.fromhex("B80016CD2F"), b"", "INT 2Fh function 1600h"),
    # mov ah,40h; mov bx,2; mov cx,1; mov dx,100h; int 21h: standard error.
    ("write to handle 2", bytes.fromhex("B440BB0200B90100BA0001CD21"), b"", "handle 2"),
    # mov ah,07h; int 21h; mov ah,07h; int 21h: two keys, one in the script.
    ("key script runs out", bytes.fromhex("B407CD21B407CD21"), b"Y", "after the key script"),
    # nop, then on into the junk after the program: INT 3 (CCh) there.
    ("runs into the junk", bytes.fromhex("90"), b"", "processor exception 03h"),
    # ret: to INT 20h at offset 0 through the zero word on the stack.
    ("RET ends through INT 20h", bytes.fromhex("C3"), b"", None),
]


def run_bed_program(host, folder, program, keys, refusal):
    """Runs one tiny program; the bed must stop it with the given refusal,
    or, for None, see it end through INT 20h with errorlevel 0."""
    run = host.boot(folder, program, DEFAULT_SEGMENT, [], keys)
    stream = run.stream
    if refusal is None:
        return [] if stream.end == "T" and stream.refusal is None else [
            f"  expected an end through INT 20h, got end {stream.end!r}, refusal {stream.refusal!r}"]
    if run.returncode != bed.REFUSED_STATUS or not stream.refusal or refusal not in stream.refusal:
        return [f"  expected the bed to refuse with {refusal!r}; got {stream.refusal!r},"
                f" end {stream.end!r}, QEMU status {run.returncode}"]
    return []


def cases_of(host, options):
    """The cases of the chosen group."""
    if options.group == "misplaced_buffer" and not options.unmoved_com:
        raise SystemExit("the misplaced_buffer group needs --unmoved-com")
    if options.group == "scenarios":
        return harness.row_cases(host, SCENARIOS)
    if options.group == "bed_checks":
        return [Case(name, lambda folder, row=row: run_bed_program(host, folder, *row))
                for name, *row in BED_PROGRAMS]
    return [Case(row.name, lambda folder, row=row: run_row(host, row, folder))
            for row in cases.BIOS_ROWS if row.how.group == options.group]


def add_options(parser):
    """The group to run."""
    parser.add_argument("--group", required=True, choices=GROUPS)


if __name__ == "__main__":
    sys.exit(harness.main(cases_of, __doc__, BiosBed, add_options,
                          jobs=lambda options: options.jobs))
