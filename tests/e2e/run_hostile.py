#!/usr/bin/env python3
"""Runs wipefold as a careless or hostile caller would: standard descriptors
closed, an output that is full, goes away or does not block, far too many
arguments, the long options, dry runs, an empty or linked WIPEFOLD_DRIVE,
locks held by another program, a read-only mount, and (as root) loop devices.
Each run compares the image's sectors exactly: nothing may be written that
was not asked for, and nothing claimed that was not done."""

import fcntl
import json
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from drive_rows import MARKED, OLD_DECLINED, REFUSED, held_by_a_first_run  # noqa: E402
from harness import POSIX, Case, Expect, Result, Row, process_state, wait_until  # noqa: E402

TIMEOUT = 20
WHOLE_DISK, WHOLE_DISK_HEAD = sc.WHOLE_DISK, sc.WHOLE_DISK_HEAD
WHOLE_DISK_ERASE = WHOLE_DISK_HEAD + sc.out(sc.progress(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS))
SMALL_PIPE = 4096


def drive_line(path, reason, family="refused"):
    """The refusal (or, given "failed", the failure) line a run prints on
    standard error."""
    return f"wipefold: {family}: drive A: {path}: {reason}\n".encode()


def usage_holds(stdout, drive=b""):
    """The usage: the synopsis, the switches, WIPEFOLD_DRIVE with its default,
    the exit statuses and the pointer to the manual page."""
    text = stdout.decode(errors="replace")
    wanted = ["usage: wipefold", "-O", "-X", "--dry-run", "--help", "--version",
              "WIPEFOLD_DRIVE", "/dev/fd0", "0 an ordinary run", "1 ended by Ctrl-C",
              "2 a failure", "--list", "--json", "--extract DIR", "--backup FILE", "--restore FILE",
              "wipefold --extract pictures", "wipefold -o --backup erased.bak",
              "wipefold --restore erased.bak"]
    problems = [f"  the usage lacks {w!r}" for w in wanted if w not in text]
    if "see wipefold(1)" not in text.lower():
        problems.append("  the usage does not point to wipefold(1)")
    return problems


def version_holds(stdout, drive=b""):
    """The version line: the name and a dotted number, nothing else."""
    if re.fullmatch(rb"wipefold \d+(\.\d+)+\n", stdout):
        return []
    return [f"  version line {stdout!r}"]


def hostile_run(name, args, key=b"", redirect="", image=(), drive="{image}", stdout=b"",
                status=0, stderr=b"", changed=(), file_limit=None):
    """A row of the table: one run of the real binary through sh, so that the
    shell's own redirections (closing a descriptor, /dev/full) apply to it,
    under the file size limit (ulimit -f) in bytes. image is
    make_sample_image's options, a setup, or None for no file; stdout is
    the exact bytes or a check; "{drive}" in stderr stands for the drive."""
    how = {"redirect": redirect, "file_limit": file_limit, "timeout": TIMEOUT}
    return Row(name, Expect(stdout, stderr, status, list(changed)), args, key,
               list(image) if isinstance(image, tuple) else image, drive, frozenset({POSIX}), how)


def unknown_option(text):
    """The two lines that refuse an unknown long option."""
    return b"wipefold: refused: unknown option '" + text + b"'\nwipefold: see 'wipefold --help' for the options\n"


def short_image(host, path):
    """A file one byte short of a diskette, none of it blank: refused."""
    path.write_bytes(b"\0" * (harness.DISKETTE_BYTES - 1))


RUNS = [
    # Descriptors the caller closed: the drive must not take their numbers.
    hostile_run("stdout closed, mark", [], redirect=">&-", changed=[sc.END]),
    hostile_run("stdout closed, old mode declined", ["-o"], b"n", ">&-"),
    hostile_run("stdout closed, old mode answered Y", ["-o"], b"Y", ">&-", image=WHOLE_DISK,
        changed=list(range(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS))),
    hostile_run("stdout closed, pictures fill the disk", ["-x"], b"Y", ">&-", image=["--pictures", "45"]),
    hostile_run("stdin closed declines, writes nothing", ["-o"], redirect="<&-", stdout=OLD_DECLINED),
    hostile_run("all three closed, mark", [], redirect="<&- >&- 2>&-", changed=[sc.END]),
    hostile_run("stderr closed on a refused path", [], redirect="2>&-", image=short_image,
        stdout=REFUSED, status=2),
    # An output that fails ends the run before the drive is touched.
    hostile_run("stdout on /dev/full, old mode", ["-o"], b"Y", ">/dev/full", status=2,
        stderr=b"wipefold: failed: standard output: No space left on device\n"),
    hostile_run("stdout on /dev/full, the drive never opened", [], redirect=">/dev/full", image=None,
        status=2, stderr=b"wipefold: failed: standard output: No space left on device\n"),
    # The argument count: refused before anything else, even --help; a
    # missing drive shows the drive was never opened.
    hostile_run("40,000 arguments refused", ["-x"] * 39999 + ["--help"], image=None, status=2,
        stderr=b"wipefold: refused: too many arguments (40000; at most 32766)\n"),
    hostile_run("32,766 arguments, the last one counts", ["-"] * 32765 + ["-x"], b"n",
        stdout=sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END))),
    # One more is refused: counted in 16 bits with the name, it would wrap,
    # and the trailing -x would be lost to a run that marks without asking.
    hostile_run("32,767 arguments refused, a trailing -x never lost", ["-"] * 32766 + ["-x"], b"Y",
        status=2, stderr=b"wipefold: refused: too many arguments (32767; at most 32766)\n"),
    # The long options touch nothing; a missing drive shows it is not opened.
    hostile_run("--help", ["--help"], image=None, stdout=usage_holds),
    hostile_run("--help beside -x", ["-x", "--help"], stdout=usage_holds),
    hostile_run("--version", ["--version"], image=None, stdout=version_holds),
    hostile_run("--version beside -o", ["--version", "-o"], b"Y", stdout=version_holds),
    # A mistyped long option is refused, even beside --help; nothing is
    # written, where the default run would mark the end.
    *[hostile_run(f"unknown option {arg} refused", [arg], status=2,
          stderr=unknown_option(arg.encode()))
      for arg in ("--dry", "--dry-run=1", "--Dry-run", "--help=1", "--usage", "--no-act", "--")],
    hostile_run("unknown option beside --help refused", ["--help", "--dry"], status=2,
        stderr=unknown_option(b"--dry")),
    hostile_run("unknown option shown with its control bytes escaped", [b"--\n\x1b]0;t\x07\xff'"],
        status=2, stderr=unknown_option(b"--\\n\\033]0;t\\a\\xff'")),
    *[hostile_run(f"{arg} prints the usage", [arg], stdout=usage_holds) for arg in ("-h", "-?", "/?")],
    # A write past the file size limit fails with EFBIG, reported like any
    # failed write, instead of SIGXFSZ killing the tool without a word; the
    # write was sent, so its sector is named as one that may have changed.
    hostile_run("write past ulimit -f reported", ["-o"], b"Y", image=WHOLE_DISK, file_limit=2000 * 512,
        stdout=WHOLE_DISK_HEAD + sc.out(sc.progress(sc.FIRST_SLOT_LBA, 2001),
                                        sc.message(sc.TRANSFER_ERROR, 32)),
        status=2, stderr=drive_line("{drive}", "write of LBA 2000: File too large", "failed")
        + sc.erased_line("stopped", sc.FIRST_SLOT_LBA, 2000, sent=True),
        changed=list(range(sc.FIRST_SLOT_LBA, 2000))),
    # Standard output or error on the drive itself: nothing may be printed
    # there, not even the banner, and nothing written, whatever the drive.
    hostile_run("stdout is the drive, old mode answered Y", ["-o"], b"Y", '1<>"$WIPEFOLD_DRIVE"',
        status=2, stderr=b"wipefold: refused: drive A: {drive}: standard output is the drive\n"),
    hostile_run("stdout appended to a refused drive", [], redirect='>>"$WIPEFOLD_DRIVE"',
        image=short_image, status=2,
        stderr=b"wipefold: refused: drive A: {drive}: standard output is the drive\n"),
    hostile_run("stderr is the drive", [], redirect='2<>"$WIPEFOLD_DRIVE"', status=2),
    hostile_run("stdout and stderr are the drive", ["-x"], b"Y", redirect='1<>"$WIPEFOLD_DRIVE" 2>&1',
        status=2),
    # A name is quoted on standard error, so that it can neither forge a line
    # nor reach the terminal; a long one never cuts the reason.
    hostile_run("control bytes and invalid UTF-8 in a name quoted", [], image=None,
        drive="x\n\x1b]0;t\x07\\\u009b\udcff\u00e9", stdout=REFUSED, status=2,
        stderr=r"wipefold: refused: drive A: x\n\033]0;t\a\\xc2\x9b\xff".encode() +
        "\u00e9: No such file or directory\n".encode()),
    hostile_run("a name of 4,000 bytes is not cut", [], image=None, drive="/" + "d/" * 2000 + "x",
        stdout=REFUSED, status=2,
        stderr=("wipefold: refused: drive A: /" + "d/" * 2000 + "x: No such file or directory\n").encode()),
]


