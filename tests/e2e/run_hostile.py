#!/usr/bin/env python3
"""Runs wipefold as a careless or hostile caller would: standard descriptors
closed, an output that is full, goes away or does not block, far too many
arguments, the long options, dry runs, an empty or linked WIPEFOLD_DRIVE,
locks held by another program, a read-only mount, and (as root) loop devices.
Each run compares the image's sectors exactly: nothing may be written that
was not asked for, and nothing claimed that was not done."""

import argparse
import fcntl
import os
import re
import shutil
import signal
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

TIMEOUT = 20
REFUSED = sc.out(sc.start(), sc.message(sc.TRANSFER_ERROR, 128))
MARKED = sc.out(sc.start(), sc.detected(3), sc.mark(sc.END))
OLD_DECLINED = sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END))
WHOLE_DISK = ["--pictures", "0", "--leftover-to-end"]
WHOLE_DISK_HEAD = sc.out(sc.start(old=True), sc.detected(0), sc.ask(sc.FIRST_SLOT_LBA),
                         sc.CONFIRMED)
WHOLE_DISK_ERASE = WHOLE_DISK_HEAD + sc.out(sc.progress(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS))
SMALL_PIPE = 4096


def drive_line(path, reason):
    """The refusal or failure line a run prints on standard error."""
    return f"wipefold: drive A: {path}: {reason}\n".encode()


def usage_holds(stdout):
    """The usage: the synopsis, the switches, WIPEFOLD_DRIVE with its default,
    the exit statuses and the pointer to the manual page."""
    text = stdout.decode(errors="replace")
    wanted = ["usage: wipefold", "-O", "-X", "--dry-run", "--help", "--version",
              "WIPEFOLD_DRIVE", "/dev/fd0", "0 an ordinary run", "1 ended by Ctrl-C",
              "2 a failure"]
    problems = [f"  the usage lacks {w!r}" for w in wanted if w not in text]
    if "see wipefold(1)" not in text.lower():
        problems.append("  the usage does not point to wipefold(1)")
    return problems


def version_holds(stdout):
    """The version line: the name and a dotted number, nothing else."""
    if re.fullmatch(rb"wipefold \d+(\.\d+)+\n", stdout):
        return []
    return [f"  version line {stdout!r}"]


@dataclass
class Run:
    """One run of the real binary through sh, so that the shell's own
    redirections (closing a descriptor, /dev/full) apply to it."""
    name: str
    args: list
    key: bytes = b""
    redirect: str = ""  # sh redirections of the tool, e.g. ">&-"
    image: list = field(default_factory=list)  # make_sample_image's options; None: no file
    drive: str = None  # WIPEFOLD_DRIVE when it is not the image's path
    stdout: object = b""  # the exact bytes, or a function giving the problems
    status: int = 0
    stderr: bytes = b""  # "{path}" stands for the drive's path
    changed: list = field(default_factory=list)


def short_image(path):
    """A file one byte short of a diskette, none of it blank: refused."""
    path.write_bytes(b"\0" * (harness.DISKETTE_BYTES - 1))


RUNS = [
    # Descriptors the caller closed: the drive must not take their numbers.
    Run("stdout closed, mark", [], redirect=">&-", changed=[sc.END]),
    Run("stdout closed, old mode declined", ["-o"], b"n", ">&-"),
    Run("stdout closed, old mode answered Y", ["-o"], b"Y", ">&-", image=WHOLE_DISK,
        changed=list(range(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS))),
    Run("stdout closed, pictures fill the disk", ["-x"], b"Y", ">&-", image=["--pictures", "45"]),
    Run("stdin closed declines, writes nothing", ["-o"], redirect="<&-", stdout=OLD_DECLINED),
    Run("all three closed, mark", [], redirect="<&- >&- 2>&-", changed=[sc.END]),
    Run("stderr closed on a refused path", [], redirect="2>&-", image=short_image,
        stdout=REFUSED, status=2),
    # An output that fails ends the run before the drive is touched.
    Run("stdout on /dev/full", [], redirect=">/dev/full", status=2,
        stderr=b"wipefold: standard output: No space left on device\n"),
    Run("stdout on /dev/full, old mode", ["-o"], b"Y", ">/dev/full", status=2,
        stderr=b"wipefold: standard output: No space left on device\n"),
    Run("stdout on /dev/full, the drive never opened", [], redirect=">/dev/full", image=None,
        status=2, stderr=b"wipefold: standard output: No space left on device\n"),
    # The argument count: refused before anything else, even --help; a
    # missing drive shows the drive was never opened.
    Run("40,000 arguments refused", ["-x"] * 39999 + ["--help"], image=None, status=2,
        stderr=b"wipefold: too many arguments (40000; at most 32766)\n"),
    Run("32,766 arguments, the last one counts", ["-"] * 32765 + ["-x"], b"n",
        stdout=sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END))),
    # The long options touch nothing; a missing drive shows it is not opened.
    Run("--help", ["--help"], image=None, stdout=usage_holds),
    Run("--help beside -x", ["-x", "--help"], stdout=usage_holds),
    Run("--version", ["--version"], image=None, stdout=version_holds),
    Run("--version beside -o", ["--version", "-o"], b"Y", stdout=version_holds),
    # A variable set but empty must not fall back to the real drive.
    Run("empty WIPEFOLD_DRIVE refused", [], drive="", stdout=REFUSED, status=2,
        stderr=b"wipefold: drive A: WIPEFOLD_DRIVE is set but empty\n"),
]


