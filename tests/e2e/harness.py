"""What every end-to-end runner shares: a host per machine that runs the tool
and makes sample images, the record of what a run must give with its one
comparison, the rows that hold on several machines, and one main().

A runner lists its cases; main() parses the options, makes the host, runs
each case in a fresh temporary folder (those whose name holds --only's text)
and prints one line a case and a summary."""

import argparse
import concurrent.futures
import difflib
import os
import re
import resource
import select
import signal
import subprocess
import tempfile
import time
import traceback
from dataclasses import dataclass, field, replace
from pathlib import Path

from diskette import (DISK_SECTORS, DISKETTE_BYTES, FIRST_SLOT_LBA, SECTOR_BYTES,  # noqa: F401
                      SLOT_SECTORS, changed_sectors)

# The machines, as rows name them.
POSIX, WINE, DOSBOX, BIOS = "posix", "wine", "dosbox", "bios"
EVERY_HOST = frozenset({POSIX, WINE, DOSBOX, BIOS})

# What an erase leaves in each sector it writes.
FILL_BYTE = 0xFF

# The status of a runner whose machine is missing, which CTest shows as skipped.
SKIPPED = 77


class Skip(Exception):
    """Raised by a case that cannot run on this machine; says why."""


# The widths of the columns of --drives but the last.
DRIVES_WIDTHS = (11, 24, 20, 10)


def drives_row(*cells):
    """One line of --drives: each cell padded to its column, or followed by
    one space when it fills it, the last as it is."""
    line = "".join(c + " " * max(w - len(c), 1) for c, w in zip(cells, DRIVES_WIDTHS))
    return (line + cells[-1] + "\n").encode()


# ---------------------------------------------------------------------------
# What a run gave and what it must give.

@dataclass
class Result:
    """What one run gave. stdout or stderr is None where the run cannot show it;
    problems are the host's own findings about the run (a bed that stopped
    it, a run that left no status)."""
    stdout: bytes
    stderr: object  # bytes or None
    status: object  # int or None
    problems: list = field(default_factory=list)
    detail: object = None  # the host's own record of the run
    # The lines said before the question were checked and taken out.
    said_checked: bool = False


@dataclass
class Expect:
    """What a run must give. stdout and stderr are the exact bytes with "\\n"
    line ends and "{drive}" for the drive's name, or a check that takes the
    bytes and the drive's name and returns the problems, or None where the
    stream is not looked at; either may be a dict by host name.
    changed is the exact set of LBAs that differ afterwards, each then all
    FFh unless fill is None."""
    stdout: object = b""
    stderr: object = b""
    status: int = 0
    changed: object = ()
    fill: object = FILL_BYTE


def for_host(value, host):
    """The value a row gives for this host: a dict is looked up by its name."""
    return value[host.name] if isinstance(value, dict) else value


# Where the run's standard output names the end slot's first LBA: the
# question's line, or the mark's.
END_NAMED = re.compile(rb"(?:delete after|deleting) \[\d+:\d+:\d+\]\(LBA=(\d+)\)")
SLOT_LBAS = range(FIRST_SLOT_LBA, DISK_SECTORS, SLOT_SECTORS)
# The drive a hosted run takes when none is named.
DEFAULT_DRIVES = {POSIX: "/dev/fd0", WINE: "\\\\.\\A:"}


def mode_of(args):
    """The mode the switches among the arguments choose: "x", "o" or "mark";
    the long options and their values are no switches."""
    letters, value_next = set(), False
    for arg in args:
        if value_next or not isinstance(arg, str):
            value_next = False
            continue
        value_next = arg in ("--drive", "--backup", "--restore", "--extract")
        if arg[:1] in ("-", "/") and not arg.startswith("--"):
            letters |= set(arg.upper())
    return "x" if "X" in letters else "o" if "O" in letters else "mark"


def end_of(image):
    """The first LBA of the image's first slot without a picture, or None
    when every slot holds one."""
    return next((first for first in SLOT_LBAS
                 if image[first * SECTOR_BYTES:first * SECTOR_BYTES + 2] != b"BM"), None)


