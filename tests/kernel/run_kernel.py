#!/usr/bin/env python3
"""Runs a group of the kernel bed's guests, each in its own QEMU, side by
side up to the machine's cores, and checks every run against the same run of
the tool on a plain image file on the host, or against what it must say and
leave untouched. Exit status 77 (skipped) when there is no QEMU, or when the
kernel cannot be had from the package mirror."""

import argparse
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import traceback
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import bed
from scenarios import (DISKS, GROUPS, IMAGES, Change, ChangeDuring, Drives, Flags, HeldChange,
                       Run, Shell, Stalled, guests)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import drives_row  # noqa: E402

SKIPPED = 77
SECTOR = 512
END_LBA = {"d": 48 + 63 * 7, "e": 48 + 63 * 2}
# The held run's last two lines: the write that met the new diskette, then
# what was erased before it, that write's sector named as one that may have
# changed (its write was sent), and the sectors after it left as they were.
HELD_AT = re.compile(rb"write of LBA (\d+): the diskette was changed\nwipefold: stopped: erased "
                     rb"LBA \d+ to \d+ \(\d+ sectors\); LBA \1, whose write failed, may have "
                     rb"changed; the sectors from LBA (\d+) on were left as they were\n$")
STALLED_AT = re.compile(rb"write of LBA (\d+): no answer for (\d+) s; the drive may stay busy "
                        rb"until the system is restarted\n$")
O_DIRECT = 0o40000
O_DSYNC = 0o10000

# How each kind of drive is loaded in the guest and found there.
SETUP = {
    "fd0": ["modprobe floppy"],
    "fd0_forgetful": ["modprobe floppy"],
    "usb": ["modprobe xhci-pci", "modprobe usb-storage", "modprobe sd_mod"],
    "uas": ["modprobe xhci-pci", "modprobe uas", "modprobe sd_mod"],
    "virtio": ["modprobe virtio_pci", "modprobe virtio_blk"],
    "scsi": ["modprobe virtio_pci", "modprobe virtio_scsi", "modprobe sd_mod"],
}

