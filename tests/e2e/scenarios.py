"""End-to-end scenarios of wipefold: one table, run by every machine's runner.

Each scenario is a harness.Row: a sample image (the arguments for
make_sample_image), the tool's arguments, the key typed at the prompt, and
what must come of it: the exact standard output, nothing on standard error,
the exact set of sectors that differ afterwards and the exit status. The
expected output is composed from the tool's message templates below, never
taken from a run of the tool.
"""

from diskette import (DISK_SECTORS, DISKETTE_BYTES, FIRST_SLOT_LBA, SECTOR_BYTES,  # noqa: F401
                      SLOT_COUNT, SLOT_SECTORS, changed_sectors, chs, slot_lba)
from harness import BIOS, DOSBOX, EVERY_HOST, POSIX, WINE, Expect, Row
from harness import one_line_starting as harness_line

# The tool's messages, byte for byte ("%d" stands for a decimal number).
BANNER = "Quillobrand WIPEFOLD Program ver.2 by Velkinor\n"
OLD_MODE = "OLD mode.\n"
BLANK_TO_BREAK_MODE = "Blank to Break mode.\n"
SEARCHING = "\nSearching END OF PICTURE..."
DETECTED = "%d picture(s) detected.\n"
DISK_FULL = "Nothing to delete: the pictures fill the disk.\n"
MARKING = "deleting [%d:%d:%d](LBA=%d)..."
MARKED = "done.\n"
DELETE_AFTER = "delete after [%d:%d:%d](LBA=%d)\n\n"
PROMPT = "ARE YOU SURE!?(Y is continue.)>"
CONFIRMED = "\n\n\n"
PROGRESS = "\x1b[1ADeleting... left %d sector(s)\n"
PROGRESS_VERIFIED = "\x1b[1ADeleting and verifying... left %d sector(s)\n"
BREAKED = "BREAKED AT [%d:%d:%d](LBA=%d).\n"
TRANSFER_ERROR = "ENCOUNTED ERROR!!:CODE=%d"
NO_BUFFER = "Not allocate buffer[512 bytes]!\n"

# The DOS program's own texts: its answer to "/?", and its refusal when
# standard output or error is a file on the diskette.
DOS_USAGE = (
    "usage: WIPEFOLD [/O] [/X]\n"
    "Erases the diskette in A: from the first slot without a picture:\n"
    "  no switch  that slot's first sector\n"
    "  /O         after Y, to the end of the diskette\n"
    "  /X         after Y, up to a sector already blank\n"
)


def dos_output_on(letter):
    """The DOS program's refusal of an output on a drive letter that DOS maps,
    or may map, onto the diskette's drive."""
    return (f"WIPEFOLD: output goes to a file on drive {letter}:, the diskette itself."
            " Nothing done.\n").encode("ascii")


DOS_OUTPUT_ON_A = dos_output_on("A")


def scenario(name, image_args, args, key, stdout, changed, exit_status, hosts=EVERY_HOST):
    """A row of the table: a run on a sample image that writes nothing to
    standard error."""
    return Row(name, Expect(stdout, b"", exit_status, changed), args, key, image_args,
               hosts=hosts)


# The machines of a run that DOS cannot reproduce: DOSBox's diskette service
# never fails and it never delivers Ctrl-C, and the bed's key script never
# ends before a key.
HOSTED = frozenset({POSIX, WINE})
DOS_HOSTS = frozenset({DOSBOX, BIOS})


def message(template, *values):
    """Fills a template's "%d" places in order."""
    return template % values


def start(old=False, blank_to_break=False):
    """The banner, the mode lines and the search line."""
    return (
        BANNER
        + (OLD_MODE if old else "")
        + (BLANK_TO_BREAK_MODE if blank_to_break else "")
        + SEARCHING
    )


def detected(pictures):
    """The count line of the scan."""
    return message(DETECTED, pictures)


def mark(lba):
    """A marking run's report of a successful write at lba."""
    return message(MARKING, *chs(lba), lba) + MARKED


def ask(lba):
    """The question before an erase from lba on."""
    return message(DELETE_AFTER, *chs(lba), lba) + PROMPT


def progress(first, stop, template=PROGRESS):
    """The progress lines of the sectors first..stop-1."""
    return "".join(message(template, DISK_SECTORS - lba) for lba in range(first, stop))


def breaked(lba):
    """The line of an erase that stops at a blank sector."""
    return message(BREAKED, *chs(lba), lba)


def erase(first, blank_at=None, verified=False):
    """A confirmed erase from first on: up to the blank sector at blank_at
    (which gets its progress line but is not written), else to the disk end;
    verified, each write read back (--verify)."""
    template = PROGRESS_VERIFIED if verified else PROGRESS
    if blank_at is None:
        return CONFIRMED + progress(first, DISK_SECTORS, template)
    return CONFIRMED + progress(first, blank_at + 1, template) + breaked(blank_at)