def image_problems(image, before, changed):
    """Compares the drive after a run with what it held before."""
    return harness.image_problems(image, before, changed)


def as_result(done):
    """The Result of a run made with subprocess.run."""
    return Result(done.stdout, done.stderr, done.returncode)


def outcome_problems(result, stdout, status, stderr, drive="", before=None):
    """Compares a run's output and status with what was expected; given the
    drive and the image before the run, the lines said before the question
    are checked too."""
    return harness.compare(HOST, Expect(stdout, stderr, status), result, before=before,
                           drive=drive)


def said(output, drive, before):
    """What a run on drive says on standard error before its question or
    its mark, as its standard output and the image before it show it."""
    return harness.said_before_asking(HOST, output, before, drive)


# ---- Runs watched while they go on ----


def small_pipe(nonblocking_writer=False):
    """A pipe of one page, so that it fills after a hundred lines or so."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, SMALL_PIPE)
    if nonblocking_writer:
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    return read_end, write_end


def start_tool(image, args, key, stdout):
    """Starts the tool with key on a pipe, standard output on stdout."""
    process = HOST.start(image, args, stdout=stdout, stderr=subprocess.PIPE)
    if key is not None:
        try:
            process.stdin.write(key)
            process.stdin.close()
        except BrokenPipeError:  # a run that reads no key may be gone already
            pass
    return process


def read_until(fd, condition, output=b""):
    """Reads from fd until condition(output) holds or the time is up."""
    deadline = time.monotonic() + TIMEOUT
    while not condition(output) and time.monotonic() < deadline:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        output += chunk
    return output


def children_of(pid):
    """The process ids of the children of process pid; none when it is gone."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return [int(child) for child in children.read().split()]
    except OSError:
        return []


def drive_flags(pid, image, children=True):
    """The open flags of the descriptor on which process pid, or with
    children one of its children, holds the image, from /proc; None when
    none holds it. A block device's run goes on in a child of the process
    started, which alone opens the drive."""
    if children:
        for child in children_of(pid):
            flags = drive_flags(child, image, False)
            if flags is not None:
                return flags
    target = str(image.resolve())
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return None
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != target:
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                return int(re.search(r"^flags:\s+([0-7]+)$", info.read(), re.M).group(1), 8)
        except OSError:
            continue
    return None


def finish(process):
    """Waits for the end of the run; returns its status and standard error."""
    try:
        status = process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None, b""
    return status, process.stderr.read()


def progress_lines_in(length):
    """How many progress lines the first length bytes of the whole-disk
    erase hold; None when they do not end right after one."""
    end = len(WHOLE_DISK_HEAD)
    for lines, lba in enumerate(range(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS + 1)):
        if end == length:
            return lines
        end += len(sc.progress(lba, lba + 1))
    return None


def erase_into_pipe(folder, nonblocking_writer=False):
    """Starts an old-mode erase over the whole disk, answered Y, with its
    standard output on a small pipe; returns the image, its bytes before,
    the process and the pipe's read end."""
    image = Path(folder) / "drive.img"
    HOST.make_image(WHOLE_DISK, image)
    before = image.read_bytes()
    read_end, write_end = small_pipe(nonblocking_writer)
    process = start_tool(image, ["-o"], b"Y", write_end)
    os.close(write_end)
    return image, before, process, read_end


def closed_pipe_case(folder):
    """The reader of an old-mode erase goes away. The tool is stopped while
    the pipe's unread bytes are counted, so everything it wrote is known: the
    run must end at its next message with status 2 and one line on standard
    error, and the sectors written must be exactly those whose progress line
    was written, none after."""
    image, before, process, read_end = erase_into_pipe(folder)
    seen = read_until(read_end, lambda out: out.count(b"Deleting...") >= 20)
    process.send_signal(signal.SIGSTOP)
    stopped = wait_until(lambda: process_state(process.pid) == "T")
    unread = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0]
    os.close(read_end)
    process.send_signal(signal.SIGCONT)
    status, stderr = finish(process)
    written = len(seen) + unread
    lines = progress_lines_in(written)
    problems = ["" if stopped else "  the tool did not stop on SIGSTOP",
                harness.describe_bytes_difference(WHOLE_DISK_ERASE[:len(seen)], seen)]
    if lines is None or lines < 20:
        return problems + [f"  {written} bytes written do not end after a progress line"]
    if status != 2:
        problems.append(f"  exit status {status}, expected 2 (an erase that ran on?)")
    if stderr != said(seen, image, before) + b"wipefold: failed: standard output: Broken pipe\n" + \
            sc.erased_line("stopped", sc.FIRST_SLOT_LBA, sc.FIRST_SLOT_LBA + lines):
        problems.append(f"  standard error {stderr!r}")
    problems.append(harness.describe_set_difference(
        "changed sectors", range(sc.FIRST_SLOT_LBA, sc.FIRST_SLOT_LBA + lines),
        sc.changed_sectors(before, image.read_bytes())))
    return problems


def sleeps_in(pid, call):
    """Tells whether the process sleeps in a kernel function whose name holds
    call ("pipe_write" for a write to a full pipe, "poll" for a poll)."""
    try:
        with open(f"/proc/{pid}/wchan") as wchan:
            return call in wchan.read()
    except OSError:
        return False


def stalled_output_case(folder):
    """Standard output is a pipe that nobody reads, so the erase sleeps in its
    write between two sectors. SIGINT must end the run at once with status 1
    and one line on standard error saying what was erased; the pipe must end right after a progress
    line, and the sectors written must be exactly those whose progress line
    went out."""
    image, before, process, read_end = erase_into_pipe(folder)
    blocked = wait_until(lambda: sleeps_in(process.pid, "pipe_write"))
    process.send_signal(signal.SIGINT)
    status, stderr = finish(process)
    output = read_until(read_end, lambda out: False)
    os.close(read_end)
    lines = progress_lines_in(len(output))
    problems = ["" if blocked else "  the tool was never seen waiting in its output",
                harness.describe_bytes_difference(WHOLE_DISK_ERASE[:len(output)], output)]
    if status != 1:
        problems.append(f"  exit status {status}, expected 1 (None: it hung)")
    if lines is None or not 0 < lines < sc.DISK_SECTORS - sc.FIRST_SLOT_LBA:
        return problems + [f"  {len(output)} bytes written do not end after a progress line"]
    wanted = said(output, image, before) + sc.erased_line("interrupted", sc.FIRST_SLOT_LBA,
                                                          sc.FIRST_SLOT_LBA + lines)
    if stderr != wanted:
        problems.append(f"  standard error {stderr!r}, expected {wanted!r}")
    problems.append(harness.describe_set_difference(
        "changed sectors", range(sc.FIRST_SLOT_LBA, sc.FIRST_SLOT_LBA + lines),
        sc.changed_sectors(before, image.read_bytes())))
    return problems


