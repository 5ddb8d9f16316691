#!/usr/bin/env python3
"""Writes the seed inputs of the keeping fuzz targets: slot first sectors
into corpus_bitmap/ and corpus_extract/ (after the slot's number), and backup
files into corpus_backup/, for the diskette
fuzz_backup_file.cc restores onto (zeros, "BM" in slots 0 to 2; from LBA 237
on erased sectors, but for leftover data at LBA 240 and "BM" at LBA 363)."""
import hashlib
import os
import struct

SECTOR = 512


def header(declared, info=40, width=64, height=48, bits=24):
    out = b"BM" + struct.pack("<IHHI", declared, 0, 0, 54)
    if info == 12:
        return out + struct.pack("<IHHHH", 12, width, height, 1, bits)
    return out + struct.pack("<IiiHHIIiiII", info, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)


BITMAPS = {
    "picture": header(9270).ljust(SECTOR, b"\0"),
    "top_down": header(9270, height=-48).ljust(SECTOR, b"\0"),
    "core_header": header(9270, info=12),
    "oversize": header(40000).ljust(SECTOR, b"\0"),
    "zero_size": header(0),
    "zero_width": header(9270, width=0),
    "unknown_info": header(9270, info=41),
    "bad_depth": header(9270, bits=7),
    "short": b"BM\x36\x24",
    "cut_in_the_info_header": header(9270)[:24],
    "not_bm": b"MB" + header(9270)[2:],
}


def disk():
    image = bytearray(2880 * SECTOR)
    for slot in range(3):
        image[(48 + 63 * slot) * SECTOR:(48 + 63 * slot) * SECTOR + 2] = b"BM"
    image[237 * SECTOR:] = b"\xff" * ((2880 - 237) * SECTOR)
    image[240 * SECTOR:241 * SECTOR] = b"\x33" * SECTOR
    image[363 * SECTOR:363 * SECTOR + 2] = b"BM"
    return bytes(image)


def backup(first, count, image, version=1, fill=0x5A, sectors=None):
    digest = hashlib.sha256(image[:first * SECTOR]).digest()
    sectors = bytes([fill]) * (count * SECTOR) if sectors is None else sectors
    sectors_digest = hashlib.sha256(sectors).digest() if version == 2 else b""
    return (b"WFBACKUP" + struct.pack("<HHHH", version, first, count, 0) + digest
            + sectors_digest + sectors)


def backups():
    image = disk()
    sound = backup(237, 2, image)
    damaged = bytearray(backup(237, 2, image, version=2))
    damaged[-1] ^= 1
    return {
        "sound": sound,
        "sound_at_slot_0": backup(48, 1, image),
        "other_diskette": backup(237, 2, image[:100] + b"\1" + image[101:]),
        "version_2": backup(237, 2, image, version=2),
        "version_2_damaged": bytes(damaged),
        "over_leftover_data": backup(237, 5, image, version=2),
        "over_a_picture": backup(363, 1, image, version=2),
        "already_there": backup(241, 3, image, version=2, fill=0xFF),
        "partly_there": backup(237, 2, image, version=2,
                               sectors=b"\x5a" * SECTOR + b"\xff" * SECTOR),
        "short": sound[:-1],
        "long": sound + b"\0",
        "before_first_slot": backup(47, 1, image),
        "past_the_end": b"WFBACKUP" + struct.pack("<HHHH", 1, 2879, 2, 0) + bytes(32 + 1024),
        "empty": b"",
    }


def extracts():
    """Seeds of the --extract target: the slot's number, then its first
    sector; slot 44 has only 60 sectors on the diskette."""
    return {
        "picture_in_slot_0": b"\0" + BITMAPS["picture"],
        "oversize_in_slot_0": b"\0" + BITMAPS["oversize"],
        "oversize_in_slot_44": b"\x2c" + BITMAPS["oversize"],
        "just_over_a_slot_in_slot_3": b"\x03" + header(63 * SECTOR + 100).ljust(SECTOR, b"\0"),
        "core_header_in_slot_7": b"\x07" + BITMAPS["core_header"],
        "top_down_in_slot_43": b"\x2b" + BITMAPS["top_down"],
        "not_bm_in_slot_1": b"\x01" + BITMAPS["not_bm"],
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for folder, seeds in (("corpus_bitmap", BITMAPS), ("corpus_backup", backups()),
                          ("corpus_extract", extracts())):
        os.makedirs(os.path.join(here, folder), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(here, folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
