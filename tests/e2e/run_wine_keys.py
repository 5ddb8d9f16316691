#!/usr/bin/env python3
"""The key at wipefold.exe's prompt, under wine, typed on a pseudo-terminal
that is the exe's console: only "Y" goes on, the key is not echoed, an arrow
key declines, keys typed before the prompt are thrown away, a Ctrl-C typed
at the prompt ends the run with status 1 and nothing written (how it gets
there depends on wine's version, see ctrl_c_case), and the terminal is left
as it was. Standard output goes to
a file and is compared byte for byte: wine rewrites what it sends to a
terminal. Last, SIGINT during an erase stops it between two sectors."""

import argparse
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
import wine_runs  # noqa: E402
from wine_runs import crlf  # noqa: E402

TIMEOUT = 20.0

# How long a run must go on waiting after a key that wine's console swallows.
STILL_WAITING = 1.5


def take_terminal():
    """In the child: a session of its own with the terminal as its
    controlling terminal, as a shell gives a program it starts."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def terminal_modes(fd):
    """The terminal's echo and line-input settings."""
    flags = termios.tcgetattr(fd)[3]
    return bool(flags & termios.ECHO), bool(flags & termios.ICANON)


class Console:
    """The exe with a fresh pseudo-terminal as standard input and its
    standard output and error in files of the folder."""

    def __init__(self, wine, image, args, folder):
        self.master, self.slave = os.openpty()
        self.modes_before = terminal_modes(self.slave)
        self.out_path, self.err_path = folder / "stdout", folder / "stderr"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(wine.command(args), stdin=self.slave, stdout=out,
                                            stderr=err, env=harness.tool_env(image),
                                            preexec_fn=take_terminal)
        self.echoed = b""

    def drain(self, timeout):
        """Reads what the console sent to the terminal within timeout."""
        if select.select([self.master], [], [], timeout)[0]:
            try:
                self.echoed += os.read(self.master, 4096)
            except OSError:
                pass

    def wait_for_prompt(self):
        """Waits until the prompt is in the output; returns whether it came."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.out_path.read_bytes().endswith(sc.PROMPT.encode()):
                return True
            if self.process.poll() is not None:
                return False
            self.drain(0.02)
        return False

    def finish(self):
        """Waits for the end; returns the exit status, stdout and stderr."""
        deadline = time.monotonic() + TIMEOUT
        while self.process.poll() is None and time.monotonic() < deadline:
            self.drain(0.05)
        if self.process.poll() is None:
            self.process.kill()
        status = self.process.wait()
        self.modes_after = terminal_modes(self.slave)
        os.close(self.slave)
        os.close(self.master)
        return status, self.out_path.read_bytes(), self.err_path.read_bytes()


def key_case(wine, folder, scenario, key, early=b"", again=b"", status=None, stdout=None):
    """Runs a table scenario on the console, with early typed before the
    prompt and key typed at it; with again, the run must still be waiting a
    moment after key, and again is typed then. The output must be the
    scenario's exactly (or stdout), the key must not be echoed, the terminal
    must be restored, and exactly the scenario's sectors must change."""
    image = folder / "drive.img"
    wine.build_image(scenario.image_args, image)
    before = image.read_bytes()
    console = Console(wine, image, scenario.args, folder)
    if early:
        os.write(console.master, early)
    problems = []
    if not console.wait_for_prompt():
        problems.append("  no prompt")
    time.sleep(0.3)  # a person takes longer than that to answer
    os.write(console.master, key)
    if again:
        problems += still_waiting(console)
        os.write(console.master, again)
    got_status, output, errors = console.finish()
    expected_status = scenario.exit_status if status is None else status
    expected = crlf(scenario.stdout) if stdout is None else stdout
    problems += [
        harness.describe_bytes_difference(expected, output),
        "" if got_status == expected_status else
        f"  exit status {got_status}, expected {expected_status}",
        "" if not errors else f"  unexpected standard error {errors!r}",
        "" if key not in console.echoed else f"  the key was echoed: {console.echoed!r}",
        "" if console.modes_after == console.modes_before else
        f"  terminal left with echo, line input {console.modes_after}",
        harness.describe_set_difference("changed sectors", scenario.changed,
                                        sc.changed_sectors(before, image.read_bytes())),
    ]
    return problems


def still_waiting(console):
    """Checks that the run goes on waiting for a moment; returns the problems."""
    deadline = time.monotonic() + STILL_WAITING
    while console.process.poll() is None and time.monotonic() < deadline:
        console.drain(0.05)
    if console.process.poll() is not None:
        return [f"  ended with status {console.process.returncode} before the second key"]
    return []


