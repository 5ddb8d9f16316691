"""End-to-end cases of the keeping jobs, --list, --extract, --backup and
--restore, run by the POSIX and the wine runners alike.

Each case runs the tool in a fresh folder that holds the image as drive.img,
with relative names for the files it makes, and checks the exact standard
output and error, the exit status, the sectors changed and the files left.
Expected texts are composed from the templates below, never taken from a run.
"""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
from pathlib import Path

import harness
import scenarios as sc
from harness import POSIX, Case, Expect

SLOT_BYTES = sc.SLOT_SECTORS * sc.SECTOR_BYTES
PICTURE_BYTES = 54 + 64 * 48 * 3
OVERSIZE_BYTES = 40000

# The jobs' texts, byte for byte.
TABLE_HEAD = "slot   LBA  C:H:S     contents\n"
ROW = "%4d %5d  %-8s  %s%s\n"
END_MARK = "   <- end: every erase begins here"
PICTURE = "%d x %d, %d bits, %d bytes"
UNREADABLE = "BM, header not readable"
NO_PICTURE = "no picture"
END_LINE = ("end: slot %d (LBA %d), where every erase begins:\n"
            "  no switch erases that one sector; -o erases %d sectors, to the disk's end;\n"
            "  -x erases up to the first blank sector (--dry-run -x shows where)\n")
FULL_LINE = "no end: the pictures fill the disk, and no mode erases anything\n"
AFTER_END = "slot %d (LBA %d) holds a picture after the end: -o erases it\n"
OVERSIZE = ("slot %d: its header declares %d bytes, more than a slot holds (32256):\n"
            "  the next slot's first sector lies inside it%s\n")
OVERSIZE_LAST = ";\n  it is the last picture, so every erase cuts it"
NOT_READY = "wipefold: drive not ready (CODE=128): no diskette, or the drive was refused\n"
# A listing fits a terminal of 80 columns.
COLUMNS = 80
SAVED = "slot %d (LBA %d): %d bytes saved as %s\n"
RESTORE_ASK = "restore LBA %d to %d (%d sector(s), %d of them change) from %s\n\n"
RESTORE_PROGRESS = "\x1b[1ARestoring... left %4d sector(s)\n"
RESTORE_PROGRESS_VERIFIED = "\x1b[1ARestoring and verifying... left %4d sector(s)\n"
PICTURE_NOW = "wipefold: --restore %s: slot %d (LBA %d) holds a picture now\n"
NOT_ERASED = ("wipefold: refused: --restore %s: %d other sector(s) of LBA %d to %d hold bytes that are "
              "neither erased nor the saved ones; a restore writes only over erased sectors, so "
              "nothing was written\n")
FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
MANUAL = Path(__file__).resolve().parents[2] / "doc" / "wipefold.1"
RESTORED = "restored %d sector(s).\n"
BACKUP_SAVED = "wipefold: backup %s: LBA %d to %d (%d sectors) saved\n"
NO_BACKUP = "wipefold: backup %s: nothing was erased, so no backup was made\n"


def chs_text(lba):
    return "%d:%d:%d" % sc.chs(lba)


def row(slot, contents, end=False):
    lba = sc.slot_lba(slot)
    return ROW % (slot, lba, chs_text(lba), contents, END_MARK if end else "")


def picture(declared=PICTURE_BYTES):
    return PICTURE % (64, 48, 24, declared)


def table(contents, end):
    """The table of the slots 0.. with these contents and the end slot."""
    return TABLE_HEAD + "".join(row(k, c, k == end) for k, c in enumerate(contents))


def end_line(slot):
    lba = sc.slot_lba(slot)
    return END_LINE % (slot, lba, sc.DISK_SECTORS - lba)


def after_end(slot):
    return AFTER_END % (slot, sc.slot_lba(slot))


def restore_run(first, count, path, changes=None, verified=False):
    """The output of a confirmed restore of count sectors from first, of which
    changes (all, unless said) are erased and so written back; verified, each
    write read back (--verify)."""
    changes = count if changes is None else changes
    template = RESTORE_PROGRESS_VERIFIED if verified else RESTORE_PROGRESS
    return (RESTORE_ASK % (first, first + count - 1, count, changes, path) + sc.PROMPT
            + sc.CONFIRMED
            + "".join(template % (count - i) for i in range(count)) + RESTORED % changes)


def sectors_differing(a, b, first, count):
    """How many of the sectors first..first+count-1 differ between images."""
    return sum(a[lba * 512:(lba + 1) * 512] != b[lba * 512:(lba + 1) * 512]
               for lba in range(first, first + count))


# The list of the slots over sample images: (name, image options, stdout).
P, N = picture(), NO_PICTURE
LIST_CASES = [
    ("three pictures", [], table([P, P, P, N], 3) + end_line(3)),
    ("a gap before a picture", ["--gap", "1"],
     table([P, N, P], 1) + end_line(1) + after_end(2)),
    ("a picture after the end", ["--picture-at", "5"],
     table([P, P, P, N, N, P], 3) + end_line(3) + after_end(5)),
    ("an oversize last picture", ["--oversize", "2"],
     table([P, P, picture(OVERSIZE_BYTES), N], 3) + end_line(3)
     + OVERSIZE % (2, OVERSIZE_BYTES, OVERSIZE_LAST)),
    ("an oversize picture before others", ["--oversize", "0"],
     table([picture(OVERSIZE_BYTES), P, P, N], 3) + end_line(3)
     + OVERSIZE % (0, OVERSIZE_BYTES, "")),
    ("a header that is no bitmap", ["--pictures", "2", "--not-bitmap", "1"],
     table([P, UNREADABLE, N], 2) + end_line(2)),
    ("no picture", ["--pictures", "0"], table([N], 0) + end_line(0)),
    ("pictures fill the disk", ["--pictures", "45"], table([P] * 45, -1) + FULL_LINE),
]