def prepare(folder, run):
    """Makes the run's drive; returns its path and the bytes it held."""
    image = Path(folder) / "drive.img"
    if callable(run.image):
        run.image(image)
    elif run.image is not None:
        sc.build_image(MAKE_IMAGE, run.image, image)
    return image, (image.read_bytes() if image.exists() else None)


def shell_run(tool, drive, args, key, redirect=""):
    """Runs the tool through sh with the redirections; returns the result."""
    return subprocess.run(["sh", "-c", f'exec "$0" "$@" {redirect}', str(tool), *args],
                          input=key, capture_output=True, env=harness.tool_env(drive),
                          timeout=TIMEOUT)


def image_problems(image, before, changed):
    """Compares the drive after a run with what it held before."""
    if before is None:
        return ["  the missing drive was created"] if image.exists() else []
    after = image.read_bytes()
    if len(before) != harness.DISKETTE_BYTES:
        return [] if after == before else ["  the refused file was changed"]
    return [harness.describe_set_difference("changed sectors", changed,
                                            sc.changed_sectors(before, after))]


def outcome_problems(result, stdout, status, stderr):
    """Compares a run's output and status with what was expected."""
    problems = stdout(result.stdout) if callable(stdout) else [
        harness.describe_bytes_difference(stdout, result.stdout)]
    if result.returncode != status:
        problems.append(f"  exit status {result.returncode}, expected {status}")
    if result.stderr != stderr:
        problems.append(f"  standard error {result.stderr[:300]!r}, expected {stderr!r}")
    return problems


def table_case(tool, folder, run):
    """Runs one row of the table."""
    image, before = prepare(folder, run)
    drive = image if run.drive is None else run.drive
    result = shell_run(tool, drive, run.args, run.key, run.redirect)
    stderr = run.stderr.replace(b"{path}", str(image).encode())
    return outcome_problems(result, run.stdout, run.status, stderr) + image_problems(
        image, before, run.changed)


# ---- Runs watched while they go on ----


def small_pipe(nonblocking_writer=False):
    """A pipe of one page, so that it fills after a hundred lines or so."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, SMALL_PIPE)
    if nonblocking_writer:
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    return read_end, write_end


def start_tool(tool, image, args, key, stdout):
    """Starts the tool with key on a pipe, standard output on stdout."""
    process = subprocess.Popen([str(tool), *args], stdin=subprocess.PIPE, stdout=stdout,
                               stderr=subprocess.PIPE, env=harness.tool_env(image))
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


def process_state(pid):
    """The one-letter state of a process (R, S, T, ...)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def wait_for(condition):
    """Polls condition until it holds or the time is up; returns whether it held."""
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def drive_flags(pid, image):
    """The open flags of the descriptor on which process pid holds the image,
    from /proc; None when it holds none."""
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


