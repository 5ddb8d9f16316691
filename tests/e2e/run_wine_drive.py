#!/usr/bin/env python3
"""The rules of wipefold.exe's drive and its hosted options, under wine, as
one table of runs: what is no 1.44 MB diskette image is refused (and never
created), an empty WIPEFOLD_DRIVE is refused, a drive another run holds is
refused (also when both name the file as \\\\.\\Z:\\...), an image that
cannot be written or has the read-only attribute answers 03h, the volume
\\\\.\\A: (the prefix's dosdevices/a:: link to an image) in its spellings is
used as a drive, look-alike switches select no mode, a long name outside the
basic plane is taken and reported whole, --help, --version and --dry-run, a
standard output that fails, and SIGINT at the prompt, also when the exe was
started with Ctrl-C ignored. Every line the exe writes ends in CR LF,
standard error included."""

import argparse
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
import wine_runs  # noqa: E402
from wine_runs import crlf  # noqa: E402

VOLUME = "\\\\.\\A:"
REFUSED = crlf(sc.out(sc.start(), sc.message(sc.TRANSFER_ERROR, 128)))
MARKED = crlf(sc.out(sc.start(), sc.detected(3), sc.mark(sc.END)))
TYPICAL = crlf(sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END),
                      sc.erase(sc.END, blank_at=sc.LEFTOVER_END)))
NOT_A_DISKETTE = "not a 1.44 MB diskette (size is not 1474560 bytes)"


@dataclass
class Case:
    """One run on a drive that setup prepares in the folder. drive names
    WIPEFOLD_DRIVE ("{image}" for the image's path, "{z_image}" for it as
    wine's drive Z: names it, None for unset); stderr
    is the expected standard error with "{drive}" for the drive's name, or,
    ending in "*", the start of its one line."""
    name: str
    setup: object  # callable(folder) -> path of the image the run may change
    drive: object  # str or None
    args: list
    key: bytes
    stdout: bytes
    status: int
    changed: list
    stderr: str = ""
    link: bool = field(default=False)  # point dosdevices/a:: at the image
    contains: bytes = field(default=b"")  # a text stdout holds, where it ends in "*"


def sample(*image_args):
    """A setup that writes a sample image to drive.img."""
    def setup(wine, folder):
        image = folder / "drive.img"
        wine.build_image(list(image_args), image)
        return image
    return setup


def sized(size):
    """A setup that writes a file of size bytes, none of them blank."""
    def setup(wine, folder):
        image = folder / "drive.img"
        image.write_bytes(b"\0" * size)
        return image
    return setup


def read_only(wine, folder):
    """A setup that writes a sample image with the read-only attribute, which
    wine shows for a file nobody may write (root could all the same)."""
    image = sample()(wine, folder)
    image.chmod(0o444)
    return image


# Three folders of 50 characters outside the basic plane: 600 bytes of UTF-8
# and 300 UTF-16 units, past both the old 512-byte name and 260 characters.
LONG_FOLDERS = ["\U0001F4BE" * 50] * 3


def long_named(image_args):
    """A setup that writes a sample image (or, with image_args None, none)
    as drive.img under LONG_FOLDERS."""
    def setup(wine, folder):
        place = folder.joinpath(*LONG_FOLDERS)
        place.mkdir(parents=True)
        image = place / "drive.img"
        if image_args is not None:
            sample(*image_args)(wine, folder).rename(image)
        return image
    return setup


def missing(wine, folder):
    """A setup that leaves drive.img missing."""
    return folder / "drive.img"


def directory(wine, folder):
    """A setup that makes drive.img a directory."""
    image = folder / "drive.img"
    image.mkdir()
    return image


def expected_stderr(case, drive_name):
    """The expected standard error, or its start when it ends in "*"."""
    text = case.stderr.replace("{drive}", drive_name)
    return text[:-1].encode() if text.endswith("*") else crlf(text.encode())


def check_stderr(case, drive_name, actual):
    """Compares standard error with the case's: exactly, or as one line that
    starts as given and carries a reason after it."""
    expected = expected_stderr(case, drive_name)
    if not case.stderr.endswith("*"):
        return "" if actual == expected else f"  standard error {actual!r}, expected {expected!r}"
    one_line = actual.endswith(b"\r\n") and actual.count(b"\n") == 1
    if actual.startswith(expected) and one_line and len(actual) > len(expected) + 2:
        return ""
    return f"  standard error {actual!r}, expected one line starting {expected!r}"