# --json without a job that prints JSON.
JSON_ALONE = "wipefold: refused: --json goes only with --list or --drives; nothing was touched\n"

# Refused command lines: (arguments, standard error). Each exits 2, prints
# nothing on standard output and touches nothing.
W = "wipefold: "
# The line that refuses a job before anything was touched.
R = "wipefold: refused: "
REFUSALS = [
    (["--restore", "b.bak", "-x"],
     R + "--restore cannot be given with a mode switch (O or X); nothing was touched\n"),
    (["/O", "--list"], R + "--list cannot be given with a mode switch (O or X); nothing was touched\n"),
    (["--extract", "pics", "-o"],
     R + "--extract cannot be given with a mode switch (O or X); nothing was touched\n"),
    (["--list", "--extract", "pics"],
     R + "--list and --extract cannot be given together; nothing was touched\n"),
    (["--restore", "b.bak", "--list"],
     R + "--list and --restore cannot be given together; nothing was touched\n"),
    (["--list", "--backup", "b.bak"],
     R + "--list and --backup cannot be given together; nothing was touched\n"),
    (["--extract=pics", "--dry-run"],
     R + "--extract and --dry-run cannot be given together; nothing was touched\n"),
    (["-o", "--backup", "b.bak", "--dry-run"],
     R + "--backup and --dry-run cannot be given together; nothing was touched\n"),
    (["--list", "--verify"], R + "--list and --verify cannot be given together; nothing was touched\n"),
    (["--verify", "--extract", "pics"],
     R + "--extract and --verify cannot be given together; nothing was touched\n"),
    (["--list", "--list"], R + "--list is given twice; nothing was touched\n"),
    (["--drives", "-x"], R + "--drives cannot be given with a switch (-x); nothing was touched\n"),
    (["--drives", "--drive", "d.img"],
     R + "--drives and --drive cannot be given together; nothing was touched\n"),
    (["--json", "-x"], JSON_ALONE),
    (["--extract", "pics", "--drives"],
     R + "--extract and --drives cannot be given together; nothing was touched\n"),
    (["-x", "--backup"], R + "--backup needs a file; nothing was touched\n"),
    (["--extract="], R + "--extract needs a directory; nothing was touched\n"),
    (["--backup", "-x"],
     R + "--backup -x: a name that begins with - is taken for a switch; write ./-x\n"),
    (["--json"], JSON_ALONE),
    (["-x", "--json"], JSON_ALONE),
    (["--extract", "pics", "--json"], JSON_ALONE),
    (["--json", "--list", "-o"],
     R + "--list cannot be given with a mode switch (O or X); nothing was touched\n"),
    (["--extract", "missing/pics"], None),  # a missing parent: the system's own reason
    (["--restore", "missing.bak"], None),  # the system's own reason; checked by its start
]


class Context:
    """One case's folder, which holds the image as drive.img, and the host
    that runs the tool there."""

    def __init__(self, host, folder):
        self.host = host
        self.folder = Path(folder)
        self.image = self.folder / "drive.img"
        self.posix = host.name == POSIX

    def make(self, image_args, name="drive.img"):
        """Writes a sample image; returns its bytes."""
        self.host.make_image(["--pictures", "3", *image_args], self.folder / name)
        return (self.folder / name).read_bytes()

    def run(self, args, key):
        """Runs the tool in the folder on drive.img; returns the Result."""
        return self.host.run(self.image, args, key, cwd=self.folder)

    def check(self, args, key, stdout, stderr, status, changed, before):
        """Runs once; returns the problems against what must come of it (a
        stdout, stderr or changed of None is not checked) and the Result."""
        result = self.run(args, key)
        expect = Expect(None if stdout is None else stdout.encode(),
                        None if stderr is None else stderr.encode(), status,
                        () if changed is None else changed)
        problems = harness.compare(self.host, expect, result)
        if changed is not None:
            problems += harness.image_problems(self.image, before, changed)
        return problems, result


def leftovers(folder):
    """The partial files a job left behind; there must be none."""
    return [f"  left behind: {p.name}" for p in Path(folder).rglob("*.partial")]


def list_case(image_args, stdout):
    def case(ctx):
        before = ctx.make(image_args)
        problems, result = ctx.check(["--list"], b"", stdout, "", 0, [], before)
        wide = [line for line in ctx.host.plain(result.stdout).decode().splitlines()
                if len(line) > COLUMNS]
        return problems + [f"  wider than {COLUMNS} columns: {line!r}" for line in wide]
    return case


