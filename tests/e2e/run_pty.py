#!/usr/bin/env python3
"""Runs wipefold on a pseudo-terminal, as a user at a terminal would: the key
at the prompt must not be echoed, only "Y" may go on, an arrow key's bytes and
a Ctrl-C must not leak out (the latter is an ordinary key at the prompt), the
terminal must be left as it was, and a Ctrl-C during an erase must stop it
between two sectors with exit status 1."""

import argparse
import errno
import os
import pty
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

TIMEOUT = 20.0
AFTER = re.compile(rb"\n\[after\] echo=(\d) icanon=(\d) isig=(\d) left=([0-9a-f]*)\n$")


def run_then_drain(argv, env):
    """In the child on the terminal: runs the tool, then reports the terminal
    settings it left and any input bytes still waiting, as a shell would meet
    them after the tool. Returns the tool's exit status."""
    signal.signal(signal.SIGINT, lambda *_: None)  # a stray Ctrl-C must not end the report
    status = subprocess.call(argv, env=env)
    attrs = termios.tcgetattr(0)
    flags = attrs[3]
    state = " ".join(f"{name}={int(bool(flags & bit))}" for name, bit in
                     (("echo", termios.ECHO), ("icanon", termios.ICANON), ("isig", termios.ISIG)))
    attrs[3] &= ~(termios.ICANON | termios.ECHO)
    attrs[6][termios.VMIN] = 0
    attrs[6][termios.VTIME] = 3
    termios.tcsetattr(0, termios.TCSANOW, attrs)
    left = os.read(0, 64)
    os.write(1, f"\n[after] {state} left={left.hex()}\n".encode())
    return status if status >= 0 else 128 - status


class Terminal:
    """The tool on the slave side of a fresh pseudo-terminal, seen from the
    master side."""

    def __init__(self, argv, env, drain):
        self.output = b""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                if drain:
                    os._exit(run_then_drain(argv, env))
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)

    def read_some(self, timeout):
        """Reads what has arrived within timeout; returns False at the end."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.master, 4096)
        except OSError as e:
            if e.errno != errno.EIO:  # EIO: the slave side is closed
                raise
            data = b""
        self.output += data
        return bool(data)

    def read_until(self, condition):
        """Reads until condition(output) holds; returns whether it did."""
        deadline = time.monotonic() + TIMEOUT
        while not condition(self.text()) and time.monotonic() < deadline:
            if not self.read_some(0.05):
                break
        return condition(self.text())

    def wait_for_single_keys(self):
        """Waits until the tool has turned echo off; a key sent earlier would
        be echoed by the terminal before the tool could stop it."""
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.master)[3] & termios.ECHO:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def finish(self):
        """Reads to the end and returns the exit status."""
        deadline = time.monotonic() + TIMEOUT
        while self.read_some(0.1) and time.monotonic() < deadline:
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.master)
        return os.waitstatus_to_exitcode(status)

    def text(self):
        """The output with the terminal's line ends turned back into "\\n"."""
        return self.output.replace(b"\r\n", b"\n")


def start_at_prompt(tool, image, args, drain=True):
    """Starts the tool and waits until it sits at the prompt with echo off."""
    terminal = Terminal([str(tool), *args], harness.tool_env(image), drain)
    problems = []
    if not terminal.read_until(lambda out: out.endswith(sc.PROMPT.encode())):
        problems.append(f"  no prompt; output so far: {terminal.text()!r}")
    elif not terminal.wait_for_single_keys():
        problems.append("  echo stayed on at the prompt")
    return terminal, problems


def key_case(tool, make_image, folder, scenario, key):
    """Runs a table scenario on the terminal with key typed at the prompt;
    the output must be the scenario's exactly (so the key was not echoed),
    and the terminal restored with no byte of the key left over."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, scenario.image_args, image)
    before = image.read_bytes()
    terminal, problems = start_at_prompt(tool, image, scenario.args)
    if problems:
        os.kill(terminal.pid, signal.SIGKILL)
        terminal.finish()
        return problems
    os.write(terminal.master, key)
    status = terminal.finish()
    output = terminal.text()
    after = AFTER.search(output)
    if after is None:
        return [f"  no report after the run; output ends {output[-200:]!r}"]
    problems.append(harness.describe_bytes_difference(scenario.stdout, output[:after.start()]))
    if after.group(1, 2, 3) != (b"1", b"1", b"1"):
        problems.append(f"  terminal not restored: {after.group(0)!r}")
    if after.group(4):
        problems.append(f"  input left over for the shell: {bytes.fromhex(after.group(4).decode())!r}")
    if status != scenario.exit_status:
        problems.append(f"  exit status {status}, expected {scenario.exit_status}")
    problems.append(harness.describe_set_difference(
        "changed sectors", scenario.changed, sc.changed_sectors(before, image.read_bytes())))
    return problems


def interrupt_case(tool, make_image, folder):
    """Sends SIGINT (what Ctrl-C sends) while an old-mode erase runs over the
    whole disk. The run must end with status 1 right after a progress line,
    having written exactly the sectors before that line's one."""
    image = Path(folder) / "drive.img"
    sc.build_image(make_image, ["--pictures", "0", "--leftover-to-end"], image)
    before = image.read_bytes()
    terminal, problems = start_at_prompt(tool, image, ["-o"], drain=False)
    if problems:
        os.kill(terminal.pid, signal.SIGKILL)
        terminal.finish()
        return problems
    os.write(terminal.master, b"Y")
    terminal.read_until(lambda out: out.count(b"Deleting...") >= 20)
    # While nothing is read the terminal's buffer fills and the tool waits in
    # its output, so the erase cannot have finished when the signal lands.
    time.sleep(0.3)
    os.kill(terminal.pid, signal.SIGINT)
    status = terminal.finish()
    head = sc.out(sc.start(old=True), sc.detected(0), sc.ask(sc.FIRST_SLOT_LBA), sc.CONFIRMED)
    output = terminal.text()
    lines = output[len(head):].count(b"Deleting...")
    last = sc.FIRST_SLOT_LBA + lines - 1
    expected = head + sc.progress(sc.FIRST_SLOT_LBA, last + 1).encode()
    problems.append(harness.describe_bytes_difference(expected, output))
    if status != 1:
        problems.append(f"  exit status {status}, expected 1")
    if not 20 <= lines < sc.DISK_SECTORS - sc.FIRST_SLOT_LBA:
        problems.append(f"  {lines} progress lines: the signal did not land during the erase")
    problems.append(harness.describe_set_difference(
        "changed sectors", range(sc.FIRST_SLOT_LBA, last), sc.changed_sectors(before, image.read_bytes())))
    return problems


def scenario_named(name):
    """The table scenario of that name."""
    return next(s for s in sc.SCENARIOS if s.name == name)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the wipefold binary")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    options = parser.parse_args()
    declined = scenario_named("lower-case y declines")
    key_cases = [
        ("terminal: Y goes on, not echoed", scenario_named("blank to break, typical"), b"Y"),
        ("terminal: y declines, not echoed", declined, b"y"),
        ("terminal: an arrow key declines, nothing left over", declined, b"\x1b[A"),
        ("terminal: Ctrl-C at the prompt declines", declined, b"\x03"),
    ]
    report = harness.Report()
    for name, scenario, key in key_cases:
        with harness.scratch_dir() as folder:
            report.check(name, key_case(options.tool, options.make_image, folder, scenario, key))
    with harness.scratch_dir() as folder:
        report.check("terminal: Ctrl-C during an erase stops between two sectors",
                     interrupt_case(options.tool, options.make_image, folder))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
