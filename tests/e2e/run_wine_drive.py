"""The rules of wipefold.exe's drive and its hosted options, under wine: the
drive rows shared with the POSIX build (drive_rows.py: what is no 1.44 MB
diskette image is refused and never created, an empty WIPEFOLD_DRIVE is
refused, a standard output that fails, an image that cannot be written
answers 03h, a drive another run holds is refused, SIGINT at the prompt),
then wine's own rows: a file named as \\\\.\\Z:\\... held by another run, an
image with the read-only attribute answers 03h, the volume \\\\.\\A: (the
prefix's dosdevices/a:: link to an image) in its spellings is used as a
drive, look-alike switches select no mode, a long name outside the basic
plane is taken and reported whole, --help, --version and --dry-run, and
SIGINT at the prompt when the exe was started with Ctrl-C ignored. Every
line the exe writes ends in CR LF, standard error included."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from drive_rows import (DRIVE_LINE, DRIVE_ROWS, FAILED_LINE, MARKED, NOT_A_DISKETTE, OLD_DECLINED,  # noqa: E402
                        REFUSED, WRITE_FAILED, held_by_a_first_run, interrupt_at_prompt_case,
                        reader_gone_cases, said_cases,
                        sized)
from harness import WINE, Case, Expect, Row, lines_starting, one_line_starting  # noqa: E402

VOLUME = "\\\\.\\A:"
TYPICAL = sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END),
                 sc.erase(sc.END, blank_at=sc.LEFTOVER_END))
ONLY_WINE = frozenset({WINE})


def read_only(host, path):
    """A setup that writes a sample image with the read-only attribute, which
    wine shows for a file nobody may write (root could all the same)."""
    host.make_image([], path)
    path.chmod(0o444)


# Three folders of 50 characters outside the basic plane: 600 bytes of UTF-8
# and 300 UTF-16 units, past both the old 512-byte name and 260 characters.
LONG_FOLDERS = 3
LONG_PATH = "/".join(["\U0001F4BE" * 50] * LONG_FOLDERS + ["drive.img"])


def long_named(host, path):
    """A setup that writes a sample image at LONG_PATH, made under a short
    name first, since make_sample_image.exe takes no long one."""
    short = path.parents[LONG_FOLDERS] / "short.img"
    host.make_image([], short)
    short.rename(path)


def link_volume(image):
    """Points the prefix's device link for drive A: at image, or removes it."""
    link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / "a::"
    if link.is_symlink() or link.exists():
        link.unlink()
    if image is not None:
        link.symlink_to(image)


def linked(setup):
    """A setup that lays out the drive as setup does and points the volume
    \\\\.\\A: at it for the run."""
    def linked_setup(host, path):
        setup(host, path)
        link_volume(path)
        return lambda: link_volume(None)
    return linked_setup


def wine_row(name, expect, args=(), key=b"", image=(), drive="{image}", path="drive.img",
             redirect=""):
    """A row that only wine runs, through sh with redirect's redirections
    when it has them."""
    how = {"redirect": redirect} if redirect else {}
    return Row(name, expect, list(args), key, list(image) if isinstance(image, tuple) else image,
               drive, ONLY_WINE, how, path=path)


# Standard output or error on the drive: nothing is printed there, not even
# the banner, nothing is written, and the image keeps its size.
STDOUT_IS_DRIVE = Expect(b"", DRIVE_LINE + b"standard output is the drive\n", 2)