def list_not_ready_case(args):
    """A drive that answers "not ready" to the first read (here none at
    all): one line says so, in place of 45 failed rows, and standard output
    holds nothing, in either form."""
    def case(ctx):
        result = ctx.host.run(ctx.folder / "missing.img", args, b"", cwd=ctx.folder)
        problems = harness.compare(ctx.host, Expect(b"", None, 2), result)
        lines = ctx.host.plain(result.stderr).decode().splitlines(keepends=True)
        if len(lines) != 2 or lines[1] != NOT_READY:
            problems.append(f"  standard error {result.stderr!r}: expected the refusal, then "
                            f"{NOT_READY!r}")
        return problems
    return case


# A row of the table, and what its contents say, as the table prints them.
TABLE_ROW = re.compile(r"^ *(\d+) +(\d+)  (\d+):(\d+):(\d+) +(.*?)(   <- end: every erase begins here)?$")
CONTENTS = [
    (re.compile(r"^(\d+) x (\d+), (\d+) bits, (\d+) bytes$"),
     lambda m: ("picture", *map(int, m.groups()), None, None)),
    (re.compile(r"^BM, header not readable$"),
     lambda m: ("unreadable_header", None, None, None, None, None, None)),
    (re.compile(r"^no picture$"), lambda m: ("none", None, None, None, None, None, None)),
    (re.compile(r"^read failed, CODE=(\d+) \((.*)\)$"),
     lambda m: ("read_failed", None, None, None, None, int(m[1]), m[2])),
]
SLOT_FIELDS = ("kind", "width", "height", "bits_per_pixel", "declared_bytes", "read_status",
               "read_error")


def table_facts(text):
    """What the text table of --list says, read back from its lines into
    the shape of the JSON object, so that the two can be compared figure by
    figure: the slots, the end slot its rows mark, the end, the modes, the
    pictures after the end and the oversize ones."""
    lines = text.splitlines()
    facts = {"slots": [], "marked": None, "end": None, "erase": None, "after_end": [],
             "oversize": []}
    for line in lines[1:]:
        m = TABLE_ROW.match(line)
        if not m:
            continue
        contents = next(make(c) for pattern, make in CONTENTS if (c := pattern.match(m[6])))
        slot = {"slot": int(m[1]), "lba": int(m[2]), "chs": [int(m[3]), int(m[4]), int(m[5])],
                **dict(zip(SLOT_FIELDS, contents))}
        facts["slots"].append(slot)
        facts["marked"] = slot["slot"] if m[7] else facts["marked"]
    body = "\n".join(lines)
    if m := re.search(r"^end: slot (\d+) \(LBA (\d+)\), where every erase begins:\n"
                      r"  no switch erases that one sector; -o erases (\d+) sectors", body, re.M):
        first = int(m[2])
        facts["end"] = {"state": "found", "slot": int(m[1]), "lba": first}
        facts["erase"] = {
            "no_switch": {"first_lba": first, "count": 1},
            "o": {"first_lba": first, "count": int(m[3])},
            "x": {"first_lba": first, "count": None, "up_to": "the first blank sector",
                  "at_most": int(m[3])}}
    elif m := re.search(r"^no end: slot (\d+) could not be read", body, re.M):
        facts["end"] = {"state": "read_failed", "slot": int(m[1]), "lba": sc.slot_lba(int(m[1]))}
    elif re.search(r"^no end: the pictures fill the disk", body, re.M):
        facts["end"] = {"state": "full", "slot": None, "lba": None}
    for m in re.finditer(r"^slot (\d+) \(LBA (\d+)\) holds a picture after the end", body, re.M):
        facts["after_end"].append({"slot": int(m[1]), "lba": int(m[2])})
    for m in re.finditer(r"^slot (\d+): its header declares (\d+) bytes, more than a slot holds "
                         r"\(32256\):\n  the next slot's first sector lies inside it(;)?", body,
                         re.M):
        facts["oversize"].append({"slot": int(m[1]), "declared_bytes": int(m[2]),
                                  "cut_by_every_erase": m[3] is not None})
    return facts


def json_facts(document):
    """The same facts taken from the JSON object, its end slot as the one
    that "end" names when it was found."""
    found = document["end"]["state"] == "found"
    return {"slots": document["slots"], "marked": document["end"]["slot"] if found else None,
            "end": document["end"], "erase": document["erase"],
            "after_end": document["after_end"], "oversize": document["oversize"]}


def list_json_case(image_args, drive_name="drive.img", posix_only=False):
    """--list --json on the image that --list reads: the object parses with
    Python's json module, names the drive as it was given, holds nothing the
    table lacks and every figure the table shows, and both end with the same
    status, nothing on standard error and nothing written. A name with
    control bytes cannot be made on Windows (posix_only)."""
    def case(ctx):
        if posix_only and not ctx.posix:
            return []
        name = os.fsdecode(drive_name)
        before = ctx.make(image_args, name)
        ctx.image = ctx.folder / name
        args = ["--drive", name]
        table = ctx.check([*args, "--list"], b"", None, "", 0, [], before)
        listed = ctx.check([*args, "--list", "--json"], b"", None, "", 0, [], before)
        problems = table[0] + listed[0]
        try:
            document = json.loads(ctx.host.plain(listed[1].stdout))
        except ValueError as error:
            return problems + [f"  not JSON ({error}): {listed[1].stdout!r}"]
        keys = ["drive", "slots", "end", "erase", "after_end", "oversize"]
        if list(document) != keys:
            problems.append(f"  members {list(document)}, expected {keys}")
        elif document["drive"] != os.fsdecode(drive_name):
            problems.append(f"  drive {document['drive']!r}, expected {drive_name!r}")
        else:
            said = table_facts(ctx.host.plain(table[1].stdout).decode())
            got = json_facts(document)
            problems += [f"  {key}: JSON {got[key]!r}, table {said[key]!r}"
                         for key in said if got[key] != said[key]]
        return problems
    return case