def out(*parts):
    """Joins the parts into the expected bytes."""
    return "".join(parts).encode("ascii")


# The default sample image: 3 pictures, so slot 3 at LBA 237 is the end slot,
# followed by 30 sectors of leftover and then blank sectors.
END = slot_lba(3)
LEFTOVER_END = END + 30


def _switch_scenarios():
    """One scenario per way of writing the switches; each declines at the
    prompt (or marks, where no erase switch is found), which shows the mode."""
    spellings = [
        # (arguments, OLD found, X found)
        (["-Old"], True, False),
        (["-HELLO"], True, False),
        (["-ox"], True, True),
        (["/X"], False, True),
        (["/o", "-x"], True, True),
    ]
    table = []
    for args, old, x in spellings:
        name = "switches " + " ".join(args)
        if old or x:
            table.append(scenario(name, [], args, b"n", out(start(old, x), detected(3), ask(END)), [], 0))
        else:
            table.append(scenario(name, [], args, b"", out(start(), detected(3), mark(END)), [END], 0))
    # Not switch groups: DOS passes them over and marks; the hosted machines
    # refuse them (ARGUMENT_ROWS).
    for args in (["x", "o"], ["-", "/"]):
        table.append(scenario("switches " + " ".join(args), [], args, b"",
                              out(start(), detected(3), mark(END)), [END], 0, hosts=DOS_HOSTS))
    return table


def refused_argument(args, line):
    """A hosted row whose arguments are refused before anything is opened:
    one line on standard error, status 2, the image untouched."""
    return Row("refused argument " + " ".join(args), Expect(b"", line, 2, []), args, b"Y",
               hosts=HOSTED)


# The words, paths and misspellings the hosted machines refuse, each of
# which the switch scan would take for a mark or an erase.
ARGUMENT_ROWS = [
    refused_argument(["-x", "d.img"],
                     b"wipefold: refused: 'd.img' is no switch; to name the drive, use --drive d.img\n"),
    refused_argument(["x"], b"wipefold: refused: 'x' is no switch; to name the drive, use --drive x\n"),
    refused_argument([""], b"wipefold: refused: '' is no switch: an empty argument\n"),
    refused_argument(["-o", "/tmp/d.img"],
                     b"wipefold: refused: '/tmp/d.img' is a path, not a switch; to name the drive, use "
                     b"--drive /tmp/d.img\n"),
    refused_argument(["/"], b"wipefold: refused: '/' is a path, not a switch; to name the drive, use "
                     b"--drive /\n"),
    *[refused_argument([spelled], f"wipefold: refused: '{spelled}' is no switch; did you mean "
                       f"--{right}?\n".encode())
      for spelled, right in [("-list", "list"), ("-Extract", "extract"), ("-backup=b", "backup"),
                             ("-RESTORE", "restore"), ("-dry-run", "dry-run"),
                             ("-drive", "drive"), ("-help", "help"), ("-version", "version"),
                             ("/restore", "restore")]],
    *[refused_argument([flag], f"wipefold: refused: '{flag}' selects nothing here; {hint}\n".encode())
      for flag, hint in [("-n", "the dry run is --dry-run"),
                         ("-q", "wipefold has no quiet mode"),
                         ("-v", "wipefold has no verbose mode; the version is --version"),
                         ("-Y", "type Y at the question instead"),
                         ("-f", "wipefold has no force switch")]],
    # A lone "-" is an empty switch group still: with the X it asks.
    scenario("switch group -, then -x", [], ["-", "-x"], b"n",
             out(start(blank_to_break=True), detected(3), ask(END)), [], 0, hosts=HOSTED),
    Row("-V is the version", Expect(harness_line(b"wipefold "), b"", 0, []), ["-V"], hosts=HOSTED),
    # --drive names the drive and wins over WIPEFOLD_DRIVE, which here names
    # nothing at all.
    Row("--drive wins over WIPEFOLD_DRIVE", Expect(out(start(), detected(3), mark(END)), b"", 0,
                                                   [END]),
        ["--drive", "{image}"], drive="no-such-drive.img", hosts=frozenset({POSIX})),
    Row("--drive= wins over WIPEFOLD_DRIVE", Expect(out(start(), detected(3), mark(END)), b"", 0,
                                                    [END]),
        ["--drive={image}"], drive="no-such-drive.img", hosts=frozenset({POSIX})),
    Row("--drive given twice", Expect(b"", b"wipefold: refused: --drive is given twice; nothing was "
                                      b"touched\n", 2, []),
        ["--drive", "{image}", "--drive", "{image}"], hosts=HOSTED),
]