GUEST_LIB = r"""
# by_serial SERIAL: the block device of the USB drive with that serial number.
by_serial() {
  for b in /sys/block/sd*; do
    p=$(readlink -f $b)
    while [ -n "$p" ] && [ ! -f "$p/serial" ]; do p=${p%/*}; done
    if [ -n "$p" ] && [ "$(cat $p/serial)" = "$1" ]; then echo /dev/${b##*/}; return; fi
  done
}

# wait_serial SERIAL...: waits for the USB drive of each serial, up to 20 s.
wait_serial() {
  for s in "$@"; do
    n=0
    while [ -z "$(by_serial $s)" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  done
}

# drives NAME SERIAL...: wipefold --drives, and the device of each serial.
drives() {
  name=$1
  shift
  for s in "$@"; do echo "$s $(by_serial $s)" >> /out/$name.map; done
  wipefold --drives > /out/$name.out 2> /out/$name.err
  echo $? > /out/$name.rc
}
# pick PREFIX SIZE: the block device of that name prefix and logical sector
# size (only one of each is ever attached).
pick() {
  for b in /sys/block/$1*; do
    if [ "$(cat $b/queue/logical_block_size)" = "$2" ]; then echo /dev/${b##*/}; return; fi
  done
}

# wait_pick PREFIX SIZE: waits for that device, up to 20 s.
wait_pick() {
  n=0
  while [ -z "$(pick $1 $2 2>/dev/null)" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  wait_dev "$(pick $1 $2)"
}

# wait_medium DEVICE: waits until the device can be opened and read, up
# to 10 s: a SCSI disk reports no medium for a moment after a change.
wait_medium() {
  n=0
  until head -c 512 "$1" > /dev/null 2>&1 || [ $n -ge 100 ]; do sleep 0.1; n=$((n + 1)); done
}

# held NAME DEVICE MONITOR-COMMAND: -o answered Y, its output into a pipe
# that is not read until the run waits to write to it; the medium is changed
# while it waits there, between two sectors, and then its output is read.
held() {
  name=$1 dev=$2
  shift 2
  printf Y > /tmp/keys
  rm -f /tmp/held
  mkfifo /tmp/held
  WIPEFOLD_DRIVE=$dev wipefold -o < /tmp/keys > /tmp/held 2> /out/$name.err &
  pid=$!
  exec 8< /tmp/held
  n=0
  while [ "$(cat /proc/$(inner $pid)/wchan)" != pipe_write ] && [ $n -lt 600 ]; do
    sleep 0.1; n=$((n + 1))
  done
  mon "$@"
  cat <&8 > /out/$name.out
  exec 8<&-
  wait $pid
  echo $? > /out/$name.rc
}

# alive PID: tells whether the process still runs (not ended, not a zombie).
alive() {
  [ -r /proc/$1/status ] && ! grep -q '^State:.*Z' /proc/$1/status 2>/dev/null
}

# during NAME DEVICE MODE MONITOR-COMMAND: the erase answered Y; once it
# has erased a few hundred sectors the medium is changed while it goes on. A
# run still going after 60 s is noted with where it waits, then killed.
during() {
  name=$1 dev=$2 mode=$3
  shift 3
  printf Y > /tmp/keys
  : > /out/$name.out
  WIPEFOLD_DRIVE=$dev wipefold $mode < /tmp/keys > /out/$name.out 2> /out/$name.err &
  pid=$!
  n=0
  while [ "$(wc -c < /out/$name.out)" -lt 8000 ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
  mon "$@"
  n=0
  while alive $pid && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
  if alive $pid; then
    run=$(inner $pid)
    { cat /proc/$run/wchan; echo; cat /proc/$run/stack; } > /out/$name.hang
    kill -9 $run $pid
  fi
  wait $pid
  echo $? > /out/$name.rc
}

# stalled NAME DEVICE LIMIT: -o answered Y on a drive that leaves one write
# unanswered for longer than LIMIT seconds, the watch's limit for this run.
# Notes the run's status and output, whether its child was still held in the
# driver when it ended, that the shell went on, and once the child is gone
# (up to 60 s) what the drive holds. A run still going 60 s after its limit
# is noted, then killed.
stalled() {
  name=$1 dev=$2 limit=$3
  echo "$dev" > /out/$name.dev
  printf Y > /tmp/keys
  WIPEFOLD_TEST_ANSWER_SECONDS=$limit WIPEFOLD_DRIVE=$dev wipefold -o < /tmp/keys \
    > /out/$name.out 2> /out/$name.err &
  pid=$!
  n=0
  until [ -n "$(cat /proc/$pid/task/$pid/children 2>/dev/null)" ] || [ $n -ge 100 ]; do
    sleep 0.1; n=$((n + 1))
  done
  run=$(inner $pid)
  n=0
  while alive $pid && [ $n -lt $((limit * 10 + 600)) ]; do sleep 0.1; n=$((n + 1)); done
  if alive $pid; then
    echo "the run did not end" > /out/$name.hang
    kill -9 $run $pid
  fi
  wait $pid
  echo $? > /out/$name.rc
  grep '^State' /proc/$run/status > /out/$name.child 2>&1
  echo went on > /out/$name.after
  n=0
  while alive $run && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
  alive $run && echo still held > /out/$name.held
  md5sum < $dev > /out/$name.md5 2>/dev/null
}
"""


def drive_args(index, drive, path):
    """QEMU's options for one drive, the image at path (None: empty)."""
    parts = [p for p in drive.options.split(",") if p]
    of_medium = lambda part: part.startswith(("readonly", "throttling."))
    on_drive = "".join("," + p for p in parts if of_medium(p))
    on_device = "".join("," + p for p in parts if not of_medium(p))
    if drive.kind == "fd0_forgetful":
        return ["-blockdev", "driver=null-co,node-name=forgetful,size=1474560,read-zeroes=on",
                "-device", "floppy,unit=0,drive=forgetful,drive-type=144"]
    if drive.kind == "fd0":
        if path is None:
            return ["-device", "floppy,unit=0,drive-type=144"]
        return ["-drive", f"if=floppy,index=0,format=raw,file={path}{on_drive}"]
    args = ["-drive", f"if=none,id=d{index},format=raw,file={path}{on_drive}"]
    device = {
        "usb": f"usb-storage,bus=xhci.0,drive=d{index}",
        "uas": f"scsi-hd,bus=uas{index}.0,scsi-id=0,lun=0,drive=d{index}",
        "virtio": f"virtio-blk-pci,drive=d{index}",
        "scsi": f"scsi-hd,bus=vs.0,scsi-id={index},lun=0,drive=d{index}",
    }[drive.kind]
    if drive.kind == "uas":
        args += ["-device", f"usb-uas,id=uas{index},bus=xhci.0"]
    return args + ["-device", device + on_device]