def said_before_asking(host, stdout, before, drive, args=None):
    """The lines a hosted run says on standard error before its question or
    its mark, worked out from what its standard output shows (the mode, the
    end) and the image before the run (the pictures after the end). Where
    standard output shows nothing (closed), the arguments and the image
    tell the mode and the end instead."""
    if host.name not in (POSIX, WINE) or stdout is None:
        return b""
    shown = host.plain(stdout)
    end = END_NAMED.search(shown)
    if end is not None:
        lba = int(end.group(1))
        mode = "x" if b"Blank to Break mode.\n" in shown else "o" if b"OLD mode.\n" in shown \
            else "mark"
    elif not shown and args is not None and isinstance(before, bytes):
        lba, mode = end_of(before), mode_of(args)
    else:
        return b""
    if lba is None:
        return b""
    name = os.fsencode(str(DEFAULT_DRIVES[host.name] if drive is None else drive))
    if mode == "mark":
        return b"wipefold: drive A: " + name + b": marking the end of the pictures\n"
    count, last = DISK_SECTORS - lba, DISK_SECTORS - 1
    after = ", ".join(f"slot {k} (LBA {first})" for k, first in enumerate(SLOT_LBAS)
                      if first > lba and isinstance(before, bytes)
                      and before[first * SECTOR_BYTES:first * SECTOR_BYTES + 2] == b"BM")
    if mode == "x":
        said = (f": -x erases from LBA {lba} up to the first blank sector, at most LBA {lba} to "
                f"{last} ({count} sectors)\n")
        pictures = (f"wipefold: pictures after the end slot: {after}; -x erases each one that "
                    "comes before the first blank sector\n")
    else:
        said = f": -o erases LBA {lba} to {last} ({count} sectors), to the disk's end\n"
        pictures = f"wipefold: -o erases the pictures after the end slot too: {after}\n"
    return b"wipefold: drive A: " + name + said.encode() + (pictures.encode() if after else b"")


def without_said(host, result, before, drive, args=None):
    """The result with the lines said before the question taken out of its
    standard error (or, where standard error shares standard output on a
    terminal, out of that), and the problem when they were not there,
    exactly. A result whose standard error was not looked at is left as it
    is."""
    said = said_before_asking(host, result.stdout, before, drive, args)
    if result.said_checked or not said:
        return result, []
    # Without standard output to show that the run got as far, the lines are
    # taken out where they are, and not asked for where they are not.
    unsure = not host.plain(result.stdout)
    if unsure and not host.plain(result.stderr or b"").startswith(said):
        return result, []
    if result.stderr is None:
        shown = host.plain(result.stdout)
        at = shown.find(b"detected.\n") + len(b"detected.\n")
        if shown[at:at + len(said)] != said:
            return result, []
        return replace(result, stdout=host.line_ends(shown[:at] + shown[at + len(said):]),
                       said_checked=True), []
    if not host.plain(result.stderr).startswith(said):
        return result, [f"  standard error {result.stderr!r} does not begin with {said!r}"]
    rest = host.plain(result.stderr)[len(said):]
    return replace(result, stderr=host.line_ends(rest), said_checked=True), []


def drive_snapshot(drive, cwd=None):
    """The bytes of the image file a run is given, before the run, or None
    when it is no file (a device, a volume, nothing)."""
    if not isinstance(drive, (str, os.PathLike)) or not drive:
        return None
    path = Path(cwd or ".") / drive
    return path.read_bytes() if path.is_file() else None


def compare(host, expect, result, image=None, before=None, drive=""):
    """The one comparison of a finished run with what it must give: standard
    output, standard error, status and, given the image and its snapshot
    from before the run, the sectors changed; returns the problems. The
    lines a hosted run says before its question are checked here for every
    run, and the rest of standard error against what the run must give."""
    result, problems = without_said(host, result, before, image if drive == "" else drive)
    problems += list(result.problems) + family_problems(host, expect, result, image, before)
    for what, expected, actual in (("standard output", expect.stdout, result.stdout),
                                   ("standard error", expect.stderr, result.stderr)):
        expected = for_host(expected, host)
        if expected is not None and actual is not None:
            problems += compare_text(host, what, expected, actual, drive)
    status = for_host(expect.status, host)
    if result.status is None:
        problems.append("  the run left no exit status (did it run?)")
    elif not host.status_matches(status, result.status):
        problems.append(f"  exit status {result.status}, expected {status}")
    if image is not None:
        problems += image_problems(image, before, for_host(expect.changed, host), expect.fill)
    return [p for p in problems if p]


# The fixed words that start the lines a script tells a run's end by: the
# line that refused the run before anything was written, and the line of a
# transfer or service that failed.
REFUSED_WORD, FAILED_WORD = b"wipefold: refused: ", b"wipefold: failed: "


