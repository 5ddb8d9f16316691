"""The kernel bed's table: which drives each guest has, and what runs on
them. A step without an expectation is compared byte for byte with the same
run of the tool on a plain image file on the host."""

import struct
from dataclasses import dataclass, field


@dataclass
class Drive:
    """One drive of a guest: its kind (fd0, usb, uas, virtio, scsi, and
    fd0_forgetful, a diskette that reads zeros and keeps no write), the
    image it holds at the start (None: an empty drive) and QEMU's options
    for it (readonly=on goes to the medium, the others to the device)."""
    kind: str
    image: object
    options: str = ""


@dataclass
class Run:
    """One run of the tool: name, drive, the keys on its input, arguments,
    and what is expected when it is not the host's run."""
    name: str
    drive: int
    keys: str = ""
    args: list = field(default_factory=list)
    expect: dict = None
    device: str = None  # a device the guest made, in place of the drive


@dataclass
class Change:
    """Puts another image into a drive between runs (None ejects)."""
    drive: int
    image: object


@dataclass
class Flags:
    """Reads the open flags of a run waiting at its prompt, and what a second
    run on the same drive answers meanwhile."""
    name: str
    drive: int


@dataclass
class ChangeDuring:
    """Starts an erase, answered Y, and puts another image into the drive
    while it runs: as a person swaps (out, 300 ms empty, in), or at once
    (swap="instant", the new medium forced in over the old)."""
    name: str
    drive: int
    image: object
    mode: str = "-o"
    swap: str = "person"


@dataclass
class HeldChange:
    """Starts -o, answered Y, with its output into a pipe that nobody reads,
    so that it stops between two sectors once the pipe is full; puts another
    image into the drive while it is held there, then reads its output."""
    name: str
    drive: int
    image: object
    swap: str = "person"


@dataclass
class Stalled:
    """Starts -o, answered Y, on a drive throttled so that one write takes
    longer than the watch's limit, which this run sets to limit seconds."""
    name: str
    drive: int
    limit: int = 5


@dataclass
class Drives:
    """Runs wipefold --drives and checks the lines of the drives named in
    rows, by the serial number of a USB drive or by a path: (model,
    diskette, mounted, what -x makes of it), "{dev}" standing for the
    drive's name; and that the USB drives named in absent are not listed."""
    name: str
    rows: dict
    absent: list = field(default_factory=list)


@dataclass
class Shell:
    """A line of the guest's shell, such as a mount."""
    text: str


# The images, as make_sample_image options.
IMAGES = {
    "a": [],
    "b": ["--pictures", "5", "--leftover", "40"],
    "c": ["--pictures", "1", "--leftover", "10"],
    "d": ["--pictures", "7", "--leftover-to-end"],
    "e": ["--pictures", "2", "--leftover-to-end"],
    "f": ["--pictures", "5", "--leftover-to-end"],
    # No picture: an erase from LBA 48, on cylinder 1, to the disk's end on
    # cylinder 79.
    "g": ["--pictures", "0", "--leftover-to-end"],
}

MIB = 1024 * 1024
DISK_BYTES = 8 * MIB
PARTITION_LBA, PARTITION_SECTORS = 2048, 2880
FILE_SYSTEM_LBA = 8192  # where the guests make a file system, 4 MiB on


def partitioned_disk(diskette):
    """An 8 MiB disk whose one partition, at 1 MiB, holds the diskette."""
    disk = bytearray(DISK_BYTES)
    entry = bytes([0, 0, 0, 0, 0x01, 0, 0, 0]) + struct.pack("<II", PARTITION_LBA,
                                                             PARTITION_SECTORS)
    disk[446:462] = entry
    disk[510:512] = b"\x55\xaa"
    disk[PARTITION_LBA * 512:PARTITION_LBA * 512 + len(diskette)] = diskette
    return bytes(disk)


# The disks made around a diskette image: the image's key and the function
# that makes the disk of it.
DISKS = {"disk": ("a", partitioned_disk)}

# What the modes do on image a, in an order that leaves each run something
# to do; each is compared with the host's run.
MODES = [
    ("dry_x", "", ["--dry-run", "-x"]),
    ("dry_o", "", ["--dry-run", "-o"]),
    ("x_declined", "n", ["-x"]),
    ("x_yes", "Y", ["-x"]),
    ("mark", "", []),
    ("o_yes", "Y", ["-o"]),
]

