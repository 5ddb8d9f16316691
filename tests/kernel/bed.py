"""The kernel bed: a Debian kernel of the running release, booted under QEMU
with a small initramfs that holds busybox, the static tool and the modules of
the real drivers (floppy, usb-storage, uas, virtio). What it needs is made
once and kept in the cache folder in the build tree."""

import glob
import io
import lzma
import re
import shutil
import socket
import subprocess
import tarfile
import threading
import time
from pathlib import Path

# The drivers the scenarios use; their dependencies are found from the
# modules themselves.
MODULES = [
    "floppy", "usb-storage", "uas", "xhci-pci", "sd_mod", "virtio_blk", "virtio_pci",
    "virtio_scsi", "qemu_fw_cfg", "vfat", "nls_cp437", "nls_ascii", "loop", "dm_mod", "ext4",
    "crc32c_generic", "dm_flakey",
]

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /out /mnt
modprobe qemu_fw_cfg
cp /sys/firmware/qemu_fw_cfg/by_name/opt/wipefold/script/raw /script
. /lib.sh
. /script
stty -F /dev/ttyS1 raw -echo
tar -c -C /out . > /dev/ttyS1
echo @@DONE
poweroff -f
"""

# The shell functions the scenario scripts are written in.
LIB = r"""
# Asks the host to give one command to the QEMU monitor and waits until it
# has been carried out.
mon() {
  echo "@@MON $*"
  read -r ack
}

# Waits until the block device exists, for up to 20 s.
wait_dev() {
  n=0
  while [ ! -b "$1" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
}

# run NAME DEVICE KEYS ARGS...: one run of the tool, its output, status and
# the device's checksum kept under NAME.
run() {
  name=$1 dev=$2 keys=$3
  shift 3
  printf "$keys" > /tmp/keys
  WIPEFOLD_DRIVE=$dev wipefold "$@" < /tmp/keys > /out/$name.out 2> /out/$name.err
  echo $? > /out/$name.rc
  md5sum < $dev > /out/$name.md5 2>/dev/null
}

# inner PID: the process that holds the drive of the run started as PID:
# on a block device, the child of the watch; else PID itself.
inner() {
  c=$(cat /proc/$1/task/$1/children 2>/dev/null)
  echo ${c:-$1}
}

# flags NAME DEVICE: starts -x with its key still to come, and while it
# waits at the prompt notes the open flags of its descriptor on the device
# and what a second run, which opens the device with O_EXCL too, answers.
flags() {
  name=$1 dev=$2
  rm -f /tmp/fifo; mkfifo /tmp/fifo
  WIPEFOLD_DRIVE=$dev wipefold -x < /tmp/fifo > /out/$name.out 2> /out/$name.err &
  pid=$!
  exec 9> /tmp/fifo
  n=0
  while ! grep -q 'ARE YOU SURE' /out/$name.out && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  run=$(inner $pid)
  for fd in /proc/$run/fd/*; do
    if [ "$(readlink $fd)" = "$dev" ]; then
      grep flags /proc/$run/fdinfo/${fd##*/} > /out/$name.flags
    fi
  done
  WIPEFOLD_DRIVE=$dev wipefold > /out/$name.second.out 2> /out/$name.second.err < /dev/null
  echo $? > /out/$name.second.rc
  printf n >&9
  exec 9>&-
  wait $pid
  echo $? > /out/$name.rc
}
"""


def run_quiet(command, **kwargs):
    """Runs a command, its output kept for a failure's message."""
    return subprocess.run(command, capture_output=True, text=True, check=True, **kwargs)


class Unavailable(Exception):
    """What the bed needs cannot be downloaded here: no mirror, or no such
    package. The bed is then skipped with a note, never failed."""


def kernel_package():
    """The versioned kernel package that the release's linux-image-amd64
    depends on, so the guest runs the kernel of the release under test."""
    try:
        out = run_quiet(["apt-cache", "depends", "linux-image-amd64"]).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise Unavailable(f"apt-cache depends linux-image-amd64: {error}") from error
    found = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)", out)
    if not found:
        raise Unavailable("apt-cache names no linux-image-<version>-amd64")
    return found.group(1)


