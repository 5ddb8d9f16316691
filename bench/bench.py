#!/usr/bin/env python3
"""Times wipefold against dd on fresh copies of the same images; see run.sh."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import time

FIRST_SLOT = 48
SECTORS = 2880
ERASED = SECTORS - FIRST_SLOT  # 2832 sectors from LBA 48 to the end
BREAK_AFTER = 1000


def make_image(tool, path, *options):
    """Writes one sample image with make_sample_image."""
    subprocess.run([tool, *options, path], check=True, stdout=subprocess.DEVNULL)


def fresh_copy(master, work, name):
    """Copies a master image to a new file and flushes it, so that each timed
    run starts from the same bytes with nothing pending on the disk."""
    path = os.path.join(work, name)
    shutil.copyfile(master, path)
    with open(path, "rb+") as f:
        os.fsync(f.fileno())
    return path


def run_wipefold(tool, image, switches, expect_status=0):
    """Runs the tool on an image with "Y" on its input; returns seconds and
    the output. The output goes to a file, as dd's would: a pipe would make
    this script wake for every progress line and be timed with the tool."""
    env = dict(os.environ, WIPEFOLD_DRIVE=image)
    output_path = image + ".out"
    with open(output_path, "wb") as output:
        start = time.perf_counter()
        done = subprocess.run([tool, *switches], input=b"Y", env=env, stdout=output,
                              stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
    with open(output_path, "rb") as output:
        text = output.read().decode(errors="replace")
    if done.returncode != expect_status:
        raise SystemExit(f"bench: wipefold {switches} exited {done.returncode}: {text[-200:]}")
    return seconds, text


def run_dd(image):
    """Writes the same 2832 sectors of 0xFF with dd, one synchronous write a
    sector; returns seconds."""
    command = (f"tr '\\0' '\\377' < /dev/zero | dd of='{image}' bs=512 seek={FIRST_SLOT} "
               f"count={ERASED} iflag=fullblock oflag=dsync conv=notrunc status=none")
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True)
    return time.perf_counter() - start


def peak_memory_kib(tool, image, switches):
    """Peak resident memory of one run, as GNU time reports it, in KiB."""
    env = dict(os.environ, WIPEFOLD_DRIVE=image)
    done = subprocess.run(["/usr/bin/time", "-v", tool, *switches], input=b"Y", env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    found = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(found.group(1)) if found else None


def restore_peak_kib(tool, images, work):
    """Peak resident memory of --restore of a whole-disk backup (LBA 48 to
    the end), the largest file it reads, in KiB: the backup is made by an -o
    erase of the full image, then written back onto the erased copy."""
    image = fresh_copy(images["full"], work, "restore.img")
    backup = os.path.join(work, "whole-disk.bak")
    if os.path.exists(backup):
        os.remove(backup)
    run_wipefold(tool, image, ["-o", "--backup", backup])
    return peak_memory_kib(tool, image, ["--restore", backup])


def masters(make_tool, work):
    """The three images: no pictures with data to the end, no pictures with
    a blank sector 1,000 sectors in, and 44 pictures."""
    images = {
        "full": os.path.join(work, "full.img"),
        "blank": os.path.join(work, "blank.img"),
        "mark": os.path.join(work, "mark.img"),
    }
    make_image(make_tool, images["full"], "--pictures", "0", "--leftover-to-end")
    make_image(make_tool, images["blank"], "--pictures", "0", "--leftover", str(BREAK_AFTER))
    make_image(make_tool, images["mark"], "--pictures", "44")
    return images


def one_round(tool, images, work, times):
    """Times each case once, wipefold and dd in turn on fresh copies, and
    checks that both full erases left the same bytes."""
    by_tool = fresh_copy(images["full"], work, "run-wipefold.img")
    by_dd = fresh_copy(images["full"], work, "run-dd.img")
    times["wipefold -o"].append(run_wipefold(tool, by_tool, ["-o"])[0])
    times["dd"].append(run_dd(by_dd))
    with open(by_tool, "rb") as a, open(by_dd, "rb") as b:
        if a.read() != b.read():
            raise SystemExit("bench: wipefold -o and dd left different images")
    blank = fresh_copy(images["blank"], work, "run-blank.img")
    seconds, output = run_wipefold(tool, blank, ["-x"])
    if f"(LBA={FIRST_SLOT + BREAK_AFTER})." not in output:
        raise SystemExit("bench: wipefold -x did not stop at the blank sector")
    times["wipefold -x"].append(seconds)
    mark = fresh_copy(images["mark"], work, "run-mark.img")
    times["wipefold (mark)"].append(run_wipefold(tool, mark, [])[0])


def refill(device, master):
    """Writes the master image onto the loop device and flushes it."""
    with open(master, "rb") as source:
        data = source.read()
    fd = os.open(device, os.O_WRONLY)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)


def watch_rounds(tools, images, work, rounds):
    """Times the tool on a loop device, where its transfers are watched by a
    second process, against its unwatched twin, pair by pair (the two in
    turn, each on the same fresh bytes): the full erase and the mark. Returns
    the seconds of each and the ratio of each pair, or None where loop
    devices cannot be had (not root, no losetup)."""
    if os.geteuid() != 0 or shutil.which("losetup") is None:
        return None
    results = {}
    for case, switches in (("full", ["-o"]), ("mark", [])):
        backing = fresh_copy(images[case], work, f"loop-{case}.img")
        attach = subprocess.run(["losetup", "--find", "--show", backing], capture_output=True,
                                text=True, check=False)
        if attach.returncode != 0:
            return None
        device = attach.stdout.strip()
        try:
            pairs = []
            for _ in range(rounds):
                pair = []
                for tool in tools:
                    refill(device, images[case])
                    pair.append(run_wipefold(tool, device, switches)[0])
                pairs.append(pair)
        finally:
            subprocess.run(["losetup", "-d", device], check=False)
        results[case] = pairs
    return results


def report_watch(watch):
    """Prints the paired figures of the watch's cost."""
    if watch is None:
        print("watch over a block device's transfers: not measured "
              "(needs root, losetup and the unwatched build)")
        return
    labels = {"full": f"-o, {ERASED} sectors", "mark": "the mark after 44 pictures"}
    print("watch over a block device's transfers, on a loop device, paired "
          "(watched / unwatched):")
    for case, pairs in watch.items():
        watched = statistics.median(p[0] for p in pairs)
        unwatched = statistics.median(p[1] for p in pairs)
        ratios = sorted(p[0] / p[1] for p in pairs)
        print(f"  {labels[case]:<30} watched {watched:.4f} s, unwatched {unwatched:.4f} s, "
              f"ratio median {statistics.median(ratios):.3f} "
              f"(min {ratios[0]:.3f} max {ratios[-1]:.3f})")


