#!/usr/bin/env python3
"""Runs the scenarios of scenarios.py against WIPEFOLD.COM under DOSBox.

Each scenario gets its own temporary folder and its own headless DOSBox
process: the folder is drive C: (the program, the key file and a batch file
that runs the program with redirected input and output and writes its
errorlevel to a file), and the sample image is BIOS drive 0, A:, with no file
system. The program's output must be the scenario's bytes with CR LF line
ends, the image must change in exactly the scenario's sectors (each now all
FFh), and the errorlevel must be its exit status. Scenarios marked
posix_only are left out: DOSBox's diskette service never fails and it never
delivers Ctrl-C.

Exits with 77 when DOSBox cannot be found, which CTest shows as skipped."""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from scenarios import (BANNER, DOS_USAGE, SCENARIOS, SEARCHING, SECTOR_BYTES,  # noqa: E402
                       Scenario, build_image, changed_sectors, out)

SKIPPED = 77
FILL_BYTE = 0xFF

# DOS reads at most 127 bytes of a command line.
DOS_LINE_MAX = 127

# The errorlevels told apart; a higher one is reported as this many or more.
HIGHEST_LEVEL = 4

# A headless DOSBox with a 386 and without sound devices, which start faster.
CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[autoexec]
mount c {drive_c}
{diskette}
c:
RUN.BAT
"""


def command_line(args):
    """The DOS command that runs the program. When the first argument is a
    switch it is typed right after the name, as in WIPEFOLD/X, the harder case
    for the command tail."""
    if any(not arg or any(c in arg for c in ' \t<>|"') for arg in args):
        raise ValueError(f"arguments DOS cannot pass as they are: {args!r}")
    if args and args[0].startswith("/"):
        return "WIPEFOLD" + " ".join(args)
    return " ".join(["WIPEFOLD", *args])


def batch_file(command, output="OUT.TXT"):
    """RUN.BAT: runs the command, writes its errorlevel to RC.TXT, then ends
    DOSBox. The levels are tried from the highest down, since IF ERRORLEVEL n
    holds for every level of n or more."""
    lines = ["@echo off", f"{command} <KEY.TXT >{output}"]
    for level in range(HIGHEST_LEVEL, 0, -1):
        lines.append(f"if errorlevel {level} goto level{level}")
    lines += ["echo 0 >RC.TXT", "goto end"]
    for level in range(HIGHEST_LEVEL, 0, -1):
        lines += [f":level{level}", f"echo {level} >RC.TXT", "goto end"]
    lines += [":end", "exit", ""]
    return "\r\n".join(lines).encode("ascii")


def dosbox_env(folder):
    """No window, no sound, and a home of its own, so DOSBox neither needs a
    display nor writes its settings into the user's home."""
    env = dict(os.environ)
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=str(folder))
    return env


def prepare(folder, com, scenario, make_image, diskette=True, output="OUT.TXT"):
    """Lays out drive C: and the image; returns the DOSBox config's path. The
    image is BIOS drive 0 with no file system for DOS, or with diskette
    "fat" drive A: whose file system DOS uses as well."""
    drive_c = folder / "c"
    drive_c.mkdir()
    shutil.copyfile(com, drive_c / "WIPEFOLD.COM")
    (drive_c / "KEY.TXT").write_bytes(scenario.key)
    command = command_line(scenario.args)
    if len(command) + len(" <KEY.TXT >OUT.TXT") > DOS_LINE_MAX:
        raise ValueError(f"command line too long for DOS: {command}")
    (drive_c / "RUN.BAT").write_bytes(batch_file(command, output))
    image = folder / "drive.img"
    build_image(make_image, scenario.image_args, image)
    mount = f"imgmount 0 {image} -t floppy -fs none" if diskette else ""
    if diskette == "fat":
        mount = f"imgmount a {image} -t floppy"
    config = folder / "dosbox.conf"
    config.write_text(CONFIG.format(drive_c=drive_c, diskette=mount))
    return config


def read_level(drive_c):
    """The errorlevel that RUN.BAT wrote, or None when it wrote none."""
    path = drive_c / "RC.TXT"
    if not path.exists():
        return None
    text = path.read_bytes().decode("ascii", "replace").strip()
    return int(text) if text.isdigit() else None


def check_fill(after, changed):
    """Says which changed sectors do not hold FFh in every byte."""
    bad = [lba for lba in changed
           if after[lba * SECTOR_BYTES:(lba + 1) * SECTOR_BYTES] != bytes([FILL_BYTE]) * SECTOR_BYTES]
    return f"  changed sectors not all FFh: {harness.compress(bad)}" if bad else ""


def check_level(level, expected):
    """Compares the errorlevel with the expected exit status."""
    if level is None:
        return "  the program left no errorlevel (did it run?)"
    if level == expected or (level == HIGHEST_LEVEL and expected >= HIGHEST_LEVEL):
        return ""
    return f"  errorlevel {level}, expected {expected}"


def compare(folder, scenario, before, dosbox):
    """Checks what one DOSBox run left behind; returns the problems."""
    drive_c = folder / "c"
    out = drive_c / "OUT.TXT"
    if not out.exists():
        tail = (dosbox.stdout + dosbox.stderr).decode("utf-8", "replace")[-600:]
        return [f"  no OUT.TXT; DOSBox exited with {dosbox.returncode}:\n{tail}"]
    after = (folder / "drive.img").read_bytes()
    changed = changed_sectors(before, after)
    expected = scenario.stdout.replace(b"\n", b"\r\n")
    return [
        harness.describe_bytes_difference(expected, out.read_bytes()),
        check_level(read_level(drive_c), scenario.exit_status),
        harness.describe_set_difference("changed sectors", scenario.changed, changed),
        check_fill(after, changed),
    ]