def family_problems(host, expect, result, image, before):
    """The rule of the fixed words, checked on every hosted run: a run that
    ends with status 2 says why in lines of one family only (a refusal or a
    failure), unless it may print nothing (its standard error is the drive);
    any other status has no such line; and a refused run leaves the
    diskette as it was."""
    if host.name not in (POSIX, WINE) or not isinstance(result.stderr, bytes) \
            or result.status is None:
        return []
    lines = host.plain(result.stderr).splitlines()
    refused = [line for line in lines if line.startswith(REFUSED_WORD)]
    failed = [line for line in lines if line.startswith(FAILED_WORD)]
    if result.status != 2:
        return [f"  status {result.status} with a refused or failed line: {result.stderr!r}"] \
            if refused or failed else []
    if refused and failed:
        return [f"  both a refused and a failed line: {result.stderr!r}"]
    if not refused and not failed:
        silent = for_host(expect.stderr, host) == b""
        return [] if silent else [f"  status 2 without a refused or failed line: "
                                  f"{result.stderr!r}"]
    if refused and image is not None and isinstance(before, bytes) \
            and len(before) == DISKETTE_BYTES and Path(image).is_file():
        changed = changed_sectors(before, Path(image).read_bytes())
        return [f"  refused, yet sectors changed: {compress(changed)}"] if changed else []
    return []


def compare_text(host, what, expected, actual, drive):
    """Compares one stream with the expected bytes (line ends as the host
    writes them), or hands it, line ends turned back into "\\n", to a check
    with the drive's name."""
    drive = os.fsencode(str(drive))
    if callable(expected):
        return host.line_end_problems(what, actual) + expected(host.plain(actual), drive)
    expected = host.line_ends(expected.replace(b"{drive}", drive))
    return [describe_bytes_difference(expected, actual, what)]


def snapshot(path):
    """What lies at path before a run: None when nothing does, "directory"
    for a directory, else the file's bytes."""
    if not os.path.lexists(path):
        return None
    return "directory" if path.is_dir() else path.read_bytes()


def image_problems(path, before, changed, fill=FILL_BYTE):
    """Compares what lies at path with its snapshot: nothing is created or
    removed, a file that is no diskette image stays as it was, and an image
    changes in exactly the expected sectors, each then all fill."""
    if before is None:
        return ["  the drive's path was created"] if os.path.lexists(path) else []
    if before == "directory":
        return [] if path.is_dir() else ["  the directory was replaced"]
    if not path.is_file():
        return ["  the drive's file was removed"]
    after = path.read_bytes()
    if len(before) != DISKETTE_BYTES:
        return [] if after == before else ["  the file that is no diskette image was changed"]
    found = changed_sectors(before, after)
    problems = [describe_set_difference("changed sectors", changed, found)]
    if fill is not None:
        bad = [lba for lba in found
               if after[lba * SECTOR_BYTES:(lba + 1) * SECTOR_BYTES] != bytes([fill]) * SECTOR_BYTES]
        problems.append(f"  changed sectors not all {fill:02X}h: {compress(bad)}" if bad else "")
    return problems


# Checks for output that a row cannot give byte for byte.

def one_line_starting(given):
    """A check: one line that starts with prefix ("{drive}" in it for the
    drive's name) and carries more after it."""
    def check(actual, drive):
        prefix = given.replace(b"{drive}", drive)
        if actual.startswith(prefix) and actual.count(b"\n") == 1 and actual.endswith(b"\n") \
                and len(actual) > len(prefix) + 1:
            return []
        return [f"  {actual!r}: expected one line starting {prefix!r}"]
    return check


def lines_starting(prefix, holding=b""):
    """A check: whole lines that start with prefix ("{drive}" in it for the
    drive's name) and hold the text holding."""
    def check(actual, drive):
        start = prefix.replace(b"{drive}", drive)
        if actual.startswith(start) and holding in actual and actual.endswith(b"\n"):
            return []
        return [f"  {actual!r}: expected lines starting {prefix!r} and holding {holding!r}"]
    return check


def describe_bytes_difference(expected, actual, what="output"):
    """Says where two outputs part and shows a line diff of the two."""
    if expected == actual:
        return ""
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    lines = [f"  {what}: first difference at byte {at} "
             f"(expected {len(expected)} bytes, got {len(actual)})"]
    diff = difflib.unified_diff(
        [repr(line) for line in expected.splitlines(keepends=True)],
        [repr(line) for line in actual.splitlines(keepends=True)],
        "expected", "actual", lineterm="", n=2)
    lines += ["  " + line for line in list(diff)[:40]]
    return "\n".join(lines)


