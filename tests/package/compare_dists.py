#!/usr/bin/env python3
"""Compares two folders of release artefacts (scripts/package.sh) and names
each difference: an artefact found in one only, and, inside an artefact
that differs, down to the member and the field that differ. Debian packages
are read as ar archives of tar archives, zips member by member (a zip inside
a zip as well), tarballs entry by entry.

  compare_dists.py DIST_A DIST_B

Exits with 0 when every artefact is the same, byte for byte, and 1 with one
line for each difference otherwise."""

import argparse
import gzip
import hashlib
import io
import lzma
import sys
import tarfile
import zipfile
from pathlib import Path


def digest(data):
    """A short SHA-256 of some bytes, to show in a difference."""
    return hashlib.sha256(data).hexdigest()[:16]


def ar_members(data):
    """The members of an ar archive (a Debian package), in order, as (name,
    header, bytes)."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip().rstrip("/"), header, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def decompressed(name, data):
    """A compressed member's contents, or the bytes as they are."""
    if name.endswith(".gz"):
        return gzip.decompress(data)
    if name.endswith(".xz"):
        return lzma.decompress(data)
    return data


def tar_entries(data):
    """A tar archive's entries, in order, as (name, fields, contents)."""
    entries = []
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for info in archive:
            body = archive.extractfile(info).read() if info.isfile() else b""
            fields = {"mode": oct(info.mode), "owner": f"{info.uname}/{info.gname}",
                      "ids": f"{info.uid}/{info.gid}", "date": info.mtime,
                      "type": info.type, "link": info.linkname, "pax": info.pax_headers}
            entries.append((info.name, fields, body))
    return entries


def zip_entries(data):
    """A zip's members, in order, as (name, fields, contents)."""
    entries = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            fields = {"date": info.date_time, "attributes": hex(info.external_attr),
                      "system": info.create_system, "method": info.compress_type,
                      "extra": info.extra.hex(), "comment": info.comment}
            entries.append((info.filename, fields, archive.read(info)))
    return entries


def compare_entries(where, first, second, inner):
    """The differences between two lists of entries: order, presence, each
    field and the contents (looked into by inner where it knows the kind)."""
    lines = []
    names_a, names_b = [e[0] for e in first], [e[0] for e in second]
    if names_a != names_b and sorted(names_a) == sorted(names_b):
        lines.append(f"{where}: the same members in another order")
    by_name = {e[0]: e for e in second}
    for name in sorted(set(names_a) ^ set(names_b)):
        lines.append(f"{where}: {name} only in the {'first' if name in names_a else 'second'}")
    for name, fields, body in first:
        if name not in by_name:
            continue
        _, other_fields, other_body = by_name[name]
        for key in fields:
            if fields[key] != other_fields[key]:
                lines.append(f"{where}: {name}: {key} {fields[key]!r} against {other_fields[key]!r}")
        if body != other_body:
            lines += inner(f"{where}: {name}", name, body, other_body)
    return lines


def compare_bytes(where, name, first, second):
    """Two members' contents: looked into when they are archives, else named
    with their digests and, for a program, the first differing offset."""
    kind = archive_kind(name)
    if kind:
        try:
            return compare_archive(where, kind, name, first, second)
        except (ValueError, OSError, tarfile.TarError, zipfile.BadZipFile, EOFError) as error:
            return [f"{where}: differs, and cannot be read as {kind} ({error})"]
    offset = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                  min(len(first), len(second)))
    return [f"{where}: contents differ ({len(first)} bytes {digest(first)} against "
            f"{len(second)} bytes {digest(second)}; first at offset {offset:#x})"]


def archive_kind(name):
    """What kind of archive a name is, or None."""
    lower = name.lower()
    if lower.endswith(".deb"):
        return "deb"
    if lower.endswith(".zip"):
        return "zip"
    if lower.endswith((".tar", ".tar.gz", ".tar.xz", ".tgz")):
        return "tar"
    return None


def compare_archive(where, kind, name, first, second):
    """Two archives of one kind, member by member."""
    lines = []
    if kind == "deb":
        members_a, members_b = ar_members(first), ar_members(second)
        as_entries = [[(n, {"header": h[16:48]}, d) for n, h, d in m] for m in (members_a, members_b)]
        return compare_entries(where, *as_entries, inner=compare_bytes)
    if kind == "zip":
        return compare_entries(where, zip_entries(first), zip_entries(second), compare_bytes)
    if name.endswith((".gz", ".tgz")) and first[:10] != second[:10]:
        lines.append(f"{where}: the gzip headers differ ({first[:10].hex()} against "
                     f"{second[:10].hex()})")
    plain_a, plain_b = decompressed(name, first), decompressed(name, second)
    lines += compare_entries(where, tar_entries(plain_a), tar_entries(plain_b), compare_bytes)
    if not lines:
        lines.append(f"{where}: the same entries, but the archive's bytes differ")
    return lines


def compare_dists(first, second):
    """Every difference between two folders of artefacts, one line each."""
    names_a = {p.name for p in first.iterdir() if p.is_file()}
    names_b = {p.name for p in second.iterdir() if p.is_file()}
    lines = [f"{name}: only in {first if name in names_a else second}"
             for name in sorted(names_a ^ names_b)]
    for name in sorted(names_a & names_b):
        data_a, data_b = (first / name).read_bytes(), (second / name).read_bytes()
        if data_a != data_b:
            found = compare_bytes(name, name, data_a, data_b)
            lines += found or [f"{name}: the bytes differ, but not in any member or field"]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("first", type=Path)
    parser.add_argument("second", type=Path)
    options = parser.parse_args()
    lines = compare_dists(options.first, options.second)
    for line in lines:
        print(line)
    if not lines:
        count = sum(1 for p in options.first.iterdir() if p.is_file())
        print(f"{count} artefacts, each the same byte for byte")
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main())