def check_stdout(case, actual):
    """Compares standard output with the case's: exactly, or, where it ends in
    "*", as CR LF lines that start so and hold the case's text."""
    if not case.stdout.endswith(b"*"):
        return harness.describe_bytes_difference(case.stdout, actual)
    lines_ok = actual.endswith(b"\r\n") and actual.count(b"\n") == actual.count(b"\r\n")
    if actual.startswith(case.stdout[:-1]) and case.contains in actual and lines_ok:
        return ""
    return (f"  standard output {actual!r}: expected CR LF lines starting "
            f"{case.stdout[:-1]!r} and holding {case.contains!r}")


def link_volume(prefix, image):
    """Points the prefix's device link for drive A: at image, or removes it."""
    link = Path(prefix) / "dosdevices" / "a::"
    if link.is_symlink() or link.exists():
        link.unlink()
    if image is not None:
        link.symlink_to(image)


def run_case(wine, case, folder):
    """Runs one case; returns the list of problems found."""
    image = case.setup(wine, folder)
    content = image.read_bytes() if image.is_file() else None
    existed = image.exists()
    drive = None if case.drive is None else (
        case.drive.replace("{image}", str(image)).replace("{z_image}", windows_path(image)))
    env = harness.tool_env(drive)
    if drive is None:
        del env["WIPEFOLD_DRIVE"]
    if case.link:
        link_volume(os.environ["WINEPREFIX"], image)
    try:
        result = wine.run(None, case.args, case.key, env=env)
    finally:
        if case.link:
            link_volume(os.environ["WINEPREFIX"], None)
    problems = [
        check_stdout(case, result.stdout),
        "" if result.returncode == case.status else
        f"  exit status {result.returncode}, expected {case.status}",
        check_stderr(case, drive if drive is not None else VOLUME, result.stderr),
    ]
    if image.exists() != existed:
        problems.append("  the drive's path was created or removed")
    if content is not None:
        problems.append(harness.describe_set_difference(
            "changed sectors", case.changed, sc.changed_sectors(content, image.read_bytes())))
    return problems


def protect(image, on):
    """Makes the image unwritable even for root, which wine's server is here
    (the immutable attribute); returns why it could not."""
    try:
        result = subprocess.run(["chattr", "+i" if on else "-i", str(image)], capture_output=True)
    except FileNotFoundError:
        return "chattr is not installed"
    return "" if result.returncode == 0 else result.stderr.decode().strip() or "chattr failed"


def write_protected_case(wine, make_folder, report):
    """An image that cannot be written: the open for writing is refused with
    ERROR_ACCESS_DENIED, the scan reads, and each mode's first write answers
    03h with one line on standard error, and nothing changes."""
    error = sc.message(sc.TRANSFER_ERROR, 3)
    runs = [
        ("write-protected image, mark", [], b"",
         sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END), error)),
        ("write-protected image, old mode", ["-o"], b"Y",
         sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END), sc.CONFIRMED,
                sc.progress(sc.END, sc.END + 1), error)),
    ]
    with make_folder() as folder:
        image = sample()(wine, Path(folder))
        why = protect(image, True)
        if why:
            report.skip("write-protected image", f"cannot protect the image here ({why})")
            return
        try:
            for name, args, key, stdout in runs:
                case = Case(name, lambda *_: image, "{image}", args, key, crlf(stdout), 2, [],
                            "wipefold: drive A: {drive}: write of LBA 237: opened for reading only (*")
                report.check(name, run_case(wine, case, Path(folder)))
        finally:
            protect(image, False)


def read_until_prompt(process, timeout=20):
    """Reads the exe's standard output until the prompt; returns it."""
    return harness.read_until(process, sc.PROMPT.encode(), timeout)


def windows_path(path):
    """The path as wine's drive Z: (the Unix root) names it."""
    return "Z:" + str(path).replace("/", "\\")


