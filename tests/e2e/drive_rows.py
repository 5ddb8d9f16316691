"""The drive's rules that hold on every hosted machine (the POSIX build and
wipefold.exe under wine), written once: what is no 1.44 MB diskette image is
refused and never created (and a dry run says so), an empty WIPEFOLD_DRIVE
is refused, a standard
output that fails ends the run before the drive is opened, a
write-protected image answers 03h at the first write, a second run is
refused while a first waits at its prompt, and SIGINT at the prompt ends the
run. Where the machines word a reason differently, a row gives each its own."""

import os
import subprocess
from pathlib import Path

import harness
import scenarios as sc
from harness import POSIX, WINE, Case, Expect, Row, Skip, lines_starting, one_line_starting

REFUSED = sc.out(sc.start(), sc.message(sc.TRANSFER_ERROR, 128))
MARKED = sc.out(sc.start(), sc.detected(3), sc.mark(sc.END))
OLD_DECLINED = sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END))
WRITE_FAILED = sc.message(sc.TRANSFER_ERROR, 3)
DRIVE_LINE = b"wipefold: refused: drive A: {drive}: "
# A transfer that failed on the drive.
FAILED_LINE = b"wipefold: failed: drive A: {drive}: "
NOT_A_DISKETTE = DRIVE_LINE + b"not a 1.44 MB diskette (size is not 1474560 bytes)\n"

# Why the open for writing of a protected image fails: root meets the
# immutable attribute, anyone else the file's mode. Wine words it its own way.
PROTECTED_WHY = "Operation not permitted" if os.geteuid() == 0 else "Permission denied"


def sized(size):
    """A setup that writes a file of size bytes, none of them blank."""
    def setup(host, path):
        path.write_bytes(b"\0" * size)
    return setup


def directory(host, path):
    """A setup that makes the drive's path a directory."""
    path.mkdir()


def protect(path, on):
    """Makes the image unwritable even for root (the immutable attribute), or
    read-only by its mode for anyone else; returns why it could not."""
    if os.geteuid() != 0:
        os.chmod(path, 0o444 if on else 0o644)
        return ""
    try:
        result = subprocess.run(["chattr", "+i" if on else "-i", str(path)], capture_output=True)
    except FileNotFoundError:
        return "chattr is not installed"
    return "" if result.returncode == 0 else result.stderr.decode().strip() or "chattr failed"


def write_protected(host, path):
    """A setup that writes a sample image nobody may write; its cleanup
    lifts the protection."""
    host.make_image([], path)
    why = protect(path, True)
    if why:
        raise Skip(f"cannot protect the image here ({why}), so the answer 03h goes unchecked")
    return lambda: protect(path, False)


def refused(name, image, stderr, **row):
    """A row whose drive is refused before the scan: every request answers
    80h and standard error says why."""
    return Row(name, Expect(REFUSED, stderr, 2), image=image, hosts=sc.HOSTED, **row)


def protected_row(name, args, key, stdout):
    """A row on a write-protected image: the scan reads, the first write
    answers 03h with the reason on standard error, and nothing changes."""
    line = FAILED_LINE + f"write of LBA {sc.END}: opened for reading only (".encode()
    nothing = sc.erased_line("stopped", sc.END, sc.END)
    stderr = {POSIX: line + PROTECTED_WHY.encode() + b")\n" + nothing,
              WINE: lines_starting(line, b")\n" + nothing)}
    return Row(name, Expect(stdout, stderr, 2), args, key, write_protected, hosts=sc.HOSTED)


DRIVE_ROWS = [
    refused("refused: missing file, not created", None,
            {POSIX: DRIVE_LINE + b"No such file or directory\n", WINE: one_line_starting(DRIVE_LINE)}),
    refused("refused: one byte short", sized(sc.DISKETTE_BYTES - 1), NOT_A_DISKETTE),
    refused("refused: one byte long", sized(sc.DISKETTE_BYTES + 1), NOT_A_DISKETTE),
    refused("refused: a directory", directory,
            {POSIX: DRIVE_LINE + b"not a diskette image file or block device\n",
             WINE: DRIVE_LINE + b"not a diskette image file or drive\n"}),
    # A dry run on a refused drive says so after the refusal's own line, and
    # not what it would have erased.
    Row("dry run on a refused drive",
        Expect(sc.out(sc.start(blank_to_break=True), sc.message(sc.TRANSFER_ERROR, 128)),
               NOT_A_DISKETTE + b"wipefold: dry run: the drive was refused; nothing was read or "
               b"written\n", 2), ["--dry-run", "-x"], image=sized(sc.DISKETTE_BYTES - 1),
        hosts=sc.HOSTED),
    refused("refused: WIPEFOLD_DRIVE set but empty", [],
            b"wipefold: refused: drive A: WIPEFOLD_DRIVE is set but empty\n", drive=""),
    # An output that fails ends the run before the drive is touched.
    Row("stdout on /dev/full", Expect(b"", {
        POSIX: b"wipefold: failed: standard output: No space left on device\n",
        WINE: one_line_starting(b"wipefold: failed: standard output: ")}, 2),
        how={"redirect": ">/dev/full"}, hosts=sc.HOSTED),
    protected_row("write-protected image, mark", [], b"",
                  sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                         WRITE_FAILED)),
    protected_row("write-protected image, old mode", ["-o"], b"Y",
                  sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END), sc.CONFIRMED,
                         sc.progress(sc.END, sc.END + 1), WRITE_FAILED)),
]