def report(times, rounds, memory, restore_memory, com):
    """Prints the medians, the ratio to dd and the sizes."""
    print(f"rounds: {rounds} (wipefold and dd alternating, fresh image copies)")
    labels = {
        "wipefold -o": f"wipefold -o, {ERASED} sectors from LBA {FIRST_SLOT}",
        "dd": f"dd bs=512 oflag=dsync, {ERASED} sectors",
        "wipefold -x": f"wipefold -x, stops at a blank sector {BREAK_AFTER} sectors in",
        "wipefold (mark)": "wipefold (mark) after 44 pictures",
    }
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, label in labels.items():
        spread = f"min {min(times[name]):.3f} max {max(times[name]):.3f}"
        print(f"  {label:<58} median {medians[name]:.3f} s ({spread})")
    ratio = medians["wipefold -o"] / medians["dd"]
    print(f"ratio wipefold -o / dd: {ratio:.3f} (target at most 1.10)")
    mib = f"{memory / 1024:.2f} MiB" if memory else "not measured"
    print(f"peak resident memory of wipefold: {mib} (target at most 4 MiB)")
    mib = f"{restore_memory / 1024:.2f} MiB" if restore_memory else "not measured"
    print(f"peak resident memory of wipefold --restore, whole-disk backup: {mib} "
          "(target under 2 MiB)")
    if com:
        print(f"{com}: {os.path.getsize(com)} bytes")
    else:
        print("WIPEFOLD.COM: not built")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--make-image", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--com")
    parser.add_argument("--unwatched", help="the tool built without the watch, for its cost")
    options = parser.parse_args()
    rounds = max(options.rounds, 5)
    images = masters(options.make_image, options.work)
    times = {"wipefold -o": [], "dd": [], "wipefold -x": [], "wipefold (mark)": []}
    for _ in range(rounds):
        one_round(options.tool, images, options.work, times)
    memory = max(filter(None, (
        peak_memory_kib(options.tool, fresh_copy(images[name], options.work, "rss.img"),
                        switches)
        for name, switches in (("full", ["-o"]), ("blank", ["-x"]), ("mark", [])))),
        default=None)
    restore_memory = restore_peak_kib(options.tool, images, options.work)
    report(times, rounds, memory, restore_memory, options.com)
    watch = None
    if options.unwatched:
        watch = watch_rounds([options.tool, options.unwatched], images, options.work, rounds)
    report_watch(watch)


if __name__ == "__main__":
    main()