def dos_not_on_dos():
    """The DOS program's refusal of a long option of the hosted machines."""
    return b"long options are for Linux and Windows\n"


# The long options the DOS program answers itself, in any case: the usage,
# the version, and every other argument that begins with "--" and holds a
# letter other than O and X, refused with errorlevel 2, the diskette
# untouched: the hosted machines' options, today's and later ones, and near
# misses alike. The first argument that asks wins. "--o", "--x" and a
# one-dash word are switch groups as before.
DOS_OPTION_ROWS = [
    scenario("DOS --help prints the usage", [], ["--help"], b"", out(DOS_USAGE), [], 0,
             hosts=DOS_HOSTS),
    scenario("DOS --HeLp prints the usage", [], ["--HeLp"], b"", out(DOS_USAGE), [], 0,
             hosts=DOS_HOSTS),
    Row("DOS --version", Expect(harness_line(b"wipefold "), b"", 0, []), ["--version"],
        hosts=DOS_HOSTS),
    *[scenario(f"DOS refuses {' '.join(args)}", [], args, b"", dos_not_on_dos(), [], 2,
               hosts=DOS_HOSTS)
      for args in [["--list"], ["--EXTRACT", "pics"], ["--backup", "b"], ["--Restore"],
                   ["--dry-run"], ["/O", "--list"], ["--list", "/?"], ["--drive", "B:"],
                   ["--drives"], ["--json"], ["/X", "--verify"], ["--lists"], ["--help-"],
                   ["--ox-"]]],
    scenario("DOS /? before --list", [], ["/?", "--list"], b"", out(DOS_USAGE), [], 0,
             hosts=DOS_HOSTS),
    scenario("DOS --o is a switch group", [], ["--o"], b"n",
             out(start(old=True), detected(3), ask(END)), [], 0, hosts=DOS_HOSTS),
    *[scenario(f"DOS {arg} is a switch group", [], [arg], b"", out(start(), detected(3), mark(END)),
               [END], 0, hosts=DOS_HOSTS)
      for arg in ("-list",)],
]


# --verify on the hosted machines: each write read back, the progress line
# saying so, the rest of the output and the sectors as without it; refused
# beside the dry run, which writes nothing to read back.
VERIFY_ROWS = [
    scenario("blank to break, verified", ["--pictures", "3"], ["-x", "--verify"], b"Y",
             out(start(blank_to_break=True), detected(3), ask(END),
                 erase(END, blank_at=LEFTOVER_END, verified=True)),
             list(range(END, LEFTOVER_END)), 0, hosts=HOSTED),
    scenario("old mode, verified, to the disk end", ["--pictures", "0", "--leftover-to-end"],
             ["--verify", "/O"], b"Y",
             out(start(old=True), detected(0), ask(FIRST_SLOT_LBA),
                 erase(FIRST_SLOT_LBA, verified=True)),
             list(range(FIRST_SLOT_LBA, DISK_SECTORS)), 0, hosts=HOSTED),
    scenario("mark, verified", [], ["--verify"], b"", out(start(), detected(3), mark(END)), [END],
             0, hosts=HOSTED),
    Row("--verify refused beside --dry-run",
        Expect(b"", b"wipefold: refused: --dry-run and --verify cannot be given together; nothing was "
               b"touched\n", 2, []), ["--dry-run", "-x", "--verify"], b"Y", hosts=HOSTED),
]