def nonblocking_case(folder):
    """A non-blocking standard output that fills while nobody reads: every
    line must still arrive, in order, and the erase run to its end."""
    image, before, process, read_end = erase_into_pipe(folder, nonblocking_writer=True)
    # The pipe fills, a write answers EAGAIN, and the tool waits in poll.
    waited = wait_until(lambda: sleeps_in(process.pid, "poll"))
    output = read_until(read_end, lambda out: False)
    os.close(read_end)
    status, stderr = finish(process)
    return ["" if waited else "  the tool was never seen waiting for the full output",
            harness.describe_bytes_difference(WHOLE_DISK_ERASE, output),
            "" if status == 0 else f"  exit status {status}, expected 0",
            "" if stderr == said(output, image, before) else f"  standard error {stderr!r}",
            harness.describe_set_difference("changed sectors",
                                            range(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS),
                                            sc.changed_sectors(before, image.read_bytes()))]


def synchronous_open_case(folder):
    """At the prompt the drive is open for reading and writing, synchronously:
    each write has reached the file when it answers."""
    image = Path(folder) / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    process = start_tool(image, ["-o"], None, subprocess.PIPE)
    seen = read_until(process.stdout.fileno(), lambda out: out.endswith(sc.PROMPT.encode()))
    flags = drive_flags(process.pid, image)
    process.stdin.write(b"n")
    process.stdin.close()
    rest = process.stdout.read()
    status, stderr = finish(process)
    problems = [harness.describe_bytes_difference(OLD_DECLINED, seen + rest),
                "" if status == 0 else f"  exit status {status}, expected 0",
                "" if stderr == said(seen, image, before) else f"  standard error {stderr!r}",
                harness.describe_set_difference("changed sectors", [],
                                                sc.changed_sectors(before, image.read_bytes()))]
    return problems + [open_flags_problem(flags)]


def open_flags_problem(flags, wanted=os.O_DSYNC | os.O_CLOEXEC):
    """What is wrong with the flags the drive was seen open with, or ""."""
    if flags is None:
        return "  the drive was not seen open while the run waited"
    if flags & os.O_ACCMODE != os.O_RDWR or flags & wanted != wanted or flags & os.O_NONBLOCK:
        return (f"  the drive is open with flags {flags:o}, not read-write, blocking and "
                f"{wanted:o}")
    return ""


# ---- Dry runs ----

DRY_RUNS = [
    # (name, image options, arguments, summary line after "dry run: ")
    ("dry run, mark", [], ["--dry-run"], "would erase LBA 237 (1 sector); nothing was written"),
    ("dry run, blank to break", [], ["-x", "--dry-run"],
     "would erase LBA 237 to 266 (30 sectors); nothing was written"),
    ("dry run, old mode", WHOLE_DISK, ["--dry-run", "-o"],
     "would erase LBA 48 to 2879 (2832 sectors); nothing was written"),
    ("dry run, blank to break at a blank end slot", ["--blank-end-slot"], ["--dry-run", "-X"],
     "nothing would be erased"),
]


def summary_of(changed):
    """The summary a dry run must give for what the real run changed."""
    if not changed:
        return "nothing would be erased"
    if len(changed) == 1:
        return f"would erase LBA {changed[0]} (1 sector); nothing was written"
    return (f"would erase LBA {changed[0]} to {changed[-1]} ({len(changed)} sectors); "
            "nothing was written")


def dry_run_case(folder, image_args, args, summary):
    """Runs the same mode for real, answered "Y", and as a dry run given "n"
    (which it must not read): standard output must be the same bytes, the dry
    run's image unchanged, and its summary must name what the real run
    erased. While an old-mode dry run waits on its full output, the drive
    must be open as the real run opens it: for writing, synchronously."""
    real, dry = Path(folder) / "real.img", Path(folder) / "dry.img"
    HOST.make_image(image_args, real)
    shutil.copyfile(real, dry)
    before = real.read_bytes()
    real_args = [a for a in args if a != "--dry-run"]
    real_result = HOST.run(real, real_args, b"Y", timeout=TIMEOUT)
    real_changed = sc.changed_sectors(before, real.read_bytes())
    read_end, write_end = small_pipe()
    process = start_tool(dry, args, b"n", write_end)
    os.close(write_end)
    # Once the erase has begun, the drive is open; an old-mode run still has
    # far more to say than the pipe holds, so it waits on its output then.
    output = read_until(read_end, lambda out: b"Deleting..." in out or b"done." in out)
    flags = drive_flags(process.pid, dry) if process.poll() is None else None
    output = read_until(read_end, lambda out: False, output)
    os.close(read_end)
    status, stderr = finish(process)
    problems = [harness.describe_bytes_difference(real_result.stdout, output),
                "" if status == real_result.status == 0 else
                f"  exit status {status} (the real run's {real_result.status}), expected 0",
                harness.describe_set_difference("changed sectors", [],
                                                sc.changed_sectors(before, dry.read_bytes()))]
    line = said(output, dry, before) + f"wipefold: dry run: {summary}\n".encode()
    if stderr != line:
        problems.append(f"  standard error {stderr!r}, expected {line!r}")
    if summary != summary_of(real_changed):
        problems.append(f"  the real run changed {harness.compress(real_changed)}")
    if "-o" in args:
        problems.append(open_flags_problem(flags))
    return problems


# ---- Dry runs on a drive that answers without a write ----


class Held:
    """Another program holding a lock on the image while a run goes on."""

    def __init__(self, kind, image):
        self.process = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, kind, str(image)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.held = self.process.stdout.readline() == b"locked\n"

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=TIMEOUT)


def attribute_setup(flag):
    """Gives a setup that sets a file attribute (i immutable, a append-only)
    on the image and a cleanup that clears it."""
    def setup(image):
        result = subprocess.run(["chattr", f"+{flag}", str(image)], capture_output=True)
        if result.returncode != 0:
            return None, f"chattr +{flag} failed: {result.stderr!r}"
        return lambda: subprocess.run(["chattr", f"-{flag}", str(image)]), ""
    return setup


def lock_setup(kind):
    """Gives a setup in which another program holds a lock of this kind."""
    def setup(image):
        holder = Held(kind, image)
        return holder.release, "" if holder.held else "the other program could not lock"
    return setup


# The dry run's last line where the real run's write answers 03h, and where
# the drive is refused before the scan.
NOTHING_ERASED = b"wipefold: dry run: nothing would be erased\n"
DRIVE_REFUSED = b"wipefold: dry run: the drive was refused; nothing was read or written\n"

DRY_RUN_REFUSALS = [
    # (name, setup, arguments, needs root, the dry run's last line): the real
    # run answers 03h or is refused. A shared flock is what a run weakened to
    # LOCK_SH would take.
    ("dry run on an immutable image", attribute_setup("i"), ["-x"], True, NOTHING_ERASED),
    ("dry run on an append-only image", attribute_setup("a"), [], True, NOTHING_ERASED),
    ("dry run under another program's read lock", lock_setup("record-read"), ["-o"], False,
     DRIVE_REFUSED),
    ("dry run under a shared flock", lock_setup("flock-shared"), [], False, DRIVE_REFUSED),
]


def dry_run_refusal_case(folder, setup, args, summary):
    """The real run's write is answered without reaching the drive, or the
    drive is refused: the dry run must open, lock and check the drive as the
    real run does, so its standard output and status are the real run's,
    and its standard error the real run's with the summary after it."""
    image = Path(folder) / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    cleanup, why = setup(image)
    if why:
        return [f"  {why}"]
    try:
        real = HOST.run(image, args, b"Y", timeout=TIMEOUT)
        dry = HOST.run(image, args + ["--dry-run"], b"n", timeout=TIMEOUT)
    finally:
        cleanup()
    problems = [harness.describe_bytes_difference(real.stdout, dry.stdout)]
    problems += image_problems(image, before, [])
    if dry.status != real.status or real.status != 2:
        problems.append(f"  exit status {dry.status} (the real run's {real.status}), "
                        "expected 2 for both")
    # The real run ends by saying that nothing was erased; the dry run says
    # what it would have erased in its place.
    wanted = real.stderr.removesuffix(sc.erased_line("stopped", sc.END, sc.END)) + summary
    if dry.stderr != wanted or not real.stderr:
        problems.append(f"  standard error {dry.stderr!r}, expected {wanted!r}")
    return problems


