#!/usr/bin/env python3
"""Checks of the POSIX drive that DOS has no counterpart for: what is not a
1.44 MB diskette image is refused and never created, a drive another run
holds is refused, a write-protected image answers status 3, a marking run
repeated finds the same end slot, and SIGINT at the prompt ends the run."""

import argparse
import fcntl
import os
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402

REFUSED = sc.out(sc.start(), sc.message(sc.TRANSFER_ERROR, 128))


def make_file(size):
    """Returns a setup that writes a file of size bytes, none of them blank."""
    def setup(path):
        path.write_bytes(b"\0" * size)
    return setup


def refusal_case(tool, folder, setup, reason):
    """Runs the tool on a path that is no 1.44 MB image: every request must
    answer 80h, stderr must say why in one line, and the path must stay as
    it was (in particular, a missing file must not appear)."""
    path = Path(folder) / "drive.img"
    setup(path)
    existed = path.exists()
    content = path.read_bytes() if path.is_file() else None
    result = harness.run_tool(tool, path, [])
    problems = [harness.describe_bytes_difference(REFUSED, result.stdout)]
    if result.returncode != 2:
        problems.append(f"  exit status {result.returncode}, expected 2")
    line = f"wipefold: drive A: {path}: {reason}\n".encode()
    if result.stderr != line:
        problems.append(f"  standard error {result.stderr!r}, expected {line!r}")
    if path.exists() != existed or (content is not None and path.read_bytes() != content):
        problems.append("  the path was created or changed")
    return problems


def run_checked(tool, image, args, key, stdout, status, changed, stderr=b""):
    """Runs the tool once on image; returns the problems against the expected
    output, status, standard error and changed sectors."""
    before = image.read_bytes()
    result = harness.run_tool(tool, image, args, key)
    return [
        harness.describe_bytes_difference(stdout, result.stdout),
        "" if result.returncode == status else f"  exit status {result.returncode}, expected {status}",
        "" if result.stderr == stderr else f"  standard error {result.stderr!r}, expected {stderr!r}",
        harness.describe_set_difference("changed sectors", changed,
                                        sc.changed_sectors(before, image.read_bytes())),
    ]


def dry_run_refused_case(tool, make_image, folder):
    """A dry run on a refused drive ends by saying that the drive was refused,
    after the refusal's own line, and not what it would have erased."""
    del make_image
    path = Path(folder) / "drive.img"
    make_file(harness.DISKETTE_BYTES - 1)(path)
    result = harness.run_tool(tool, path, ["--dry-run", "-x"])
    lines = result.stderr.decode(errors="replace").splitlines()
    last = "wipefold: dry run: the drive was refused; nothing was read or written"
    if len(lines) == 2 and "not a 1.44 MB diskette" in lines[0] and lines[1] == last:
        return []
    return [f"  standard error {result.stderr!r}, expected the refusal and {last!r}"]


def locked_case(tool, make_image, folder):
    """Holds the image's lock as another run would: the tool must refuse it
    and leave it alone, then take it once the lock is gone."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, [], image)
    line = f"wipefold: drive A: {image}: in use by another run\n".encode()
    with open(image, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        problems = run_checked(tool, image, [], b"", REFUSED, 2, [], line)
    problems += run_checked(tool, image, [], b"", sc.out(sc.start(), sc.detected(3), sc.mark(sc.END)),
                            0, [sc.END])
    return problems


def protect(image, on):
    """Makes the image unwritable even for root (immutable attribute), or
    read-only by its mode for anyone else; returns why it could not."""
    if os.geteuid() != 0:
        os.chmod(image, 0o444 if on else 0o644)
        return ""
    try:
        result = subprocess.run(["chattr", "+i" if on else "-i", str(image)], capture_output=True)
    except FileNotFoundError:
        return "chattr is not installed"
    return "" if result.returncode == 0 else result.stderr.decode().strip() or "chattr failed"


def write_protected_cases(tool, make_image, folder, report):
    """A write-protected image: the scan reads, the first write answers 03h,
    and nothing on the image changes."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, [], image)
    why = protect(image, True)
    if why:
        report.skip("write-protected image", f"cannot protect the image here ({why}), "
                    "so the answer 03h goes unchecked on this machine")
        return
    error = sc.message(sc.TRANSFER_ERROR, 3)
    why_open = "Operation not permitted" if os.geteuid() == 0 else "Permission denied"
    line = (f"wipefold: drive A: {image}: write of LBA {sc.END}: "
            f"opened for reading only ({why_open})\n").encode()
    cases = [
        ("write-protected image, mark", [], b"",
         sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END), error)),
        ("write-protected image, old mode", ["-o"], b"Y",
         sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END), sc.CONFIRMED,
                sc.progress(sc.END, sc.END + 1), error)),
    ]
    try:
        for name, args, key, stdout in cases:
            report.check(name, run_checked(tool, image, args, key, stdout, 2, [], line))
    finally:
        protect(image, False)


def repeated_mark_case(tool, make_image, folder):
    """Marks twice: the second run finds the same end slot and changes
    nothing more."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, [], image)
    stdout = sc.out(sc.start(), sc.detected(3), sc.mark(sc.END))
    return (run_checked(tool, image, [], b"", stdout, 0, [sc.END])
            + run_checked(tool, image, [], b"", stdout, 0, []))


def interrupt_at_prompt_case(tool, make_image, folder):
    """SIGINT while the tool waits for a key on a pipe: the run ends with
    status 1 right after the prompt, and nothing is written."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, [], image)
    expected = sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END))
    return harness.interrupt_at_prompt([str(tool), "-o"], image, sc.PROMPT.encode(), expected, 0.1)


def sample_image_case(tool, make_image, folder):
    """The sample image the scenarios rest on: bitmaps in the first slots,
    leftover that is neither a picture nor blank, blank sectors after it; and
    a device given as the output is refused."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, [], image)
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
    refused = subprocess.run([str(make_image), "/dev/null"], capture_output=True)
    if refused.returncode != 2 or b"is not a regular file" not in refused.stderr:
        problems.append(f"  a device as output: status {refused.returncode}, {refused.stderr!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the wipefold binary")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    options = parser.parse_args()
    tool, make_image = options.tool, options.make_image
    report = harness.Report()
    refusals = [
        ("refused: missing file, not created", lambda path: None, "No such file or directory"),
        ("refused: one byte short", make_file(harness.DISKETTE_BYTES - 1),
         "not a 1.44 MB diskette (size is not 1474560 bytes)"),
        ("refused: one byte long", make_file(harness.DISKETTE_BYTES + 1),
         "not a 1.44 MB diskette (size is not 1474560 bytes)"),
        ("refused: a directory", lambda path: path.mkdir(), "not a diskette image file or block device"),
    ]
    for name, setup, reason in refusals:
        with harness.scratch_dir() as folder:
            report.check(name, refusal_case(tool, folder, setup, reason))
    checks = [
        ("sample image layout", sample_image_case),
        ("refused: held by another run", locked_case),
        ("dry run on a refused drive", dry_run_refused_case),
        ("mark twice finds the same end slot", repeated_mark_case),
        ("SIGINT at the prompt on a pipe", interrupt_at_prompt_case),
    ]
    for name, check in checks:
        with harness.scratch_dir() as folder:
            report.check(name, check(tool, make_image, folder))
    with harness.scratch_dir() as folder:
        write_protected_cases(tool, make_image, folder, report)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