def manual_example():
    """The example object of the manual page's JSON OUTPUT, as JSON text:
    the lines between .RS and .RE after the words that introduce it, with
    the page's escapes undone."""
    lines = MANUAL.read_text().split("For a diskette with pictures in slots 0 and 2", 1)[1]
    block = lines.split(".RS\n", 1)[1].split(".RE\n", 1)[0]
    return block.replace("\\-", "-").replace("\\e", "\\")


def list_json_manual_case(ctx):
    """The manual's example is what the tool prints for its diskette,
    member for member."""
    before = ctx.make(["--gap", "1"], "diskette.img")
    ctx.image = ctx.folder / "diskette.img"
    result = ctx.check(["--drive", "diskette.img", "--list", "--json"], b"", None, "", 0, [],
                       before)
    try:
        shown = json.loads(manual_example())
    except ValueError as error:
        return result[0] + [f"  the manual's example is not JSON: {error}"]
    printed = json.loads(ctx.host.plain(result[1].stdout))
    return result[0] + ([] if printed == shown else
                        [f"  the tool prints {printed!r}, the manual shows {shown!r}"])


def list_json_unnamable_case(ctx):
    """A drive whose name is not valid UTF-8, which a JSON string cannot
    hold without naming another file: refused with one line that shows the
    name quoted, status 2 and nothing on standard output. Windows names are
    UTF-16 and always convert, so it runs on Linux only."""
    if not ctx.posix:
        return []
    name = os.fsdecode(b"d\xff.img")
    before = ctx.make([], name)
    ctx.image = ctx.folder / name
    stderr = (R + "drive A: d\\xff.img: --json cannot name this drive: its name is not valid "
              "UTF-8, which a JSON string cannot hold; nothing was listed\n")
    return ctx.check(["--drive", name, "--list", "--json"], b"", "", stderr, 2, [], before)[0]


def refusal_case(args, stderr):
    def case(ctx):
        before = ctx.make([])
        (ctx.folder / "pics").mkdir()
        problems, result = ctx.check(args, b"Y", "", stderr, 2, [], before)
        if stderr is None and not result.stderr.startswith(b"wipefold: refused: " + args[-1].encode()
                                                           + b": "):
            problems.append(f"  standard error {result.stderr!r}")
        files = sorted(p.name for p in ctx.folder.rglob("*"))
        if files != ["drive.img", "pics"]:
            problems.append(f"  files {files}, expected only drive.img and pics")
        return problems
    return case


def decoder_problems(path):
    """Opens a saved picture with a real decoder, `file`'s bitmap reader."""
    if shutil.which("file") is None:
        return []
    seen = subprocess.run(["file", "-b", str(path)], capture_output=True, text=True).stdout
    if "PC bitmap" not in seen or "64 x 48 x 24" not in seen:
        return [f"  {path.name} is no 64 x 48 24-bit bitmap to the decoder: {seen.strip()}"]
    return []


def extract_gap_case(ctx):
    """A gap: the pictures before and after the end are saved byte for byte,
    and they open in a decoder."""
    before = ctx.make(["--gap", "1", "--picture-at", "4"])
    (ctx.folder / "pics").mkdir()
    stdout = "".join(SAVED % (k, sc.slot_lba(k), PICTURE_BYTES, f"pics/slot{k:02d}.bmp")
                     for k in (0, 2, 4))
    problems = ctx.check(["--extract", "pics"], b"", stdout, "", 0, [], before)[0]
    names = sorted(p.name for p in (ctx.folder / "pics").iterdir())
    if names != ["slot00.bmp", "slot02.bmp", "slot04.bmp"]:
        return problems + [f"  files {names}"]
    for k in (0, 2, 4):
        start = sc.slot_lba(k) * sc.SECTOR_BYTES
        if (ctx.folder / "pics" / f"slot{k:02d}.bmp").read_bytes() != \
                before[start:start + PICTURE_BYTES]:
            problems.append(f"  slot{k:02d}.bmp does not hold the slot's picture")
    return problems + decoder_problems(ctx.folder / "pics" / "slot02.bmp") + leftovers(ctx.folder)


def extract_odd_headers_case(ctx):
    """An oversize picture is cut at its slot and said; a header that is no
    bitmap's is not saved, and said."""
    before = ctx.make(["--oversize", "0", "--not-bitmap", "1"])
    (ctx.folder / "pics").mkdir()
    stdout = (SAVED % (0, 48, SLOT_BYTES, "pics/slot00.bmp")
              + SAVED % (2, sc.slot_lba(2), PICTURE_BYTES, "pics/slot02.bmp"))
    stderr = (W + f"slot 0: its header declares {OVERSIZE_BYTES} bytes, more than its slot "
              f"holds; {SLOT_BYTES} are saved\n" + W + "slot 1: BM, header not readable; not saved\n")
    problems = ctx.check(["--extract", "pics"], b"", stdout, stderr, 0, [], before)[0]
    path = ctx.folder / "pics" / "slot00.bmp"
    saved = path.read_bytes() if path.exists() else b""
    if saved != before[48 * 512:48 * 512 + SLOT_BYTES]:
        problems.append(f"  slot00.bmp holds {len(saved)} bytes, not the slot's {SLOT_BYTES}")
    return problems + leftovers(ctx.folder)