# ---- Locks, links, a read-only mount ----

LOCK_HOLDER = r"""
import fcntl, os, struct, sys
kind, path = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_RDWR)
if kind == "record-write":
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
elif kind == "record-read":
    fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
elif kind == "flock-shared":
    fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
else:
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
print("locked", flush=True)
sys.stdin.read()
"""


def command_of(pid):
    """The command name of the running process pid, as /proc gives it."""
    return Path(f"/proc/{pid}/comm").read_text().rstrip("\n")


def lock_case(folder, kind):
    """Another program holds a lock on the image: a POSIX record lock (for
    writing or reading) or an open-file-description lock. The tool must
    refuse the image and leave it alone, and take it once the lock is gone."""
    image = Path(folder) / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, kind, str(image)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline() != b"locked\n":
            return ["  the second process could not take its lock"]
        command = command_of(holder.pid)
        result = HOST.run(image, [], timeout=TIMEOUT)
    finally:
        holder.stdin.close()
        holder.wait(timeout=TIMEOUT)
    reason = f"locked by another program: held by PID {holder.pid} ({command})"
    problems = outcome_problems(result, REFUSED, 2, drive_line(image, reason))
    problems += image_problems(image, before, [])
    result = HOST.run(image, [], timeout=TIMEOUT)
    return problems + outcome_problems(result, MARKED, 0, b"") + image_problems(
        image, before, [sc.END])


def symlink_case(folder):
    """WIPEFOLD_DRIVE names a symbolic link to a good image: it is followed,
    as any program would, and the link itself stays."""
    image = Path(folder) / "drive.img"
    link = Path(folder) / "link.img"
    HOST.make_image([], image)
    link.symlink_to(image.name)
    before = image.read_bytes()
    result = HOST.run(link, [], timeout=TIMEOUT)
    problems = outcome_problems(result, MARKED, 0, b"") + image_problems(image, before, [sc.END])
    if not link.is_symlink():
        problems.append("  the link was replaced")
    return problems


def read_only_mount_case(folder):
    """The image lies on a read-only mount (a read-only bind mount of the
    file in a private mount namespace): the open for writing answers EROFS,
    the drive is taken for reading, the scan reads and the mark answers
    status 3 with the reason, writing nothing."""
    image = Path(folder) / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 99; '
              'shift; exec "$@"')
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                             "sh", str(image), HOST.tool], capture_output=True,
                            env=harness.tool_env(image), timeout=TIMEOUT)
    if result.returncode == 99:
        return [f"  the read-only bind mount failed: {result.stderr!r}"]
    result = as_result(result)
    stdout = sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                    sc.message(sc.TRANSFER_ERROR, 3))
    line = drive_line(image, f"write of LBA {sc.END}: opened for reading only "
                             "(Read-only file system)", "failed")
    return (outcome_problems(result, stdout, 2, line + sc.erased_line("stopped", sc.END, sc.END),
                             image, before)
            + image_problems(image, before, []))


def private_mounts_possible():
    """Tells whether a mount namespace of our own, whose mounts never reach
    the machine's, can be made here."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, timeout=TIMEOUT)
    return probe.returncode == 0


# ---- Loop devices (root only) ----


def attach(image, *options):
    """Attaches a loop device to the image; returns its path."""
    return subprocess.run(["losetup", "--find", "--show", *options, str(image)], check=True,
                          capture_output=True, text=True, timeout=TIMEOUT).stdout.strip()


def detach(device):
    """Detaches a loop device this runner attached."""
    subprocess.run(["losetup", "--detach", device], capture_output=True, timeout=TIMEOUT)


def loop_good_case(image, device, before):
    """A loop device of a good image works like the image: its size comes
    from the device, not from the device node's st_size."""
    result = HOST.run(device, ["-x"], b"Y", timeout=TIMEOUT)
    stdout = sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END),
                    sc.erase(sc.END, blank_at=sc.LEFTOVER_END))
    return outcome_problems(result, stdout, 0, b""), list(range(sc.END, sc.LEFTOVER_END))


def loop_exclusive_case(image, device, before):
    """A loop device that another program holds open exclusively (as a
    mounted file system would) is refused as busy, naming that program: a
    sleep started with the exclusive open as its standard input, which this
    runner lets go of before the run."""
    claim = os.open(device, os.O_RDONLY | os.O_EXCL)
    try:
        holder = subprocess.Popen(["sleep", "600"], stdin=claim)
    finally:
        os.close(claim)
    try:
        result = HOST.run(device, [], timeout=TIMEOUT)
    finally:
        holder.kill()
        holder.wait(timeout=TIMEOUT)
    reason = f"busy or mounted: held by PID {holder.pid} (sleep)"
    return outcome_problems(result, REFUSED, 2, drive_line(device, reason)), []


def loop_mounted_case(image, device, before):
    """A loop device with a file system mounted on it, in a mount namespace
    of the run's own, is refused as busy, naming the mount point; the file
    system's image is left as it was."""
    folder = Path(image).parent
    system = folder / "mounted.img"
    subprocess.run(["mkfs.ext2", "-q", "-F", str(system), "1440"], check=True,
                   capture_output=True, timeout=TIMEOUT)
    point = folder / "mounted here"
    point.mkdir()
    made = system.read_bytes()
    mounted = attach(system)
    try:
        result = in_private_mounts(mounted, [], f"mount -o ro {mounted} '{point}'")
    finally:
        detach(mounted)
    reason = f"busy or mounted: mounted on {point}"
    problems = outcome_problems(result, REFUSED, 2, drive_line(mounted, reason))
    return problems + (["  mounted.img changed"] if system.read_bytes() != made else []), []


def loop_backing_case(image, device, before):
    """The image file behind a loop device is refused, naming the device."""
    result = HOST.run(image, [], timeout=TIMEOUT)
    line = drive_line(image, f"is the backing file of the loop device {device}")
    return outcome_problems(result, REFUSED, 2, line), []


def loop_large_sector_case(image, device, before):
    """A loop device of 4096-byte sectors is refused, naming the size."""
    result = HOST.run(device, [], timeout=TIMEOUT)
    line = drive_line(device, "its logical sector size is 4096 bytes, not 512")
    return outcome_problems(result, REFUSED, 2, line), []


def loop_read_only_case(image, device, before):
    """A read-only loop device is a write-protected diskette: the scan reads,
    the mark answers status 3, and standard error says why."""
    result = HOST.run(device, [], timeout=TIMEOUT)
    stdout = sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                    sc.message(sc.TRANSFER_ERROR, 3))
    problems = outcome_problems(result, stdout, 2, result.stderr)
    line = rf"wipefold: failed: drive A: {re.escape(device)}: write of LBA {sc.END}: [^\n]+\n"
    if not re.fullmatch(line.encode() + re.escape(sc.erased_line("stopped", sc.END, sc.END)), result.stderr):
        problems.append(f"  standard error {result.stderr!r}")
    return problems, []


def in_private_mounts(drive, args, setup, key=b"", redirect=""):
    """Runs the tool in a mount namespace of its own after the sh commands of
    setup, which may mount over anything without reaching the machine."""
    script = f'{setup} || exit 99; exec "$0" "$@" {redirect}'
    return as_result(subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                     script, HOST.tool, *args], input=key, capture_output=True,
                                    env=harness.tool_env(drive), timeout=TIMEOUT))


