#!/usr/bin/env python3
"""Times -o with and without --verify on the kernel bed's real drivers:
/dev/fd0 on the floppy driver and a removable USB stick on usb-storage, one
QEMU guest for each (tests/kernel), the two runs alternating pair by pair,
each on a fresh copy of the same image put into the drive. The time is the
guest's own (/proc/uptime, 10 ms steps) around the tool alone, its output
to /dev/null. A benchmark: it prints the medians and never fails on a time.

Usage: bench/kernel_verify.py [--build build] [--pairs 3]
(after "cmake --build build", which makes the static tool and the bed's
image maker)."""

import argparse
import statistics
import sys
import tempfile
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "kernel"))

import bed  # noqa: E402
import run_kernel  # noqa: E402
from scenarios import IMAGES, Drive  # noqa: E402

# One run, timed: the mode's arguments after -o, the keys, the result line.
TIMED = r"""
timed() {
  label=$1 dev=$2
  shift 2
  printf Y > /tmp/keys
  t0=$(cut -d' ' -f1 /proc/uptime)
  WIPEFOLD_DRIVE=$dev wipefold -o "$@" < /tmp/keys > /dev/null 2> /out/$label.err
  rc=$?
  t1=$(cut -d' ' -f1 /proc/uptime)
  echo "$label $t0 $t1 $rc" >> /out/times
}
"""


def guest_script(drive, device, medium, images, pairs):
    """The guest's script: each pair puts a fresh image in before each of
    its two runs, the plain one first in even pairs, the verified one first
    in odd ones."""
    lines = [run_kernel.GUEST_LIB, TIMED, *run_kernel.SETUP[drive.kind]]
    lines.append("wait_dev /dev/fd0" if drive.kind == "fd0" else "wait_pick sd 512")
    lines.append(f"dev={device}")
    for pair in range(pairs):
        order = ["plain", "verify"] if pair % 2 == 0 else ["verify", "plain"]
        for mode in order:
            image = images[(pair, mode)]
            change = f"change {medium} {image} raw"
            if medium != "floppy0":
                lines.append(f"mon 'eject -f {medium} ; {change}'; wait_medium $dev")
            else:
                lines.append(f"mon '{change}'")
            extra = "--verify" if mode == "verify" else ""
            lines.append(f"timed {mode}_{pair} $dev {extra}")
    return "\n".join(lines) + "\n"


def measure(name, drive, device, medium, args, made, folder):
    """Runs one guest and returns its times by mode, and the failed runs."""
    folder.mkdir(parents=True)
    images = {}
    for pair in range(args.pairs):
        for mode in ["plain", "verify"]:
            path = folder / f"{mode}_{pair}.img"
            run_kernel.subprocess.run([args.make_image, *IMAGES["g"], str(path)], check=True)
            images[(pair, mode)] = path
    first = folder / "first.img"
    run_kernel.subprocess.run([args.make_image, *IMAGES["g"], str(first)], check=True)
    qemu = (["-device", "qemu-xhci,id=xhci"] if drive.kind == "usb" else []) + \
        run_kernel.drive_args(0, drive, first)
    script = guest_script(drive, device, medium, images, args.pairs)
    files = bed.Guest(*made, folder, qemu, script, args.time_limit).run()
    times, failed = {"plain": [], "verify": []}, []
    for line in files.get("times", b"").decode().splitlines():
        label, start, end, rc = line.split()
        if rc != "0":
            failed.append(f"{name} {label}: status {rc}: {files.get(label + '.err', b'')!r}")
        times[label.split("_")[0]].append(float(end) - float(start))
    return times, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--time-limit", type=int, default=3600)
    args = parser.parse_args()
    build = Path(args.build)
    args.make_image = str(build / "make_sample_image")
    tools = [str(build / "tests" / "wipefold_static"), str(build / "tests" / "dm_linear_static")]
    made = bed.prepare(build / "kernel-bed", tools)
    drives = {"fd0": (Drive("fd0", "g"), "/dev/fd0", "floppy0"),
              "usb": (Drive("usb", "g", ",removable=on"), "$(pick sd 512)", "d0")}
    results = {}
    with tempfile.TemporaryDirectory(dir="/var/tmp") as work:
        threads = [threading.Thread(target=lambda n=n, d=d: results.__setitem__(
            n, measure(n, *d, args, made, Path(work) / n))) for n, d in drives.items()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    for name, (times, failed) in results.items():
        for line in failed:
            print(line)
        plain, verify = times["plain"], times["verify"]
        ratios = [v / p for p, v in zip(plain, verify)]
        print(f"{name}: -o {statistics.median(plain):.2f} s "
              f"({min(plain):.2f} to {max(plain):.2f}), -o --verify "
              f"{statistics.median(verify):.2f} s ({min(verify):.2f} to {max(verify):.2f}), "
              f"ratio of the pairs {statistics.median(ratios):.2f} "
              f"({min(ratios):.2f} to {max(ratios):.2f}), {len(plain)} pairs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
