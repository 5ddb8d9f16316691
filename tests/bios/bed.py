"""The BIOS test bed: WIPEFOLD.COM on a real PC BIOS under QEMU.

QEMU's PC machine boots SeaBIOS, which boots our loader (loader.S) from a
small hard disk, drive 80h. The loader loads the program into the segment the
test chose and serves the program's DOS calls; the test's diskette image is
floppy A:, drive 00h, on QEMU's emulated floppy controller with ISA DMA. The
program's output and the bed's records come out of the debug console port
E9h into a file, which this module splits apart again (see loader.S for the
stream's form)."""

import shutil
import socket
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

QEMU = "qemu-system-i386"

LOADER_BYTES = 8 * 512
SETTINGS_MAGIC = b"BED1"
PROGRAM_LBA = 9
PROGRAM_MAX = 0xF000
BOOT_DISK_BYTES = 1 << 20
KEY_SCRIPT_MAX = 256
FLAG_JUNK_INT13 = 1

TAIL_TEXT_MAX = 126  # the length byte, the text and 0Dh fill 80h-FFh
JUNK_BYTE = 0xCC

# QEMU's exit status after the loader writes v to the isa-debug-exit port.
ENDED_STATUS = (0x10 << 1) | 1
REFUSED_STATUS = (0x20 << 1) | 1

RECORD = 0xFF

LOAD_REASONS = {1: "a read of the boot disk failed", 2: "bad settings sector",
                3: "segment out of range", 4: "program too big"}


def qemu_path():
    """The QEMU program, or None when it is not installed."""
    return shutil.which(QEMU)


def command_tail(args):
    """The command tail as DOS leaves it at 80h of the prefix: the length
    byte, the text and 0Dh, the rest junk. The text is what follows the
    program's name on the command line; a first argument that starts with
    "/" is typed right after the name (WIPEFOLD/X), so it has no space."""
    if any(not arg or any(c in arg for c in " \t\r") for arg in args):
        raise ValueError(f"arguments a command line cannot pass as they are: {args!r}")
    text = " ".join(args)
    if args and not args[0].startswith("/"):
        text = " " + text
    raw = text.encode("ascii")
    if len(raw) > TAIL_TEXT_MAX:
        raise ValueError(f"command tail too long: {text!r}")
    tail = bytes([len(raw)]) + raw + b"\r"
    return tail + bytes([JUNK_BYTE]) * (128 - len(tail))


def settings_sector(segment, program_bytes, args, keys, junk_int13):
    """The boot disk's LBA 8, which the loader reads for the run's settings."""
    if len(keys) > KEY_SCRIPT_MAX:
        raise ValueError("key script too long")
    head = SETTINGS_MAGIC + struct.pack("<HHHH", segment, program_bytes,
                                        FLAG_JUNK_INT13 if junk_int13 else 0, len(keys))
    sector = head.ljust(0x80, b"\0") + command_tail(args) + keys
    return sector.ljust(512, b"\0")


def write_boot_disk(path, loader, program, segment, args, keys, junk_int13=False):
    """Writes the bed's hard disk: the loader, the settings and the program."""
    if len(loader) > LOADER_BYTES:
        raise ValueError(f"the loader has {len(loader)} bytes, more than {LOADER_BYTES}")
    if len(program) > PROGRAM_MAX:
        raise ValueError(f"the program has {len(program)} bytes, more than {PROGRAM_MAX}")
    with open(path, "wb") as disk:
        disk.write(loader[:LOADER_BYTES].ljust(LOADER_BYTES, b"\0"))
        disk.write(settings_sector(segment, len(program), args, keys, junk_int13))
        disk.write(program)
        disk.truncate(BOOT_DISK_BYTES)


@dataclass
class Request:
    """One INT 13h request the program made, and the BIOS's answer."""
    ah: int
    al: int
    ch: int
    cl: int
    dh: int
    dl: int
    es: int
    bx: int
    status: int
    flags: int

    @property
    def physical(self):
        """The buffer's physical address, ES * 16 + BX."""
        return self.es * 16 + self.bx

    @property
    def lba(self):
        """The request's first sector as a logical sector number."""
        return (self.ch * 2 + self.dh) * 18 + self.cl - 1

    @property
    def carry(self):
        return bool(self.flags & 1)


@dataclass
class Stream:
    """The debug console stream, taken apart."""
    output: bytes = b""  # what the program (and the bed's "^C" echo) printed
    requests: list = field(default_factory=list)  # list[Request]
    end: str = None  # "X", "T" or "B": how the program ended, if it did
    exit_code: int = None  # the code of an "X" end
    refusal: str = None  # why the bed stopped the run, if it did


def _refusal(tag, payload):
    """Words for a record that stops the run."""
    if tag == ord("U"):
        return f"DOS function {payload[0]:02X}h (AL={payload[1]:02X}h) is not served by the bed"
    if tag == ord("H"):
        return f"function 40h on handle {payload[0]}, not standard output"
    if tag == ord("K"):
        return "function 07h asked for a key after the key script ran out"
    if tag == ord("F"):
        ip, cs = struct.unpack("<HH", payload[1:5])
        return f"processor exception {payload[0]:02X}h at {cs:04X}:{ip:04X}"
    if tag == ord("L"):
        return "loader: " + LOAD_REASONS.get(payload[0], f"reason {payload[0]}")
    return f"unknown record {tag:02X}h"


# Payload bytes of each record after its tag.
_PAYLOAD = {ord("X"): 1, ord("T"): 0, ord("B"): 0, ord("D"): 12, ord("U"): 2,
            ord("H"): 1, ord("K"): 0, ord("F"): 5, ord("L"): 1}