def interrupt_at_prompt_case(host):
    """SIGINT while the tool waits for a key on a pipe: the run ends with
    status 1 right after the prompt, and nothing is written."""
    def run(folder):
        image = folder / "drive.img"
        host.make_image([], image)
        return harness.interrupt_at_prompt(host, image, ["-o"], sc.PROMPT.encode(),
                                           Expect(OLD_DECLINED, None, 1))
    return Case("SIGINT at the prompt on a pipe", run)


def reader_gone_cases(host):
    """Standard output a pipe whose reader is gone before the tool starts, so
    that its first write fails at once: a listing ends quietly with 141, as
    a program that SIGPIPE ended, and a run keeps reporting the lost output
    with status 2 before it writes a sector."""
    def run(args, status, stderr):
        def case(folder):
            image = folder / "drive.img"
            host.make_image([], image)
            before = harness.snapshot(image)
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                process = host.start(image, args, stdout=write_end, stderr=subprocess.PIPE)
            finally:
                os.close(write_end)
            _, err = process.communicate(b"Y", timeout=120)
            problems = harness.image_problems(image, before, [])
            if process.returncode != status:
                problems.append(f"  exit status {process.returncode}, expected {status}")
            if stderr is not None and host.plain(err) != stderr:
                problems.append(f"  standard error {err!r}, expected {stderr!r}")
            return problems
        return case
    lost = b"wipefold: failed: standard output: "
    return [
        Case("--list whose reader is gone ends quietly", run(["--list"], 141, b"")),
        Case("--list --json whose reader is gone ends quietly",
             run(["--list", "--json"], 141, b"")),
        Case("--drives whose reader is gone ends quietly", run(["--drives"], 141, b"")),
        Case("a run whose reader is gone says so", run(["-o"], 2, {
            POSIX: lost + b"Broken pipe\n", WINE: lost + b"Pipe not connected\n"}.get(host.name, b""))),
    ]


def said_cases(host):
    """What a run says before its question, read raw and spelled out here in
    full: the range of each mode and the pictures after the end slot, on an
    image with pictures in slots 0, 2 and 4; a mark names the drive."""
    ending = {"-o": b": -o erases LBA 111 to 2879 (2769 sectors), to the disk's end\n"
                    b"wipefold: -o erases the pictures after the end slot too: slot 2 (LBA 174), "
                    b"slot 4 (LBA 300)\n",
              "-x": b": -x erases from LBA 111 up to the first blank sector, at most LBA 111 to "
                    b"2879 (2769 sectors)\nwipefold: pictures after the end slot: slot 2 (LBA "
                    b"174), slot 4 (LBA 300); -x erases each one that comes before the first "
                    b"blank sector\n",
              "--dry-run": b": marking the end of the pictures\n"
                           b"wipefold: dry run: would erase LBA 111 (1 sector); nothing was "
                           b"written\n"}

    def run(arg):
        def case(folder):
            image = folder / "drive.img"
            host.make_image(["--pictures", "3", "--gap", "1", "--picture-at", "4"], image)
            process = host.start(image, [arg], stderr=subprocess.PIPE)
            _, err = process.communicate(b"n", timeout=120)
            wanted = b"wipefold: drive A: " + os.fsencode(str(image)) + ending[arg]
            return [] if host.plain(err) == wanted else [f"  standard error {err!r}, "
                                                          f"expected {wanted!r}"]
        return case
    return [Case(f"said before the question: {arg}", run(arg)) for arg in ending]


def in_use(host, pid, command):
    """How a second run is refused while the process pid, of that command
    name, holds the drive: on POSIX it names the holder."""
    if host.name == POSIX:
        return DRIVE_LINE + b"in use by another run: held by PID %d (%s)\n" % (pid, command)
    return DRIVE_LINE + b"in use by another run or program\n"


def held_by_a_first_run(host, folder, spell=str):
    """A first run waits at the prompt holding the image; a second run must
    be refused as "in use", naming the first run's process, and touch nothing; the first, declined, writes
    nothing either. Both name the image as spell writes its path."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    name = spell(image)
    first = host.start(name, ["-o"], stderr=subprocess.PIPE)
    try:
        seen = harness.read_until(first, sc.PROMPT.encode())
        # The holder is named as the kernel names the first run's process:
        # under an emulator (qemu-user) that is the emulator's name.
        command = (Path(f"/proc/{first.pid}/comm").read_bytes().rstrip(b"\n")
                   if host.name == POSIX else b"")
        second = host.run(name, [])
    finally:
        first.stdin.write(b"n")
        first.stdin.close()
        rest = first.stdout.read()
        status = first.wait(timeout=20)
        errors = first.stderr.read()
        first.stdout.close()
        first.stderr.close()
    return (harness.compare(host, Expect(REFUSED, in_use(host, first.pid, command), 2), second,
                            drive=name)
            + ["  first run: " + p.strip() for p in harness.compare(
                host, Expect(OLD_DECLINED), harness.Result(seen + rest, errors, status),
                before=before, drive=name)]
            + harness.image_problems(image, before, []))
