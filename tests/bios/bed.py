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
TYPE_AHEAD_MAX = 16
# Where the loader reads the settings sector to, and where in it the typed-
# ahead keys and the drive data tables lie.
SETTINGS_ADDRESS = 0x7C00 + LOADER_BYTES
TYPE_AHEAD_AT = 0x30
TABLES_AT = 0x40
TABLE_BYTES = 6
TABLES_MAX = (0x80 - TABLES_AT) // TABLE_BYTES
LIST_END = 0xFFFF
FLAG_JUNK_INT13 = 1
FLAG_STUB_INT13 = 2
FLAG_BLIND_BREAK_CHECK = 4
FLAG_ERROR_OPEN = 8

# Device information words of function 4400h, as DOS gives them: the console
# (a device), a file on a drive counted from 0 for A:, and the bed's own
# word for a handle that is not open.
CONSOLE_INFO = 0x80D3
FILE_NOT_WRITTEN = 0x0040
NOT_OPEN = 0xFFFF
DEFAULT_STACK_TOP = 0xFFFE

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


def command_text(args):
    """What follows the program's name on a DOS command line, the same
    under DOSBox and on the bed: a first argument that is a switch is typed
    right after the name, as in WIPEFOLD/X, so it has no space before it
    (the harder case for the command tail)."""
    if any(not arg or any(c in arg for c in ' \t\r<>|"') for arg in args):
        raise ValueError(f"arguments a DOS command line cannot pass as they are: {args!r}")
    text = " ".join(args)
    return text if not args or args[0].startswith("/") else " " + text


def command_tail(args):
    """The command tail as DOS leaves it at 80h of the prefix: the length
    byte, the text and 0Dh, the rest junk."""
    raw = command_text(args).encode("ascii")
    if len(raw) > TAIL_TEXT_MAX:
        raise ValueError(f"command tail too long: {raw!r}")
    tail = bytes([len(raw)]) + raw + b"\r"
    return tail + bytes([JUNK_BYTE]) * (128 - len(tail))


@dataclass
class Dos:
    """What the bed's DOS and BIOS make of one run, beyond the program."""
    junk_int13: bool = False  # INT 13h returns junk in the upper halves of EAX-EDX
    stub_status: int = None  # INT 13h answers this status for ever, the BIOS unasked
    blind_break_check: bool = False  # function 0Bh never looks for a Ctrl-C
    output_info: int = CONSOLE_INFO  # function 4400h's answer for handle 1
    error_info: int = None  # for handle 2; None: the console, and writes to it refused
    stack_top: int = DEFAULT_STACK_TOP  # SP at the program's start
    hold_line: int = 0  # the progress line whose write waits for a key; 0: none
    type_ahead: bytes = b""  # keys in the BIOS keyboard buffer before the program starts
    # DOS's drive data tables, (BIOS unit, drive counted from 0 for A:) each,
    # for INT 2Fh 0803h; None: a DOS without that function.
    drive_tables: tuple = None

    def flags(self):
        return ((FLAG_JUNK_INT13 if self.junk_int13 else 0)
                | (FLAG_STUB_INT13 if self.stub_status is not None else 0)
                | (FLAG_BLIND_BREAK_CHECK if self.blind_break_check else 0)
                | (FLAG_ERROR_OPEN if self.error_info is not None else 0))


def settings_sector(segment, program_bytes, args, keys, dos):
    """The boot disk's LBA 8, which the loader reads for the run's settings."""
    if len(keys) > KEY_SCRIPT_MAX:
        raise ValueError("key script too long")
    if dos.stub_status == 0 or dos.stack_top % 2:
        raise ValueError(f"the stub must answer a failure and SP be even: {dos}")
    error_info = CONSOLE_INFO if dos.error_info is None else dos.error_info
    if len(dos.type_ahead) > TYPE_AHEAD_MAX or len(dos.drive_tables or ()) > TABLES_MAX:
        raise ValueError(f"too many keys typed ahead or drive tables: {dos}")
    tables = drive_tables(dos.drive_tables)
    first_table = (0 if dos.drive_tables is None else SETTINGS_ADDRESS + TABLES_AT
                   if dos.drive_tables else LIST_END)
    head = SETTINGS_MAGIC + struct.pack("<HHHHBxHHHHHH", segment, program_bytes, dos.flags(),
                                        len(keys), dos.stub_status or 0, dos.output_info,
                                        error_info, dos.stack_top, dos.hold_line,
                                        len(dos.type_ahead), first_table)
    sector = (head.ljust(TYPE_AHEAD_AT, b"\0") + dos.type_ahead).ljust(TABLES_AT, b"\0")
    sector = (sector + tables).ljust(0x80, b"\0") + command_tail(args) + keys
    return sector.ljust(512, b"\0")