REFUSED = {"rc": 2, "code": 128, "unchanged": True}
REFUSED_DRY = dict(REFUSED, err="dry run: the drive was refused")
PROTECTED = {"rc": 2, "code": 3, "err": "write of LBA 237", "unchanged": True}
MOUNTED = {"rc": 2, "code": 128, "err": "busy or mounted: mounted on /mnt\n", "unchanged": True}
FOUR_K = {"rc": 2, "code": 128, "err": "logical sector size is 4096 bytes, not 512",
          "unchanged": True}


def failed_write(lba, line):
    """A run on a drive that took no write: it stops at the first write,
    LBA lba, with status 2, code 32, the line that says why and the run's
    honest last line, and the drive holds what it held."""
    return {"rc": 2, "code": 32, "unchanged": True,
            "err": f"{line}\nwipefold: stopped: nothing was erased; LBA {lba}, whose write "
                   f"failed, may have changed; the sectors from LBA {lba + 1} on were left as "
                   "they were\n"}


# A run that ended as if every write had been made, on a drive that kept none.
UNSEEN = {"rc": 0, "code": None, "unchanged": True}


def lying_steps():
    """Device-mapper devices over the virtio disk that lie or fail: a
    flakey target that answers every write as done and keeps the old bytes
    (drop_writes), and one that fails every write (error_writes)."""
    lying = "/dev/dm-0"
    return [
        Shell("modprobe dm_mod"), Shell("modprobe dm_flakey"),
        Shell("dm_linear lying /dev/vda 0 2880 drop_writes"), Shell(f"wait_dev {lying}"),
        Run("lying_verified", 0, "Y", ["-o", "--verify"], device=lying,
            expect=failed_write(174, f"wipefold: failed: drive A: {lying}: verify: LBA 174 "
                                     "reads back other bytes")),
        # Without --verify the same run ends with status 0, every sector
        # said to be erased and none of them erased: what --verify is for.
        Run("lying_unverified", 0, "Y", ["-o"], device=lying, expect=UNSEEN),
        Shell("dm_linear failing /dev/vda 0 2880 error_writes"), Shell("wait_dev /dev/dm-1"),
        Run("failing", 0, "Y", ["-o"], device="/dev/dm-1",
            expect=failed_write(174, "wipefold: failed: drive A: /dev/dm-1: write of LBA 174: "
                                     "Input/output error")),
    ]


def stack_steps():
    """A loop device with partitions over a copy of the disk, and others
    that share its sectors: a second loop device over the same file, and
    linear device-mapper devices over the loop device (the guest's kernel
    has both, which the build machine's may not)."""
    fs_at, fs_sectors = FILE_SYSTEM_LBA, DISK_BYTES // 512 - FILE_SYSTEM_LBA
    refused = lambda text: {"rc": 2, "code": 128, "err": text, "unchanged": True}
    dm_mounted = refused("it shares a stack of devices with /dev/dm-0, which is mounted on /mnt")
    return [
        Shell("cat /dev/vda > /tmp/disk.img"),
        Shell("losetup -P /dev/loop0 /tmp/disk.img"), Shell("wait_dev /dev/loop0p1"),
        Shell(f"losetup -o {fs_at * 512} /dev/loop1 /tmp/disk.img"),
        Shell("mke2fs -q /dev/loop1"), Shell("mount -t ext4 /dev/loop1 /mnt"),
        Run("partition_beside_loop", 0, device="/dev/loop0p1",
            expect=refused("its backing file also backs the loop device /dev/loop1")),
        Shell("umount /mnt"), Shell("losetup -d /dev/loop1"),
        Shell(f"dm_linear fs 7:0 {fs_at} {fs_sectors}"), Shell("wait_dev /dev/dm-0"),
        Shell("mke2fs -q /dev/dm-0"), Shell("mount -t ext4 /dev/dm-0 /mnt"),
        # The kernel's exclusive open refuses a partition of a disk that a
        # mapped device holds; the stack refuses it where the kernel does not.
        Run("partition_beside_dm", 0, device="/dev/loop0p1",
            expect=dict(dm_mounted, err=(dm_mounted["err"],
                                         "busy or mounted: /dev/dm-0 is mounted on /mnt\n"))),
        Shell(f"dm_linear diskette 7:0 {PARTITION_LBA} {PARTITION_SECTORS}"),
        Shell("wait_dev /dev/dm-1"),
        Run("dm_beside_dm", 0, device="/dev/dm-1", expect=dm_mounted),
        Shell("umount /mnt"), Shell("losetup /dev/loop2 /tmp/disk.img"),
        Run("dm_over_loop_beside_loop", 0, device="/dev/dm-1",
            expect=refused("its backing file also backs the loop device /dev/loop2")),
    ]


