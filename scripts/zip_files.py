#!/usr/bin/env python3
"""Writes zip files that are the same, byte for byte, whoever makes them and
whenever: members in name order, each dated SOURCE_DATE_EPOCH, with fixed
modes (0644, or 0755 for folders and programs) and no owner, and no extra
fields. Members are deflated; folders are stored.

  zip_files.py create OUT.zip DIR [--files-from LIST] [--prefix FOLDER/]
      the files under DIR (or those LIST names, one a line, relative to DIR),
      each under its name relative to DIR after the prefix, with an entry
      for each folder
  zip_files.py normalize ZIP
      rewrites ZIP in place with the same names and contents

SOURCE_DATE_EPOCH must be set."""

import argparse
import os
import sys
import time
import zipfile
from pathlib import Path

# A zip's dates start in 1980; an earlier release date is taken as then.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)

# Modes as Unix keeps them, in the high half of the external attributes.
FILE_MODE = 0o100644
PROGRAM_MODE = 0o100755
FOLDER_MODE = 0o040755
# The MS-DOS attribute of a folder, in the low byte, which DOS and Windows
# tools read.
DOS_FOLDER = 0x10


def release_date():
    """SOURCE_DATE_EPOCH as a zip member's date, in UTC."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None or not epoch.isdigit():
        sys.exit("zip_files.py: SOURCE_DATE_EPOCH is not set to a number of seconds")
    return max(ZIP_EPOCH, time.gmtime(int(epoch))[:6])


def member_info(name, folder, program, date):
    """The fixed header of one member."""
    info = zipfile.ZipInfo(name + ("/" if folder else ""), date_time=date)
    info.create_system = 3  # Unix, so that the modes are read
    if folder:
        info.external_attr = (FOLDER_MODE << 16) | DOS_FOLDER
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.external_attr = (PROGRAM_MODE if program else FILE_MODE) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write_zip(out, members):
    """Writes out from (name, bytes or None for a folder, program) triples, in
    name order; the file appears whole or not at all."""
    date = release_date()
    partial = Path(str(out) + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, program in sorted(members, key=lambda m: m[0]):
            info = member_info(name, data is None, program, date)
            archive.writestr(info, b"" if data is None else data, compresslevel=9)
    os.replace(partial, out)


def folders_of(names):
    """Every folder that holds one of the names, as a relative name."""
    found = set()
    for name in names:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            found.add("/".join(parts[:depth]))
    return found


def create(out, root, names=None, prefix=""):
    """Zips the files under root (or the named ones), each named prefix
    followed by its name under root."""
    root = Path(root)
    if names is None:
        names = sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())
    inside = [prefix + name for name in names]
    members = [(name, None, False) for name in folders_of(inside)]
    for name in names:
        path = root / name
        members.append((prefix + name, path.read_bytes(), os.access(path, os.X_OK)))
    write_zip(out, members)


def normalize(path):
    """Rewrites a zip with fixed headers, keeping its names and contents."""
    members = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            if info.is_dir():
                members.append((info.filename.rstrip("/"), None, False))
            else:
                members.append((info.filename, archive.read(info), bool(mode & 0o111)))
    write_zip(path, members)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    verbs = parser.add_subparsers(dest="verb", required=True)
    made = verbs.add_parser("create")
    made.add_argument("out")
    made.add_argument("root")
    made.add_argument("--files-from")
    made.add_argument("--prefix", default="")
    fixed = verbs.add_parser("normalize")
    fixed.add_argument("zip")
    options = parser.parse_args()
    if options.verb == "create":
        names = None
        if options.files_from:
            names = [line for line in Path(options.files_from).read_text().splitlines() if line]
        create(options.out, options.root, names, options.prefix)
    else:
        normalize(options.zip)


if __name__ == "__main__":
    main()