def loop_few_descriptors_case(image, device, before):
    """The image behind a loop device, run with only a few descriptors left:
    wherever the check runs out of them, the image is refused; at least one
    limit leaves the loop devices unreadable, and says so."""
    problems, reasons = [], []
    line = rf"wipefold: refused: drive A: {re.escape(str(image))}: ([^\n]+)\n".encode()
    for limit in range(4, 10):
        result = as_result(subprocess.run(["sh", "-c", f'ulimit -n {limit} && exec "$0"',
                                           HOST.tool], capture_output=True,
                                          env=harness.tool_env(image), timeout=TIMEOUT))
        found = re.fullmatch(line, result.stderr)
        reasons.append(found.group(1) if found else b"")
        problems += [f"  ulimit -n {limit}: {p.strip()}" for p in outcome_problems(
            result, REFUSED, 2, result.stderr if found else b"one refusal line") if p]
    if not any(r.startswith(b"cannot tell whether a loop device uses it") for r in reasons):
        problems.append(f"  no limit left the loop devices unreadable: {reasons!r}")
    return problems, []


def loop_renamed_case(image, device, before):
    """The image's name is gone (a hard link kept, the old name removed, so
    sysfs shows it "(deleted)"): the loop device is still found by device and
    inode; with its node hidden, only the name is left, and the image is
    refused as one that cannot be told apart."""
    other = image.with_name("other.img")
    os.link(image, other)
    image.unlink()
    try:
        found = HOST.run(other, [], timeout=TIMEOUT)
        hidden = in_private_mounts(other, [], f"mount --bind /dev/null {device}")
    finally:
        os.rename(other, image)
    behind = f"is the backing file of the loop device {device}"
    unknown = (f"cannot tell whether a loop device uses it: {device}: "
               "its backing file's name was removed")
    return (outcome_problems(found, REFUSED, 2, drive_line(other, behind)) +
            outcome_problems(hidden, REFUSED, 2, drive_line(other, unknown)), [])


def loop_hidden_list_case(image, device, before):
    """An empty file system mounted over /sys/block lists no loop device: the
    image behind one must be refused, not taken."""
    result = in_private_mounts(image, [], "mount -t tmpfs none /sys/block")
    reason = ("cannot tell whether a loop device uses it: "
              "/sys/block is not the kernel's list of block devices")
    return outcome_problems(result, REFUSED, 2, drive_line(image, reason)), []


def loop_twice_case(image, device, before):
    """A second loop device over the same image is refused, naming the first:
    the first may be mounted, and O_EXCL guards only the second."""
    second = attach(image)
    try:
        result = HOST.run(second, [], timeout=TIMEOUT)
    finally:
        detach(second)
    line = drive_line(second, f"its backing file also backs the loop device {device}")
    return outcome_problems(result, REFUSED, 2, line), []


def loop_streams_case(image, device, before):
    """Standard output on the loop device of the image, and on the image of
    the loop device: each is the drive, and nothing is printed or written."""
    problems = []
    for drive, target in ((image, device), (device, image)):
        result = HOST.run(drive, ["-o"], b"Y", TIMEOUT, redirect=f'1<>"{target}"')
        line = drive_line(drive, "standard output is the drive")
        problems += outcome_problems(result, b"", 2, line)
    return problems, []


def loop_open_flags_case(image, device, before):
    """At the prompt the loop device is open for writing, synchronously,
    past the page cache, and exclusively: nobody else can open it so."""
    process = start_tool(device, ["-o"], None, subprocess.PIPE)
    seen = read_until(process.stdout.fileno(), lambda out: out.endswith(sc.PROMPT.encode()))
    flags = drive_flags(process.pid, Path(device))
    parent_holds = drive_flags(process.pid, Path(device), children=False) is not None
    try:
        os.close(os.open(device, os.O_RDONLY | os.O_EXCL))
        problems = ["  a second exclusive open of the loop device succeeded"]
    except OSError:
        problems = []
    if parent_holds:
        problems.append("  the process the caller started holds the drive itself")
    process.stdin.write(b"n")
    process.stdin.close()
    rest = process.stdout.read()
    status, stderr = finish(process)
    wanted = said(seen, device, before)
    problems += [harness.describe_bytes_difference(OLD_DECLINED, seen + rest),
                 "" if status == 0 and stderr == wanted else f"  exit status {status}, {stderr!r}",
                 open_flags_problem(flags, os.O_DSYNC | os.O_DIRECT | os.O_CLOEXEC)]
    return problems, []


def loop_signals_case(image, device, before):
    """A block device's run goes on in a child of the process the caller
    started, which watches it. A signal sent to that process alone, while
    the run is held in a full output between two sectors, reaches the run
    as it would have reached a run of one process: SIGINT ends it with
    status 1 and the line of what it erased, SIGTERM kills it with that
    signal and nothing on standard error after the lines said before the
    question. Only erased sectors after the
    pictures are changed."""
    problems = []
    first = harness.said_before_asking(HOST, b"", before, device, ["-o"])
    interrupted = first + f"wipefold: interrupted: erased LBA {sc.END} to ".encode()
    for number, expected, said in ((signal.SIGINT, 1, interrupted),
                                   (signal.SIGTERM, -signal.SIGTERM, first)):
        read_end, write_end = small_pipe()
        process = start_tool(device, ["-o"], b"Y", write_end)
        os.close(write_end)
        held = wait_until(lambda p=process: any(sleeps_in(c, "pipe_write")
                                                for c in children_of(p.pid)))
        process.send_signal(number)
        status, stderr = finish(process)
        os.close(read_end)
        if not held:
            problems.append(f"  {number.name}: the run was never seen waiting in its output")
        if status != expected or not stderr.startswith(said) or (
                number == signal.SIGTERM and stderr != said):
            problems.append(f"  {number.name}: exit status {status}, expected {expected}; "
                            f"standard error {stderr!r}")
    changed = sorted(sc.changed_sectors(before, image.read_bytes()))
    if not changed or changed[0] < sc.END:
        problems.append(f"  changed sectors {changed[:3]}..., not an erase from LBA {sc.END}")
    return problems, changed


def loop_unrelated_case(image, device, before):
    """A loop device that cannot be this image (it maps more than a diskette)
    blocks nothing, even when neither its node nor its backing file's name
    can tell it apart; one of a diskette's size that cannot be told apart
    refuses. The image's own loop device is the small one."""
    big = image.with_name("big.img")
    big.write_bytes(b"\0" * (2 * harness.DISKETTE_BYTES))
    large = attach(big)
    big.unlink()
    hide = f"mount --bind /dev/null {large}"
    other, kept = image.with_name("other.img"), image.with_name("kept.img")
    shutil.copyfile(image, other)
    try:
        taken = in_private_mounts(other, [], hide)
        changed = sc.changed_sectors(before, other.read_bytes())
        os.link(image, kept)
        image.unlink()
        refused = in_private_mounts(other, [], f"{hide} && mount --bind /dev/null {device}")
    finally:
        detach(large)
        if kept.exists():
            os.replace(kept, image)
    reason = (f"cannot tell whether a loop device uses it: {device}: "
              "its backing file's name was removed")
    return (outcome_problems(taken, MARKED, 0, b"", other, before) +
            [harness.describe_set_difference("changed sectors", [sc.END], changed)] +
            outcome_problems(refused, REFUSED, 2, drive_line(other, reason)), [])


def loop_at_prompt_case(image, device, before):
    """A loop device attached to the image while the prompt waits: the drive
    is checked again before the first write, and refused then."""
    process = start_tool(image, ["-x"], None, subprocess.PIPE)
    seen = read_until(process.stdout.fileno(), lambda out: out.endswith(sc.PROMPT.encode()))
    late = attach(image)
    try:
        process.stdin.write(b"Y")
        process.stdin.close()
        rest = process.stdout.read()
        status, stderr = finish(process)
    finally:
        detach(late)
    stdout = sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END), sc.CONFIRMED,
                    sc.progress(sc.END, sc.END + 1), sc.message(sc.TRANSFER_ERROR, 128))
    result = Result(seen + rest, stderr, status)
    line = drive_line(image, f"is the backing file of the loop device {late}")
    return outcome_problems(result, stdout, 2, line + sc.erased_line("stopped", sc.END, sc.END),
                            image, before), []