def extract_makes_folder_case(ctx):
    """A directory that does not exist yet is created, said once, and the
    pictures are saved in it."""
    before = ctx.make([])
    stdout = "".join(SAVED % (k, sc.slot_lba(k), PICTURE_BYTES, f"new/slot{k:02d}.bmp")
                     for k in range(3))
    stderr = W + "--extract new: created the directory\n"
    problems = ctx.check(["--extract", "new"], b"", stdout, stderr, 0, [], before)[0]
    folder = ctx.folder / "new"
    names = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else None
    if names != ["slot00.bmp", "slot01.bmp", "slot02.bmp"]:
        problems.append(f"  the new directory holds {names}")
    return problems + leftovers(ctx.folder)


def extract_named_raw_case(ctx):
    """A directory whose name holds an escape sequence and a line end: the
    saved lines on standard output show them as escapes, so no name can act
    on the terminal or pass for a line of the tool's own. Windows names
    cannot hold control bytes, so it runs on Linux only."""
    if not ctx.posix:
        return []
    before = ctx.make([])
    name = "p\x1b]0;X\a\nwipefold: fake"
    shown = "p\\033]0;X\\a\\nwipefold: fake"
    stdout = "".join(SAVED % (k, sc.slot_lba(k), PICTURE_BYTES, f"{shown}/slot{k:02d}.bmp")
                     for k in range(3))
    stderr = W + f"--extract {shown}: created the directory\n"
    return ctx.check(["--extract", name], b"", stdout, stderr, 0, [], before)[0]


def extract_existing_case(ctx):
    """A picture's file exists already: nothing is written, not even the
    other pictures, and the existing file stays as it was."""
    before = ctx.make([])
    (ctx.folder / "pics").mkdir()
    (ctx.folder / "pics" / "slot01.bmp").write_bytes(b"mine")
    stderr = R + "pics/slot01.bmp exists already; nothing was written\n"
    problems = ctx.check(["--extract", "pics"], b"", "", stderr, 2, [], before)[0]
    names = sorted(p.name for p in (ctx.folder / "pics").iterdir())
    if names != ["slot01.bmp"] or (ctx.folder / "pics" / "slot01.bmp").read_bytes() != b"mine":
        problems.append(f"  the folder holds {names}")
    return problems


def backup_problems(ctx, path, first, count, image):
    """Checks a backup file: its header, digest and sectors, and on POSIX
    that only its owner may read it."""
    data = (ctx.folder / path).read_bytes()
    problems = []
    if ctx.posix and (ctx.folder / path).stat().st_mode & 0o777 != 0o600:
        problems.append(f"  mode {oct((ctx.folder / path).stat().st_mode & 0o777)}, expected 0o600")
    if len(data) < 80:
        return problems + [f"  the backup holds {len(data)} bytes"]
    head = struct.unpack_from("<8sHHHH32s32s", data)
    digest = hashlib.sha256(image[:first * sc.SECTOR_BYTES]).digest()
    saved = image[first * 512:(first + count) * 512]
    if head != (b"WFBACKUP", 2, first, count, 0, digest, hashlib.sha256(saved).digest()):
        problems.append(f"  header {head[:5]}, expected first {first}, count {count}")
    if data[80:] != saved:
        problems.append("  the saved sectors are not the image's")
    return problems


def round_trip(mode_args, first, count, erase_stdout, restore_args=()):
    """Erases with a backup, then restores it (with restore_args): the image
    comes back byte for byte."""
    def case(ctx):
        original = ctx.make([])
        stderr = BACKUP_SAVED % ("b.bak", first, first + count - 1, count)
        problems = ctx.check([*mode_args, "--backup", "b.bak"], b"Y", erase_stdout, stderr, 0,
                             None, original)[0]
        if not (ctx.folder / "b.bak").exists():
            return problems + ["  no backup file"]
        problems += backup_problems(ctx, "b.bak", first, count, original)
        erased = ctx.image.read_bytes()
        changes = sectors_differing(erased, original, first, count)
        problems += ctx.check(["--restore", "b.bak", *restore_args], b"Y",
                              restore_run(first, count, "b.bak", changes,
                                          "--verify" in restore_args), "", 0, None, erased)[0]
        if ctx.image.read_bytes() != original:
            problems.append("  the restored image differs from the original")
        return problems + leftovers(ctx.folder)
    return case


def unicode_name_case(ctx):
    """A backup under a name beyond ASCII is saved under that very name,
    reported so, and restored from it."""
    original = ctx.make([])
    name = "caf\u00e9.bak"
    stderr = BACKUP_SAVED % (name, sc.END, sc.DISK_SECTORS - 1, sc.DISK_SECTORS - sc.END)
    problems = ctx.check(["-o", "--backup", name], b"Y", None, stderr, 0, None, original)[0]
    files = sorted(p.name for p in ctx.folder.iterdir())
    if files != [name, "drive.img"]:
        return problems + [f"  files {files}"]
    problems += ctx.check(["--restore", name], b"Y", None, "", 0, None, ctx.image.read_bytes())[0]
    if ctx.image.read_bytes() != original:
        problems.append("  the restored image differs from the original")
    return problems