def describe_set_difference(what, expected, actual):
    """Says which members one set has that the other lacks."""
    expected, actual = set(expected), set(actual)
    if expected == actual:
        return ""
    return (f"  {what}: missing {compress(expected - actual)}, "
            f"unexpected {compress(actual - expected)}")


def compress(numbers):
    """Writes a set of numbers as ranges, e.g. 237-266, 300."""
    parts, ordered = [], sorted(numbers)
    i = 0
    while i < len(ordered):
        j = i
        while j + 1 < len(ordered) and ordered[j + 1] == ordered[j] + 1:
            j += 1
        parts.append(str(ordered[i]) if i == j else f"{ordered[i]}-{ordered[j]}")
        i = j + 1
    return "[" + ", ".join(parts) + "]"


# ---------------------------------------------------------------------------
# The machines.

def tool_env(drive_path):
    """The environment of a run: with WIPEFOLD_DRIVE set to drive_path, so the
    tool can never fall back to a real diskette drive, or with drive_path
    None left unset, for the Windows exe's default."""
    env = dict(os.environ)
    env.pop("WIPEFOLD_DRIVE", None)
    if drive_path is not None:
        env["WIPEFOLD_DRIVE"] = str(drive_path)
    return env


class Host:
    """A machine that runs the tool: its name as rows give it, the line ends
    it writes, how it makes a sample image and how it runs the tool."""
    name = ""
    crlf = False

    def __init__(self, tool, make_image, launcher=()):
        self.launcher = list(launcher)
        # Absolute, so that a run in a folder of its own (cwd) still finds them.
        self.tool = os.path.abspath(tool)
        self.make_image_path = os.path.abspath(make_image)

    def command(self, args):
        """The command line that runs the tool with args."""
        return [*self.launcher, self.tool, *args]

    def make_image(self, image_args, path):
        """Writes a sample image made with make_sample_image's options to path."""
        subprocess.run([*self.launcher, self.make_image_path, *image_args, str(path)],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)

    def run(self, drive, args, key=b"", timeout=120, redirect="", file_limit=None, **options):
        """Runs the tool on drive (WIPEFOLD_DRIVE; None leaves it unset) with
        key on a pipe as standard input; returns the Result. With redirect,
        it runs through sh with those redirections of its own (closing a
        descriptor, >/dev/full); file_limit is the file size limit in bytes."""
        command = self.command(args)
        if redirect:
            command = ["sh", "-c", f'exec "$0" "$@" {redirect}', *command]

        def limit():
            if file_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        before = drive_snapshot(drive, options.get("cwd"))
        done = subprocess.run(command, input=key, capture_output=True, env=tool_env(drive),
                              timeout=timeout, preexec_fn=limit, **options)
        result, problems = without_said(self, Result(done.stdout, done.stderr, done.returncode),
                                        before, named_drive(args) or drive, args)
        result.problems += problems
        return result

    def start(self, drive, args, stdout=subprocess.PIPE, **options):
        """Starts the tool on drive with a pipe for standard input and, unless
        stdout says otherwise, for standard output."""
        return subprocess.Popen(self.command(args), stdin=subprocess.PIPE, stdout=stdout,
                                env=tool_env(drive), **options)

    def line_ends(self, text):
        """The bytes with every "\\n" as this machine writes it."""
        return text.replace(b"\n", b"\r\n") if self.crlf else text

    def plain(self, text):
        """The bytes as the machine wrote them, with "\\n" line ends again."""
        return text.replace(b"\r\n", b"\n") if self.crlf else text

    def line_end_problems(self, what, text):
        """Says where a stream's lines do not end as this machine's should."""
        if self.crlf and text.count(b"\n") != text.count(b"\r\n"):
            return [f"  {what}: a line does not end in CR LF: {text!r}"]
        return []

    def status_matches(self, expected, actual):
        """Tells whether the status the run left is the expected one."""
        return actual == expected

    @classmethod
    def add_options(cls, parser):
        """The command-line options the runners on this machine take."""
        parser.add_argument("--tool", required=True, help="the wipefold binary")
        parser.add_argument("--make-image", required=True, help="the make_sample_image binary")

    @classmethod
    def from_options(cls, options):
        """The host the parsed options describe."""
        return cls(options.tool, options.make_image)


