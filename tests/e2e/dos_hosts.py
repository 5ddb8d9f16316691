"""The two machines that run WIPEFOLD.COM: DOSBox, with the image as BIOS
drive 0, and the BIOS test bed (tests/bios/bed.py), SeaBIOS under QEMU with
the bed's loader in place of DOS. Both write CR LF line ends, take the
command line by the same rule and report a missing emulator as skipped."""

import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bios"))

import bed  # noqa: E402
from harness import (BIOS, DOSBOX, Host, Result, Skip, compress,  # noqa: E402
                     describe_bytes_difference)


class DosHost(Host):
    """A machine that runs WIPEFOLD.COM, which writes CR LF line ends."""
    crlf = True

    @classmethod
    def add_options(cls, parser):
        parser.add_argument("--com", required=True, help="WIPEFOLD.COM")
        parser.add_argument("--make-image", required=True, help="the make_sample_image binary")


# ---------------------------------------------------------------------------
# DOSBox.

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


def batch_file(command, output):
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


def read_level(drive_c):
    """The errorlevel that RUN.BAT wrote, or None when it wrote none."""
    path = drive_c / "RC.TXT"
    if not path.exists():
        return None
    text = path.read_bytes().decode("ascii", "replace").strip()
    return int(text) if text.isdigit() else None


class DOSBox(DosHost):
    """WIPEFOLD.COM under DOSBox, one headless DOSBox process a run. The
    folder of the image is drive C: (the program, the key file and a batch
    file that runs the program with redirected input and output and writes
    its errorlevel to a file); standard error cannot be redirected there."""
    name = DOSBOX

    def __init__(self, dosbox, com, make_image, timeout):
        super().__init__(com, make_image)
        self.dosbox = dosbox
        self.timeout = timeout

    @classmethod
    def add_options(cls, parser):
        super().add_options(parser)
        parser.add_argument("--dosbox", default="dosbox", help="the DOSBox program")
        parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                            help="DOSBox processes at a time")
        parser.add_argument("--timeout", type=float, default=60, help="seconds per DOSBox run")

    @classmethod
    def from_options(cls, options):
        dosbox = shutil.which(options.dosbox)
        if dosbox is None:
            raise Skip(f"{options.dosbox} not found; install DOSBox to run these scenarios")
        return cls(dosbox, options.com, options.make_image, options.timeout)

    def lay_out_program(self, drive_c):
        """Puts the program on drive C:; returns the command that starts it."""
        shutil.copyfile(self.tool, drive_c / "WIPEFOLD.COM")
        return "WIPEFOLD"

    def run(self, drive, args, key=b"", diskette="raw", output="OUT.TXT"):
        """Runs the program on the image drive, BIOS drive 0 with no file
        system for DOS; with diskette "fat" drive A:, whose file system DOS
        uses as well, with "fat twice" both A: and B:, as DOS shows one
        diskette drive, and with None no diskette at all. Standard output goes
        to output, which is read back unless it lies on A:."""
        folder = Path(drive).parent
        drive_c = folder / "c"
        drive_c.mkdir()
        program = self.lay_out_program(drive_c)
        (drive_c / "KEY.TXT").write_bytes(key)
        command = program + bed.command_text(args)
        if len(command) + len(" <KEY.TXT >OUT.TXT") > DOS_LINE_MAX:
            raise ValueError(f"command line too long for DOS: {command}")
        (drive_c / "RUN.BAT").write_bytes(batch_file(command, output))
        mount = {"raw": f"imgmount 0 {drive} -t floppy -fs none",
                 "fat": f"imgmount a {drive} -t floppy",
                 "fat twice": f"imgmount a {drive} -t floppy\nimgmount b {drive} -t floppy",
                 None: ""}[diskette]
        config = folder / "dosbox.conf"
        config.write_text(CONFIG.format(drive_c=drive_c, diskette=mount))
        try:
            done = subprocess.run([self.dosbox, "-conf", str(config)], capture_output=True,
                                  env=dosbox_env(folder), timeout=self.timeout)
        except subprocess.TimeoutExpired:
            return Result(None, None, None, [f"  DOSBox did not finish within {self.timeout} s"])
        written = drive_c / output
        stdout, problems = None, []
        if output == "OUT.TXT":
            stdout = written.read_bytes() if written.exists() else b""
            if not written.exists():
                tail = (done.stdout + done.stderr).decode("utf-8", "replace")[-600:]
                problems.append(f"  no OUT.TXT; DOSBox exited with {done.returncode}:\n{tail}")
        return Result(stdout, None, read_level(drive_c), problems)

    def status_matches(self, expected, actual):
        return actual == expected or (actual == HIGHEST_LEVEL and expected >= HIGHEST_LEVEL)


# ---------------------------------------------------------------------------
# The BIOS test bed.

# The segment the ordinary runs load the program at, chosen only for not
# being a round number.
DEFAULT_SEGMENT = 0x0BE7

SECTOR_BYTES = 512
DMA_PAGE = 0x10000
DMA_BOUNDARY_STATUS = 0x09
READ, WRITE = 0x02, 0x03

# Where the probe loads the program to learn its buffer's natural offset: far
# enough from a 64 KiB boundary that the buffer is never moved there.
PROBE_SEGMENT = 0x2000


def describe_run(run):
    """The end of the BIOS's log and of QEMU's own output, for a failure."""
    status = "timed out" if run.returncode is None else f"exited with {run.returncode}"
    return f"  QEMU {status}; the end of the BIOS log:\n" + "\n".join(
        "    " + line for line in run.bios_log.splitlines()[-15:])


