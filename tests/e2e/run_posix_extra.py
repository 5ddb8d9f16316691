#!/usr/bin/env python3
"""Checks of the POSIX drive that DOS has no counterpart for: the drive rows
shared with wine (drive_rows.py: what is not a 1.44 MB diskette image is
refused and never created, a write-protected image answers status 3, SIGINT
at the prompt ends the run), then this machine's own: the sample image's
layout, a drive whose lock another run holds is refused, and a marking run
repeated finds the same end slot."""

import errno
import fcntl
import os
import signal
import struct
import time
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from drive_rows import (DRIVE_ROWS, MARKED, OLD_DECLINED, PROTECTED_WHY,  # noqa: E402
                        REFUSED, in_use, interrupt_at_prompt_case, protect, reader_gone_cases,
                        said_cases)
from harness import Case, Expect  # noqa: E402

def run_checked(host, image, expect, args=(), key=b""):
    """Runs the tool once on image; returns the problems against expect."""
    before = harness.snapshot(image)
    return harness.compare(host, expect, host.run(image, list(args), key), image, before, image)


def locked_case(host, folder):
    """Holds the image's lock as another run would: the tool must refuse it
    and leave it alone, then take it once the lock is gone."""
    image = folder / "drive.img"
    host.make_image([], image)
    with open(image, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        command = Path("/proc/self/comm").read_bytes().rstrip(b"\n")
        problems = run_checked(host, image, Expect(REFUSED, in_use(host, os.getpid(), command), 2))
    return problems + run_checked(host, image, Expect(MARKED, b"", 0, [sc.END]))


def repeated_mark_case(host, folder):
    """Marks twice: the second run finds the same end slot and changes
    nothing more."""
    image = folder / "drive.img"
    host.make_image([], image)
    return (run_checked(host, image, Expect(MARKED, b"", 0, [sc.END]))
            + run_checked(host, image, Expect(MARKED, b"", 0, [])))


def sample_image_case(host, folder):
    """The sample image the scenarios rest on: bitmaps in the first slots,
    leftover that is neither a picture nor blank, blank sectors after it; and
    a device given as the output is refused."""
    image = folder / "drive.img"
    host.make_image([], image)
    data = image.read_bytes()
    sector = [data[i:i + sc.SECTOR_BYTES] for i in range(0, len(data), sc.SECTOR_BYTES)]
    problems = []
    for slot in range(3):
        head = sector[sc.slot_lba(slot)]
        fields = struct.unpack_from("<2sI4xI I ii HH I", head)
        if fields[:1] != (b"BM",) or fields[2:8] != (54, 40, 64, 48, 1, 24) or fields[1] > 63 * 512:
            problems.append(f"  slot {slot} does not hold a 64x48 24-bit bitmap: {fields}")
    leftover = sector[sc.END:sc.LEFTOVER_END]
    if any(s == b"\xff" * 512 or s.startswith(b"BM") for s in leftover):
        problems.append("  a leftover sector is blank or looks like a picture")
    if any(s != b"\xff" * 512 for s in sector[sc.LEFTOVER_END:]):
        problems.append("  a sector after the leftover is not blank")
    if sector[0][510:] != b"\x55\xaa" or b"\xff" * 512 in sector[:sc.FIRST_SLOT_LBA]:
        problems.append("  the boot area is not a plausible boot sector and FAT area")
    refused = subprocess.run([host.make_image_path, "/dev/null"], capture_output=True)
    if refused.returncode != 2 or b"is not a regular file" not in refused.stderr:
        problems.append(f"  a device as output: status {refused.returncode}, {refused.stderr!r}")
    return problems


def restore_from_a_silent_pipe_case(host, folder):
    """--restore from a named pipe whose writer sends nothing: the tool waits
    in its read, held there for as long as the test likes, and a SIGINT ends
    it with status 1, nothing written and nothing said."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    pipe = folder / "b.bak"
    os.mkfifo(pipe)
    run = host.start(image, ["--restore", "b.bak"], stderr=subprocess.PIPE, cwd=folder)
    writer = None
    try:
        # The write end opens only once the tool holds the read end.
        while writer is None and run.poll() is None:
            try:
                writer = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
                time.sleep(0.01)
        # A SIGINT that lands just before the read begins is seen by the
        # next one; it is sent again until the run ends.
        for _ in range(200):
            if run.poll() is not None:
                break
            run.send_signal(signal.SIGINT)
            time.sleep(0.05)
        out, err = run.communicate(timeout=20)
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
        if writer is not None:
            os.close(writer)
    return (harness.compare(host, Expect(b"", b"", 1), harness.Result(out, err, run.returncode))
            + harness.image_problems(image, before, []))


def gate_case(host, folder):
    """The drive takes no write outside the sectors the backup saved. An -x
    run saves LBA 237 to 2799 (2800 is blank); its standard output is not
    read, so the erase is held on a full pipe well before 2800. Meanwhile
    sector 2800 stops being blank: the erase then asks to write it, and the
    write is refused, the sector left as it is, and the run ends with the
    write's error."""
    image = folder / "drive.img"
    host.make_image(["--leftover", str(2800 - sc.END)], image)
    run = host.start(image, ["-x", "--backup", "b.bak"], stderr=subprocess.PIPE, cwd=folder)
    changed = b"\x11" * sc.SECTOR_BYTES
    try:
        if hasattr(fcntl, "F_SETPIPE_SZ"):
            fcntl.fcntl(run.stdout.fileno(), fcntl.F_SETPIPE_SZ, 4096)
        run.stdin.write(b"Y")
        run.stdin.close()
        run.stdin = None
        deadline = time.monotonic() + 60
        while not (folder / "b.bak").exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        with open(image, "r+b") as drive:
            drive.seek(2800 * sc.SECTOR_BYTES)
            drive.write(changed)
        out, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
    problems = []
    data = image.read_bytes()
    if data[2800 * sc.SECTOR_BYTES:2801 * sc.SECTOR_BYTES] != changed:
        problems.append("  LBA 2800 was written")
    if data[sc.END * sc.SECTOR_BYTES:2800 * sc.SECTOR_BYTES] != b"\xff" * (
            (2800 - sc.END) * sc.SECTOR_BYTES):
        problems.append("  LBA 237 to 2799 are not all erased")
    refused = (b"wipefold: failed: LBA 2800 is not among the sectors the backup saved, so it is not "
               b"written\n")
    if run.returncode != 2 or refused not in err or not out.endswith(b"ENCOUNTED ERROR!!:CODE=3"):
        problems.append(f"  status {run.returncode}, stderr {err!r}, output ends {out[-60:]!r}")
    if not (folder / "b.bak").exists():
        problems.append("  the backup was removed, though the erase used it")
    return problems


def backup_interrupted_at_prompt_case(host, folder):
    """SIGINT at the prompt of a run with a backup: the partial file made
    before the prompt is gone when the run ends, and nothing is written."""
    image = folder / "drive.img"
    host.make_image([], image)
    backup = folder / "b.bak"
    problems = harness.interrupt_at_prompt(host, image, ["-o", "--backup", str(backup)],
                                           sc.PROMPT.encode(), Expect(OLD_DECLINED, None, 1))
    left = sorted(p.name for p in folder.iterdir())
    return problems + ([] if left == ["drive.img"] else [f"  files left: {left}"])


def protected_backup_case(host, folder):
    """A backup beside a drive that cannot be written: the drive says so and
    no backup is made, before the first write and with no file left."""
    image = folder / "drive.img"
    host.make_image([], image)
    why = protect(image, True)
    if why:
        raise harness.Skip(f"cannot protect the image here ({why})")
    try:
        result = host.run(image, ["-o", "--backup", "b.bak"], b"Y", cwd=folder)
    finally:
        protect(image, False)
    stdout = sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END))
    stderr = (f"wipefold: refused: drive A: {image}: opened for reading only, so it cannot be written "
              f"({PROTECTED_WHY})\nwipefold: backup b.bak: no backup was made, so nothing was "
              "erased\n").encode()
    problems = harness.compare(host, Expect(stdout, stderr, 2), result)
    left = sorted(p.name for p in folder.iterdir())
    return problems + ([] if left == ["drive.img"] else [f"  files left: {left}"])