def extract_onto_file_case(ctx):
    """--extract onto a file, not a folder, is refused before anything is
    read, and the file is left as it was."""
    before = ctx.make([])
    (ctx.folder / "pics").write_bytes(b"a file")
    problems, result = ctx.check(["--extract", "pics"], b"", "", None, 2, [], before)
    stderr = result.stderr.replace(b"\r\n", b"\n")
    if not (stderr.startswith(b"wipefold: refused: pics: ") and stderr.endswith(
            b"\nwipefold: --extract pics: not an existing directory that can be opened; nothing "
            b"was written\n")):
        problems.append(f"  standard error {result.stderr!r}")
    if (ctx.folder / "pics").read_bytes() != b"a file":
        problems.append("  the file changed")
    files = sorted(p.name for p in ctx.folder.iterdir())
    return problems + ([] if files == ["drive.img", "pics"] else [f"  files {files}"])


def extract_drive_relative_case(ctx):
    """On Windows, --extract Z: is the current folder of Z:, resolved once:
    the pictures are saved there, and named by the folder it resolved to."""
    if ctx.posix:
        return []
    ctx.make([])
    result = ctx.run(["--extract", "Z:"], b"")
    problems = [] if result.status == 0 else [f"  status {result.status}"]
    names = sorted(p.name for p in ctx.folder.glob("slot*"))
    if names != ["slot00.bmp", "slot01.bmp", "slot02.bmp"]:
        problems.append(f"  the current folder holds {names}; standard error {result.stderr!r}")
    folder = "Z:" + str(ctx.folder).replace("/", "\\")
    shown = (SAVED % (0, sc.slot_lba(0), PICTURE_BYTES, folder + "/slot00.bmp")).encode()
    if not result.stdout.replace(b"\r\n", b"\n").startswith(shown):
        problems.append(f"  standard output {result.stdout!r}")
    return problems


def declined_case(ctx):
    """A declined prompt erases nothing and leaves no backup file."""
    before = ctx.make([])
    stdout = sc.out(sc.start(old=True), sc.detected(3), sc.ask(sc.END)).decode()
    problems = ctx.check(["-o", "--backup", "b.bak"], b"n", stdout, NO_BACKUP % "b.bak", 0, [],
                         before)[0]
    files = sorted(p.name for p in ctx.folder.iterdir())
    return problems + ([] if files == ["drive.img"] else [f"  files {files}"])


def backup_exists_case(ctx):
    """A backup file that exists already is refused before anything is read."""
    before = ctx.make([])
    (ctx.folder / "b.bak").write_bytes(b"older")
    stderr = R + "--backup b.bak: the file exists already; nothing was touched\n"
    problems = ctx.check(["-o", "--backup", "b.bak"], b"Y", "", stderr, 2, [], before)[0]
    return problems + ([] if (ctx.folder / "b.bak").read_bytes() == b"older" else ["  replaced"])


def backup_unwritable_case(ctx):
    """A backup whose folder cannot be opened is refused before anything is
    read."""
    before = ctx.make([])
    problems, result = ctx.check(["--backup", "nofolder/b.bak"], b"", "", None, 2, [], before)
    stderr = result.stderr.replace(b"\r\n", b"\n")
    if not (stderr.startswith(b"wipefold: refused: nofolder: ") and stderr.endswith(
            b"\nwipefold: --backup nofolder/b.bak: its directory cannot be opened; nothing was "
            b"touched\n")):
        problems.append(f"  standard error {result.stderr!r}")
    return problems


def restore_elsewhere_case(ctx):
    """A backup restored onto another diskette is refused, nothing written."""
    ctx.make([])
    problems = ctx.check(["-o", "--backup", "b.bak"], b"Y", None, None, 0, None,
                         ctx.image.read_bytes())[0]
    other = ctx.make(["--pictures", "2"])
    stderr = (R + "--restore b.bak: sectors 0 to 236 of this diskette differ from those the "
              "backup was made after (another diskette, or its pictures changed since); "
              "nothing was written\n")
    problems += ctx.check(["--restore", "b.bak"], b"Y", "", stderr, 2, [], other)[0]
    return problems


def flip(data, at):
    """The bytes with the one at this offset changed."""
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


