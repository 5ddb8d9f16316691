#!/usr/bin/env python3
"""Writes the seed inputs of the keeping fuzz targets: slot first sectors
into corpus_bitmap/ and corpus_extract/ (after the slot's number), and backup
files into corpus_backup/, for the diskette
fuzz_backup_file.cc restores onto (zeros, "BM" in slots 0 to 2; from LBA 237
on erased sectors, but for leftover data at LBA 240 and "BM" at LBA 363), and
the diskettes, faults and keys of --backup's save into corpus_backup_save/."""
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


# The faults of a save seed, as fuzz_backup_save.cc reads them: flags, then
# the failed request and its status, the sector that goes bad, the bytes
# the files take before a write fails, and the poll a Ctrl-C comes at.
FAIL_REQUEST, BAD_SECTOR, FILE_FULL, CTRL_C, FLUSH, PLACE, REFUSED, READ_ONLY = (
    1 << bit for bit in range(8))


def save(mode, pictures=(0, 1, 2), blanks=(), flags=0, request=0, status=0, bad=0,
         file_bytes=0, poll=0, keys=b"Y"):
    """One seed of the --backup save target: the mode (0 the mark, 1 -x,
    2 -o, 3 -xo), the slots holding "BM", the blank sectors as (offset from
    the end slot, kind: 0 blank, 1 0xFF but the last byte, 2 0xFF but the
    first), the faults and the keys."""
    bits = sum(1 << slot for slot in pictures).to_bytes(6, "little")
    out = bytes([mode]) + bits + bytes([len(blanks)])
    for offset, kind in blanks:
        out += struct.pack("<HB", offset, kind)
    return out + struct.pack("<BHBHHH", flags, request, status, bad, file_bytes, poll) + keys


def saves():
    """Seeds of the --backup save target: each mode over leftover data to
    the last sector, and each way the save or the erase can fail."""
    return {
        "mark": save(0, keys=b""),
        "old": save(2),
        "blank_to_break_nearly_blank": save(1, blanks=((13, 1), (40, 2), (63, 0))),
        "blank_to_break_nothing_to_erase": save(3, blanks=((0, 0),)),
        "declined": save(2, keys=b"N"),
        "picture_after_the_end": save(2, pictures=(0, 1, 2, 9)),
        "every_slot_full": save(0, pictures=range(45), keys=b""),
        "sector_goes_bad": save(2, flags=BAD_SECTOR, bad=700 | 1 << 12),
        "read_fails_while_sought": save(1, blanks=((90, 0),), flags=BAD_SECTOR, bad=50),
        "file_full": save(2, flags=FILE_FULL, file_bytes=3000),
        "ctrl_c": save(2, flags=CTRL_C, poll=400),
        "flush_fails": save(1, blanks=((30, 0),), flags=FLUSH),
        "place_fails": save(0, flags=PLACE, keys=b""),
        "writes_refused": save(2, flags=REFUSED),
        "read_only": save(2, flags=READ_ONLY),
        "write_fails": save(2, flags=FAIL_REQUEST, request=5700, status=0x03),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for folder, seeds in (("corpus_bitmap", BITMAPS), ("corpus_backup", backups()),
                          ("corpus_extract", extracts()), ("corpus_backup_save", saves())):
        os.makedirs(os.path.join(here, folder), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(here, folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
