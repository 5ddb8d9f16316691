#!/usr/bin/env python3
"""Runs WIPEFOLD.COM on a real PC BIOS (SeaBIOS under QEMU) with the test
bed's loader in place of DOS, one QEMU process and temporary folder per run,
several at a time.

Groups (--group):
  scenarios         every scenario of tests/e2e/scenarios.py not marked
                    posix_only
  write_protect, no_diskette, load_segments, misplaced_buffer, ctrl_c,
  junk_registers    the rows of cases.py with that group
  bed_checks        tiny hand-made programs that show the bed itself stops
                    a run on a DOS call it does not serve

Each run must print the expected bytes with CR LF line ends, change exactly
the expected sectors (each now all FFh) and end with the expected errorlevel;
the bed must not have stopped it. Every INT 13h request is also checked: drive
00h, one sector, a read or a write, a buffer inside the program's segment that
does not cross a 64 KiB physical boundary, and never status 09h.

Exits with 77 when QEMU cannot be found, which CTest shows as skipped."""

import argparse
import concurrent.futures
import os
import re
import sys
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

import bed  # noqa: E402
import cases  # noqa: E402
import harness  # noqa: E402
from scenarios import (DISK_SECTORS, PROGRESS, SCENARIOS, SECTOR_BYTES, build_image,  # noqa: E402
                       changed_sectors)

SKIPPED = 77
FILL_BYTE = 0xFF
DMA_PAGE = 0x10000
DMA_BOUNDARY_STATUS = 0x09
READ, WRITE = 0x02, 0x03

# Where the probe loads the program to learn its buffer's natural offset: far
# enough from a 64 KiB boundary that the buffer is never moved there.
PROBE_SEGMENT = 0x2000

# Ctrl-C is typed once the erase has printed this many progress lines.
CTRL_C_AFTER_LINES = 40

# Runs of a ctrl_c case at most, until one shows the break check at work.
CTRL_C_ATTEMPTS = 6

GROUPS = ["scenarios", "write_protect", "no_diskette", "load_segments", "misplaced_buffer",
          "ctrl_c", "junk_registers", "bed_checks"]


class Setup:
    """What every run of one invocation shares."""

    def __init__(self, options, qemu):
        self.qemu = qemu
        self.loader = Path(options.loader).read_bytes()
        self.programs = {False: Path(options.com).read_bytes()}
        if options.unmoved_com:
            self.programs[True] = Path(options.unmoved_com).read_bytes()
        self.make_image = options.make_image
        self.timeout = options.timeout
        self.natural_offsets = {}
        self.probe_lock = threading.Lock()


# ---------------------------------------------------------------------------
# One run.

def run_program(setup, folder, program, segment, args, keys, image_args=None, readonly=False,
                junk_int13=False, interrupt_when=None):
    """Boots the bed with the program at segment. Returns the run and the
    diskette image before and after (None for an empty drive)."""
    bed.write_boot_disk(folder / "boot.img", setup.loader, program, segment, args, keys,
                        junk_int13)
    floppy = None
    if image_args is not None:
        floppy = folder / "floppy.img"
        build_image(setup.make_image, image_args, floppy)
    before = floppy.read_bytes() if floppy else None
    machine = bed.Machine(floppy=floppy, readonly=readonly, monitor=interrupt_when is not None)
    run = bed.run(setup.qemu, folder, machine, setup.timeout, interrupt_when)
    after = floppy.read_bytes() if floppy else None
    return run, before, after


def natural_offset(setup, unmoved):
    """The offset the program's buffer takes where nothing moves it: the
    first request's BX in a plain mark run at PROBE_SEGMENT."""
    with setup.probe_lock:
        if unmoved not in setup.natural_offsets:
            with bed.scratch_folder() as name:
                run, _, _ = run_program(setup, Path(name), setup.programs[unmoved],
                                        PROBE_SEGMENT, [], b"", image_args=[])
            if not run.stream.requests:
                raise RuntimeError("the probe run made no diskette request:\n" + describe_run(run))
            setup.natural_offsets[unmoved] = run.stream.requests[0].bx
        return setup.natural_offsets[unmoved]