def closed_pipe_case(tool, folder):
    """The reader of an old-mode erase goes away. The tool is stopped while
    the pipe's unread bytes are counted, so everything it wrote is known: the
    run must end at its next message with status 2 and one line on standard
    error, and the sectors written must be exactly those whose progress line
    was written, none after."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, WHOLE_DISK, image)
    before = image.read_bytes()
    read_end, write_end = small_pipe()
    process = start_tool(tool, image, ["-o"], b"Y", write_end)
    os.close(write_end)
    seen = read_until(read_end, lambda out: out.count(b"Deleting...") >= 20)
    process.send_signal(signal.SIGSTOP)
    stopped = wait_for(lambda: process_state(process.pid) == "T")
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
    if stderr != b"wipefold: standard output: Broken pipe\n":
        problems.append(f"  standard error {stderr!r}")
    problems.append(harness.describe_set_difference(
        "changed sectors", range(sc.FIRST_SLOT_LBA, sc.FIRST_SLOT_LBA + lines),
        sc.changed_sectors(before, image.read_bytes())))
    return problems


def nonblocking_case(tool, folder):
    """A non-blocking standard output that fills while nobody reads: every
    line must still arrive, in order, and the erase run to its end."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, WHOLE_DISK, image)
    before = image.read_bytes()
    read_end, write_end = small_pipe(nonblocking_writer=True)
    process = start_tool(tool, image, ["-o"], b"Y", write_end)
    os.close(write_end)
    time.sleep(0.3)  # the pipe fills, and the tool's writes answer EAGAIN
    output = read_until(read_end, lambda out: False)
    os.close(read_end)
    status, stderr = finish(process)
    return [harness.describe_bytes_difference(WHOLE_DISK_ERASE, output),
            "" if status == 0 else f"  exit status {status}, expected 0",
            "" if not stderr else f"  standard error {stderr!r}",
            harness.describe_set_difference("changed sectors",
                                            range(sc.FIRST_SLOT_LBA, sc.DISK_SECTORS),
                                            sc.changed_sectors(before, image.read_bytes()))]


def synchronous_open_case(tool, folder):
    """At the prompt the drive is open for reading and writing, synchronously:
    each write has reached the file when it answers."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, [], image)
    before = image.read_bytes()
    process = start_tool(tool, image, ["-o"], None, subprocess.PIPE)
    seen = read_until(process.stdout.fileno(), lambda out: out.endswith(sc.PROMPT.encode()))
    flags = drive_flags(process.pid, image)
    process.stdin.write(b"n")
    process.stdin.close()
    rest = process.stdout.read()
    status, stderr = finish(process)
    problems = [harness.describe_bytes_difference(OLD_DECLINED, seen + rest),
                "" if status == 0 else f"  exit status {status}, expected 0",
                "" if not stderr else f"  standard error {stderr!r}",
                harness.describe_set_difference("changed sectors", [],
                                                sc.changed_sectors(before, image.read_bytes()))]
    if flags is None:
        return problems + ["  the drive is not open at the prompt"]
    if flags & os.O_ACCMODE != os.O_RDWR or not flags & os.O_DSYNC or not flags & os.O_CLOEXEC:
        problems.append(f"  the drive is open with flags {flags:o}, not read-write, "
                        "synchronous and closed on exec")
    return problems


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


def dry_run_case(tool, folder, image_args, args, summary):
    """Runs the same mode for real, answered "Y", and as a dry run given "n"
    (which it must not read): standard output must be the same bytes, the dry
    run's image unchanged, and its summary must name what the real run
    erased. While the dry run waits on its full output, the drive must be
    open for reading only."""
    real, dry = Path(folder) / "real.img", Path(folder) / "dry.img"
    sc.build_image(MAKE_IMAGE, image_args, real)
    shutil.copyfile(real, dry)
    before = real.read_bytes()
    real_args = [a for a in args if a != "--dry-run"]
    real_result = harness.run_tool(tool, real, real_args, b"Y", timeout=TIMEOUT)
    real_changed = sc.changed_sectors(before, real.read_bytes())
    read_end, write_end = small_pipe()
    process = start_tool(tool, dry, args, b"n", write_end)
    os.close(write_end)
    # Once the erase has begun, the drive is open; an old-mode run still has
    # far more to say than the pipe holds, so it waits on its output then.
    output = read_until(read_end, lambda out: b"Deleting..." in out or b"done." in out)
    flags = drive_flags(process.pid, dry) if process.poll() is None else None
    output = read_until(read_end, lambda out: False, output)
    os.close(read_end)
    status, stderr = finish(process)
    problems = [harness.describe_bytes_difference(real_result.stdout, output),
                "" if status == real_result.returncode == 0 else
                f"  exit status {status} (the real run's {real_result.returncode}), expected 0",
                harness.describe_set_difference("changed sectors", [],
                                                sc.changed_sectors(before, dry.read_bytes()))]
    line = f"wipefold: dry run: {summary}\n".encode()
    if stderr != line:
        problems.append(f"  standard error {stderr!r}, expected {line!r}")
    if summary != summary_of(real_changed):
        problems.append(f"  the real run changed {harness.compress(real_changed)}")
    if flags is not None and flags & os.O_ACCMODE != os.O_RDONLY:
        problems.append(f"  the dry run holds the drive open with flags {flags:o}, not read-only")
    if flags is None and "-o" in args:
        problems.append("  the drive was not seen open while the dry run waited on its output")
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
else:
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
print("locked", flush=True)
sys.stdin.read()
"""