WINE_ROWS = [
    wine_row("volume \\\\.\\A: on the linked image, blank to break",
             Expect(TYPICAL, b"", 0, list(range(sc.END, sc.LEFTOVER_END))), ["-x"], b"Y",
             linked(harness.sample()), VOLUME),
    wine_row("WIPEFOLD_DRIVE unset: drive A: is \\\\.\\A:", Expect(MARKED, b"", 0, [sc.END]),
             image=linked(harness.sample()), drive=None),
    wine_row("refused: volume \\\\.\\A: of the wrong size", Expect(REFUSED, NOT_A_DISKETTE, 2),
             image=linked(sized(sc.DISKETTE_BYTES // 2)), drive=VOLUME),
    *[wine_row(f"volume {volume} is the volume", Expect(MARKED, b"", 0, [sc.END]),
               image=linked(harness.sample()), drive=volume)
      for volume in ("//./A:", "\\\\?\\A:", "\\??\\A:")],
    wine_row("a file named \\\\?\\Z:\\... is a file", Expect(MARKED, b"", 0, [sc.END]),
             drive="\\\\?\\{z_image}"),
    wine_row("read-only attribute: opened for reading only, the write answers 03h",
             Expect(sc.out(sc.start(), sc.detected(3),
                           sc.message(sc.MARKING, *sc.chs(sc.END), sc.END), WRITE_FAILED),
                    FAILED_LINE + b"write of LBA 237: opened for reading only "
                    b"(the file has the read-only attribute)\n"
                    + sc.erased_line("stopped", sc.END, sc.END), 2),
             image=read_only),
    wine_row("a look-alike letter (full width) after a dash selects no mode",
             Expect(MARKED, b"", 0, [sc.END]), ["-\uFF58"], b"Y"),
    wine_row("look-alike slash and dash (full width, U+2010) are words, refused",
             Expect(b"", "wipefold: refused: '\uFF0F\uFF4F' is no switch; to name the drive, use --drive "
                    "\uFF0F\uFF4F\n".encode(), 2), ["\uFF0F\uFF4F", "\u2010x"], b"Y"),
    wine_row("a name of 300 UTF-16 units and 600 bytes of UTF-8", Expect(MARKED, b"", 0, [sc.END]),
             image=long_named, path=LONG_PATH),
    wine_row("refused: missing under a long name, named whole",
             Expect(REFUSED, one_line_starting(DRIVE_LINE), 2), image=None, path=LONG_PATH),
    wine_row("--help prints the usage, touches nothing",
             Expect(lines_starting(b"usage: wipefold [--drive DRIVE] [-O | /O] [-X | /X] "
                                   b"[--dry-run | --backup FILE]\n",
                                   b"with neither, it is \\\\.\\A:.\n\n"
                                   b"Exit status: 0 an ordinary run, 1 ended by Ctrl-C, 2 a failure.\n"
                                   b"See README.txt.\n")),
             ["-o", "--help"], b"Y"),
    wine_row("--version", Expect(b"wipefold 2.1\n"), ["--version"]),
    wine_row("refused: standard output appended to the image", STDOUT_IS_DRIVE, ["-o"], b"Y",
             redirect='>>"$WIPEFOLD_DRIVE"'),
    wine_row("refused: standard output is the image opened read-write", STDOUT_IS_DRIVE, ["-o"],
             b"Y", redirect='1<>"$WIPEFOLD_DRIVE"'),
    wine_row("refused: standard error is the image, nothing said", Expect(b"", b"", 2), ["-x"],
             b"Y", redirect='2<>"$WIPEFOLD_DRIVE"'),
    wine_row("refused: both streams are the image, nothing said", Expect(b"", b"", 2), ["-o"],
             b"Y", redirect='1<>"$WIPEFOLD_DRIVE" 2>&1'),
    wine_row("refused: standard output on the image the volume \\\\.\\A: is linked to",
             STDOUT_IS_DRIVE, ["-o"], b"Y", linked(harness.sample()), VOLUME,
             redirect='1<>"$WINEPREFIX/dosdevices/a::"'),
    wine_row("standard output on another file is taken", Expect(None, b"", 0, [sc.END]),
             redirect='>"$WIPEFOLD_DRIVE.log"'),
    # --drives: A: and B: whatever they are; the volume A: linked to the
    # image is opened as a run opens it and left untouched, B: has no drive.
    wine_row("--drives: A: on the linked image is usable, B: has no drive",
             Expect(lines_starting(
                 harness.drives_row("drive", "model", "diskette", "mounted", "wipefold -x")
                 + harness.drives_row(VOLUME, "no file system", "in", "no", "usable"),
                 harness.drives_row("\\\\.\\B:", "no file system", "no drive", "no",
                                    "refused: ")[:-1]), b"", 0, []),
             ["--drives"], image=linked(harness.sample()), drive=VOLUME),
    wine_row("--dry-run -x: the real run's output, nothing written",
             Expect(TYPICAL, b"wipefold: dry run: would erase LBA 237 to 266 (30 sectors); "
                    b"nothing was written\n"), ["--dry-run", "-x"], b"n"),
]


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


def ctrl_c_ignored_case(host, launcher, folder):
    """Started by a parent that ignores Ctrl-C, which passes the flag on, the
    exe clears it: SIGINT at the prompt (held there, waiting on a pipe)
    still ends the run with status 1 and nothing written. Were the flag
    left, the run would wait on, and decline when its input ends."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    command = [*host.launcher, launcher, harness.windows_path(host.tool), "-o"]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=harness.tool_env(image))
    output = harness.read_until(process, sc.PROMPT.encode())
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
    return problems + harness.compare(host, Expect(OLD_DECLINED, None, 1),
                                      harness.Result(output, None, status), image, before)


def drive_option_stream_case(host, folder):
    """--drive names the drive, WIPEFOLD_DRIVE a file that is not there:
    standard output on the drive --drive names is refused all the same."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    result = host.run(folder / "absent.img", ["--drive", str(image), "-o"], b"Y",
                      redirect=f'1<>"{image}"')
    return harness.compare(host, STDOUT_IS_DRIVE, result, image, before, image)


def cases(host, options):
    """The shared drive rows, wine's own rows, then the runs watched while
    they go on."""
    def as_file(image):
        return "\\\\.\\" + harness.windows_path(image)
    return harness.row_cases(host, DRIVE_ROWS + WINE_ROWS) + [
        Case("refused: held by another run", lambda folder: held_by_a_first_run(host, folder)),
        Case("refused: held by another run, both naming the file \\\\.\\Z:\\...",
             lambda folder: held_by_a_first_run(host, folder, as_file)),
        Case("refused: standard output is the drive --drive names",
             lambda folder: drive_option_stream_case(host, folder)),
        interrupt_at_prompt_case(host),
        *reader_gone_cases(host),
        *said_cases(host),
        Case("SIGINT at the prompt, started with Ctrl-C ignored",
             lambda folder: ctrl_c_ignored_case(host, options.start_ignoring_ctrl_c, folder)),
    ]


def add_options(parser):
    """The launcher that starts the exe with Ctrl-C ignored."""
    parser.add_argument("--start-ignoring-ctrl-c", required=True,
                        help="start_ignoring_ctrl_c.exe, which starts a program with Ctrl-C ignored")


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, harness.Wine, add_options))