def drives_steps():
    """The drives --drives lists: the floppy drive, USB diskette drives
    with a diskette, without one, write-protected and mounted, a loop
    device of a diskette's size; a USB stick of 8 MiB is left out."""
    usb = "USB QEMU QEMU HARDDISK"
    return [
        Shell("wait_serial empty protected mounted usable big"), Change(1, None),
        *[Shell(f"modprobe {m}") for m in ("vfat", "nls_cp437", "nls_ascii", "loop")],
        Shell("mount -t vfat -o ro $(by_serial mounted) /mnt"),
        Shell("cat /dev/fd0 > /tmp/copy.img"), Shell("losetup /dev/loop0 /tmp/copy.img"),
        Drives("drives", {
            "/dev/fd0": ("floppy drive", "in, writable", "no", "usable"),
            "empty": (usb, "none", "no", "refused: No medium found"),
            "protected": (usb, "in, write-protected", "no",
                          "writes fail: opened for reading only (Read-only file system)"),
            "mounted": (usb, "in, writable", "{dev} on /mnt",
                        "refused: busy or mounted: mounted on /mnt"),
            "usable": (usb, "in, writable", "no", "usable"),
            "/dev/loop0": ("loop device of /tmp/copy.img", "in, writable", "no", "usable"),
        }, absent=["big"]),
        Shell("umount /mnt"),
    ]


def mode_steps(drive=0):
    """Every mode in turn, then the open flags."""
    return [Run(name, drive, keys, args) for name, keys, args in MODES] + [Flags("flags", drive)]