def lock_case(tool, folder, kind):
    """Another program holds a lock on the image: a POSIX record lock (for
    writing or reading) or an open-file-description lock. The tool must
    refuse the image and leave it alone, and take it once the lock is gone."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, [], image)
    before = image.read_bytes()
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, kind, str(image)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline() != b"locked\n":
            return ["  the second process could not take its lock"]
        result = harness.run_tool(tool, image, [], timeout=TIMEOUT)
    finally:
        holder.stdin.close()
        holder.wait(timeout=TIMEOUT)
    problems = outcome_problems(result, REFUSED, 2, drive_line(image, "locked by another program"))
    problems += image_problems(image, before, [])
    result = harness.run_tool(tool, image, [], timeout=TIMEOUT)
    return problems + outcome_problems(result, MARKED, 0, b"") + image_problems(
        image, before, [sc.END])


def symlink_case(tool, folder):
    """WIPEFOLD_DRIVE names a symbolic link to a good image: it is followed,
    as any program would, and the link itself stays."""
    image = Path(folder) / "drive.img"
    link = Path(folder) / "link.img"
    sc.build_image(MAKE_IMAGE, [], image)
    link.symlink_to(image.name)
    before = image.read_bytes()
    result = harness.run_tool(tool, link, [], timeout=TIMEOUT)
    problems = outcome_problems(result, MARKED, 0, b"") + image_problems(image, before, [sc.END])
    if not link.is_symlink():
        problems.append("  the link was replaced")
    return problems


def read_only_mount_case(tool, folder):
    """The image lies on a read-only mount (a read-only bind mount of the
    file in a private mount namespace): the open for writing answers EROFS,
    the drive is taken for reading, the scan reads and the mark answers
    status 3 with the reason, writing nothing."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, [], image)
    before = image.read_bytes()
    script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 99; '
              'shift; exec "$@"')
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                             "sh", str(image), str(tool)], capture_output=True,
                            env=harness.tool_env(image), timeout=TIMEOUT)
    if result.returncode == 99:
        return [f"  the read-only bind mount failed: {result.stderr!r}"]
    stdout = sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                    sc.message(sc.TRANSFER_ERROR, 3))
    line = drive_line(image, f"write of LBA {sc.END}: opened for reading only "
                             "(Read-only file system)")
    return outcome_problems(result, stdout, 2, line) + image_problems(image, before, [])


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


def loop_good_case(tool, image, device, before):
    """A loop device of a good image works like the image: its size comes
    from the device, not from the device node's st_size."""
    result = harness.run_tool(tool, device, ["-x"], b"Y", timeout=TIMEOUT)
    stdout = sc.out(sc.start(blank_to_break=True), sc.detected(3), sc.ask(sc.END),
                    sc.erase(sc.END, blank_at=sc.LEFTOVER_END))
    return outcome_problems(result, stdout, 0, b""), list(range(sc.END, sc.LEFTOVER_END))


def loop_exclusive_case(tool, image, device, before):
    """A loop device that another program holds open exclusively (as a
    mounted file system would) is refused as busy."""
    holder = os.open(device, os.O_RDONLY | os.O_EXCL)
    try:
        result = harness.run_tool(tool, device, [], timeout=TIMEOUT)
    finally:
        os.close(holder)
    return outcome_problems(result, REFUSED, 2, drive_line(device, "busy or mounted")), []