def guest_name(drive):
    """The shell expression that names the drive in the guest."""
    size = "4096" if "logical_block_size=4096" in drive.options else "512"
    return {"fd0": ("/dev/fd0", None), "fd0_forgetful": ("/dev/fd0", None),
            "usb": ("sd", size), "uas": ("sd", size),
            "virtio": ("vd", size), "scsi": ("sd", size)}[drive.kind]


def swap_command(medium, new, swap):
    """The monitor's commands for a swap during a run: as a person swaps,
    the medium out, the drive empty for 300 ms, the new one in; or at once,
    the new medium forced in over the old."""
    if swap == "instant":
        return f"change {medium} -f {new} raw"
    return f"eject -f {medium} ; pause 0.3 ; change {medium} {new} raw"


def medium_name(index, drive):
    """The monitor's name for the drive's medium."""
    return "floppy0" if drive.kind == "fd0" else f"d{index}"


class Scenario:
    """One guest: its images on the guest's side and their twins on the
    host's, its script, and the checks of what came back."""

    def __init__(self, name, drives, steps, args, folder):
        self.name, self.drives, self.steps, self.args = name, drives, steps, args
        self.folder = folder
        self.problems = []
        self.current = {}
        self.instances = []

    def image(self, key, tag):
        """Makes an image of that kind twice, for the guest and for the host."""
        if key is None:
            return None
        instance = f"{tag}_{key}"
        for side in ["guest", "host"]:
            path = self.folder / side / f"{instance}.img"
            diskette, disk = DISKS.get(key, (key, None))
            subprocess.run([self.args.make_image, *IMAGES[diskette], str(path)], check=True)
            if disk is not None:
                path.write_bytes(disk(path.read_bytes()))
        self.instances.append(instance)
        return instance

    def device(self, index):
        """The guest's shell expression for drive index."""
        path, size = guest_name(self.drives[index])
        return path if size is None else f"$(pick {path} {size})"

    def script(self):
        """The guest's shell script, and QEMU's options for the drives."""
        lines, qemu = [GUEST_LIB], []
        if any(d.kind in ("usb", "uas") for d in self.drives):
            qemu += ["-device", "qemu-xhci,id=xhci"]
        if any(d.kind == "scsi" for d in self.drives):
            qemu += ["-device", "virtio-scsi-pci,id=vs"]
        for index, drive in enumerate(self.drives):
            instance = self.image(drive.image, f"d{index}")
            self.current[index] = instance
            path = None if instance is None else self.folder / "guest" / f"{instance}.img"
            qemu += drive_args(index, drive, path)
        for kind in dict.fromkeys(d.kind for d in self.drives):
            lines += SETUP[kind]
        for index, drive in enumerate(self.drives):
            path, size = guest_name(drive)
            lines.append(f"wait_dev {path}" if size is None else f"wait_pick {path} {size}")
        for number, step in enumerate(self.steps):
            lines.append(self.step_line(number, step))
        return "\n".join(lines) + "\n", qemu

    def step_line(self, number, step):
        """The guest's line for one step."""
        if isinstance(step, Shell):
            return f"{step.text} || echo '{step.text}' >> /out/shell.failed"
        if isinstance(step, Run):
            args = " ".join(step.args)
            return (f"dev={step.device or self.device(step.drive)}; echo \"$dev\" > /out/{step.name}.dev; "
                    f"md5sum < $dev > /out/{step.name}.before.md5 2>/dev/null; "
                    f"run {step.name} $dev '{step.keys}' {args}")
        if isinstance(step, Flags):
            return f"flags {step.name} {self.device(step.drive)}"
        if isinstance(step, Stalled):
            return f"stalled {step.name} {self.device(step.drive)} {step.limit}"
        if isinstance(step, Drives):
            serials = [k for k in [*step.rows, *step.absent] if not k.startswith("/")]
            return f"drives {step.name} {' '.join(serials)}"
        medium = medium_name(step.drive, self.drives[step.drive])
        instance = self.image(step.image, f"s{number}")
        step.instance = instance
        if instance is None:
            return f"mon 'eject -f {medium}'"
        new = f"{self.folder / 'guest' / instance}.img"
        command = f"change {medium} {new} raw"
        if medium != "floppy0":
            # A SCSI disk in use is locked in its drive: it is forced out
            # first, as a user would pull a stick.
            command = f"eject -f {medium} ; {command}"
        if isinstance(step, (HeldChange, ChangeDuring)):
            command = swap_command(medium, new, step.swap)
        if isinstance(step, HeldChange):
            return f"held {step.name} {self.device(step.drive)} '{command}'"
        if isinstance(step, ChangeDuring):
            return f"during {step.name} {self.device(step.drive)} {step.mode} '{command}'"
        if medium != "floppy0":
            return f"mon '{command}'; wait_medium {self.device(step.drive)}"
        return f"mon '{command}'"

    def fail(self, text):
        """Notes one problem of this guest."""
        self.problems.append(f"{self.name}: {text}")

    def check_run(self, step, files):
        """Checks one run: against its expectation, or against the host's
        run on the twin image."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"")
        out, err, rc = get("out"), get("err"), int(get("rc") or -1)
        if step.expect is not None:
            expect = step.expect
            if rc != expect["rc"]:
                self.fail(f"{step.name}: status {rc}, not {expect['rc']}; stderr {err!r}")
            if expect["code"] is not None and not out.split(b"\n")[-1].endswith(
                    b"!!:CODE=%d" % expect["code"]):
                self.fail(f"{step.name}: stdout ends {out[-100:]!r}, not with CODE={expect['code']}")
            texts = expect.get("err", "")
            texts = (texts,) if isinstance(texts, str) else texts
            if not any(text.encode() in err for text in texts):
                self.fail(f"{step.name}: none of {texts!r} in stderr {err!r}")
            if expect.get("unchanged") and get("before.md5") != get("md5"):
                self.fail(f"{step.name}: the drive changed")
            return
        instance = self.current[step.drive]
        host_image = self.folder / "host" / f"{instance}.img"
        env = dict(os.environ, WIPEFOLD_DRIVE=str(host_image))
        host = subprocess.run([self.args.tool, *step.args], input=step.keys.encode(),
                              capture_output=True, env=env, timeout=120)
        dev = get("dev").decode().strip()
        host_err = host.stderr.replace(str(host_image).encode(), dev.encode())
        digest = hashlib.md5(host_image.read_bytes()).hexdigest().encode()
        if out != host.stdout:
            self.fail(f"{step.name}: stdout differs:\n guest {out[-300:]!r}\n host  "
                      f"{host.stdout[-300:]!r}")
        if err != host_err:
            self.fail(f"{step.name}: stderr differs: guest {err!r}, host {host_err!r}")
        if rc != host.returncode:
            self.fail(f"{step.name}: status {rc}, host {host.returncode}")
        if not get("md5").startswith(digest):
            self.fail(f"{step.name}: the drive differs from the host's image after the run")

    def check_flags(self, step, files):
        """The open flags and the O_EXCL claim, read while the run waited."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"").decode()
        flags = get("flags").split()
        value = int(flags[1], 8) if len(flags) == 2 else 0
        if not value & O_DIRECT or not value & O_DSYNC:
            self.fail(f"{step.name}: the drive is open with {get('flags')!r}, "
                      "without O_DIRECT or O_DSYNC")
        if get("second.rc").strip() != "2" or "busy or mounted" not in get("second.err"):
            self.fail(f"{step.name}: a second run beside it answered {get('second.rc')!r} "
                      f"{get('second.err')!r}")
        if get("rc").strip() != "0":
            self.fail(f"{step.name}: the declined run ended with {get('rc')!r}")

    def check_during(self, step, files):
        """The erase interrupted by a change: it stops at the first failed
        write with its status and reason, the old image holds only erased
        sectors after its pictures, the new one is untouched."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"")
        if get("hang"):
            self.fail(f"{step.name}: the run did not end within 60 s; it waited at "
                      f"{get('hang').decode()}")
        out, err, rc = get("out"), get("err"), get("rc").strip()
        # The change is seen on every removable drive: -o stops at the write
        # with 06h, -x at a write (06h) or at a read (06h, then 80h for the
        # repeat).
        if step.mode == "-o":
            codes, reasons = [b"CODE=6"], [b"write of LBA", b": the diskette was changed\n"]
        else:
            codes, reasons = [b"CODE=6", b"CODE=128"], [b": the diskette was changed\n"]
        last = out.split(b"\n")[-1]
        if (rc != b"2" or not any(last.endswith(b"!!:" + c) for c in codes)
                or not all(r in err for r in reasons)):
            self.fail(f"{step.name}: status {rc!r}, stdout ends {out[-60:]!r}, stderr {err!r}")
        old = self.current[step.drive]
        self.check_erased_after(old, END_LBA[old[-1]])
        self.current[step.drive] = step.instance

    def check_held(self, step, files):
        """The run held between two sectors while the diskette was changed:
        the next write answers 06h, the old diskette holds exactly the erased
        sectors before it, the new one is untouched."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"")
        out, err, rc = get("out"), get("err"), get("rc").strip()
        at = HELD_AT.search(err)
        if (rc != b"2" or not out.endswith(b"!!:CODE=6") or at is None
                or int(at.group(2)) != int(at.group(1)) + 1):
            self.fail(f"{step.name}: status {rc!r}, stdout ends {out[-60:]!r}, stderr {err!r}")
            return
        old = self.current[step.drive]
        self.check_erased_after(old, END_LBA[old[-1]], int(at.group(1)))
        self.current[step.drive] = step.instance

    def check_stalled(self, step, files):
        """The run whose write had no answer within the limit: status 2,
        after the line said before the question the watch's one line on
        standard error naming the drive and the LBA, its child still held in the driver when it ended, the shell
        going on; once the child is gone, the drive holds only erased
        sectors from the end of the pictures up to that LBA."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"")
        err, rc = get("err"), get("rc").strip()
        at = STALLED_AT.search(err)
        dev = get("dev").strip() or b"/dev/sd"
        # The run's line said before the question, then the watch's one line.
        said, _, watched = err.partition(b"\n")
        if rc != b"2" or at is None or watched.count(b"\n") != 1 or not said.startswith(
                b"wipefold: drive A: " + dev + b": -o erases LBA ") or not watched.startswith(
                b"wipefold: failed: drive A: " + dev + b": ") or int(at.group(2)) != step.limit:
            self.fail(f"{step.name}: status {rc!r}, stderr {err!r}")
        if b"D" not in get("child"):
            self.fail(f"{step.name}: the run's child was not held in the driver at the end: "
                      f"{get('child')!r}")
        if get("after") != b"went on\n" or get("held"):
            self.fail(f"{step.name}: the shell did not go on, or the child stayed: "
                      f"{get('after')!r} {get('held')!r}")
        if get("hang"):
            self.fail(f"{step.name}: the run did not end 60 s after its limit")
        old = self.current[step.drive]
        if at is not None:
            lba = int(at.group(1))
            self.check_erased_after(old, END_LBA[old[-1]], lba + 1, lba)

    def check_drives(self, step, files):
        """The lines of --drives for the drives named, and none for those
        that must be left out; nothing on standard error, status 0."""
        get = lambda suffix: files.get(f"{step.name}.{suffix}", b"").decode(errors="replace")
        names = dict(line.split(" ", 1) for line in get("map").splitlines() if " " in line)
        lines = get("out").splitlines(keepends=True)
        for key, cells in step.rows.items():
            dev = names.get(key, key)
            row = drives_row(dev, *[c.replace("{dev}", dev) for c in cells]).decode()
            if row not in lines:
                self.fail(f"{step.name}: no line {row!r} in {get('out')!r}")
        for key in step.absent:
            if not names.get(key) or any(line.startswith(names[key] + " ") for line in lines):
                self.fail(f"{step.name}: {key} ({names.get(key)!r}) is listed, or not found")
        if get("rc").strip() != "0" or get("err"):
            self.fail(f"{step.name}: status {get('rc')!r}, standard error {get('err')!r}")

    def check_erased_after(self, instance, first, end=None, may_end=None):
        """The guest's image differs from its twin only in erased sectors at
        or after first (exactly those before end, when given), and some were
        erased."""
        guest = (self.folder / "guest" / f"{instance}.img").read_bytes()
        host = (self.folder / "host" / f"{instance}.img").read_bytes()
        changed = [s for s in range(len(host) // SECTOR)
                   if guest[s * SECTOR:(s + 1) * SECTOR] != host[s * SECTOR:(s + 1) * SECTOR]]
        blank = b"\xff" * SECTOR
        if not changed or changed[0] < first or any(
                guest[s * SECTOR:(s + 1) * SECTOR] != blank for s in changed):
            self.fail(f"{instance}: sectors changed other than by erasing from LBA {first}: "
                      f"{changed[:5]}")
        ends = {end, may_end}
        if end is not None and not any(changed == list(range(first, e)) for e in ends if e):
            self.fail(f"{instance}: erased {changed[:1]} to {changed[-1:]}, not LBA {first} "
                      f"to {end - 1}")
        (self.folder / "host" / f"{instance}.img").write_bytes(guest)

    def check(self, files):
        """Checks every step, then every image against its twin."""
        if "shell.failed" in files:
            self.fail(f"these failed in the guest: {files['shell.failed'].decode()!r}")
        for step in self.steps:
            if isinstance(step, Run):
                self.check_run(step, files)
            elif isinstance(step, Flags):
                self.check_flags(step, files)
            elif isinstance(step, HeldChange):
                self.check_held(step, files)
            elif isinstance(step, ChangeDuring):
                self.check_during(step, files)
            elif isinstance(step, Stalled):
                self.check_stalled(step, files)
            elif isinstance(step, Drives):
                self.check_drives(step, files)
            elif isinstance(step, Change):
                self.current[step.drive] = step.instance
        for instance in self.instances:
            guest = (self.folder / "guest" / f"{instance}.img").read_bytes()
            if guest != (self.folder / "host" / f"{instance}.img").read_bytes():
                self.fail(f"{instance}: the image after the guest's runs is not the host's")

    def run(self, kernel, initramfs):
        """Boots the guest and checks what it did; returns the problems."""
        shutil.rmtree(self.folder, ignore_errors=True)
        for side in ["guest", "host"]:
            (self.folder / side).mkdir(parents=True)
        script, qemu = self.script()
        guest = bed.Guest(kernel, initramfs, self.folder, qemu, script, self.args.time_limit)
        try:
            files = guest.run()
        except Exception as error:  # pylint: disable=broad-except
            return [f"{self.name}: {error}"]
        (self.folder / "console.txt").write_text("\n".join(guest.console))
        self.check(files)
        (self.folder / "results.txt").write_text(
            "\n".join(f"{k}: {v!r}" for k, v in sorted(files.items())))
        if not self.problems and not self.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return self.problems


def prepared(args):
    """The kernel and initramfs, made under a lock so that groups started
    side by side make them once; None after a note when they cannot be had."""
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            return bed.prepare(cache, [args.tool, args.dm_linear])
        except bed.Unavailable as error:
            print(f"kernel bed skipped: the kernel or busybox could not be had: {error}")
            return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="the static build of the tool")
    parser.add_argument("--make-image", required=True)
    parser.add_argument("--dm-linear", required=True,
                        help="the static tool that makes a linear device-mapper device")
    parser.add_argument("--cache", required=True, help="the folder for downloads and builds")
    parser.add_argument("--group", required=True, choices=sorted(GROUPS))
    parser.add_argument("--only", help="one guest of the group, by name")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--keep", action="store_true", help="keep the folders of passed guests")
    parser.add_argument("--time-limit", type=int, default=240)
    args = parser.parse_args()
    if not bed.have_qemu():
        print("kernel bed skipped: qemu-system-x86_64 is not installed")
        return SKIPPED
    made = prepared(args)
    if made is None:
        return SKIPPED
    table = guests()
    names = [n for n in GROUPS[args.group] if args.only in (None, n)]
    runs = Path(args.cache) / "runs"
    scenarios = [Scenario(n, *table[n], args, runs / n) for n in names]
    jobs = machine_jobs(min(args.jobs, len(scenarios)))
    print(f"{len(scenarios)} guest(s), {jobs} at a time")
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda s: safe_run(s, made), scenarios))
    problems = [p for result in results for p in result]
    for problem in problems:
        print(problem)
    print(f"{len(scenarios)} guest(s), {len(problems)} problem(s)")
    return 1 if problems else 0


def machine_jobs(asked):
    """How many guests run side by side: as many as asked, but no more than
    the processors this process may use and that the load of the last
    minute leaves free, and at least one. Each guest is one emulated
    processor, and a guest starved of time makes its drivers' timers fire
    where a real machine's would not."""
    cpus = len(os.sched_getaffinity(0))
    free = cpus - int(os.getloadavg()[0] + 0.5)
    return max(1, min(asked, free))


def safe_run(scenario, made):
    """Runs one scenario; an error in the runner itself is a problem too."""
    try:
        return scenario.run(*made)
    except Exception:  # pylint: disable=broad-except
        return [f"{scenario.name}: {traceback.format_exc()}"]


if __name__ == "__main__":
    sys.exit(main())