def damaged_backup_cases():
    """A backup file whose header or sectors are wrong is refused, named as
    damage, and nothing is written. Each row: what, the image's options, the
    mode, the damage and the reason."""
    bad_length = "its length does not match the sectors it names"
    bad_range = "the sectors it names do not lie after the first slot's start on the diskette"
    damaged = "the file is damaged: its saved sectors do not match the digest in its header"
    rows = [
        ("signature", [], [], lambda d: b"X" + d[1:], "not a wipefold backup (wrong signature)"),
        ("signature, its last byte", [], [], lambda d: d[:7] + b"Q" + d[8:],
         "not a wipefold backup (wrong signature)"),
        ("version", [], [], lambda d: d[:8] + b"\x03" + d[9:], "a backup of another format version"),
        ("reserved bytes not zero", [], [], lambda d: d[:15] + b"\x01" + d[16:],
         "its reserved bytes are not zero"),
        ("length, one byte short", [], [], lambda d: d[:-1], bad_length),
        ("length, one byte long", [], [], lambda d: d + b"\0", bad_length),
        ("a whole-disk backup, one byte appended", ["--pictures", "0"], ["-o"],
         lambda d: d + b"\xff", bad_length),
        ("range before the first slot", [], [], lambda d: d[:10] + b"\x2f\x00" + d[12:], bad_range),
        ("sectors past the disk's end", [], [],
         lambda d: d[:10] + struct.pack("<H", sc.DISK_SECTORS) + d[12:], bad_range),
        ("a byte of a saved sector", [], ["-x"], lambda d: flip(d, 80 + 700), damaged),
        ("the last byte of the saved sectors", [], ["-x"], lambda d: flip(d, len(d) - 1), damaged),
        ("the digest of the saved sectors", [], [], lambda d: flip(d, 48), damaged),
    ]
    cases = []
    for what, image_args, mode, damage, reason in rows:
        def case(ctx, image_args=image_args, mode=mode, damage=damage, reason=reason):
            ctx.make(image_args)
            ctx.run([*mode, "--backup", "b.bak"], b"Y")
            if not (ctx.folder / "b.bak").exists():
                return ["  no backup file"]
            data = (ctx.folder / "b.bak").read_bytes()
            (ctx.folder / "b.bak").unlink()
            (ctx.folder / "bad.bak").write_bytes(damage(data))
            stderr = R + f"--restore bad.bak: {reason}; nothing was written\n"
            return ctx.check(["--restore", "bad.bak"], b"Y", "", stderr, 2, [],
                             ctx.image.read_bytes())[0]
        cases.append((f"restore refuses a damaged backup: {what}", case))
    return cases

def sector_of(image, lba):
    """The 512 bytes of one sector of an image."""
    return image[lba * 512:(lba + 1) * 512]