def end_problems(run, keys_left):
    """The bed saw the program end through DOS, not stopped by the bed, with
    as many bytes of the key script left unread as expected, none as a
    rule: a byte left over would reach the shell."""
    stream = run.stream
    if stream.refusal:
        return [f"  the bed stopped the run: {stream.refusal}"]
    if stream.end is None:
        return ["  the program never ended", describe_run(run)]
    if run.returncode != bed.ENDED_STATUS:
        return [f"  QEMU exited with {run.returncode}, not through the bed's power-off"]
    if stream.end == "X" and stream.keys_left != keys_left:
        return [f"  {stream.keys_left} byte(s) of the key script left unread, expected {keys_left}"]
    return []


def straddles(request):
    """Tells whether the request's sector buffer crosses a 64 KiB boundary."""
    return request.physical // DMA_PAGE != (request.physical + SECTOR_BYTES - 1) // DMA_PAGE


def request_problems(run, segment):
    """Every INT 13h request is one a diskette erase may make, with a buffer
    the diskette's DMA can reach."""
    problems = []
    for number, request in enumerate(run.stream.requests):
        where = f"  request {number} (AH={request.ah:02X}h, LBA {request.lba})"
        if request.dl != 0x00 or request.ah not in (READ, WRITE) or request.al != 1:
            problems.append(f"{where}: not a one-sector transfer on drive 00h: {request}")
        if request.es != segment or request.bx > 0x10000 - SECTOR_BYTES:
            problems.append(f"{where}: buffer {request.es:04X}:{request.bx:04X} is not in the"
                            f" program's segment {segment:04X}")
        if straddles(request):
            problems.append(f"{where}: buffer at {request.physical:05X}h straddles a 64 KiB boundary")
        if request.status == DMA_BOUNDARY_STATUS:
            problems.append(f"{where}: the BIOS answered status 09h (DMA boundary)")
    return problems[:8]


class BiosBed(DosHost):
    """WIPEFOLD.COM on SeaBIOS under QEMU, one QEMU process a run, with the
    bed's loader serving its DOS calls. Standard error is what the program
    wrote to handle 2. Every run is checked for the bed's own findings: an
    end through DOS, the key script read, and every INT 13h request one
    sector on drive 00h with a buffer the DMA can reach."""
    name = BIOS

    def __init__(self, qemu, options):
        super().__init__(options.com, options.make_image)
        self.qemu = qemu
        self.loader = Path(options.loader).read_bytes()
        self.programs = {False: Path(options.com).read_bytes()}
        if options.unmoved_com:
            self.programs[True] = Path(options.unmoved_com).read_bytes()
        self.timeout = options.timeout
        self.natural_offsets = {}
        self.probe_lock = threading.Lock()

    @classmethod
    def add_options(cls, parser):
        super().add_options(parser)
        parser.add_argument("--unmoved-com", help="the test build whose buffer is never moved")
        parser.add_argument("--loader", required=True, help="the bed's loader, a flat image")
        parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 2),
                            help="QEMU processes at a time")
        parser.add_argument("--timeout", type=float, default=30, help="seconds per QEMU run")

    @classmethod
    def from_options(cls, options):
        qemu = bed.qemu_path()
        if qemu is None:
            raise Skip(f"{bed.QEMU} not found; install qemu-system-x86 to run the BIOS test bed")
        return cls(qemu, options)

    def boot(self, folder, program, segment, args, keys, floppy=None, readonly=False,
             dos=bed.Dos(), interrupt_when=None):
        """Boots the bed in folder with the program at segment and floppy as
        drive A: (None for an empty drive); returns the bed's Run."""
        bed.write_boot_disk(folder / "boot.img", self.loader, program, segment, args, keys, dos)
        machine = bed.Machine(floppy=floppy, readonly=readonly, monitor=interrupt_when is not None)
        return bed.run(self.qemu, folder, machine, self.timeout, interrupt_when)

    def run(self, drive, args, key=b"", unmoved=False, segment=DEFAULT_SEGMENT, no_diskette=False,
            keys_left=0, screen=b"", **machine):
        """Runs the program on the image drive (left out of the machine with
        no_diskette); machine holds bed.Machine's and bed.Dos's settings.
        The Result's problems are the bed's findings and what went through
        the BIOS teletype against screen; its detail is the bed's Run."""
        floppy = None if no_diskette else Path(drive)
        run = self.boot(Path(drive).parent, self.programs[unmoved], segment, args, key, floppy,
                        **machine)
        problems = end_problems(run, keys_left) + request_problems(run, segment)
        problems.append(describe_bytes_difference(self.line_ends(screen), run.stream.screen,
                                                  "through the BIOS teletype"))
        status = run.stream.exit_code if run.stream.end else None
        return Result(run.stream.output, run.stream.errors, status, problems, run)

    def natural_offset(self, unmoved, folder):
        """The offset the program's buffer takes where nothing moves it: the
        first request's BX in a plain mark run at PROBE_SEGMENT."""
        with self.probe_lock:
            if unmoved not in self.natural_offsets:
                probe = folder / "probe"
                probe.mkdir()
                image = probe / "floppy.img"
                self.make_image([], image)
                run = self.boot(probe, self.programs[unmoved], PROBE_SEGMENT, [], b"", image)
                if not run.stream.requests:
                    raise RuntimeError("the probe run made no diskette request:\n"
                                       + describe_run(run))
                self.natural_offsets[unmoved] = run.stream.requests[0].bx
            return self.natural_offsets[unmoved]


def writes_problem(run):
    """Says where the program asked the BIOS for a write, if it did."""
    writes = [r.lba for r in run.stream.requests if r.ah == WRITE]
    return f"  writes were asked for at LBA {compress(writes)}" if writes else ""