def backup_unused_at_interrupt_case(host, folder):
    """SIGINT once the backup is whole but before the first write: the run
    is held on a full pipe at the line that comes just before the erase,
    and ends there with status 1; nothing was erased, so the backup is
    removed, and said so."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    except (AttributeError, OSError) as error:
        os.close(read_end)
        os.close(write_end)
        raise harness.Skip(f"cannot size the pipe here ({error})")
    # Room for the output up to the prompt and two bytes more: the three
    # line ends after the prompt find the pipe full.
    os.write(write_end, b"x" * (4096 - len(OLD_DECLINED) - 2))
    run = host.start(image, ["-o", "--backup", "b.bak"], stdout=write_end,
                     stderr=subprocess.PIPE, cwd=folder)
    os.close(write_end)
    try:
        run.stdin.write(b"Y")
        run.stdin.close()
        run.stdin = None
        deadline = time.monotonic() + 60
        while not (folder / "b.bak").exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        run.send_signal(signal.SIGINT)
        out = b""
        while chunk := os.read(read_end, 65536):
            out += chunk
        _, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
        os.close(read_end)
    problems = harness.image_problems(image, before, [])
    if run.returncode != 1 or b"removed" not in err:
        problems.append(f"  status {run.returncode}, stderr {err!r}")
    left = sorted(p.name for p in folder.iterdir())
    return problems + ([] if left == ["drive.img"] else [f"  files left: {left}"])


def cases(host, options):
    """The shared drive rows, then the checks only this machine makes."""
    own = [
        ("sample image layout", sample_image_case),
        ("refused: held by another run", locked_case),
        ("mark twice finds the same end slot", repeated_mark_case),
        ("SIGINT while --restore waits on a silent pipe", restore_from_a_silent_pipe_case),
        ("backup: no write outside the saved sectors passes", gate_case),
        ("backup: SIGINT at the prompt leaves no partial file", backup_interrupted_at_prompt_case),
        ("backup: a drive that cannot be written makes no backup", protected_backup_case),
        ("backup: SIGINT after the backup, before the first write, removes it",
         backup_unused_at_interrupt_case),
    ]
    return (harness.row_cases(host, DRIVE_ROWS)
            + [Case(name, lambda folder, check=check: check(host, folder)) for name, check in own]
            + [interrupt_at_prompt_case(host)] + reader_gone_cases(host) + said_cases(host))


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__))