def straddling_segment(natural, boundary):
    """A segment that puts the buffer's natural place across boundary, half
    of it on each side (to within a paragraph)."""
    segment = (boundary - natural - 256) // 16
    start = segment * 16 + natural
    assert start < boundary < start + SECTOR_BYTES, "the buffer would not straddle"
    return segment


def describe_run(run):
    """The end of the BIOS's log and of QEMU's own output, for a failure."""
    status = "timed out" if run.returncode is None else f"exited with {run.returncode}"
    return f"  QEMU {status}; the end of the BIOS log:\n" + "\n".join(
        "    " + line for line in run.bios_log.splitlines()[-15:])


# ---------------------------------------------------------------------------
# Checks. Each returns a list of problems, empty when all is well.

def check_end(run, expected_level):
    """The bed saw the program end, with the expected errorlevel."""
    stream = run.stream
    if stream.refusal:
        return [f"  the bed stopped the run: {stream.refusal}"]
    if stream.end is None:
        return ["  the program never ended", describe_run(run)]
    if run.returncode != bed.ENDED_STATUS:
        return [f"  QEMU exited with {run.returncode}, not through the bed's power-off"]
    how = {"X": "INT 21h 4Ch", "T": "INT 20h", "B": "Ctrl-C without a handler"}[stream.end]
    if stream.exit_code != expected_level:
        return [f"  errorlevel {stream.exit_code} (through {how}), expected {expected_level}"]
    return []


def check_output(run, expected):
    """The program printed exactly the expected bytes, with CR LF."""
    return [harness.describe_bytes_difference(expected.replace(b"\n", b"\r\n"), run.stream.output)]


def check_sectors(before, after, expected_changed):
    """Exactly the expected sectors changed, each to all FFh."""
    if before is None:
        return []
    changed = changed_sectors(before, after)
    bad = [lba for lba in changed
           if after[lba * SECTOR_BYTES:(lba + 1) * SECTOR_BYTES] != bytes([FILL_BYTE]) * SECTOR_BYTES]
    return [harness.describe_set_difference("changed sectors", expected_changed, changed),
            f"  changed sectors not all FFh: {harness.compress(bad)}" if bad else ""]


def straddles(request):
    """Tells whether the request's sector buffer crosses a 64 KiB boundary."""
    return request.physical // DMA_PAGE != (request.physical + SECTOR_BYTES - 1) // DMA_PAGE


def check_requests(run, segment):
    """Every INT 13h request is one a diskette erase may make, with a buffer
    the diskette's DMA can reach."""
    problems = []
    for number, request in enumerate(run.stream.requests):
        where = f"  request {number} (AH={request.ah:02X}h, LBA {request.lba})"
        if request.dl != 0x00 or request.ah not in (READ, WRITE) or request.al != 1:
            problems.append(f"{where}: not a one-sector transfer on drive 00h: {request}")
        if request.es != segment or request.bx > 0x10000 - SECTOR_BYTES:
            problems.append(f"{where}: buffer {request.es:04X}:{request.bx:04X} is not in the"
                            f" program's segment {segment:04X}")
        if straddles(request):
            problems.append(f"{where}: buffer at {request.physical:05X}h straddles a 64 KiB boundary")
        if request.status == DMA_BOUNDARY_STATUS:
            problems.append(f"{where}: the BIOS answered status 09h (DMA boundary)")
    return problems[:8]


def check_moved(run, natural):
    """The buffer is not at its natural place in any request."""
    stayed = any(request.bx == natural for request in run.stream.requests)
    return [f"  the buffer stayed at its natural offset {natural:04X}h"] if stayed else []


def check_no_writes(run):
    """The program asked the BIOS for no write at all."""
    writes = [r.lba for r in run.stream.requests if r.ah == WRITE]
    return [f"  writes were asked for at LBA {harness.compress(writes)}"] if writes else []


def check_ordinary(run, before, after, segment, stdout, changed, level):
    """All that a run with a known outcome must satisfy."""
    return (check_end(run, level) + check_output(run, stdout)
            + check_sectors(before, after, changed) + check_requests(run, segment))


# ---------------------------------------------------------------------------
# The groups.

