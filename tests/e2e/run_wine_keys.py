#!/usr/bin/env python3
"""The key at wipefold.exe's prompt, under wine, typed on a pseudo-terminal
that is the exe's console: only "Y" goes on, the key is not echoed, an arrow
key declines, keys typed before the prompt are thrown away, a Ctrl-C typed
at the prompt ends the run with status 1 and nothing written (how it gets
there depends on wine's version, see ctrl_c_case), and the terminal is left
as it was. Standard output goes to
a file and is compared byte for byte: wine rewrites what it sends to a
terminal. Last, SIGINT during an erase stops it between two sectors."""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios as sc  # noqa: E402
from harness import Case, Expect, Result, signal_pending, threads_of, wait_until  # noqa: E402

TIMEOUT = 20.0

# How long a run must go on waiting after a key that wine's console swallows.
STILL_WAITING = 1.5


def take_terminal():
    """In the child: a session of its own with the terminal as its
    controlling terminal, as a shell gives a program it starts."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def pending_input(fd):
    """How many bytes typed on the terminal its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def terminal_modes(fd):
    """The terminal's echo and line-input settings."""
    flags = termios.tcgetattr(fd)[3]
    return bool(flags & termios.ECHO), bool(flags & termios.ICANON)


class Console:
    """The exe with a fresh pseudo-terminal as standard input and its
    standard output and error in files of the folder."""

    def __init__(self, host, image, args, folder):
        self.master, self.slave = os.openpty()
        self.modes_before = terminal_modes(self.slave)
        self.out_path, self.err_path = folder / "stdout", folder / "stderr"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(host.command(args), stdin=self.slave, stdout=out,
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


def key_case(host, folder, scenario, key, early=b"", again=b"", status=None):
    """Runs a table scenario on the console, with early typed before the
    prompt and key typed at it; with again, the run must still be waiting a
    moment after key, and again is typed then. The output must be the
    scenario's exactly, nothing may go to standard error, the key must not
    be echoed, the terminal must be restored, and exactly the scenario's
    sectors must change."""
    image = folder / "drive.img"
    host.make_image(scenario.image, image)
    before = harness.snapshot(image)
    console = Console(host, image, scenario.args, folder)
    if early:
        os.write(console.master, early)
    problems = []
    if not console.wait_for_prompt():
        problems.append("  no prompt")
    # The keys typed ahead are thrown away for a while after the prompt
    # (about 0.3 s of the exe's own waits, longer on a loaded machine), and
    # a person takes longer than that to answer: the key is typed once wine
    # has taken every byte typed before and a second has gone by.
    wait_until(lambda: pending_input(console.slave) == 0)
    time.sleep(1.0)
    os.write(console.master, key)
    if again:
        problems += still_waiting(console)
        os.write(console.master, again)
    got_status, output, errors = console.finish()
    expect = scenario.expect
    if status is not None:
        expect = Expect(expect.stdout, expect.stderr, status, expect.changed)
    return problems + harness.compare(host, expect, Result(output, errors, got_status), image,
                                      before) + [
        "" if key not in console.echoed else f"  the key was echoed: {console.echoed!r}",
        "" if console.modes_after == console.modes_before else
        f"  terminal left with echo, line input {console.modes_after}",
    ]


def still_waiting(console):
    """Checks that the run goes on waiting for a moment; returns the problems."""
    deadline = time.monotonic() + STILL_WAITING
    while console.process.poll() is None and time.monotonic() < deadline:
        console.drain(0.05)
    if console.process.poll() is not None:
        return [f"  ended with status {console.process.returncode} before the second key"]
    return []


def wine_version(host):
    """The (major, minor) version that the emulator reports."""
    answer = subprocess.run([*host.launcher, "--version"], stdin=subprocess.DEVNULL,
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
    at_prompt = {"status": 1}
    if version < (10, 0):
        return ("console: Ctrl-C at the prompt is a signal (wine 8): status 1, nothing written",
                declined, b"\x03", at_prompt)
    return ("console: Ctrl-C at the prompt is swallowed and a second one is a signal (wine 10):"
            " status 1, nothing written", declined, b"\x03", {"again": b"\x03", **at_prompt})


def interrupt_case(host, folder):
    """Sends SIGINT to the wine process while an old-mode erase runs over the
    whole disk. The run must end with status 1 right after a progress line,
    having written exactly the sectors before that line's one.

    The erase is held still while the signal is sent and handled: its output
    is a one-page pipe that nobody reads, so it waits in a write between two
    sectors. It is let go on only once the signal has reached it, the write
    has begun again after wine's handler, and any thread wine started to run
    the control handler has ended."""
    image = folder / "drive.img"
    host.make_image(sc.WHOLE_DISK, image)
    before = harness.snapshot(image)
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    process = subprocess.Popen(host.command(["-o"]), stdin=subprocess.PIPE, stdout=write_end,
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
    expect, missed = sc.interrupted_erase(host.plain(output))
    return problems + missed + harness.compare(host, expect, Result(output, None, status), image,
                                               before)


def cases(host, options):
    """The keys at the prompt, then SIGINT during an erase."""
    declined = harness.row_named(sc.SCENARIOS, "lower-case y declines")
    keys = [(f"console: {shown}", harness.row_named(sc.SCENARIOS, row), key, {"early": ahead})
            for shown, row, key, ahead in sc.PROMPT_KEYS] + [
        ctrl_c_case(wine_version(host), declined),
    ]
    return [Case(name, lambda folder, scenario=scenario, key=key, extra=extra:
                 key_case(host, folder, scenario, key, **extra))
            for name, scenario, key, extra in keys] + [
        Case("SIGINT during an erase stops between two sectors",
             lambda folder: interrupt_case(host, folder))]


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, harness.Wine))