def hide_loop(image, device):
    """Leaves the loop device of the image nothing that tells its backing:
    the image's name removed (a hard link kept, which restore puts back), and
    the sh command that hides its node."""
    kept = image.with_name(image.name + ".kept")
    os.link(image, kept)
    image.unlink()
    return lambda: os.replace(kept, image), f"mount --bind /dev/null {device}"


def node_of(device, folder):
    """A second block node of the device, outside /dev."""
    node = Path(folder) / (Path(device).name + ".node")
    os.mknod(node, 0o600 | stat.S_IFBLK, os.stat(device).st_rdev)
    return node


def loop_drive_unreadable_case(image, device, before):
    """The drive is a loop device (by a node of its own) whose backing can be
    read neither from its node, hidden, nor from its name, removed: it is
    refused, as is the image beside it."""
    node = node_of(device, image.parent)
    restore, hide = hide_loop(image, device)
    try:
        result = in_private_mounts(node, [], hide)
    finally:
        restore()
    reason = f"cannot tell what backs {device}: its backing file's name was removed"
    return outcome_problems(result, b"", 2, drive_line(node, reason)), []


def loop_node_another_device_case(image, device, before):
    """The node /dev/loopN is another loop device's, and the name is
    removed: the device answering through the node must not be taken for
    loopN, so the image is refused as one that cannot be told apart."""
    other = image.with_name("other.img")
    shutil.copyfile(image, other)
    second = attach(other)
    restore, _ = hide_loop(image, device)
    kept = image.with_name(image.name + ".kept")
    try:
        result = in_private_mounts(kept, [], f"mount --bind {second} {device}")
    finally:
        restore()
        detach(second)
    reason = (f"cannot tell whether a loop device uses it: {device}: "
              "its backing file's name was removed")
    return outcome_problems(result, REFUSED, 2, drive_line(kept, reason)), []


def loop_size_unreadable_case(image, device, before):
    """An unrelated loop device of more than a diskette, which cannot be told
    apart, blocks nothing while its size can be read; with its size hidden it
    may be anything, and the image is refused."""
    big = image.with_name("big.img")
    big.write_bytes(b"\0" * (2 * harness.DISKETTE_BYTES))
    large = attach(big)
    big.unlink()
    hide = f"mount --bind /dev/null {large}"
    size = image.with_name("size")
    size.write_text("5760\n")
    unsized = f"{hide} && mount --bind {size} /sys/block/{Path(large).name}/size"
    other = image.with_name("other.img")
    shutil.copyfile(image, other)
    try:
        taken = in_private_mounts(other, ["--dry-run"], hide)
        refused = in_private_mounts(other, [], unsized)
    finally:
        detach(large)
    reason = (f"cannot tell whether a loop device uses it: {large}: "
              "its backing file's name was removed")
    problems = [] if taken.status == 0 else [f"  with its size readable: {taken!r}"]
    return problems + outcome_problems(refused, REFUSED, 2, drive_line(other, reason)), []


def stream_unreadable_case(image, device, before):
    """Standard output, and standard error, on a node of a loop device whose
    backing cannot be read: neither can be compared with the drive, so the
    run is refused before its first byte, and the drive is not written."""
    node = node_of(device, image.parent)
    other = image.with_name("other.img")
    shutil.copyfile(image, other)
    restore, hide = hide_loop(image, device)
    try:
        output = in_private_mounts(other, ["-o"], hide, b"Y", redirect=f'>"{node}"')
        error = in_private_mounts(other, ["-o"], hide, b"Y", redirect=f'2>"{node}"')
    finally:
        restore()
    why = f"cannot tell what backs {device}: its backing file's name was removed"
    line = drive_line(other, f"cannot tell whether standard output is the drive: {why}")
    changed = sc.changed_sectors(before, other.read_bytes())
    return (outcome_problems(output, b"", 2, line) + outcome_problems(error, b"", 2, b"") +
            [harness.describe_set_difference("changed sectors", [], changed)]), []


def loop_stack_unreadable_case(image, device, before):
    """The loop device's place among the block devices cannot be read (an
    empty tmpfs over /sys/dev/block): what shares its sectors cannot be told,
    so the drive is refused, nothing printed on standard output and nothing
    written."""
    result = in_private_mounts(device, ["-o"], "mount -t tmpfs none /sys/dev/block", b"Y")
    line = f"wipefold: refused: drive A: {device}: cannot tell what shares its sectors: ".encode()
    problems = outcome_problems(result, b"", 2, harness.one_line_starting(line))
    return problems + [harness.describe_set_difference(
        "changed sectors", [], sc.changed_sectors(before, image.read_bytes()))], []


LOOP_CASES = [
    ("loop device whose place among the block devices cannot be read", [],
     loop_stack_unreadable_case),
    ("read-only loop device", ["--read-only"], loop_read_only_case),
    ("loop device of a good image", [], loop_good_case),
    ("loop device held exclusively", [], loop_exclusive_case),
    ("loop device mounted", [], loop_mounted_case),
    ("image behind a loop device", [], loop_backing_case),
    ("loop device of 4096-byte sectors", ["--sector-size", "4096"], loop_large_sector_case),
    ("image behind a loop device, few descriptors left", [], loop_few_descriptors_case),
    ("image behind a loop device, its name removed", [], loop_renamed_case),
    ("image behind a loop device, /sys/block hidden", [], loop_hidden_list_case),
    ("loop device over the image of another", [], loop_twice_case),
    ("standard output through a loop device", [], loop_streams_case),
    ("loop device open direct and exclusive", [], loop_open_flags_case),
    ("loop device: signals sent to the tool reach its run", [], loop_signals_case),
    ("unrelated loop device that cannot be told apart", [], loop_unrelated_case),
    ("loop device attached while the prompt waits", None, loop_at_prompt_case),
    ("loop device as the drive whose backing cannot be read", [], loop_drive_unreadable_case),
    ("/dev/loopN node that is another device", [], loop_node_another_device_case),
    ("loop device whose size cannot be read", [], loop_size_unreadable_case),
    ("standard output and error that cannot be compared", [], stream_unreadable_case),
]


# The cases that mount over a node or a list, which only a private mount
# namespace allows without reaching the machine.
NEEDS_PRIVATE_MOUNTS = {loop_renamed_case, loop_hidden_list_case, loop_unrelated_case,
                        loop_drive_unreadable_case, loop_node_another_device_case,
                        loop_size_unreadable_case, stream_unreadable_case}


def loop_case(folder, options, check):
    """Attaches a loop device to a fresh image (unless options is None), runs
    the check, detaches it, and compares the image's sectors with what the check expects."""
    image = Path(folder) / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    device = attach(image, *options) if options is not None else None
    try:
        problems, changed = check(image, device, before)
    finally:
        if device:
            detach(device)
    return problems + image_problems(image, before, changed)


def loop_unavailable():
    """Why no loop device can be attached here, or "" when one can."""
    if os.geteuid() != 0:
        return "not run as root"
    if shutil.which("losetup") is None:
        return "losetup is not installed"
    if not os.path.exists("/dev/loop-control"):
        return "the kernel offers no loop devices"
    return ""


# ---- The drives that could hold a diskette (root, in a private mount namespace) ----

drives_row = harness.drives_row