def guard_stderr(path, backup, image):
    """The refusal of a restore of backup onto image: each slot whose first
    sector in the range holds a picture, then the count of the other sectors
    that are neither erased nor the saved bytes."""
    first, count = struct.unpack_from("<HH", backup, 10)
    start = 48 if struct.unpack_from("<H", backup, 8)[0] == 1 else 80
    named, others = "", 0
    for i in range(count):
        lba = first + i
        now, saved = sector_of(image, lba), backup[start + i * 512:start + (i + 1) * 512]
        if now == saved or now == b"\xff" * 512:
            continue
        if (lba - 48) % sc.SLOT_SECTORS == 0 and now.startswith(b"BM"):
            named += PICTURE_NOW % (path, (lba - 48) // sc.SLOT_SECTORS, lba)
        else:
            others += 1
    return named + NOT_ERASED % (path, others, first, first + count - 1)


def store_pictures(ctx, slots):
    """Stores, as a user reusing the diskette would, slot 0's 63 sectors of
    another sample image into each of these slots; returns the new image."""
    donor = ctx.make([], name="donor.img")
    picture = donor[48 * 512:(48 + sc.SLOT_SECTORS) * 512]
    image = bytearray(ctx.image.read_bytes())
    for slot in slots:
        at = sc.slot_lba(slot) * 512
        image[at:at + len(picture)] = picture[:len(image) - at]
    ctx.image.write_bytes(bytes(image))
    return bytes(image)


def pictures_since_case(mode_args, image_args, slots, named):
    """Erases with a backup, then stores new pictures in the erased slots: the
    restore names each slot in its range that holds a picture now and counts
    the other sectors that differ, and writes nothing."""
    def case(ctx):
        ctx.make(image_args)
        ctx.run([*mode_args, "--backup", "b.bak"], b"Y")
        if not (ctx.folder / "b.bak").exists():
            return ["  no backup file"]
        image = store_pictures(ctx, slots)
        backup = (ctx.folder / "b.bak").read_bytes()
        stderr = guard_stderr("b.bak", backup, image)
        problems = ctx.check(["--restore", "b.bak"], b"Y", "", stderr, 2, [], image)[0]
        if stderr.count("holds a picture now") != named:
            problems.append(f"  the expected refusal names not {named} slots: {stderr!r}")
        return problems
    return case


def crafted_header_case(ctx):
    """Anyone with the diskette can write a header for LBA 48 and the digest
    of sectors 0 to 47: the pictures it would write over are named, and
    nothing is written."""
    image = ctx.make([])
    count = 3 * sc.SLOT_SECTORS
    backup = (struct.pack("<8sHHHH", b"WFBACKUP", 1, 48, count, 0)
              + hashlib.sha256(image[:48 * 512]).digest() + b"\0" * (count * 512))
    (ctx.folder / "crafted.bak").write_bytes(backup)
    stderr = guard_stderr("crafted.bak", backup, image)
    return ctx.check(["--restore", "crafted.bak"], b"Y", "", stderr, 2, [], image)[0]


def format1_fixture_case(ctx):
    """A format 1 backup made before format 2 (of a -x erase of five leftover
    sectors) restores byte for byte."""
    original = ctx.make(["--leftover", "5"])
    ctx.run(["-x"], b"Y")
    erased = ctx.image.read_bytes()
    shutil.copy(FIXTURES / "backup-format1-x.bak", ctx.folder / "old.bak")
    problems = ctx.check(["--restore", "old.bak"], b"Y", restore_run(sc.END, 5, "old.bak"), "",
                         0, None, erased)[0]
    if ctx.image.read_bytes() != original:
        problems.append("  the restored image differs from the original")
    return problems


def already_restored_case(ctx):
    """A backup whose sectors the diskette holds already writes nothing and
    asks nothing."""
    before = ctx.make([])
    ctx.run(["--backup", "b.bak"], b"")
    ctx.image.write_bytes(before)
    stdout = "LBA %d to %d hold the saved sectors already; nothing was written\n" % (sc.END,
                                                                                  sc.END)
    return ctx.check(["--restore", "b.bak"], b"Y", stdout, "", 0, [], before)[0]


def restore_declined_case(ctx):
    """A declined restore writes nothing."""
    ctx.make([])
    ctx.run(["--backup", "b.bak"], b"")
    erased = ctx.image.read_bytes()
    stdout = RESTORE_ASK % (sc.END, sc.END, 1, 1, "b.bak") + sc.PROMPT
    return ctx.check(["--restore", "b.bak"], b"y", stdout, "", 0, [], erased)[0]


def mode_left_alone_case(ctx):
    """A long option's letters are no switches: --backup with a name that
    begins with / and holds an O and an X still marks, as no switch does."""
    before = ctx.make([])
    name = str(ctx.folder / "ox.bak")
    stdout = sc.out(sc.start(), sc.detected(3), sc.mark(sc.END)).decode()
    stderr = BACKUP_SAVED % (name, sc.END, sc.END, 1)
    return ctx.check(["--backup", name], b"", stdout, stderr, 0, [sc.END], before)[0]


def _erase_stdout(old=False, blank_to_break=False, blank_at=None, verified=False):
    return sc.out(sc.start(old, blank_to_break), sc.detected(3), sc.ask(sc.END),
                  sc.erase(sc.END, blank_at, verified)).decode()


KEEP_CASES = [
    *[(f"list: {name}", list_case(args, out)) for name, args, out in LIST_CASES],
    ("list: a drive not ready says so in one line", list_not_ready_case(["--list"])),
    ("list --json: a drive not ready says so in one line",
     list_not_ready_case(["--list", "--json"])),
    *[(f"list --json: {name}", list_json_case(args)) for name, args, _ in LIST_CASES],
    ("list --json: a drive named with control bytes",
     list_json_case(["--gap", "1"], b"d\x1b]0;x\x07\n\"\\.img", posix_only=True)),
    ("list --json: a drive named beyond ASCII", list_json_case([], "caf\u00e9.img")),
    ("list --json: a drive whose name is not valid UTF-8", list_json_unnamable_case),
    ("list --json: the manual's example", list_json_manual_case),
    *[("refused: " + " ".join(args), refusal_case(args, err)) for args, err in REFUSALS],
    ("extract: a gap and a picture after the end", extract_gap_case),
    ("extract: a missing directory is created", extract_makes_folder_case),
    ("extract: a name with control bytes is quoted on standard output", extract_named_raw_case),
    ("extract: an oversize picture and a header that is no bitmap", extract_odd_headers_case),
    ("extract: a file that exists already", extract_existing_case),
    ("round trip: -o --backup, then --restore",
     round_trip(["-o"], sc.END, sc.DISK_SECTORS - sc.END, _erase_stdout(old=True))),
    ("round trip: -x --backup, then --restore",
     round_trip(["-x"], sc.END, 30, _erase_stdout(blank_to_break=True, blank_at=sc.LEFTOVER_END))),
    ("round trip: -x --backup --verify, then --restore --verify",
     round_trip(["-x", "--verify"], sc.END, 30,
                _erase_stdout(blank_to_break=True, blank_at=sc.LEFTOVER_END, verified=True),
                ["--verify"])),
    ("round trip: --backup alone, then --restore",
     round_trip([], sc.END, 1, sc.out(sc.start(), sc.detected(3), sc.mark(sc.END)).decode())),
    ("backup: a declined prompt leaves no file", declined_case),
    ("backup: a name beyond ASCII, saved and restored under it", unicode_name_case),
    ("extract: onto a file, not a folder", extract_onto_file_case),
    ("extract: a drive-relative folder, resolved once", extract_drive_relative_case),
    ("backup: a file that exists already", backup_exists_case),
    ("backup: a folder that cannot be opened", backup_unwritable_case),
    ("backup: long options leave the mode alone", mode_left_alone_case),
    ("restore: onto another diskette", restore_elsewhere_case),
    ("restore: declined", restore_declined_case),
    ("restore: pictures stored since a mark backup",
     pictures_since_case([], [], [3], 1)),
    ("restore: pictures stored since a -x backup",
     pictures_since_case(["-x"], [], [3, 4], 1)),
    ("restore: pictures stored since an -o backup",
     pictures_since_case(["-o"], [], [3, 4], 2)),
    ("restore: pictures stored since a backup of an empty diskette",
     pictures_since_case(["-o"], ["--pictures", "0"], [0, 1, 2], 3)),
    ("restore: a crafted header for LBA 48", crafted_header_case),
    ("restore: a format 1 backup made before format 2", format1_fixture_case),
    ("restore: the diskette holds the saved sectors already", already_restored_case),
    *damaged_backup_cases(),
]


def keep_cases(host):
    """Every case, each run in a fresh folder on the host."""
    return [Case(name, lambda folder, case=case: case(Context(host, folder)))
            for name, case in KEEP_CASES]