def held_by_another_run_case(wine, folder, spell=str):
    """A first run waits at the prompt holding the image; a second run must
    be refused as "in use" and touch nothing; the first then declines. Both
    name the image as spell writes its path."""
    image = sample()(wine, Path(folder))
    name = spell(image)
    before = image.read_bytes()
    first = subprocess.Popen(wine.command(["-x"]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=harness.tool_env(name))
    problems = []
    try:
        if not read_until_prompt(first).endswith(sc.PROMPT.encode()):
            problems.append("  the first run never reached the prompt")
        second = wine.run(name, [])
        line = crlf(f"wipefold: drive A: {name}: in use by another run or program\n".encode())
        problems += [
            harness.describe_bytes_difference(REFUSED, second.stdout),
            "" if second.returncode == 2 else f"  second run: exit status {second.returncode}",
            "" if second.stderr == line else f"  second run: standard error {second.stderr!r}",
        ]
    finally:
        first.stdin.close()
        status = first.wait(timeout=20)
        first.stdout.close()
    if status != 0:
        problems.append(f"  first run: exit status {status}, expected 0 (declined)")
    problems.append(harness.describe_set_difference(
        "changed sectors", [], sc.changed_sectors(before, image.read_bytes())))
    return problems


def interrupt_at_prompt_case(wine, folder):
    """SIGINT while the exe waits for a key on a pipe: the run ends with
    status 1 right after the prompt, and nothing is written."""
    image = sample()(wine, Path(folder))
    expected = crlf(sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END)))
    return harness.interrupt_at_prompt(wine.command(["-o"]), image, sc.PROMPT.encode(), expected,
                                       0.2)


def wipefold_process(name):
    """The process id of the run whose WIPEFOLD_DRIVE is name (not that of
    the parent that started it), or None."""
    marker = b"WIPEFOLD_DRIVE=" + str(name).encode() + b"\0"
    for entry in Path("/proc").iterdir():
        try:
            command = (entry / "cmdline").read_bytes().split(b"\0")[0]
            if command.endswith(b"wipefold.exe") and marker in (entry / "environ").read_bytes():
                return int(entry.name)
        except (OSError, ValueError):
            continue
    return None


def ctrl_c_ignored_case(wine, launcher, folder):
    """Started by a parent that ignores Ctrl-C, which passes the flag on, the
    exe clears it: SIGINT at the prompt (held there, waiting on a pipe)
    still ends the run with status 1 and nothing written. Were the flag
    left, the run would wait on, and decline when its input ends."""
    image = sample()(wine, Path(folder))
    before = image.read_bytes()
    command = [*wine.emulator, launcher, windows_path(wine.tool), "-o"]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=harness.tool_env(image))
    output = read_until_prompt(process)
    run = wipefold_process(image)
    problems = [] if run else ["  the run's process was not found"]
    if run:
        time.sleep(0.2)
        os.kill(run, signal.SIGINT)
    try:
        status = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        problems.append("  still waiting for a key 10 s after SIGINT")
        process.stdin.close()
        status = process.wait(timeout=20)
    output += process.stdout.read()
    process.stdout.close()
    if not process.stdin.closed:
        process.stdin.close()
    expected = crlf(sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END)))
    return problems + [
        harness.describe_bytes_difference(expected, output),
        "" if status == 1 else f"  exit status {status}, expected 1",
        harness.describe_set_difference("changed sectors", [],
                                        sc.changed_sectors(before, image.read_bytes())),
    ]


def failed_output_case(wine, folder):
    """A standard output that fails (/dev/full): the banner cannot be
    written, so the run ends with status 2 and one line on standard error,
    and the drive is never touched."""
    image = sample()(wine, Path(folder))
    before = image.read_bytes()
    with open("/dev/full", "wb") as full:
        result = subprocess.run(wine.command([]), stdin=subprocess.DEVNULL, stdout=full,
                                stderr=subprocess.PIPE, env=harness.tool_env(image), timeout=60)
    case = Case("", None, None, [], b"", b"", 2, [], "wipefold: standard output: *")
    return [
        "" if result.returncode == 2 else f"  exit status {result.returncode}, expected 2",
        check_stderr(case, "", result.stderr),
        harness.describe_set_difference("changed sectors", [],
                                        sc.changed_sectors(before, image.read_bytes())),
    ]