def drives_case(folder):
    """--drives on loop devices: one of a diskette's size, a read-only one,
    one over a file system mounted where the name holds a line end, and one
    of another size, which is not listed. Each line says what a run would
    make of the drive; no file changes, and the tool holds nothing after."""
    folder = Path(folder)
    images = {name: folder / f"{name}.img" for name in ("good", "protected", "mounted", "big")}
    HOST.make_image([], images["good"])
    HOST.make_image([], images["protected"])
    subprocess.run(["mkfs.ext2", "-q", "-F", str(images["mounted"]), "1440"], check=True,
                   capture_output=True, timeout=TIMEOUT)
    images["big"].write_bytes(b"\xf6" * (8 * 1024 * 1024))
    before = {name: path.read_bytes() for name, path in images.items()}
    point = folder / "mnt\nx"
    point.mkdir()
    # A mount point whose name is not valid UTF-8, which JSON cannot hold.
    bad_point = folder / os.fsdecode(b"mnt\xff")
    bad_point.mkdir()
    devices = {}
    try:
        for name, options in (("good", []), ("protected", ["--read-only"]), ("mounted", []),
                              ("big", [])):
            devices[name] = attach(images[name], *options)
        # The model names the file as the kernel shows it to the tool, in
        # a mount namespace of its own: in a chroot, the path outside it.
        backing = {name: subprocess.run(
            ["unshare", "-m", "--propagation", "private", "cat",
             f"/sys/block/{Path(device).name}/loop/backing_file"], capture_output=True,
            text=True, timeout=TIMEOUT, check=True).stdout.rstrip("\n")
            for name, device in devices.items()}
        mount = f"mount -o ro {devices['mounted']} '{point}'"
        result = in_private_mounts(images["good"], ["--drives"], mount)
        json_result = in_private_mounts(images["good"], ["--drives", "--json"], mount)
        bad_result = in_private_mounts(images["good"], ["--drives", "--json"],
                                       f"mount -o ro {devices['mounted']} '{bad_point}'")
    finally:
        for device in devices.values():
            detach(device)
    shown_point = str(point).replace("\n", "\\n")
    wanted = [
        drives_row(devices["good"], f"loop device of {backing['good']}", "in, writable", "no",
                   "usable"),
        drives_row(devices["protected"], f"loop device of {backing['protected']}",
                   "in, write-protected", "no", "writes fail: write-protected"),
        drives_row(devices["mounted"], f"loop device of {backing['mounted']}", "in, writable",
                   f"{devices['mounted']} on {shown_point}",
                   f"refused: busy or mounted: mounted on {shown_point}"),
    ]
    lines = result.stdout.splitlines(keepends=True)
    problems = [f"  no line {line!r} in {result.stdout!r}" for line in wanted if line not in lines]
    if any(line.startswith((devices["big"] + " ").encode()) for line in lines):
        problems.append(f"  {devices['big']}, of 8 MiB, is listed")
    if not lines or lines[0] != drives_row("drive", "model", "diskette", "mounted", "wipefold -x"):
        problems.append(f"  the first line is {lines[:1]!r}")
    if result.status != 0 or result.stderr != b"":
        problems.append(f"  status {result.status}, standard error {result.stderr!r}")
    problems += drives_json_problems(json_result, devices, backing, str(point))
    problems += drives_json_problems(bad_result, devices, backing, None)
    problems += [f"  {name}.img changed" for name, path in images.items()
                 if path.read_bytes() != before[name]]
    return problems


def drives_json_problems(result, devices, backing, point):
    """--drives --json: one object, each drive's members as the table says
    them; a mount point that is not valid UTF-8 (point None) is null, said
    on standard error, with status 2."""
    try:
        listed = {d["drive"]: d for d in json.loads(result.stdout)["drives"]}
    except (ValueError, KeyError, TypeError) as error:
        return [f"  --drives --json gave no JSON list ({error}): {result.stdout!r}"]
    common = {"mounted": False, "mounts": [], "more_mounts": 0, "mounted_error": None,
              "diskette": "in"}
    wanted = {
        devices["good"]: dict(common, model=f"loop device of {backing['good']}",
                              write_protected=False, run="usable", reason=None),
        devices["protected"]: dict(common, model=f"loop device of {backing['protected']}",
                                   write_protected=True, run="writes_fail",
                                   reason="write-protected"),
        devices["mounted"]: dict(common, model=f"loop device of {backing['mounted']}",
                                 write_protected=False, mounted=True,
                                 mounts=[{"device": devices["mounted"], "point": point}],
                                 run="refused",
                                 reason=None if point is None else
                                 f"busy or mounted: mounted on {point}"),
    }
    problems = [f"  {drive}: {listed.get(drive)!r}, not {dict(want, drive=drive)!r}"
                for drive, want in wanted.items() if listed.get(drive) != dict(want, drive=drive)]
    if devices["big"] in listed:
        problems.append(f"  {devices['big']}, of 8 MiB, is listed")
    said = f"wipefold: failed: --drives --json: {devices['mounted']}: a name that is not valid UTF-8 is "
    said = (said + "written as null\n").encode()
    status, stderr = (0, b"") if point is not None else (2, said)
    if result.status != status or result.stderr != stderr:
        problems.append(f"  --drives --json: status {result.status}, standard error "
                        f"{result.stderr!r}")
    return problems


# ---- Stacks of devices (root, in a private mount namespace) ----

MIB = 1024 * 1024
DISK_BYTES = 8 * MIB
DISKETTE_AT = MIB  # where the diskette lies in the disk, and its partition
FILE_SYSTEM_AT = 4 * MIB  # an ext2 file system of 4 MiB
REFUSED_X = sc.out(sc.start(blank_to_break=True), sc.message(sc.TRANSFER_ERROR, 128))