def run_scenario(setup, scenario):
    """One row of the shared table at the default segment."""
    with bed.scratch_folder() as name:
        run, before, after = run_program(setup, Path(name), setup.programs[False],
                                         cases.DEFAULT_SEGMENT, scenario.args, scenario.key,
                                         image_args=scenario.image_args)
    return check_ordinary(run, before, after, cases.DEFAULT_SEGMENT, scenario.stdout,
                          scenario.changed, scenario.exit_status)


def last_progress_lba(output):
    """The sector named by the last progress line of the output, or None."""
    lines = re.findall(rb"\x1b\[1ADeleting\.\.\. left (\d+) sector\(s\)\r\n", output)
    return DISK_SECTORS - int(lines[-1]) if lines else None


def progress_lines_at_least(count):
    """A test on the output so far: has the erase printed count lines yet?"""
    marker = PROGRESS.split("%d")[0].encode("ascii")
    return lambda output: output.count(marker) >= count


def check_interrupted(case, run, before, after):
    """A ctrl_c case: the run ended by Ctrl-C with errorlevel 1 between two
    sectors; what it erased and printed follow from its last progress line.
    Returns the problems and whether DOS's break check took the Ctrl-C (the
    output ends with its echo) rather than the program's own look at the
    keyboard buffer right after it."""
    last = last_progress_lba(run.stream.output)
    if last is None:
        return check_end(run, case.exit_status) + ["  no progress line was printed"], False
    if run.stream.end == "X" and run.stream.exit_code == 0 and last == DISK_SECTORS - 1:
        return ["  the erase ran to its end: Ctrl-C came too late or was not seen"
                f" (monitor: {run.monitor_replies.strip()[-200:]!r})"], False
    stdout, changed = cases.interrupted(case, last)
    echoed = run.stream.output.endswith(b"^C\r\n")
    if not echoed:
        stdout = stdout[:-len(cases.INTERRUPTED_ECHO)]
    written = [r.lba for r in run.stream.requests if r.ah == WRITE]
    problems = (check_end(run, case.exit_status) + check_output(run, stdout)
                + check_sectors(before, after, changed)
                + check_requests(run, cases.DEFAULT_SEGMENT))
    if last in written:
        problems.append(f"  LBA {last}, named by the last progress line, was written")
    return problems, echoed


def run_interrupted(setup, case):
    """Runs a ctrl_c case until DOS's break check is seen taking the Ctrl-C.
    The key can also land in the few instructions between that check and the
    program's own, which then ends the run just as well, only without the
    echo; such a run must be right in every other way, and the case is run
    again, at most CTRL_C_ATTEMPTS times. So is a run whose machine could be
    held for the key only after the program had ended (this runner was kept
    from looking for longer than the whole erase takes): it shows nothing."""
    for attempt in range(CTRL_C_ATTEMPTS):
        with bed.scratch_folder() as name:
            run, before, after = run_program(
                setup, Path(name), setup.programs[False], cases.DEFAULT_SEGMENT, case.args,
                case.key, image_args=case.image_args,
                interrupt_when=progress_lines_at_least(CTRL_C_AFTER_LINES))
        if not run.held_in_time:
            print(f"     {case.name}: attempt {attempt + 1} held the machine too late")
            continue
        problems, echoed = check_interrupted(case, run, before, after)
        if [p for p in problems if p] or echoed:
            return problems
        print(f"     {case.name}: attempt {attempt + 1} ended by the program's own check")
    return [f"  in {CTRL_C_ATTEMPTS} runs DOS's break check (INT 21h 0Bh) never took the Ctrl-C"
            " in a machine held in time"]