def unpack_package(name, cache, into):
    """Downloads one Debian package into the cache and unpacks it, once."""
    if into.exists():
        return
    debs = glob.glob(str(cache / f"{name}_*.deb"))
    if not debs:
        try:
            run_quiet(["apt-get", "download", name], cwd=cache)
        except subprocess.CalledProcessError as error:
            raise Unavailable(f"apt-get download {name}: {error.stderr or error}") from error
        debs = glob.glob(str(cache / f"{name}_*.deb"))
    scratch = into.with_suffix(".part")
    shutil.rmtree(scratch, ignore_errors=True)
    run_quiet(["dpkg-deb", "-x", debs[0], str(scratch)])
    scratch.rename(into)


def module_files(modules_root):
    """Every module of the kernel by its name, - and _ alike."""
    files = {}
    for path in glob.glob(str(modules_root / "kernel" / "**" / "*.ko*"), recursive=True):
        name = Path(path).name.split(".ko")[0]
        files[name.replace("-", "_")] = Path(path)
    return files


def module_bytes(path):
    """A module's bytes, uncompressed, for busybox's modprobe."""
    data = path.read_bytes()
    return lzma.decompress(data) if path.name.endswith(".xz") else data


def needed_modules(files, builtin):
    """The modules the scenarios load and all that they depend on, leaving
    out those built into the kernel."""
    wanted, todo = set(), [m.replace("-", "_") for m in MODULES]
    while todo:
        name = todo.pop()
        if name in wanted:
            continue
        if name not in files:
            # Built into the kernel (Debian 13's has virtio_pci so): there is
            # no module to load, and the driver is there all the same.
            if name not in builtin:
                raise RuntimeError(f"the kernel has no module {name} and does not build it in")
            continue
        wanted.add(name)
        found = re.search(rb"depends=([^\x00]*)", module_bytes(files[name]))
        deps = found.group(1).decode() if found else ""
        todo += [d.replace("-", "_") for d in deps.split(",") if d]
    return wanted


def make_initramfs(root, busybox, tools, out):
    """Packs busybox, the tools (the tool first, then its helpers), the
    modules with their modules.dep and the
    init into a newc archive."""
    # Debian 12's kernel package puts its modules in /lib, Debian 13's (with
    # the merged /usr) in /usr/lib.
    modules_root = Path((glob.glob(str(root / "lib" / "modules" / "*"))
                         + glob.glob(str(root / "usr" / "lib" / "modules" / "*")))[0])
    version = modules_root.name
    tree = out.with_suffix(".tree")
    shutil.rmtree(tree, ignore_errors=True)
    for folder in ["bin", "proc", "sys", "dev", "tmp"]:
        (tree / folder).mkdir(parents=True)
    shutil.copy(busybox, tree / "bin" / "busybox")
    shutil.copy(tools[0], tree / "bin" / "wipefold")
    for helper in tools[1:]:
        shutil.copy(helper, tree / "bin" / Path(helper).name.replace("_static", ""))
    files = module_files(modules_root)
    builtin_list = modules_root / "modules.builtin"
    builtin = {Path(line).name.split(".ko")[0].replace("-", "_")
               for line in (builtin_list.read_text().split() if builtin_list.exists() else [])}
    for name in needed_modules(files, builtin):
        relative = files[name].relative_to(modules_root)
        target = tree / "lib" / "modules" / version / str(relative).split(".ko")[0]
        target = target.with_name(target.name + ".ko")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(module_bytes(files[name]))
    if builtin_list.exists():
        shutil.copy(builtin_list, tree / "lib" / "modules" / version / "modules.builtin")
    run_quiet([str(busybox), "depmod", "-b", str(tree), version])
    (tree / "init").write_text(INIT)
    (tree / "init").chmod(0o755)
    (tree / "lib.sh").write_text(LIB)
    names = run_quiet(["find", "."], cwd=tree).stdout.encode()
    with open(out, "wb") as archive:
        subprocess.run([str(busybox), "cpio", "-o", "-H", "newc"], input=names, cwd=tree,
                       stdout=archive, stderr=subprocess.DEVNULL, check=True)
    shutil.rmtree(tree)