def stacked_disk(folder):
    """An 8 MiB disk image: a diskette at 1 MiB, an ext2 file system at 4 MiB."""
    image, disk = folder / "drive.img", folder / "disk.img"
    HOST.make_image([], image)
    with open(disk, "wb") as out:
        out.truncate(DISK_BYTES)
        out.seek(DISKETTE_AT)
        out.write(image.read_bytes())
    subprocess.run(["mkfs.ext2", "-q", "-F", "-E", f"offset={FILE_SYSTEM_AT}", str(disk),
                    str((DISK_BYTES - FILE_SYSTEM_AT) // 1024)], check=True, capture_output=True,
                   timeout=TIMEOUT)
    return disk


def add_partition(device, number, start, length):
    """Adds a partition to the device, in bytes, as a partition table would."""
    subprocess.run(["addpart", device, str(number), str(start // 512), str(length // 512)],
                   check=True, capture_output=True, timeout=TIMEOUT)
    return f"{device}p{number}"


def partition_beside_loop(disk, attached, mount):
    """A partition of a loop device; a second loop device over the same file
    is mounted."""
    whole = attached(disk)
    other = attached(disk, "--offset", str(FILE_SYSTEM_AT))
    return (add_partition(whole, 1, DISKETTE_AT, harness.DISKETTE_BYTES), mount(other),
            f"its backing file also backs the loop device {other}")


def partition_under_loop(disk, attached, mount):
    """A partition, while a loop device over its whole disk is mounted."""
    whole = attached(disk)
    over = attached(whole, "--offset", str(FILE_SYSTEM_AT))
    return (add_partition(whole, 1, DISKETTE_AT, harness.DISKETTE_BYTES), mount(over),
            f"it shares its sectors with {whole}, which backs the loop device {over}")


def partition_beside_mounted(disk, attached, mount):
    """A partition, while another partition of its disk is mounted."""
    whole = attached(disk)
    drive = add_partition(whole, 1, DISKETTE_AT, harness.DISKETTE_BYTES)
    other = add_partition(whole, 2, FILE_SYSTEM_AT, DISK_BYTES - FILE_SYSTEM_AT)
    setup = mount(other)
    return (drive, setup, f"it shares a stack of devices with {other}, which is mounted on "
            f"{setup.split()[-1]}")


def whole_disk_under_loop(disk, attached, mount):
    """The whole disk (of a diskette's size), while a loop device lies over
    one of its partitions."""
    whole = attached(disk, "--offset", str(DISKETTE_AT), "--sizelimit",
                     str(harness.DISKETTE_BYTES))
    part = add_partition(whole, 1, 512 * MIB // 1024, 256 * MIB // 1024)
    over = attached(part)
    return whole, "true", f"it shares its sectors with {part}, which backs the loop device {over}"


def whole_disk_mounted_partition(disk, attached, mount):
    """The whole disk (of a diskette's size), while one of its partitions is
    mounted. The kernel's exclusive open refuses it as busy where it knows
    the partition is held; the stack refuses it where it does not."""
    whole = attached(disk, "--offset", str(DISKETTE_AT), "--sizelimit",
                     str(harness.DISKETTE_BYTES))
    part = add_partition(whole, 1, 512 * 1024, 512 * 1024)
    subprocess.run(["mkfs.ext2", "-q", "-F", part], check=True, capture_output=True,
                   timeout=TIMEOUT)
    setup = mount(part)
    return whole, setup, (f"busy or mounted: {part} is mounted on {setup.split()[-1]}",
                          f"it shares a stack of devices with {part}, which "
                          f"is mounted on {setup.split()[-1]}")


STACKS = [
    ("partition of a loop device, another loop device over its file mounted",
     partition_beside_loop),
    ("partition, a loop device over its whole disk mounted", partition_under_loop),
    ("partition, another partition of its disk mounted", partition_beside_mounted),
    ("whole disk, a loop device over one of its partitions", whole_disk_under_loop),
    ("whole disk, one of its partitions mounted", whole_disk_mounted_partition),
]


def stack_case(folder, arrange):
    """Arranges a stack of devices over a disk image, runs the tool on the
    drive it names in a private mount namespace, and checks that the drive
    is refused with the reason and that no byte of the disk changed."""
    folder = Path(folder)
    disk, devices = stacked_disk(folder), []
    mount_point = folder / "mnt"
    mount_point.mkdir()

    def attached(target, *options):
        devices.append(attach(target, *options))
        return devices[-1]

    try:
        drive, setup, reason = arrange(disk, attached, lambda d: f"mount -o ro {d} {mount_point}")
        before = disk.read_bytes()
        result = in_private_mounts(drive, ["-x"], setup, b"Y")
    finally:
        for device in reversed(devices):
            detach(device)
    changed = sc.changed_sectors(before, disk.read_bytes())
    reasons = (reason,) if isinstance(reason, str) else reason
    line = next((drive_line(drive, r) for r in reasons if drive_line(drive, r) == result.stderr),
                drive_line(drive, reasons[0]))
    return (outcome_problems(result, REFUSED_X, 2, line) +
            [harness.describe_set_difference("changed sectors", [], changed)])


def overlay_run(folder, drive, then="", by="merged"):
    """Mounts an overlay whose upper folder holds the image, attaches a loop
    device to the image by its merged path (or by its path in the folder
    by), runs the tool on drive, and detaches the loop device; returns the
    run and the loop device."""
    top = Path(folder)
    names = {n: top / n for n in ("lower", "upper", "work", "merged", "other")}
    for path in names.values():
        path.mkdir(exist_ok=True)
    found = top / "loop"
    setup = (f"mount -t overlay none -o lowerdir={names['lower']},upperdir={names['upper']},"
             f"workdir={names['work']} {names['merged']} && "
             f"losetup --find --show {names[by]}/drive.img > {found}{then}")
    try:
        result = in_private_mounts(drive, ["-x"], setup, b"Y")
    finally:
        device = found.read_text().strip() if found.exists() else ""
        if device:
            detach(device)
    return result, device


def overlay_case(folder):
    """An image on an overlay, attached to a loop device by its merged path:
    given by its real path in the upper folder, it is refused as the file
    behind the loop device's; given by the merged path, as its backing file
    (the control). When the merged path is gone (the overlay moved by a bind
    mount and its first mount point unmounted), the real file cannot be told,
    and the image, which lies in the overlay's upper folder, is refused. A
    loop device attached by the real path refuses the merged path too."""
    top = Path(folder)
    (top / "upper").mkdir()
    image = top / "upper" / "drive.img"
    HOST.make_image([], image)
    before = image.read_bytes()
    real, device = overlay_run(top, image)
    merged, merged_device = overlay_run(top, top / "merged" / "drive.img")
    moved = f" && mount --bind {top / 'merged'} {top / 'other'} && umount -l {top / 'merged'}"
    lost, lost_device = overlay_run(top, image, moved)
    by_upper, upper_device = overlay_run(top, top / "merged" / "drive.img", by="upper")
    cannot = (f"cannot tell whether a loop device uses it: {lost_device}: its backing file "
              f"lies on the overlay on {top / 'other'} under a name that cannot be followed, "
              "and it lies in that overlay's directories")
    behind = f"lies behind the overlay file that backs the loop device {device}"
    problems = (outcome_problems(real, REFUSED_X, 2, drive_line(image, behind)) +
                outcome_problems(merged, REFUSED_X, 2, drive_line(
                    top / "merged" / "drive.img",
                    f"is the backing file of the loop device {merged_device}")) +
                outcome_problems(lost, REFUSED_X, 2, drive_line(image, cannot)) +
                outcome_problems(by_upper, REFUSED_X, 2, drive_line(
                    top / "merged" / "drive.img", "its real file behind the overlay is the "
                    f"backing file of the loop device {upper_device}")))
    return problems + image_problems(image, before, [])


def cases(host, options):
    """The table, the runs watched while they go on, the dry runs, the locks,
    the read-only mount and the loop devices; what this machine cannot show
    is named as skipped."""
    global HOST
    HOST = host
    own = [
        ("pipe closed early during an erase", closed_pipe_case),
        ("non-blocking stdout that fills", nonblocking_case),
        ("SIGINT while stdout is stalled ends the run", stalled_output_case),
        ("drive opened synchronously", synchronous_open_case),
        ("WIPEFOLD_DRIVE a symlink to a good image", symlink_case),
        *[(name, lambda f, i=i, a=a, s=s: dry_run_case(f, i, a, s))
          for name, i, a, s in DRY_RUNS],
        ("a second run while the first waits is refused", lambda f: held_by_a_first_run(host, f)),
    ]
    for name, setup, args, needs_root, summary in DRY_RUN_REFUSALS:
        run = lambda f, s=setup, a=args, w=summary: dry_run_refusal_case(f, s, a, w)  # noqa: E731
        if needs_root and (options.no_root or os.geteuid() != 0 or not shutil.which("chattr")):
            run = harness.skipped("needs root and chattr for the file attribute")
        own.append((name, run))
    own += [(f"refused: {kind} lock held by another program",
             lambda f, kind=kind: lock_case(f, kind))
            for kind in ("record-write", "record-read", "open-file-description")]
    private = private_mounts_possible()
    run = read_only_mount_case
    if options.no_root:
        run = harness.skipped("left out by --no-root")
    elif not private:
        run = harness.skipped("needs root and unshare for a private read-only bind mount (a "
                              "chroot, whose / is no mount point, has none), so the EROFS "
                              "fallback goes unchecked here")
    own.append(("image on a read-only mount", run))
    why = "left out by --no-root" if options.no_root else loop_unavailable()
    for name, loop_options, check in LOOP_CASES:
        run = lambda f, o=loop_options, c=check: loop_case(f, o, c)  # noqa: E731
        if why:
            run = harness.skipped(f"{why}, so no loop device can be attached")
        elif check in NEEDS_PRIVATE_MOUNTS and not private:
            run = harness.skipped("needs unshare for a private mount namespace to hide a node")
        own.append((name, run))
    stacks = [(name, lambda f, a=arrange: stack_case(f, a)) for name, arrange in STACKS]
    stacks.append(("--drives lists the loop devices of a diskette's size", drives_case))
    for name, run in stacks + [("image on an overlay behind a loop device", overlay_case)]:
        if why or not private:
            run = harness.skipped(f"{why or 'needs unshare for a private mount namespace'}, "
                                  "so no stack of devices can be made")
        elif not shutil.which("addpart") or not shutil.which("mkfs.ext2"):
            run = harness.skipped("needs addpart and mkfs.ext2 to make a stack of devices")
        own.append((name, run))
    return harness.row_cases(host, RUNS) + [Case(name, run) for name, run in own]


def add_options(parser):
    """The cases that need root may be left out."""
    parser.add_argument("--no-root", action="store_true",
                        help="leave out the cases that need root, as for a tool under an emulator")


HOST = None

if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, add_options=add_options))
