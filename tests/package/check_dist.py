#!/usr/bin/env python3
"""Checks a folder of release artefacts (scripts/package.sh) as a release:
SHA256SUMS names every artefact with its sum; each Debian package names its
architecture and depends only on packages of that machine (no ":arch"
qualifier, no "-cross" package of the build machine), and lintian, when it
is installed, finds no error and no warning in it; the Windows zip holds
LICENSE.txt with the licence's terms, and every text in it has CR LF line
ends; the FreeDOS package and the source tarball are there.

  check_dist.py DIST

Exits with 0 when every check holds, and 1 with a line for each that does
not."""

import argparse
import hashlib
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

ARCHITECTURES = ["amd64", "arm64", "armhf"]


def sums_problems(dist):
    """SHA256SUMS lists exactly the other files, each with its sum."""
    listed = {}
    for line in (dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split(maxsplit=1)
        listed[name.lstrip("*")] = digest
    files = {p.name for p in dist.iterdir() if p.is_file() and p.name != "SHA256SUMS"}
    problems = [f"SHA256SUMS: {name} is not listed" for name in sorted(files - set(listed))]
    problems += [f"SHA256SUMS: {name} is listed but not there" for name in sorted(set(listed) - files)]
    for name in sorted(files & set(listed)):
        if hashlib.sha256((dist / name).read_bytes()).hexdigest() != listed[name]:
            problems.append(f"SHA256SUMS: the sum of {name} is wrong")
    return problems


def deb_field(deb, name):
    """One field of a Debian package's control file."""
    return subprocess.run(["dpkg-deb", "--field", str(deb), name], capture_output=True,
                          text=True, check=True).stdout.strip()


def deb_problems(deb, architecture):
    """A Debian package's architecture and dependencies, and lintian's verdict."""
    problems = []
    if deb_field(deb, "Architecture") != architecture:
        problems.append(f"{deb.name}: Architecture is {deb_field(deb, 'Architecture')!r}")
    depends = deb_field(deb, "Depends")
    if not re.search(r"(^|, )libc6 \(>= [0-9.]+\)", depends):
        problems.append(f"{deb.name}: Depends {depends!r} has no computed libc6")
    if ":" in depends or re.search(r"-cross( |,|$)", depends):
        problems.append(f"{deb.name}: Depends {depends!r} names a package no "
                        f"{architecture} machine has")
    if shutil.which("lintian"):
        found = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)],
                               capture_output=True, text=True)
        if found.returncode != 0:
            problems.append(f"{deb.name}: lintian: {found.stdout.strip() or found.stderr.strip()}")
    else:
        print(f"note: no lintian, so {deb.name} is not checked by it")
    return problems


def zip_problems(path):
    """The Windows zip holds the licence, and every text in it is CR LF."""
    problems = []
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        licence = [n for n in names if n.endswith("/LICENSE.txt")]
        if not licence:
            problems.append(f"{path.name}: no LICENSE.txt")
        elif b"Permission is hereby granted" not in archive.read(licence[0]):
            problems.append(f"{path.name}: LICENSE.txt does not hold the licence's terms")
        for name in (n for n in names if n.lower().endswith(".txt")):
            data = archive.read(name)
            if re.search(rb"(?<!\r)\n", data) or not data.endswith(b"\r\n"):
                problems.append(f"{path.name}: {name} has a line end other than CR LF")
    return problems


def tarball_problems(path, version):
    """The source tarball holds the tree under one folder."""
    with tarfile.open(path) as archive:
        names = archive.getnames()
    wanted = f"wipefold-{version}/CMakeLists.txt"
    return [] if wanted in names else [f"{path.name}: no {wanted}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dist", type=Path)
    dist = parser.parse_args().dist
    tarballs = sorted(dist.glob("wipefold-*.tar.gz"))
    if len(tarballs) != 1:
        print(f"FAIL: {dist} holds {len(tarballs)} source tarballs, not one")
        return 1
    version = tarballs[0].name[len("wipefold-"):-len(".tar.gz")]
    problems = sums_problems(dist) + tarball_problems(tarballs[0], version)
    for architecture in ARCHITECTURES:
        deb = dist / f"wipefold_{version}_{architecture}.deb"
        problems += deb_problems(deb, architecture) if deb.exists() else [f"no {deb.name}"]
    windows = dist / f"wipefold-{version}-win64.zip"
    problems += zip_problems(windows) if windows.exists() else [f"no {windows.name}"]
    if not (dist / "WIPEFOLD.ZIP").exists():
        problems.append("no WIPEFOLD.ZIP")
    for problem in problems:
        print(f"FAIL: {problem}")
    if not problems:
        print(f"the release in {dist}: sums, packages, zips and tarball as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
