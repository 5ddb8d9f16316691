#!/usr/bin/env python3
"""Runs the scenarios of scenarios.py against WIPEFOLD.COM under DOSBox
(dos_hosts.DOSBox), several DOSBox processes at a time.

Each scenario gets its own temporary folder and its own headless DOSBox
process, with the sample image as BIOS drive 0, A:, with no file system.
The program's output must be the scenario's bytes with CR LF line ends, the
image must change in exactly the scenario's sectors (each now all FFh), and
the errorlevel must be its exit status. Scenarios for the hosted machines
only are left out: DOSBox's diskette service never fails and it never
delivers Ctrl-C. Then DOSBox's own runs: no diskette in drive A:, the output
redirected to a file on A:, and "/?".

Exits with 77 when DOSBox cannot be found, which CTest shows as skipped."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from dos_hosts import DOSBox  # noqa: E402
from harness import DOSBOX, Case, Expect  # noqa: E402

# The FAT area of the 1.44 MB diskette: the boot sector, two FATs and the
# root directory, LBA 0-32; the data area begins at LBA 33.
DATA_AREA_LBA = 33

# The DOS program's own runs, beside the shared scenarios.
DOS_SCENARIOS = [
    sc.scenario("/? prints the usage", [], ["/?"], b"", sc.out(sc.DOS_USAGE), [], 0,
                hosts=frozenset({DOSBOX})),
]

FAILED_READ = sc.out(sc.BANNER, sc.SEARCHING, sc.TRANSFER_ERROR.split("%d")[0])


def failed_read(actual, drive):
    """A check: the scan's first read failed with a status other than 0,
    whatever the BIOS gave, and that is all the output."""
    code = actual[len(FAILED_READ):]
    if actual.startswith(FAILED_READ) and code.isdigit() and int(code) != 0:
        return []
    return [f"  output {actual!r}, expected the failed read's report"]


def no_diskette_case(host, folder):
    """Drive A: holds no diskette: the scan's first read fails with whatever
    status the BIOS gives, which is printed, and the errorlevel is 2."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    result = host.run(image, [], diskette=None)
    return harness.compare(host, Expect(failed_read, None, 2), result, image, before)


def output_on_diskette_case(host, folder, letter, diskette):
    """The diskette is drive A: with its file system (and B: too, with
    diskette "fat twice") and the output goes to LOG.TXT on letter. The
    program refuses with errorlevel 2 before it writes a byte: DOS only
    enters the empty file in the root directory, and no sector of the data
    area, where the slots lie, changes. DOSBox keeps no list of drive data
    tables, so DOS cannot tell that B: is the same diskette, and the program
    refuses B: for that."""
    image = folder / "drive.img"
    host.make_image(sc.WHOLE_DISK, image)
    before = image.read_bytes()
    result = host.run(image, ["/O"], b"Y", diskette=diskette, output=f"{letter}:\\LOG.TXT")
    after = image.read_bytes()
    in_data = [lba for lba in sc.changed_sectors(before, after) if lba >= DATA_AREA_LBA]
    return harness.compare(host, Expect(None, None, 2), result) + [
        f"  sectors of the data area changed: {harness.compress(in_data)}" if in_data else "",
        "" if b"LOG     TXT" in after[:DATA_AREA_LBA * sc.SECTOR_BYTES]
        else f"  DOS made no LOG.TXT on {letter}: (was the output redirected there?)"]


def cases(host, options):
    """The shared scenarios, then DOSBox's own runs."""
    return harness.row_cases(host, sc.SCENARIOS + DOS_SCENARIOS) + [
        Case("no diskette in drive A:", lambda folder: no_diskette_case(host, folder)),
        Case("output redirected to a file on A:",
             lambda folder: output_on_diskette_case(host, folder, "A", "fat")),
        Case("output redirected to a file on B:, the diskette mounted as A: and B:",
             lambda folder: output_on_diskette_case(host, folder, "B", "fat twice")),
    ]


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, DOSBox, jobs=lambda options: options.jobs))