def loop_backing_case(tool, image, device, before):
    """The image file behind a loop device is refused, naming the device."""
    result = harness.run_tool(tool, image, [], timeout=TIMEOUT)
    line = drive_line(image, f"is the backing file of the loop device {device}")
    return outcome_problems(result, REFUSED, 2, line), []


def loop_large_sector_case(tool, image, device, before):
    """A loop device of 4096-byte sectors is refused, naming the size."""
    result = harness.run_tool(tool, device, [], timeout=TIMEOUT)
    line = drive_line(device, "its logical sector size is 4096 bytes, not 512")
    return outcome_problems(result, REFUSED, 2, line), []


def loop_read_only_case(tool, image, device, before):
    """A read-only loop device is a write-protected diskette: the scan reads,
    the mark answers status 3, and standard error says why."""
    result = harness.run_tool(tool, device, [], timeout=TIMEOUT)
    stdout = sc.out(sc.start(), sc.detected(3), sc.message(sc.MARKING, *sc.chs(sc.END), sc.END),
                    sc.message(sc.TRANSFER_ERROR, 3))
    problems = outcome_problems(result, stdout, 2, result.stderr)
    line = rf"wipefold: drive A: {re.escape(device)}: write of LBA {sc.END}: [^\n]+\n"
    if not re.fullmatch(line.encode(), result.stderr):
        problems.append(f"  standard error {result.stderr!r}")
    return problems, []


LOOP_CASES = [
    ("read-only loop device", ["--read-only"], loop_read_only_case),
    ("loop device of a good image", [], loop_good_case),
    ("loop device held exclusively", [], loop_exclusive_case),
    ("image behind a loop device", [], loop_backing_case),
    ("loop device of 4096-byte sectors", ["--sector-size", "4096"], loop_large_sector_case),
]


def loop_case(tool, folder, options, check):
    """Attaches a loop device to a fresh image, runs the check, detaches it,
    and compares the image's sectors with what the check expects."""
    image = Path(folder) / "drive.img"
    sc.build_image(MAKE_IMAGE, [], image)
    before = image.read_bytes()
    device = attach(image, *options)
    try:
        problems, changed = check(tool, image, device, before)
    finally:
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


def main():
    global MAKE_IMAGE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the wipefold binary")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    parser.add_argument("--no-root", action="store_true",
                        help="leave out the cases that need root, as for a tool under an emulator")
    options = parser.parse_args()
    MAKE_IMAGE, tool = options.make_image, options.tool
    cases = [(run.name, lambda folder, run=run: table_case(tool, folder, run)) for run in RUNS]
    cases += [
        ("pipe closed early during an erase", lambda f: closed_pipe_case(tool, f)),
        ("non-blocking stdout that fills", lambda f: nonblocking_case(tool, f)),
        ("drive opened synchronously", lambda f: synchronous_open_case(tool, f)),
        ("WIPEFOLD_DRIVE a symlink to a good image", lambda f: symlink_case(tool, f)),
    ]
    cases += [(name, lambda f, i=i, a=a, s=s: dry_run_case(tool, f, i, a, s))
              for name, i, a, s in DRY_RUNS]
    cases += [(f"refused: {kind} lock held by another program",
               lambda f, kind=kind: lock_case(tool, f, kind))
              for kind in ("record-write", "record-read", "open-file-description")]
    report = harness.Report()
    skips = []
    if not options.no_root and private_mounts_possible():
        cases.append(("image on a read-only mount", lambda f: read_only_mount_case(tool, f)))
    elif options.no_root:
        skips.append(("image on a read-only mount", "left out by --no-root"))
    else:
        skips.append(("image on a read-only mount", "needs root and unshare for a private "
                      "read-only bind mount (a chroot, whose / is no mount point, has none), "
                      "so the EROFS fallback goes unchecked here"))
    why = "left out by --no-root" if options.no_root else loop_unavailable()
    for name, loop_options, check in LOOP_CASES:
        if why:
            skips.append((name, f"{why}, so no loop device can be attached"))
        else:
            cases.append((name, lambda f, o=loop_options, c=check: loop_case(tool, f, o, c)))
    for name, case in cases:
        if options.only and options.only not in name:
            continue
        with harness.scratch_dir() as folder:
            report.check(name, case(folder))
    for name, reason in skips:
        report.skip(name, reason)
    return report.finish()


MAKE_IMAGE = None

if __name__ == "__main__":
    sys.exit(main())
