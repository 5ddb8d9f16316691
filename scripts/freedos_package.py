#!/usr/bin/env python3
"""Writes WIPEFOLD.ZIP, the FreeDOS package, in the layout that the FreeDOS
installer reads, every name 8.3 and in upper case:

  APPINFO/WIPEFOLD.LSM     the package's record, Begin4 to End
  BIN/WIPEFOLD.COM         the program, byte for byte the build's
  DOC/WIPEFOLD/WIPEFOLD.TXT  the DOS manual (doc/dos.md), CR LF
  DOC/WIPEFOLD/LICENSE.TXT   the licence (doc/copyright), CR LF
  SOURCE/WIPEFOLD/SOURCES.ZIP  the source tree

The sources are the files git tracks when the source folder is a git work
tree of its own, else every file under it but .git and build folders (those
holding a CMakeCache.txt). Every date is SOURCE_DATE_EPOCH, which must be
set."""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import package_texts  # noqa: E402
import zip_files  # noqa: E402

# The licences' names in the copyright file, as a DOS user knows them.
POLICY_NAMES = {"Expat": "MIT License (Expat)"}


def lsm(version, summary, copyright_text):
    """The package's Linux Software Map record, with CR LF line ends."""
    blocks = package_texts.paragraphs(copyright_text)
    header, files = blocks[0], next(b for b in blocks if package_texts.field(b, "Files") == "*")
    licence = package_texts.field(files, "License")
    entered = time.strftime("%Y-%m-%d", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    fields = [
        ("Title", "wipefold"),
        ("Version", version),
        ("Entered-date", entered),
        ("Description", summary),
        ("Keywords", "diskette, floppy, pictures, erase, slots, int13"),
        ("Author", package_texts.field(files, "Copyright").split(" ", 1)[-1]),
        ("Maintained-by", package_texts.field(header, "Upstream-Contact")),
        ("Platforms", "DOS (80386 or later), FreeDOS"),
        ("Copying-policy", POLICY_NAMES.get(licence, licence)),
    ]
    lines = ["Begin4"] + [f"{name}: {value}" for name, value in fields] + ["End"]
    return package_texts.crlf("\n".join(lines))


def source_names(source):
    """The files of the source tree, relative to it, in order."""
    try:
        top = subprocess.run(["git", "-C", str(source), "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        top = None
    if top is not None and Path(top).resolve() == source.resolve():
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z"],
                                capture_output=True, check=True).stdout
        return sorted(name for name in listed.decode().split("\0")
                      if name and (source / name).is_file())
    builds = [p.parent for p in source.rglob("CMakeCache.txt")]
    return sorted(p.relative_to(source).as_posix() for p in source.rglob("*")
                  if p.is_file() and ".git" not in p.relative_to(source).parts
                  and not any(b in p.parents for b in builds))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--com", required=True, help="WIPEFOLD.COM")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--version", required=True)
    parser.add_argument("--summary", required=True, help="the one-line description")
    parser.add_argument("--out", required=True, help="the package to write")
    options = parser.parse_args()
    zip_files.release_date()  # refuses early when SOURCE_DATE_EPOCH is not set
    source = Path(options.source)
    copyright_text = (source / "doc/copyright").read_text(encoding="utf-8")
    with tempfile.TemporaryDirectory() as scratch:
        sources = Path(scratch) / "SOURCES.ZIP"
        zip_files.create(sources, source, source_names(source), f"wipefold-{options.version}/")
        members = [
            ("APPINFO/WIPEFOLD.LSM",
             lsm(options.version, options.summary, copyright_text).encode("ascii"), False),
            ("BIN/WIPEFOLD.COM", Path(options.com).read_bytes(), False),
            ("DOC/WIPEFOLD/WIPEFOLD.TXT", package_texts.code_page_437(package_texts.crlf(
                package_texts.manual((source / "doc/dos.md").read_text(encoding="utf-8")))),
             False),
            ("DOC/WIPEFOLD/LICENSE.TXT",
             package_texts.crlf(package_texts.licence(copyright_text)).encode("ascii"), False),
            ("SOURCE/WIPEFOLD/SOURCES.ZIP", sources.read_bytes(), False),
        ]
        folders = [(name, None, False)
                   for name in zip_files.folders_of([name for name, _, _ in members])]
        zip_files.write_zip(options.out, folders + members)


if __name__ == "__main__":
    main()