def run_case(setup, case):
    """One row of cases.py; returns the problems."""
    natural = natural_offset(setup, case.unmoved) if case.boundary is not None else None
    segment = (cases.DEFAULT_SEGMENT if case.boundary is None
               else straddling_segment(natural, case.boundary))
    if case.ctrl_c:
        return run_interrupted(setup, case)
    with bed.scratch_folder() as name:
        run, before, after = run_program(
            setup, Path(name), setup.programs[case.unmoved], segment, case.args, case.key,
            image_args=None if case.no_diskette else case.image_args, readonly=case.readonly,
            junk_int13=case.junk_int13)
    problems = check_ordinary(run, before, after, segment, case.stdout, case.changed,
                              case.exit_status)
    if case.no_diskette:
        problems += check_no_writes(run)
    if case.readonly and before != after:
        problems.append("  the write-protected image changed")
    if case.boundary is not None and not case.unmoved:
        problems += check_moved(run, natural)
    if case.unmoved and case.boundary is not None:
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
    # mov ah,30h; int 21h (get DOS version), which the bed does not serve.
    ("unserved DOS function", bytes.fromhex("B430CD21"), b"", "DOS function 30h"),
    # mov ah,40h; mov bx,2; mov cx,1; mov dx,100h; int 21h: standard error.
    ("write to handle 2", bytes.fromhex("B440BB0200B90100BA0001CD21"), b"", "handle 2"),
    # mov ah,07h; int 21h; mov ah,07h; int 21h: two keys, one in the script.
    ("key script runs out", bytes.fromhex("B407CD21B407CD21"), b"Y", "after the key script"),
    # nop, then on into the junk after the program: INT 3 (CCh) there.
    ("runs into the junk", bytes.fromhex("90"), b"", "processor exception 03h"),
    # ret: to INT 20h at offset 0 through the zero word on the stack.
    ("RET ends through INT 20h", bytes.fromhex("C3"), b"", None),
]


def run_bed_program(setup, name, program, keys, refusal):
    """Runs one tiny program; the bed must stop it with the given refusal,
    or, for None, see it end through INT 20h with errorlevel 0."""
    with bed.scratch_folder() as folder:
        run, _, _ = run_program(setup, Path(folder), program, cases.DEFAULT_SEGMENT, [], keys)
    stream = run.stream
    if refusal is None:
        return [] if stream.end == "T" and stream.refusal is None else [
            f"  expected an end through INT 20h, got end {stream.end!r}, refusal {stream.refusal!r}"]
    if run.returncode != bed.REFUSED_STATUS or not stream.refusal or refusal not in stream.refusal:
        return [f"  expected the bed to refuse with {refusal!r}; got {stream.refusal!r},"
                f" end {stream.end!r}, QEMU status {run.returncode}"]
    return []


def jobs_for(options, setup):
    """The (name, callable) pairs of the chosen group."""
    if options.group == "scenarios":
        chosen = [s for s in SCENARIOS if not s.posix_only]
        return [(s.name, lambda s=s: run_scenario(setup, s)) for s in chosen], \
            [s.name for s in SCENARIOS if s.posix_only]
    if options.group == "bed_checks":
        return [(row[0], lambda row=row: run_bed_program(setup, *row)) for row in BED_PROGRAMS], []
    chosen = [c for c in cases.BIOS_CASES if c.group == options.group]
    return [(c.name, lambda c=c: run_case(setup, c)) for c in chosen], []


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--com", required=True, help="WIPEFOLD.COM")
    parser.add_argument("--unmoved-com", help="the test build whose buffer is never moved")
    parser.add_argument("--loader", required=True, help="the bed's loader, a flat image")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    parser.add_argument("--group", required=True, choices=GROUPS)
    parser.add_argument("--only", help="run only the runs whose name holds this text")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 2),
                        help="QEMU processes at a time")
    parser.add_argument("--timeout", type=float, default=30, help="seconds per QEMU run")
    options = parser.parse_args()
    qemu = bed.qemu_path()
    if qemu is None:
        print(f"SKIP: {bed.QEMU} not found; install qemu-system-x86 to run the BIOS test bed")
        return SKIPPED
    if options.group == "misplaced_buffer" and not options.unmoved_com:
        parser.error("the misplaced_buffer group needs --unmoved-com")
    setup = Setup(options, qemu)
    runs, left_out = jobs_for(options, setup)
    runs = [(name, job) for name, job in runs if not options.only or options.only in name]
    if not runs:
        print("no run chosen")
        return 1
    report = harness.Report()
    for name in left_out:
        report.skip(name, "marked posix_only")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        futures = [(name, pool.submit(job)) for name, job in runs]
        for name, future in futures:
            report.check(name, future.result())
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