def wine_version(wine):
    """The (major, minor) version that the emulator reports."""
    answer = subprocess.run([*wine.emulator, "--version"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, check=True).stdout
    found = re.search(r"wine-(\d+)\.(\d+)", answer)
    if not found:
        raise SystemExit(f"cannot read wine's version from {answer!r}")
    return int(found.group(1)), int(found.group(2))


def ctrl_c_case(version, declined):
    """The row for a Ctrl-C typed at the prompt, as measured on each wine.
    Wine 8's console leaves the terminal's signal keys on, so the terminal
    turns the Ctrl-C into SIGINT, which wine hands to the control handler:
    status 1. Wine 10's console switches them off and reads the byte itself,
    but it takes it as the end of its input: it stops reading and gives the
    terminal back with its signal keys on, and tells the program nothing.
    The run then waits on, and a second Ctrl-C is a SIGINT: status 1. Either
    way nothing is written. (Windows itself takes it as a key that declines,
    status 0, which no measured wine does.)"""
    at_prompt = {"status": 1, "stdout": crlf(declined.stdout)}
    if version < (10, 0):
        return ("console: Ctrl-C at the prompt is a signal (wine 8): status 1, nothing written",
                declined, b"\x03", at_prompt)
    return ("console: Ctrl-C at the prompt is swallowed and a second one is a signal (wine 10):"
            " status 1, nothing written", declined, b"\x03", {"again": b"\x03", **at_prompt})


def threads_of(pid):
    """The wait channel of each thread of the process, by thread id."""
    channels = {}
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            channels[task.name] = (task / "wchan").read_text()
        except OSError:
            pass
    return channels


def signal_pending(pid, number):
    """Tells whether the signal is still waiting to reach the process."""
    bit = 1 << (number - 1)
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:  # the process is gone
        return False
    return any(int(value, 16) & bit for name, value in
               re.findall(r"^(SigPnd|ShdPnd):\s+([0-9a-f]+)$", status, re.M))


def wait_until(condition):
    """Polls condition until it holds or the time is up; returns whether it did."""
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def interrupt_case(wine, folder):
    """Sends SIGINT to the wine process while an old-mode erase runs over the
    whole disk. The run must end with status 1 right after a progress line,
    having written exactly the sectors before that line's one.

    The erase is held still while the signal is sent and handled: its output
    is a one-page pipe that nobody reads, so it waits in a write between two
    sectors. It is let go on only once the signal has reached it, the write
    has begun again after wine's handler, and any thread wine started to run
    the control handler has ended."""
    image = folder / "drive.img"
    wine.build_image(["--pictures", "0", "--leftover-to-end"], image)
    before = image.read_bytes()
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    process = subprocess.Popen(wine.command(["-o"]), stdin=subprocess.PIPE, stdout=write_end,
                               stderr=subprocess.DEVNULL, env=harness.tool_env(image))
    os.close(write_end)
    process.stdin.write(b"Y")
    process.stdin.close()
    def blocked():
        return any("pipe_write" in channel for channel in threads_of(process.pid).values())
    problems = []
    if not wait_until(blocked):
        problems.append("  the exe was never seen waiting in its output")
    threads = len(threads_of(process.pid))
    process.send_signal(signal.SIGINT)
    if not wait_until(lambda: not signal_pending(process.pid, signal.SIGINT) and blocked()
                      and len(threads_of(process.pid)) <= threads):
        problems.append("  the exe was not seen taking the signal")
    output = b""
    while chunk := os.read(read_end, 65536):
        output += chunk
    os.close(read_end)
    status = process.wait(timeout=TIMEOUT)
    head = crlf(sc.out(sc.start(old=True), sc.detected(0), sc.ask(sc.FIRST_SLOT_LBA),
                       sc.CONFIRMED))
    lines = output[len(head):].count(b"Deleting...")
    last = sc.FIRST_SLOT_LBA + lines - 1
    expected = head + crlf(sc.progress(sc.FIRST_SLOT_LBA, last + 1).encode())
    problems.append(harness.describe_bytes_difference(expected, output))
    if status != 1:
        problems.append(f"  exit status {status}, expected 1")
    if not 20 <= lines < sc.DISK_SECTORS - sc.FIRST_SLOT_LBA:
        problems.append(f"  {lines} progress lines: the signal did not land during the erase")
    problems.append(harness.describe_set_difference(
        "changed sectors", range(sc.FIRST_SLOT_LBA, last),
        sc.changed_sectors(before, image.read_bytes())))
    return problems


def scenario_named(name):
    """The table scenario of that name."""
    return next(s for s in sc.SCENARIOS if s.name == name)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    wine_runs.add_options(parser)
    options = parser.parse_args()
    wine = wine_runs.Wine(options.emulator, options.tool, options.make_image)
    typical = scenario_named("blank to break, typical")
    declined = scenario_named("lower-case y declines")
    cases = [
        ("console: Y goes on, not echoed", typical, b"Y", {}),
        ("console: y declines, not echoed", declined, b"y", {}),
        ("console: an arrow key declines", declined, b"\x1b[A", {}),
        ("console: a Y typed before the prompt is thrown away", declined, b"n",
         {"early": b"Y"}),
        ctrl_c_case(wine_version(wine), declined),
    ]
    report = harness.Report()
    for name, scenario, key, extra in cases:
        with harness.scratch_dir() as folder:
            report.check(name, key_case(wine, Path(folder), scenario, key, **extra))
    with harness.scratch_dir() as folder:
        report.check("SIGINT during an erase stops between two sectors",
                     interrupt_case(wine, Path(folder)))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