def guests():
    """The table: each entry is one QEMU guest."""
    fd0 = lambda image, options="": Drive("fd0", image, options)
    usb = lambda image, options="": Drive("usb", image, options)
    removable = lambda image, options="": Drive("usb", image, ",removable=on" + options)
    uas = lambda image, options="": Drive("uas", image, options)
    virtio = lambda image, options="": Drive("virtio", image, options)
    table = {
        "fd0_modes": ([fd0("a")], mode_steps()),
        "usb_modes": ([usb("a")], mode_steps()),
        "usb_removable_modes": ([removable("a")], mode_steps()),
        "uas_modes": ([uas("a")], mode_steps()),
        "virtio_modes": ([virtio("a")], mode_steps()),
        "write_protected": (
            [fd0("a", ",readonly=on"), virtio("a", ",readonly=on"), usb("a", ",readonly=on")],
            [Run("fd0", 0, expect=PROTECTED), Run("virtio", 1, expect=PROTECTED),
             Run("usb", 2, expect=PROTECTED)]),
        "uas_write_protected": ([uas("a", ",readonly=on")], [Run("uas", 0, expect=PROTECTED)]),
        "fd0_empty_and_changed": (
            [fd0("a")],
            [Run("first", 0), Change(0, "b"), Run("second", 0), Change(0, None),
             Run("ejected", 0, expect=REFUSED), Change(0, "c"), Run("inserted", 0)]),
        "fd0_no_diskette": ([Drive("fd0", None)],
                            [Run("empty", 0, expect=REFUSED),
                             Run("empty_dry", 0, args=["--dry-run"], expect=REFUSED_DRY)]),
        "usb_removable_changed": (
            [removable("a")],
            [Run("first", 0), Change(0, "b"), Run("second", 0), Change(0, None),
             Run("ejected", 0, expect=REFUSED), Change(0, "c"), Run("inserted", 0)]),
        "fd0_mounted": (
            [fd0("a")],
            [Shell("modprobe vfat"), Shell("modprobe nls_cp437"), Shell("modprobe nls_ascii"), Shell("mount -t vfat -o ro /dev/fd0 /mnt"), Run("ro", 0, expect=MOUNTED),
             Shell("umount /mnt"), Shell("mount -t vfat -o rw /dev/fd0 /mnt"),
             Run("rw", 0, expect=MOUNTED), Shell("umount /mnt")]),
        "drives": (
            [fd0("a"), removable("a", ",serial=empty"),
             removable("a", ",readonly=on,serial=protected"), removable("a", ",serial=mounted"),
             removable("a", ",serial=usable"), removable("disk", ",serial=big")],
            drives_steps()),
        "sector_sizes": (
            [Drive("virtio", "a", ",logical_block_size=4096,physical_block_size=4096"),
             Drive("virtio", "b", ",logical_block_size=512,physical_block_size=4096"),
             Drive("scsi", "c", ",logical_block_size=4096,physical_block_size=4096"),
             Drive("scsi", "e", ",logical_block_size=512,physical_block_size=4096")],
            [Run("virtio_4k", 0, expect=FOUR_K), Run("virtio_512e", 1, "Y", ["-o"]),
             Run("scsi_4k", 2, expect=FOUR_K), Run("scsi_512e", 3, "Y", ["-x"])]),
    }
    # The change during an erase, several times, each on fresh images.
    for n in range(3):
        table[f"fd0_changed_during_erase_{n}"] = ([fd0("d")], [ChangeDuring("during", 0, "e")])
    table["fd0_changed_held"] = ([fd0("e")], [HeldChange("held", 0, "f")])
    table["fd0_changed_during_x"] = ([fd0("d")], [ChangeDuring("during", 0, "e", "-x")])
    table["usb_changed_during_erase"] = ([removable("d")], [ChangeDuring("during", 0, "e")])
    # The forced swap is made while the run is held between two sectors: made
    # at any moment, it sometimes landed where the guest's USB storage never
    # reported it (no error, no reset, the disk's sequence number unmoved),
    # and the erase went on over the new medium with status 0.
    table["usb_forced_change_during_erase"] = (
        [removable("d")], [HeldChange("held", 0, "e", swap="instant")])
    # One write in 20 s: the first goes through at once, the next waits
    # about 20 s, longer than the run's limit of 5 s and shorter than the
    # SCSI disk driver's 30 s timeout. Past that timeout the driver resets
    # the device, QEMU's reset waits for the throttled write, and the whole
    # guest stands still until it is done.
    table["usb_stalled_write"] = (
        [removable("d", ",throttling.bps-write=25")], [Stalled("stalled", 0)])
    # --verify on the floppy driver, from cylinder 1 to cylinder 79, and in
    # blank-to-break mode, each as on the host.
    table["fd0_verified"] = ([fd0("g")], [Run("o_verify", 0, "Y", ["-o", "--verify"]),
                                          Change(0, "b"), Run("x_verify", 0, "Y",
                                                              ["-x", "--verify"])])
    # A diskette that reads zeros and forgets every write (QEMU's null
    # block driver): the floppy driver's track buffer holds each sector as
    # it was written, so a read-back answered from that buffer would pass;
    # the run must read the diskette itself and stop at the first sector.
    table["fd0_forgetful"] = (
        [Drive("fd0_forgetful", None)],
        [Run("verified", 0, "Y", ["-o", "--verify"],
             expect=failed_write(48, "wipefold: failed: drive A: /dev/fd0: verify: LBA 48 "
                                     "reads back other bytes")),
         Run("unverified", 0, "Y", ["-o"], expect=UNSEEN)])
    table["virtio_lying"] = ([virtio("e")], lying_steps())
    modules = ["loop", "dm_mod", "ext4", "crc32c_generic"]
    table["stacked_devices"] = ([virtio("disk")],
                                [*[Shell(f"modprobe {m}") for m in modules], *stack_steps()])
    return table


# The groups CTest runs, each a kernel_<group> test.
GROUPS = {
    "fd0": ["fd0_modes", "fd0_empty_and_changed", "fd0_no_diskette", "fd0_mounted"],
    "usb": ["usb_modes", "usb_removable_modes", "usb_removable_changed", "uas_modes"],
    "protected": ["write_protected", "uas_write_protected", "virtio_modes", "sector_sizes"],
    "change": ["fd0_changed_during_erase_0", "fd0_changed_during_erase_1",
               "fd0_changed_during_erase_2", "fd0_changed_during_x", "fd0_changed_held",
               "usb_changed_during_erase", "usb_forced_change_during_erase",
               "usb_stalled_write"],
    "stack": ["stacked_devices"],
    "drives": ["drives"],
    "verify": ["fd0_verified", "fd0_forgetful", "virtio_lying"],
}
