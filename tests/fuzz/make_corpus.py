#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into corpus/, one file per case.

The layout is the one fuzz_input.cc reads: flags, key, u16 message,
pictures, patches, arguments, then status events (u16 gap, status, run).
Run it again after changing that layout.
"""
import os
import struct

FIRST_SLOT = 48
SLOT = 63
NO_BUFFER = 0x0F
NO_KEY = 0x10
CTRL_C = 0x20
JUNK_ON_FAILED_READ = 0x40


def case(flags=0, key=b"Y", message=0, pictures=0, patches=(), args=(), events=()):
    """Encodes one run; patches are (lba, kind, value), events (gap, status, run)."""
    out = bytes([flags, key[0]]) + struct.pack("<H", message)
    out += bytes([pictures, len(patches)])
    for lba, kind, value in patches:
        out += struct.pack("<HBB", lba, kind, value)
    out += bytes([len(args)])
    for arg in args:
        out += bytes([len(arg)]) + arg
    for gap, status, run in events:
        out += struct.pack("<HBB", gap, status, run - 1)
    return out


def end_slot(pictures):
    return FIRST_SLOT + SLOT * pictures


SEEDS = {
    "mark_after_3": case(pictures=3),
    "mark_write_fails": case(pictures=2, events=[(3, 0x03, 1)]),
    "old_yes_empty_disk": case(args=[b"-o"]),
    "old_declined": case(key=b"n", pictures=1, args=[b"/O"]),
    "old_no_key": case(flags=NO_KEY, args=[b"-o"]),
    "old_write_fails": case(pictures=4, args=[b"-hello"], events=[(9, 0x80, 1)]),
    "blank_stops_at_blank": case(pictures=5, args=[b"/x"],
                                 patches=[(end_slot(5) + 10, 0, 0)]),
    "blank_almost_blank": case(pictures=1, args=[b"-X", b"-o"],
                               patches=[(end_slot(1) + 1, 1, 7), (end_slot(1) + 2, 0, 0)]),
    "blank_read_fails": case(pictures=2, args=[b"-x"], events=[(5, 0x04, 1)]),
    "blank_read_fails_junk": case(flags=JUNK_ON_FAILED_READ, pictures=2, args=[b"-x"],
                                  events=[(5, 0x04, 1)]),
    "scan_disk_changed_junk": case(flags=JUNK_ON_FAILED_READ, pictures=1,
                                   events=[(1, 0x06, 4)]),
    "disk_changed_runs": case(pictures=2, args=[b"-x"], patches=[(end_slot(2) + 3, 0, 0)],
                              events=[(0, 0x06, 3), (1, 0x06, 1), (4, 0x06, 2)]),
    "disk_changed_forever": case(pictures=1, args=[b"-x"], events=[(1, 0x06, 8)]),
    "scan_read_fails": case(pictures=6, events=[(3, 0x20, 1)]),
    "full_disk": case(pictures=45, args=[b"-o"]),
    "near_signature": case(pictures=2, patches=[(end_slot(2), 4, ord("m"))]),
    "ctrl_c_in_run": case(flags=CTRL_C, message=40, args=[b"-o"]),
    "no_buffer": case(flags=NO_BUFFER),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