def run_scenario(dosbox, com, make_image, scenario, timeout):
    """Runs one scenario in its own folder and DOSBox; returns the problems."""
    with tempfile.TemporaryDirectory(prefix="wipefold-dosbox-") as name:
        folder = Path(name)
        config = prepare(folder, com, scenario, make_image)
        before = (folder / "drive.img").read_bytes()
        if len(before) != harness.DISKETTE_BYTES:
            return [f"  the sample image has {len(before)} bytes"]
        try:
            result = subprocess.run([dosbox, "-conf", str(config)], capture_output=True,
                                    env=dosbox_env(folder), timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"  DOSBox did not finish within {timeout} s"]
        return compare(folder, scenario, before, result)


def no_diskette_case(dosbox, com, make_image, timeout):
    """Drive A: holds no diskette: the scan's first read fails with whatever
    status the BIOS gives, which is printed, and the errorlevel is 2."""
    scenario = next(s for s in SCENARIOS if s.name == "mark, no switch")
    with tempfile.TemporaryDirectory(prefix="wipefold-dosbox-") as name:
        folder = Path(name)
        config = prepare(folder, com, scenario, make_image, diskette=False)
        try:
            subprocess.run([dosbox, "-conf", str(config)], capture_output=True,
                           env=dosbox_env(folder), timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"  DOSBox did not finish within {timeout} s"]
        drive_c = folder / "c"
        out = drive_c / "OUT.TXT"
        output = out.read_bytes() if out.exists() else b""
        head = (BANNER + SEARCHING + "ENCOUNTED ERROR!!:CODE=").replace("\n", "\r\n").encode()
        code = output[len(head):]
        problems = [check_level(read_level(drive_c), 2)]
        if not output.startswith(head) or not code.isdigit() or int(code) == 0:
            problems.append(f"  output {output!r}, expected the failed read's report")
        return problems


# The DOS program's own runs, beside the shared scenarios.
DOS_SCENARIOS = [
    Scenario("/? prints the usage", [], ["/?"], b"", out(DOS_USAGE), [], 0),
]

# The FAT area of the 1.44 MB diskette: the boot sector, two FATs and the
# root directory, LBA 0-32; the data area begins at LBA 33.
DATA_AREA_LBA = 33


def output_on_diskette_case(dosbox, com, make_image, timeout):
    """The diskette is drive A: with its file system and the output goes to
    A:\\LOG.TXT. The program refuses with errorlevel 2 before it writes a
    byte: DOS only enters the empty file in the root directory, and no sector
    of the data area, where the slots lie, changes."""
    scenario = next(s for s in SCENARIOS if s.name == "old mode, no pictures, to the disk end")
    with tempfile.TemporaryDirectory(prefix="wipefold-dosbox-") as name:
        folder = Path(name)
        config = prepare(folder, com, scenario, make_image, diskette="fat",
                         output="A:\\LOG.TXT")
        before = (folder / "drive.img").read_bytes()
        try:
            subprocess.run([dosbox, "-conf", str(config)], capture_output=True,
                           env=dosbox_env(folder), timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"  DOSBox did not finish within {timeout} s"]
        after = (folder / "drive.img").read_bytes()
        changed = changed_sectors(before, after)
        in_data = [lba for lba in changed if lba >= DATA_AREA_LBA]
        return [check_level(read_level(folder / "c"), 2),
                f"  sectors of the data area changed: {harness.compress(in_data)}"
                if in_data else "",
                "" if b"LOG     TXT" in after[:DATA_AREA_LBA * SECTOR_BYTES]
                else "  DOS made no LOG.TXT on A: (was the output redirected there?)"]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--com", required=True, help="WIPEFOLD.COM")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    parser.add_argument("--dosbox", default="dosbox", help="the DOSBox program")
    parser.add_argument("--only", help="run only the scenarios whose name holds this text")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                        help="DOSBox processes at a time")
    parser.add_argument("--timeout", type=float, default=60, help="seconds per DOSBox run")
    options = parser.parse_args()
    dosbox = shutil.which(options.dosbox)
    if dosbox is None:
        print(f"SKIP: {options.dosbox} not found; install DOSBox to run these scenarios")
        return SKIPPED
    report = harness.Report()
    chosen = [s for s in SCENARIOS if not options.only or options.only in s.name]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        runs = [None if s.posix_only else
                pool.submit(run_scenario, dosbox, options.com, options.make_image, s,
                            options.timeout)
                for s in chosen]
        for scenario, run in zip(chosen, runs):
            if run is None:
                report.skip(scenario.name, "not reproducible under DOSBox")
            else:
                report.check(scenario.name, run.result())
        if not options.only:
            report.check("no diskette in drive A:",
                         no_diskette_case(dosbox, options.com, options.make_image, options.timeout))
            report.check("output redirected to a file on A:",
                         output_on_diskette_case(dosbox, options.com, options.make_image,
                                                 options.timeout))
            for scenario in DOS_SCENARIOS:
                report.check(scenario.name, run_scenario(dosbox, options.com, options.make_image,
                                                         scenario, options.timeout))
    if not any(runs):
        print("no scenario ran")
        return 1
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