class Posix(Host):
    """The native build on this machine."""
    name = POSIX


class Wine(Host):
    """wipefold.exe and make_sample_image.exe under wine, with CR LF line ends."""
    name = WINE
    crlf = True

    def __init__(self, emulator, tool, make_image):
        super().__init__(tool, make_image, [emulator])

    @classmethod
    def add_options(cls, parser):
        parser.add_argument("--emulator", required=True, help="the command that runs an exe (wine)")
        parser.add_argument("--tool", required=True, help="wipefold.exe")
        parser.add_argument("--make-image", required=True, help="make_sample_image.exe")

    @classmethod
    def from_options(cls, options):
        return cls(options.emulator, options.tool, options.make_image)


def windows_path(path):
    """The path as wine's drive Z: (the Unix root) names it."""
    return "Z:" + str(path).replace("/", "\\")


# ---------------------------------------------------------------------------
# Rows: one run each, on the machines they name.

@dataclass
class Row:
    """One run and what it must give, on the machines of hosts. image is
    make_sample_image's options, a setup(host, path) that lays out the
    drive's path (and may return a cleanup to call after the run, or raise
    Skip), or None for nothing there. drive is WIPEFOLD_DRIVE with "{image}"
    for the image's path and "{z_image}" for it as wine's drive Z: names it,
    None for unset; "{drive}" in the expected text stands for it, and
    "{image}" in an argument for the image's path. how holds
    the host's own options for the run (redirect, file_limit, ...)."""
    name: str
    expect: Expect
    args: list = field(default_factory=list)
    key: bytes = b""
    image: object = field(default_factory=list)
    drive: object = "{image}"
    hosts: frozenset = EVERY_HOST
    how: dict = field(default_factory=dict)
    path: str = "drive.img"  # where in the folder the drive lies


def sample(*image_args):
    """A setup that writes a sample image."""
    def setup(host, path):
        host.make_image(list(image_args), path)
    return setup


def lay_out(host, image, path):
    """Lays out a row's drive at path; returns the cleanup, or None."""
    if callable(image):
        return image(host, path)
    if image is not None:
        host.make_image(image, path)
    return None


def named_drive(args):
    """The drive that --drive names among the arguments, or None."""
    for i, arg in enumerate(args):
        if isinstance(arg, str) and arg.startswith("--drive="):
            return arg[len("--drive="):]
        if arg == "--drive" and i + 1 < len(args):
            return args[i + 1]
    return None


def run_row(host, row, folder):
    """Runs one row in the folder; returns the problems."""
    image = folder / row.path
    image.parent.mkdir(parents=True, exist_ok=True)
    cleanup = lay_out(host, row.image, image)
    try:
        before = snapshot(image)
        drive = row.drive
        if drive is not None:
            drive = drive.replace("{image}", str(image)).replace("{z_image}", windows_path(image))
        args = [arg.replace("{image}", str(image)) if isinstance(arg, str) else arg
                for arg in row.args]
        result = host.run(drive, args, row.key, **row.how)
        return compare(host, row.expect, result, image, before, named_drive(args) or drive)
    finally:
        if cleanup is not None:
            cleanup()


@dataclass
class Case:
    """One check of a runner: run(folder) returns the problems."""
    name: str
    run: object


def row_cases(host, rows):
    """The cases of the rows that hold on this host; the others are named as
    skipped."""
    return [Case(row.name, (lambda folder, row=row: run_row(host, row, folder))
                 if host.name in row.hosts else skipped(f"not a run for {host.name}"))
            for row in rows]


def skipped(reason):
    """A case's run that only says why it cannot run here."""
    def run(folder):
        raise Skip(reason)
    return run


def row_named(rows, name):
    """The row of that name."""
    return next(row for row in rows if row.name == name)


# ---------------------------------------------------------------------------
# Runs watched while they go on.

def read_until(process, ending, timeout=20):
    """Reads a process's standard output until it ends with ending, or the
    time is up; returns what was read."""
    output = b""
    deadline = time.monotonic() + timeout
    while not output.endswith(ending) and time.monotonic() < deadline:
        if select.select([process.stdout], [], [], 0.1)[0]:
            output += os.read(process.stdout.fileno(), 4096) or b""
    return output


def process_state(pid):
    """The one-letter state of a process (R, S, T, ...)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def wait_until(condition, timeout=20):
    """Polls condition until it holds or the time is up; returns whether it did."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def threads_of(pid):
    """The wait channel of each thread of the process, by thread id."""
    channels = {}
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            channels[task.name] = (task / "wchan").read_text()
        except OSError:
            pass
    return channels


