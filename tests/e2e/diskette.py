"""The 1.44 MB diskette's facts, as every runner and table uses them."""

SECTOR_BYTES = 512
DISK_SECTORS = 2880
DISKETTE_BYTES = SECTOR_BYTES * DISK_SECTORS
FIRST_SLOT_LBA = 48
SLOT_SECTORS = 63
SLOT_COUNT = 45


def changed_sectors(before, after):
    """Lists the LBAs whose 512 bytes differ between two images."""
    return [
        lba
        for lba in range(len(before) // SECTOR_BYTES)
        if before[lba * SECTOR_BYTES:(lba + 1) * SECTOR_BYTES]
        != after[lba * SECTOR_BYTES:(lba + 1) * SECTOR_BYTES]
    ]


def slot_lba(slot):
    """First LBA of picture slot k."""
    return FIRST_SLOT_LBA + SLOT_SECTORS * slot


def chs(lba):
    """Cylinder, head and sector (from 1) of an LBA on the 1.44 MB diskette."""
    return (lba // 36, (lba % 36) // 18, lba % 18 + 1)
