#!/usr/bin/env python3
"""Checks WIPEFOLD.ZIP, the FreeDOS package: its layout (8.3 names in upper
case, stored or deflated, the record in APPINFO/WIPEFOLD.LSM, the program
byte for byte the build's, the manual and the licence as CR LF text, the
source zip), then unpacks it onto DOSBox's drive C: and runs
C:\\BIN\\WIPEFOLD.COM /X on the sample image there, checking the erase as
the DOS scenarios do (run_dosbox.py).

Exits with 77 when DOSBox cannot be found, which CTest shows as skipped."""

import io
import re
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from dos_hosts import DOSBox  # noqa: E402
from harness import Case  # noqa: E402

EXPECTED_NAMES = {
    "APPINFO/", "APPINFO/WIPEFOLD.LSM", "BIN/", "BIN/WIPEFOLD.COM", "DOC/", "DOC/WIPEFOLD/",
    "DOC/WIPEFOLD/WIPEFOLD.TXT", "DOC/WIPEFOLD/LICENSE.TXT", "SOURCE/", "SOURCE/WIPEFOLD/",
    "SOURCE/WIPEFOLD/SOURCES.ZIP",
}
# A DOS name: up to eight characters, then up to three after a dot.
DOS_NAME = re.compile(r"^[A-Z0-9_\-]{1,8}(\.[A-Z0-9_\-]{1,3})?$")
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author",
              "Copying-policy"]
TEXTS = ["APPINFO/WIPEFOLD.LSM", "DOC/WIPEFOLD/WIPEFOLD.TXT", "DOC/WIPEFOLD/LICENSE.TXT"]


class FreeDOSPackage(DOSBox):
    """DOSBox with the package unpacked onto drive C:, as the installer
    lays it out, and its program run from C:\\BIN."""

    def __init__(self, dosbox, com, make_image, timeout, package, version, epoch):
        super().__init__(dosbox, com, make_image, timeout)
        self.package, self.version, self.epoch = Path(package), version, epoch

    @classmethod
    def add_options(cls, parser):
        super().add_options(parser)
        parser.add_argument("--package", required=True, help="WIPEFOLD.ZIP")
        parser.add_argument("--version", required=True, help="the project's version")
        parser.add_argument("--epoch", type=int, required=True, help="SOURCE_DATE_EPOCH")

    @classmethod
    def from_options(cls, options):
        box = DOSBox.from_options(options)
        return cls(box.dosbox, options.com, options.make_image, options.timeout,
                   options.package, options.version, options.epoch)

    def lay_out_program(self, drive_c):
        """Unpacks the package onto drive C:; returns the command up to its
        arguments, C:\\BIN\\WIPEFOLD.COM and a space."""
        with zipfile.ZipFile(self.package) as package:
            package.extractall(drive_c)
        return "C:\\BIN\\WIPEFOLD.COM "


def name_problems(package):
    """The members are exactly the layout's, 8.3 and upper case, each
    stored or deflated."""
    names = {info.filename for info in package.infolist()}
    problems = [f"  missing {name}" for name in sorted(EXPECTED_NAMES - names)]
    problems += [f"  unexpected {name}" for name in sorted(names - EXPECTED_NAMES)]
    for info in package.infolist():
        if not all(DOS_NAME.match(part) for part in info.filename.rstrip("/").split("/")):
            problems.append(f"  {info.filename} is not a DOS 8.3 name in upper case")
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            problems.append(f"  {info.filename} is neither stored nor deflated")
    return problems


def text_problems(name, data):
    """A text has CR LF line ends only, ends with one, and is ASCII."""
    problems = []
    if re.search(rb"(?<!\r)\n", data) or re.search(rb"\r(?!\n)", data):
        problems.append(f"  {name} has a line end other than CR LF")
    if not data.endswith(b"\r\n"):
        problems.append(f"  {name} does not end with CR LF")
    if any(byte > 0x7E or (byte < 0x20 and byte not in b"\r\n") for byte in data):
        problems.append(f"  {name} holds a byte that is not printable ASCII")
    return problems


def lsm_problems(host, text):
    """The record runs from Begin4 to End with the fields a package needs,
    its version the project's and its date the release's."""
    lines = text.split("\r\n")[:-1]
    if not lines or lines[0] != "Begin4" or lines[-1] != "End":
        return [f"  the record does not run from Begin4 to End: {lines!r}"]
    fields = dict(line.split(": ", 1) for line in lines[1:-1] if ": " in line)
    problems = [f"  the record has no {name}" for name in LSM_FIELDS if not fields.get(name)]
    if fields.get("Version") != host.version:
        problems.append(f"  Version is {fields.get('Version')!r}, not {host.version}")
    date = time.strftime("%Y-%m-%d", time.gmtime(host.epoch))
    if fields.get("Entered-date") != date:
        problems.append(f"  Entered-date is {fields.get('Entered-date')!r}, not {date}")
    return problems


def layout_case(host):
    """The package's members and what each holds."""
    with zipfile.ZipFile(host.package) as package:
        problems = name_problems(package)
        if problems:
            return problems
        read = package.read
        for name in TEXTS:
            problems += text_problems(name, read(name))
        problems += lsm_problems(host, read("APPINFO/WIPEFOLD.LSM").decode("ascii", "replace"))
        if read("BIN/WIPEFOLD.COM") != Path(host.tool).read_bytes():
            problems.append("  BIN/WIPEFOLD.COM differs from the build's WIPEFOLD.COM")
        if b"Permission is hereby granted" not in read("DOC/WIPEFOLD/LICENSE.TXT"):
            problems.append("  DOC/WIPEFOLD/LICENSE.TXT does not hold the licence's terms")
        if b"WIPEFOLD.COM" not in read("DOC/WIPEFOLD/WIPEFOLD.TXT").split(b"\r\n")[0]:
            problems.append("  DOC/WIPEFOLD/WIPEFOLD.TXT does not begin as the DOS manual")
        problems += sources_problems(host, read("SOURCE/WIPEFOLD/SOURCES.ZIP"))
    return problems


def sources_problems(host, data):
    """The source zip is sound and holds the tree under one folder."""
    with zipfile.ZipFile(io.BytesIO(data)) as sources:
        broken = sources.testzip()
        names = set(sources.namelist())
    top = f"wipefold-{host.version}/"
    wanted = [top + name for name in ("CMakeLists.txt", "src/platform/dos/start.S",
                                      "scripts/freedos_package.py")]
    return ([f"  SOURCES.ZIP: {broken} is damaged"] if broken else []) + [
        f"  SOURCES.ZIP lacks {name}" for name in wanted if name not in names]


def cases(host, options):
    """The layout, then the erase run from the unpacked package."""
    typical = harness.row_named(sc.SCENARIOS, "blank to break, typical")
    run = harness.Row("C:\\BIN\\WIPEFOLD.COM /X erases up to the blank sector",
                      typical.expect, ["/X"], typical.key, typical.image)
    return [Case("the package's layout", lambda folder: layout_case(host))] + \
        harness.row_cases(host, [run])


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, FreeDOSPackage, jobs=2))