def parse_stream(raw):
    """Splits the stream into the program's bytes and the bed's records."""
    stream, out, i = Stream(), bytearray(), 0
    while i < len(raw):
        byte = raw[i]
        i += 1
        if byte != RECORD:
            out.append(byte)
            continue
        if i >= len(raw):
            stream.refusal = stream.refusal or "the stream ends inside a record"
            break
        tag = raw[i]
        i += 1
        if tag == RECORD:
            out.append(RECORD)
            continue
        size = _PAYLOAD.get(tag)
        if size is None or i + size > len(raw):
            stream.refusal = stream.refusal or f"unreadable record {tag:02X}h"
            break
        payload = raw[i:i + size]
        i += size
        if tag == ord("D"):
            ah, al, ch, cl, dh, dl, es, bx, status, flags = struct.unpack("<6BHH2B", payload)
            stream.requests.append(Request(ah, al, ch, cl, dh, dl, es, bx, status, flags))
        elif tag in (ord("X"), ord("T"), ord("B")):
            stream.end = chr(tag)
            stream.exit_code = payload[0] if tag == ord("X") else 0
        else:
            stream.refusal = stream.refusal or _refusal(tag, payload)
    stream.output = bytes(out)
    return stream


@dataclass
class Machine:
    """How one run's machine is put together."""
    floppy: Path = None  # the diskette image; None for an empty drive
    readonly: bool = False  # the floppy drive refuses writes
    monitor: bool = False  # a monitor socket, for keys sent during the run


@dataclass
class Run:
    """What one QEMU run left behind."""
    stream: Stream
    returncode: int  # QEMU's exit status, None after a timeout
    bios_log: str  # the BIOS's own debug output
    monitor_replies: str = ""
    held_in_time: bool = True  # the machine was held for the key before the program ended


def qemu_command(qemu, folder, machine):
    """QEMU's arguments for one run, headless and without a network."""
    command = [
        qemu, "-M", "pc", "-accel", "tcg", "-m", "16", "-nodefaults",
        "-display", "none", "-no-reboot", "-boot", "order=c",
        "-drive", f"file={folder / 'boot.img'},format=raw,if=ide,index=0",
        "-chardev", f"file,id=out,path={folder / 'out.bin'}",
        "-device", "isa-debugcon,iobase=0xe9,chardev=out",
        "-chardev", f"file,id=bioslog,path={folder / 'bios.log'}",
        "-device", "isa-debugcon,iobase=0x402,chardev=bioslog",
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
    ]
    if machine.floppy is None:
        # A 1.44 MB drive with no diskette in it.
        command += ["-device", "floppy,unit=0,drive-type=144"]
    else:
        readonly = ",readonly=on" if machine.readonly else ""
        command += ["-drive", f"file={machine.floppy},format=raw,if=floppy,index=0{readonly}"]
    if machine.monitor:
        command += ["-monitor", f"unix:{folder / 'monitor.sock'},server=on,wait=off"]
    return command


def send_monitor_command(folder, text):
    """Sends one command to QEMU's monitor and returns what it answered, or
    why it could not be sent."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(5)
            sock.connect(str(folder / "monitor.sock"))
            sock.sendall(text.encode("ascii") + b"\n")
            time.sleep(0.05)
            return sock.recv(4096).decode("utf-8", "replace")
    except OSError as error:
        return f"monitor: {error}"


def type_ctrl_c_held(folder):
    """Types Ctrl-C once the machine was held still: it is stopped while this
    runner looks whether the program is still running, then continued and
    sent the key in one request, which QEMU carries out at once (it drops
    keys sent to a stopped machine). Returns the monitor's replies and
    whether the machine was held before the program ended."""
    replies = send_monitor_command(folder, "stop")
    held = (not replies.startswith("monitor:")
            and parse_stream((folder / "out.bin").read_bytes()).end is None)
    replies += send_monitor_command(folder, "cont\nsendkey ctrl-c")
    return replies, held


def run(qemu, folder, machine, timeout, interrupt_when=None):
    """Boots the bed's disk in folder; returns what came of it. interrupt_when,
    if given, is called with the program's output so far while the machine
    runs; once it says yes, Ctrl-C is typed through the monitor with the
    machine held still."""
    process = subprocess.Popen(qemu_command(qemu, folder, machine), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    replies, held = "", True
    while process.poll() is None and time.monotonic() < deadline:
        if interrupt_when is not None and _output_so_far(folder, interrupt_when):
            replies, held = type_ctrl_c_held(folder)
            interrupt_when = None
        time.sleep(0.002 if interrupt_when is not None else 0.02)
    if process.poll() is None:
        process.kill()
        process.wait()
        returncode = None
    else:
        returncode = process.returncode
    qemu_text = process.stdout.read().decode("utf-8", "replace")
    raw = (folder / "out.bin").read_bytes() if (folder / "out.bin").exists() else b""
    log = (folder / "bios.log").read_text("utf-8", "replace") if (folder / "bios.log").exists() else ""
    if qemu_text:
        log += "\n--- qemu ---\n" + qemu_text
    return Run(parse_stream(raw), returncode, log, replies, held)


def _output_so_far(folder, wanted):
    """Asks wanted() about the program output written so far."""
    path = folder / "out.bin"
    if not path.exists():
        return False
    return wanted(parse_stream(path.read_bytes()).output)


def scratch_folder():
    """A fresh temporary folder for one run."""
    return tempfile.TemporaryDirectory(prefix="wipefold-bios-")