def signal_pending(pid, number):
    """Tells whether the signal is still waiting to reach the process."""
    bit = 1 << (number - 1)
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:  # the process is gone
        return False
    return any(int(value, 16) & bit for name, value in
               re.findall(r"^(SigPnd|ShdPnd):\s+([0-9a-f]+)$", status, re.M))


def all_asleep(pid):
    """Tells whether every thread of the process sleeps, waiting for
    something (a key, a slice of time), rather than running."""
    states = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            states.append((task / "stat").read_text().rsplit(")", 1)[1].split()[0])
        except (OSError, IndexError):
            return False
    return bool(states) and all(state == "S" for state in states)


def sits_still(pid):
    """Tells whether the process sleeps in every thread, now and a moment
    later: it waits for something rather than racing on."""
    if not all_asleep(pid):
        return False
    time.sleep(0.05)
    return all_asleep(pid)


def interrupt_at_prompt(host, image, args, prompt, expect):
    """Starts the tool on image, waits for the prompt and then until the
    tool sits still in its wait for the key, and sends SIGINT; once the
    signal is seen taken, the run must give expect. Returns the problems."""
    before = snapshot(image)
    process = host.start(image, args)
    output = read_until(process, prompt)
    late = "" if wait_until(lambda: sits_still(process.pid)) else (
        "  the tool was never seen waiting for its key")
    process.send_signal(signal.SIGINT)
    if not wait_until(lambda: not signal_pending(process.pid, signal.SIGINT)):
        late = "  the tool was not seen taking the signal"
    try:
        status = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        late = "  still waiting for a key 60 s after SIGINT"
        process.kill()
        status = process.wait()
    output += process.stdout.read()
    process.stdin.close()
    process.stdout.close()
    return [late] + compare(host, expect, Result(output, None, status), image, before)


# ---------------------------------------------------------------------------
# The runner.

class Report:
    """Collects the outcome of each check and prints it as it comes."""

    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, name, problems):
        """Records a check; problems is a list of texts, empty when it passed."""
        problems = [p for p in problems if p]
        if problems:
            self.failed.append(name)
            print(f"FAIL {name}")
            for problem in problems:
                print(problem)
        else:
            self.passed += 1
            print(f"ok   {name}")

    def skip(self, name, reason):
        """Records a check that cannot run here, and why."""
        print(f"SKIP {name}: {reason}")

    def finish(self):
        """Prints the summary; returns the process exit status."""
        print(f"{self.passed} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0


def run_case(case):
    """Runs one case in a fresh temporary folder; returns its problems (a
    case that raises has the traceback as its problem), or the Skip that
    says why it could not run."""
    with tempfile.TemporaryDirectory(prefix="wipefold-e2e-") as folder:
        try:
            return case.run(Path(folder))
        except Skip as why:
            return why
        except Exception:  # noqa: BLE001 - one broken case must not hide the others
            return ["  the case raised:\n" + traceback.format_exc()]


def main(cases, doc, host_class=Posix, add_options=None, jobs=1):
    """The runner: parses the host's options (and the runner's own, which
    add_options adds), makes the host, and runs the cases that
    cases(host, options) lists, jobs at a time, those whose name holds
    --only's text. Returns the exit status; a cases() that raises Skip
    skips the whole runner."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    host_class.add_options(parser)
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    if add_options is not None:
        add_options(parser)
    options = parser.parse_args()
    try:
        host = host_class.from_options(options)
        chosen = [c for c in cases(host, options) if not options.only or options.only in c.name]
    except Skip as why:
        print(f"SKIP: {why}")
        return SKIPPED
    if not chosen:
        print("no case chosen")
        return 1
    report = Report()
    for name, problems in run_cases(chosen, jobs(options) if callable(jobs) else jobs):
        if isinstance(problems, Skip):
            report.skip(name, str(problems))
        else:
            report.check(name, problems)
    return report.finish()


def run_cases(cases, jobs):
    """Yields each case's name and outcome in order, running jobs at a time;
    one at a time they run in the main thread, where signals are handled."""
    if jobs <= 1:
        for case in cases:
            yield case.name, run_case(case)
        return
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        outcomes = [(case.name, pool.submit(run_case, case)) for case in cases]
        for name, outcome in outcomes:
            yield name, outcome.result()