def prepare(cache, tools):
    """Makes the kernel, busybox and the initramfs in the cache when they
    are missing or older than the tools (the tool, then its helpers);
    returns the kernel and the initramfs."""
    cache = cache.resolve()
    cache.mkdir(parents=True, exist_ok=True)
    kernel_root = cache / "kernel"
    if not kernel_root.exists():
        unpack_package(kernel_package(), cache, kernel_root)
    busybox_root = cache / "busybox"
    unpack_package("busybox-static", cache, busybox_root)
    # Debian 12's busybox-static has it in /bin, Debian 13's in /usr/bin.
    busybox = next(p for p in (busybox_root / "bin" / "busybox",
                               busybox_root / "usr" / "bin" / "busybox") if p.exists())
    initramfs = cache / "initramfs.cpio"
    sources = [*map(Path, tools), Path(__file__)]
    if not initramfs.exists() or any(s.stat().st_mtime > initramfs.stat().st_mtime
                                     for s in sources):
        make_initramfs(kernel_root, busybox, tools, initramfs)
    vmlinuz = glob.glob(str(kernel_root / "boot" / "vmlinuz-*"))[0]
    return Path(vmlinuz), initramfs


class Guest:
    """One QEMU run of a scenario script: the console read line by line, the
    monitor commands the script asks for given, the results unpacked."""

    def __init__(self, kernel, initramfs, folder, devices, script, timeout):
        self.folder = folder
        self.console = []
        self.monitor_path = folder / "monitor"
        self.results = folder / "results.tar"
        (folder / "script").write_text(script)
        self.command = [
            "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "256",
            "-nodefaults", "-vga", "none", "-display", "none", "-no-reboot",
            "-kernel", str(kernel), "-initrd", str(initramfs),
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 usb-storage.delay_use=0 "
            # A loaded host can delay the emulated timer past the kernel's
            # own check of it at boot, which then panics; the check proves
            # nothing about the drivers under test.
            "no_timer_check",
            "-serial", "stdio", "-serial", f"file:{self.results}",
            "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
            "-fw_cfg", f"name=opt/wipefold/script,file={folder / 'script'}",
            *devices,
        ]
        self.timeout = timeout

    def monitor(self, command):
        """Gives one command to the monitor and waits for its next prompt."""
        with socket.socket(socket.AF_UNIX) as sock:
            sock.connect(str(self.monitor_path))
            sock.settimeout(30)
            reply = b""
            while not reply.endswith(b"(qemu) "):
                reply += sock.recv(4096)
            sock.sendall(command.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"(qemu) "):
                reply += sock.recv(4096)
            # The monitor echoes the command as it edits its line; its
            # answer is what stands before the new prompt.
            answer = reply.decode(errors="replace").split("\r\n")[1:-1]
            self.console.append(f"(monitor) {command}: {' / '.join(answer)}")

    def command_line(self, command):
        """Carries out one of the script's commands: "pause SECONDS" waits
        on the host, as a person takes a while between two steps; anything
        else goes to the monitor."""
        if command.startswith("pause "):
            time.sleep(float(command.split()[1]))
            self.console.append(f"(host) {command}")
        else:
            self.monitor(command)

    def run(self):
        """Boots, runs the script and powers off; returns the result files by
        name, or raises with the console's last lines."""
        process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        timer = threading.Timer(self.timeout, process.kill)
        timer.start()
        done = False
        try:
            for raw in process.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                self.console.append(line)
                if line.startswith("@@MON "):
                    for command in line[6:].split(" ; "):
                        self.command_line(command)
                    process.stdin.write(b"ok\n")
                    process.stdin.flush()
                done = done or line == "@@DONE"
            process.wait()
        finally:
            timer.cancel()
        if not done:
            raise RuntimeError("the guest did not finish (time limit %d s); console:\n%s"
                               % (self.timeout, "\n".join(self.console[-40:])))
        return self.result_files()

    def result_files(self):
        """The files the script left in /out, by name."""
        files = {}
        with tarfile.open(fileobj=io.BytesIO(self.results.read_bytes())) as archive:
            for member in archive.getmembers():
                if member.isfile():
                    files[member.name.lstrip("./")] = archive.extractfile(member).read()
        return files


def have_qemu():
    """Tells whether the system emulator is installed."""
    return shutil.which("qemu-system-x86_64") is not None