def table():
    """The drive rules and the hosted options, one run each."""
    refused = "wipefold: drive A: {drive}: "
    return [
        Case("refused: missing file, not created", missing, "{image}", [], b"", REFUSED, 2, [],
             refused + "*"),
        Case("refused: one byte short", sized(harness.DISKETTE_BYTES - 1), "{image}", [], b"",
             REFUSED, 2, [], refused + NOT_A_DISKETTE + "\n"),
        Case("refused: one byte long", sized(harness.DISKETTE_BYTES + 1), "{image}", [], b"",
             REFUSED, 2, [], refused + NOT_A_DISKETTE + "\n"),
        Case("refused: a directory", directory, "{image}", [], b"", REFUSED, 2, [],
             refused + "not a diskette image file or drive\n"),
        Case("refused: WIPEFOLD_DRIVE set but empty", sample(), "", [], b"", REFUSED, 2, [],
             "wipefold: drive A: WIPEFOLD_DRIVE is set but empty\n"),
        Case("volume \\\\.\\A: on the linked image, blank to break", sample(), VOLUME, ["-x"],
             b"Y", TYPICAL, 0, list(range(sc.END, sc.LEFTOVER_END)), link=True),
        Case("WIPEFOLD_DRIVE unset: drive A: is \\\\.\\A:", sample(), None, [], b"", MARKED, 0,
             [sc.END], link=True),
        Case("refused: volume \\\\.\\A: of the wrong size", sized(harness.DISKETTE_BYTES // 2),
             VOLUME, [], b"", REFUSED, 2, [], refused + NOT_A_DISKETTE + "\n", link=True),
        Case("volume //./A: is the volume", sample(), "//./A:", [], b"", MARKED, 0, [sc.END],
             link=True),
        Case("volume \\\\?\\A: is the volume", sample(), "\\\\?\\A:", [], b"", MARKED, 0,
             [sc.END], link=True),
        Case("volume \\??\\A: is the volume", sample(), "\\??\\A:", [], b"", MARKED, 0,
             [sc.END], link=True),
        Case("a file named \\\\?\\Z:\\... is a file", sample(), "\\\\?\\{z_image}", [], b"",
             MARKED, 0, [sc.END]),
        Case("read-only attribute: opened for reading only, the write answers 03h", read_only,
             "{image}", [], b"",
             crlf(sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                         sc.message(sc.TRANSFER_ERROR, 3))), 2, [],
             "wipefold: drive A: {drive}: write of LBA 237: opened for reading only "
             "(the file has the read-only attribute)\n"),
        Case("look-alike switches (full width, U+2010) select no mode", sample(), "{image}",
             ["\uFF0F\uFF4F", "\u2010x", "-\uFF58"], b"Y", MARKED, 0, [sc.END]),
        Case("a name of 300 UTF-16 units and 600 bytes of UTF-8", long_named([]), "{image}", [],
             b"", MARKED, 0, [sc.END]),
        Case("refused: missing under a long name, named whole", long_named(None), "{image}", [],
             b"", REFUSED, 2, [], refused + "*"),
        Case("--help prints the usage, touches nothing", sample(), "{image}", ["-o", "--help"],
             b"Y", b"usage: wipefold [-O | /O] [-X | /X] [--dry-run | --backup FILE]\r\n*", 0, [],
             contains=b"unset, it is \\\\.\\A:.\r\n\r\n"
                      b"Exit status: 0 an ordinary run, 1 ended by Ctrl-C, 2 a failure.\r\n"
                      b"See README.txt.\r\n"),
        Case("--version", sample(), "{image}", ["--version"], b"", b"wipefold 2.0\r\n", 0, []),
        Case("--dry-run -x: the real run's output, nothing written", sample(), "{image}",
             ["--dry-run", "-x"], b"n", TYPICAL, 0, [],
             "wipefold: dry run: would erase LBA 237 to 266 (30 sectors); nothing was written\n"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    wine_runs.add_options(parser)
    parser.add_argument("--start-ignoring-ctrl-c", required=True,
                        help="start_ignoring_ctrl_c.exe, which starts a program with Ctrl-C ignored")
    options = parser.parse_args()
    wine = wine_runs.Wine(options.emulator, options.tool, options.make_image)
    report = harness.Report()
    for case in table():
        with harness.scratch_dir() as folder:
            report.check(case.name, run_case(wine, case, Path(folder)))
    checks = [
        ("refused: held by another run", held_by_another_run_case),
        ("refused: held by another run, both naming the file \\\\.\\Z:\\...",
         lambda wine, folder: held_by_another_run_case(
             wine, folder, lambda image: "\\\\.\\" + windows_path(image))),
        ("SIGINT at the prompt on a pipe", interrupt_at_prompt_case),
        ("standard output fails (/dev/full)", failed_output_case),
        ("SIGINT at the prompt, started with Ctrl-C ignored",
         lambda wine, folder: ctrl_c_ignored_case(wine, options.start_ignoring_ctrl_c, folder)),
    ]
    for name, check in checks:
        with harness.scratch_dir() as folder:
            report.check(name, check(wine, folder))
    write_protected_case(wine, harness.scratch_dir, report)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