def drive_tables(units_and_drives):
    """DOS's drive data tables as INT 2Fh 0803h lists them, at TABLES_AT of
    the settings sector: a far pointer to the next table (offset FFFFh after
    the last), the BIOS unit and the drive."""
    tables = b""
    for i, (unit, drive) in enumerate(units_and_drives or ()):
        last = i == len(units_and_drives) - 1
        following = LIST_END if last else SETTINGS_ADDRESS + TABLES_AT + (i + 1) * TABLE_BYTES
        tables += struct.pack("<HHBB", following, 0, unit, drive)
    return tables


def write_boot_disk(path, loader, program, segment, args, keys, dos=Dos()):
    """Writes the bed's hard disk: the loader, the settings and the program."""
    if len(loader) > LOADER_BYTES:
        raise ValueError(f"the loader has {len(loader)} bytes, more than {LOADER_BYTES}")
    if len(program) > PROGRAM_MAX:
        raise ValueError(f"the program has {len(program)} bytes, more than {PROGRAM_MAX}")
    with open(path, "wb") as disk:
        disk.write(loader[:LOADER_BYTES].ljust(LOADER_BYTES, b"\0"))
        disk.write(settings_sector(segment, len(program), args, keys, dos))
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
    errors: bytes = b""  # what it wrote to handle 2
    screen: bytes = b""  # what it wrote through the BIOS teletype
    keys_left: int = None  # keys of the script left unread at an "X" end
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
    if tag == ord("V"):
        return f"INT 10h function {payload[0]:02X}h is not served by the bed"
    if tag == ord("M"):
        return f"INT 2Fh function {payload[0]:02X}{payload[1]:02X}h is not served by the bed"
    if tag == ord("K"):
        return "function 07h asked for a key after the key script ran out"
    if tag == ord("F"):
        ip, cs = struct.unpack("<HH", payload[1:5])
        return f"processor exception {payload[0]:02X}h at {cs:04X}:{ip:04X}"
    if tag == ord("L"):
        return "loader: " + LOAD_REASONS.get(payload[0], f"reason {payload[0]}")
    return f"unknown record {tag:02X}h"


# Payload bytes of each record after its tag.
_PAYLOAD = {ord("X"): 3, ord("T"): 0, ord("B"): 0, ord("D"): 12, ord("U"): 2,
            ord("H"): 1, ord("K"): 0, ord("M"): 2, ord("F"): 5, ord("L"): 1, ord("E"): 1, ord("S"): 1,
            ord("V"): 1}


def parse_stream(raw):
    """Splits the stream into the program's bytes and the bed's records."""
    stream, out, i = Stream(), bytearray(), 0
    errors, screen = bytearray(), bytearray()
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
        elif tag == ord("E"):
            errors += payload
        elif tag == ord("S"):
            screen += payload
        elif tag in (ord("X"), ord("T"), ord("B")):
            stream.end = chr(tag)
            stream.exit_code = payload[0] if tag == ord("X") else 0
            if tag == ord("X"):
                stream.keys_left = struct.unpack("<H", payload[1:3])[0]
        else:
            stream.refusal = stream.refusal or _refusal(tag, payload)
    stream.output, stream.errors, stream.screen = bytes(out), bytes(errors), bytes(screen)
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


def send_monitor_commands(folder, lines):
    """Sends commands to QEMU's monitor and returns what it answered until
    the prompt after the last, or why they could not be sent."""
    replies = b""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(5)
            sock.connect(str(folder / "monitor.sock"))
            sock.sendall(b"".join(line.encode("ascii") + b"\n" for line in lines))
            while replies.count(b"(qemu) ") <= len(lines):
                chunk = sock.recv(4096)
                if not chunk:
                    break
                replies += chunk
    except OSError as error:
        replies += f"monitor: {error}".encode()
    return replies.decode("utf-8", "replace")


def run(qemu, folder, machine, timeout, interrupt_when=None):
    """Boots the bed's disk in folder; returns what came of it. interrupt_when,
    if given, is called with the program's output so far while the machine
    runs; once it says yes, Ctrl-C is typed through the monitor. QEMU drops
    keys typed while the machine is stopped, so a run that must not go on
    before the key is held by the bed itself (Dos.hold_line)."""
    process = subprocess.Popen(qemu_command(qemu, folder, machine), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    replies = ""
    while process.poll() is None and time.monotonic() < deadline:
        if interrupt_when is not None and _output_so_far(folder, interrupt_when):
            replies = send_monitor_commands(folder, ["sendkey ctrl-c"])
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
    return Run(parse_stream(raw), returncode, log, replies)


def _output_so_far(folder, wanted):
    """Asks wanted() about the program output written so far."""
    path = folder / "out.bin"
    if not path.exists():
        return False
    return wanted(parse_stream(path.read_bytes()).output)


def scratch_folder():
    """A fresh temporary folder for one run."""
    return tempfile.TemporaryDirectory(prefix="wipefold-bios-")