SCENARIOS = [
    # The typical run: erase the leftover after the third picture, stop at
    # the first blank sector.
    scenario(
        "blank to break, typical",
        ["--pictures", "3"],
        ["-x"],
        b"Y",
        out(start(blank_to_break=True), detected(3), ask(END), erase(END, blank_at=LEFTOVER_END)),
        list(range(END, LEFTOVER_END)),
        0,
    ),
    scenario("mark, no switch", [], [], b"", out(start(), detected(3), mark(END)), [END], 0),
    # The state a marking run leaves: the next run finds the same end slot.
    scenario(
        "mark again after a mark",
        ["--blank-end-slot"],
        [],
        b"",
        out(start(), detected(3), mark(END)),
        [],
        0,
    ),
    scenario(
        "old mode, no pictures, to the disk end",
        ["--pictures", "0", "--leftover-to-end"],
        ["/O"],
        b"Y",
        out(start(old=True), detected(0), ask(FIRST_SLOT_LBA), erase(FIRST_SLOT_LBA)),
        list(range(FIRST_SLOT_LBA, DISK_SECTORS)),
        0,
    ),
    scenario(
        "blank to break, end slot already blank",
        ["--blank-end-slot"],
        ["-X"],
        b"Y",
        out(start(blank_to_break=True), detected(3), ask(END), erase(END, blank_at=END)),
        [],
        0,
    ),
    scenario(
        "blank to break, no blank up to the disk end",
        ["--pictures", "44", "--leftover-to-end"],
        ["-x"],
        b"Y",
        out(start(blank_to_break=True), detected(44), ask(slot_lba(44)), erase(slot_lba(44))),
        list(range(slot_lba(44), DISK_SECTORS)),
        0,
    ),
    scenario(
        "lower-case y declines",
        [],
        ["-x"],
        b"y",
        out(start(blank_to_break=True), detected(3), ask(END)),
        [],
        0,
    ),
    # Input ends before a key: that declines as well.
    scenario(
        "no key at all declines",
        [],
        ["-o"],
        b"",
        out(start(old=True), detected(3), ask(END)),
        [],
        0,
        hosts=HOSTED,
    ),
    *_switch_scenarios(),
    # With both switches blank-to-break wins, however they are written: "Y"
    # must stop at the first blank sector, not erase to the end of the disk.
    *[
        scenario(
            "both switches " + " ".join(args) + ", Y",
            ["--pictures", "3"],
            args,
            b"Y",
            out(start(old=True, blank_to_break=True), detected(3), ask(END),
                erase(END, blank_at=LEFTOVER_END)),
            list(range(END, LEFTOVER_END)),
            0,
        )
        for args in (["-ox"], ["-o", "-x"])
    ],
    # Slot 2 holds no picture: the scan stops there although slots 3 and 4
    # hold pictures, and the mark lands on slot 2.
    scenario(
        "gap stops the scan",
        ["--pictures", "5", "--gap", "2"],
        [],
        b"",
        out(start(), detected(2), mark(slot_lba(2))),
        [slot_lba(2)],
        0,
    ),
    scenario(
        "pictures fill the disk",
        ["--pictures", "45"],
        ["-x"],
        b"",
        out(start(blank_to_break=True), detected(45), DISK_FULL),
        [],
        0,
    ),
    *ARGUMENT_ROWS,
    *DOS_OPTION_ROWS,
    *VERIFY_ROWS,
]


# An old-mode erase over the whole disk: no pictures, leftover to the end.
WHOLE_DISK = ["--pictures", "0", "--leftover-to-end"]
WHOLE_DISK_HEAD = out(start(old=True), detected(0), ask(FIRST_SLOT_LBA), CONFIRMED)


def erased_line(ended, first, after, sent=False):
    """The last line on standard error of an erase that ended early: ended
    is "interrupted" or "stopped", and LBA first up to the one before after
    were erased. Sent says that the write of LBA after failed once it was
    sent to the drive, so that the line names that sector as one that may
    have changed; a write refused before it was sent leaves it as it was."""
    erased = "nothing was erased" if after == first else (
        f"erased LBA {first} to {after - 1} ({after - first} sector"
        f"{'' if after - first == 1 else 's'})")
    kept = after + 1 if sent else after
    unknown = f"; LBA {after}, whose write failed, may have changed" if sent else ""
    rest = "" if (kept == after and after == first) or kept == DISK_SECTORS else (
        f"; the sectors from LBA {kept} on were left as they were")
    return f"wipefold: {ended}: {erased}{unknown}{rest}\n".encode()


def interrupted_erase(output, least=20, stderr_in_output=False):
    """What a whole-disk erase ended by SIGINT must give, read from the
    progress lines of its output ("\\n" line ends): status 1 right after a
    progress line, having written exactly the sectors before that line's
    one, and, where standard error shares the output (a terminal), the line
    that says so. Returns the Expect and, where fewer than least lines or
    all of them came, the problem that the signal missed the erase."""
    lines = output[len(WHOLE_DISK_HEAD):].count(b"Deleting...")
    last = FIRST_SLOT_LBA + lines - 1
    said = erased_line("interrupted", FIRST_SLOT_LBA, last) if stderr_in_output else b""
    expect = Expect(WHOLE_DISK_HEAD + out(progress(FIRST_SLOT_LBA, last + 1)) + said, None, 1,
                    range(FIRST_SLOT_LBA, last))
    if least <= lines < DISK_SECTORS - FIRST_SLOT_LBA:
        return expect, []
    return expect, [f"  {lines} progress lines: the signal did not land during the erase"]


# The keys at the prompt that every interactive runner (a Linux terminal, a
# Windows console) tries the same way: (what it shows, the scenario's name,
# the key typed at the prompt, the keys typed before the prompt appeared).
PROMPT_KEYS = [
    ("Y goes on, not echoed", "blank to break, typical", b"Y", b""),
    ("y declines, not echoed", "lower-case y declines", b"y", b""),
    ("an arrow key declines, nothing left over", "lower-case y declines", b"\x1b[A", b""),
    ("a Y typed before the prompt is thrown away", "lower-case y declines", b"n", b"Y"),
]
