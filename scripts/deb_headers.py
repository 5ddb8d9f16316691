#!/usr/bin/env python3
"""Rewrites the ar headers of a Debian package in place, so that they are
the same whoever makes the package and whenever: every member dated
SOURCE_DATE_EPOCH, owned by user and group 0, with mode 100644, as
dpkg-deb writes them. CPack takes the mode from the files it wrote, which
follow the umask of the build.

  deb_headers.py PACKAGE.deb

SOURCE_DATE_EPOCH must be set. A file that is not an ar archive is refused
and left as it was."""

import os
import sys
from pathlib import Path

MAGIC = b"!<arch>\n"
HEADER_SIZE = 60


def fixed_header(header, epoch):
    """One member's header with the fixed date, owners and mode; the name
    and the size are kept."""
    fields = [(epoch, 12), ("0", 6), ("0", 6), ("100644", 8)]
    middle = b"".join(value.encode("ascii").ljust(width) for value, width in fields)
    return header[:16] + middle + header[48:]


def rewrite(data, epoch):
    """The archive's bytes with every member header fixed."""
    if not data.startswith(MAGIC):
        raise ValueError("not an ar archive")
    out, at = bytearray(data[:len(MAGIC)]), len(MAGIC)
    while at < len(data):
        header = data[at:at + HEADER_SIZE]
        if len(header) < HEADER_SIZE or header[58:60] != b"`\n":
            raise ValueError(f"a damaged member header at offset {at}")
        size = int(header[48:58])
        end = at + HEADER_SIZE + size + (size & 1)
        out += fixed_header(header, epoch) + data[at + HEADER_SIZE:end]
        at = end
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("deb_headers.py: SOURCE_DATE_EPOCH is not set to a number of seconds")
    path = Path(sys.argv[1])
    try:
        fixed = rewrite(path.read_bytes(), epoch)
    except ValueError as error:
        sys.exit(f"deb_headers.py: {path}: {error}")
    partial = Path(str(path) + ".partial")
    partial.write_bytes(fixed)
    os.replace(partial, path)


if __name__ == "__main__":
    main()
