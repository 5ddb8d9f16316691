#!/usr/bin/env python3
"""Runs wipefold on a pseudo-terminal, as a user at a terminal would: the key
at the prompt must not be echoed, only "Y" may go on, an arrow key's bytes and
a Ctrl-C must not leak out (the latter is an ordinary key at the prompt), the
terminal must be left as it was, and a Ctrl-C during an erase must stop it
between two sectors with exit status 1. Keys typed before the prompt do not
answer it, a stop (SIGTSTP, SIGTTOU, SIGTTIN) at the prompt restores the
terminal and a continue goes back to single keys, a deadly signal restores
the terminal, and a run in the background of an interactive shell dies of
kill and kill -HUP."""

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
from harness import Case, Expect, Result, process_state, wait_until  # noqa: E402

TIMEOUT = 20.0
AFTER = re.compile(rb"\n\[after\] echo=(\d) icanon=(\d) isig=(\d) left=([0-9a-f]*)\n$")


def foreground_job():
    """In the tool's process before it starts: a process group of its own,
    in the foreground of the terminal, with SIGTTOU back to its default."""
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)


def run_then_drain(argv, env):
    """In the child on the terminal: runs the tool, then reports the terminal
    settings it left and any input bytes still waiting, as a shell would meet
    them after the tool. Returns the tool's exit status."""
    signal.signal(signal.SIGINT, lambda *_: None)  # a stray Ctrl-C must not end the report
    # The tool runs as the terminal's foreground job in a group of its own,
    # as a shell would start it; only then may a stop signal stop it (the
    # session leader's own group is orphaned, and the kernel never stops it).
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    status = subprocess.call(argv, env=env, preexec_fn=foreground_job)
    os.tcsetpgrp(0, os.getpgrp())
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

    def __init__(self, argv, env, drain, gate=None):
        self.output = b""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                if gate is not None:  # wait until the test opens the gate
                    os.read(gate, 1)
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

    def wait_for_single_keys(self, echo=False, timeout=TIMEOUT):
        """Waits until the tool has turned echo off (or, with echo set, until
        it is on again); a key sent earlier would be echoed by the terminal
        before the tool could stop it."""
        deadline = time.monotonic() + timeout
        while bool(termios.tcgetattr(self.master)[3] & termios.ECHO) != echo:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def finish(self):
        """Reads to the end and returns the exit status."""
        deadline = time.monotonic() + TIMEOUT
        while self.read_some(0.1) and time.monotonic() < deadline:
            pass
        if time.monotonic() >= deadline:
            os.kill(self.pid, signal.SIGKILL)  # nothing may hang the suite
        _, status = os.waitpid(self.pid, 0)
        os.close(self.master)
        return os.waitstatus_to_exitcode(status)

    def text(self):
        """The output with the terminal's line ends turned back into "\\n"."""
        return self.output.replace(b"\r\n", b"\n")


def start_at_prompt(host, image, args, drain=True, typed_ahead=b""):
    """Starts the tool and waits until it sits at the prompt with echo off.
    Keys typed ahead reach the terminal, and are echoed, before the tool
    starts."""
    gate, opener = os.pipe() if typed_ahead else (None, None)
    terminal = Terminal(host.command(args), harness.tool_env(image), drain, gate)
    problems = []
    if typed_ahead:
        os.close(gate)
        os.write(terminal.master, typed_ahead)
        if not terminal.read_until(lambda out: out.endswith(typed_ahead)):
            problems.append("  the keys typed ahead were not echoed")
        os.write(opener, b"go")
        os.close(opener)
    if not terminal.read_until(lambda out: out.endswith(sc.PROMPT.encode())):
        problems.append(f"  no prompt; output so far: {terminal.text()!r}")
    elif not terminal.wait_for_single_keys():
        problems.append("  echo stayed on at the prompt")
    return terminal, problems


def type_keys(*keys, gap=0.0):
    """The action of typing the keys at the prompt, gap seconds apart."""
    def act(terminal):
        for i, key in enumerate(keys):
            if i:
                time.sleep(gap)
            os.write(terminal.master, key)
        return []
    return act


def tool_pid(terminal):
    """The tool's own process: the child of the process on the terminal."""
    with open(f"/proc/{terminal.pid}/task/{terminal.pid}/children") as children:
        return int(children.read().split()[0])


def send_signal(number):
    """The action of sending the signal to the tool waiting at the prompt."""
    def act(terminal):
        os.kill(tool_pid(terminal), number)
        return []
    return act


def end_all(terminal):
    """Kills the tool and the process on the terminal after a failed check."""
    try:
        os.kill(tool_pid(terminal), signal.SIGKILL)
    except (OSError, IndexError, ValueError):
        pass
    os.kill(terminal.pid, signal.SIGKILL)
    terminal.finish()


def stop_continue_then_ctrl_c(number):
    """The action of stopping the tool at the prompt with the signal: waits
    until it is stopped with the terminal restored, continues it, waits until
    it is back in single keys, and types Ctrl-C, which is then an ordinary key
    again. The tool's group has a parent in the session outside it, so the
    kernel does stop it, as it would a shell's foreground job."""
    def act(terminal):
        pid = tool_pid(terminal)
        os.kill(pid, number)
        wait_until(lambda: process_state(pid) == "T", TIMEOUT)
        name = signal.Signals(number).name
        if process_state(pid) != "T":
            return [f"  the tool did not stop on {name}"]
        if not terminal.wait_for_single_keys(echo=True, timeout=5):
            return [f"  the terminal was not restored while the tool was stopped by {name}"]
        os.kill(pid, signal.SIGCONT)
        if not terminal.wait_for_single_keys(timeout=5):
            return ["  echo stayed on after SIGCONT: the key would be read in line mode"]
        os.write(terminal.master, b"\x03")
        return []
    return act


def key_case(host, folder, scenario, act, status=None, typed_ahead=b""):
    """Runs a table scenario on the terminal, doing act at the prompt (typing
    a key, sending a signal); the output must be the scenario's exactly (so
    no key was echoed), the exit status the scenario's or the given one, and
    the terminal restored with no byte of a key left over."""
    image = folder / "drive.img"
    host.make_image(scenario.image, image)
    before = harness.snapshot(image)
    terminal, problems = start_at_prompt(host, image, scenario.args, typed_ahead=typed_ahead)
    if not problems:
        problems = act(terminal)
    if problems:
        end_all(terminal)
        return problems
    exit_status = terminal.finish()
    output = terminal.text()
    after = AFTER.search(output)
    if after is None:
        return [f"  no report after the run; output ends {output[-200:]!r}"]
    if after.group(1, 2, 3) != (b"1", b"1", b"1"):
        problems.append(f"  terminal not restored: {after.group(0)!r}")
    if after.group(4):
        problems.append(f"  input left over for the shell: {bytes.fromhex(after.group(4).decode())!r}")
    expect = scenario.expect
    expect = Expect(typed_ahead + expect.stdout, None,
                    expect.status if status is None else status, expect.changed)
    return problems + harness.compare(host, expect, Result(output[:after.start()], None, exit_status),
                                      image, before)


def background_case(host, folder, kill_command, expected_status):
    """An interactive shell on the terminal starts the tool in the background
    (`tool -o &`); it reaches the prompt and stops there on its read. The
    shell's kill must end it within a few seconds with the status the signal
    gives, nothing written, and the terminal's settings as before."""
    image = folder / "drive.img"
    host.make_image([], image)
    before = harness.snapshot(image)
    env = harness.tool_env(image)
    env.update(PS1="$ ", TOOL=host.tool, HISTFILE="/dev/null", TERM="dumb")
    shell = Terminal(["/bin/bash", "--norc", "--noprofile", "-i"], env, drain=False)
    problems = []
    def run(line, wait_for, timeout=TIMEOUT):
        os.write(shell.master, line.encode() + b"\n")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not re.search(wait_for, shell.text()):
            shell.read_some(0.05)
        return re.search(wait_for, shell.text())
    try:
        shell.read_until(lambda out: out.endswith(b"$ "))
        run(f"stty -g >{folder}/before; echo ready", rb"\nready")
        started = run('"$TOOL" -o & echo "pid=$!"', rb"pid=(\d+)")
        pid = int(started.group(1)) if started else None
        stopped = pid is not None and shell.read_until(
            lambda out: out.endswith(sc.PROMPT.encode()) or b"Stopped" in out)
        if stopped:
            wait_until(lambda: process_state(pid) == "T", TIMEOUT)
        if not stopped or process_state(pid) != "T":
            problems.append("  the tool did not stop at the prompt; "
                            f"output {shell.text()[-300:]!r}")
        else:
            # The shell learns of the job's end a moment after its kill, and
            # until then `wait` answers with the stop; once it knows, the
            # job may be reported and gone, but its process id keeps its status.
            ended = run(f'{kill_command} %1; while [ -n "$(jobs -s)" ]; do sleep 0.01; done; '
                        'wait $!; echo "status=$?"', rb"status=(\d+)", timeout=5)
            if ended is None:
                problems.append(f"  `{kill_command} %1` did not end the run within 5 s")
            elif int(ended.group(1)) != expected_status:
                problems.append(f"  `wait` reported {ended.group(1).decode()}, "
                                f"expected {expected_status}")
        if pid is not None and os.path.exists(f"/proc/{pid}"):
            os.kill(pid, signal.SIGKILL)
        run(f"stty -g >{folder}/after; echo done", rb"\ndone")
    finally:
        os.write(shell.master, b"exit\n")
        shell.finish()
    if not problems and shell.text().count(sc.PROMPT.encode()) != 1:
        problems.append("  the background run did not print its prompt once")
    settings = [Path(folder, name).read_text() if Path(folder, name).exists() else None
                for name in ("before", "after")]
    if None in settings or settings[0] != settings[1]:
        problems.append(f"  the terminal's settings changed: {settings}")
    return problems + harness.image_problems(image, before, [])


def interrupt_case(host, folder):
    """Sends SIGINT (what Ctrl-C sends) while an old-mode erase runs over the
    whole disk. The run must end with status 1 right after a progress line,
    having written exactly the sectors before that line's one."""
    image = folder / "drive.img"
    host.make_image(sc.WHOLE_DISK, image)
    before = harness.snapshot(image)
    terminal, problems = start_at_prompt(host, image, ["-o"], drain=False)
    if problems:
        os.kill(terminal.pid, signal.SIGKILL)
        terminal.finish()
        return problems
    os.write(terminal.master, b"Y")
    terminal.read_until(lambda out: out.count(b"Deleting...") >= 20)
    # The erase is held still while the signal is sent: it has far more to
    # say than the terminal holds, so it cannot have finished, and stopped it
    # cannot go on. Its output is then read to the end, so that the message
    # it is writing can go out when it is continued.
    os.kill(terminal.pid, signal.SIGSTOP)
    wait_until(lambda: process_state(terminal.pid) == "T", TIMEOUT)
    if process_state(terminal.pid) != "T":
        problems.append("  the tool did not stop on SIGSTOP")
    os.kill(terminal.pid, signal.SIGINT)
    drained = -1
    while drained != len(terminal.output):
        drained = len(terminal.output)
        terminal.read_some(0.2)
    os.kill(terminal.pid, signal.SIGCONT)
    status = terminal.finish()
    output = terminal.text()
    expect, missed = sc.interrupted_erase(output, stderr_in_output=True)
    return problems + missed + harness.compare(host, expect, Result(output, None, status), image,
                                               before)


def screen_of(output):
    """The lines a terminal shows after output, line ends as "\\n": a line
    end goes to the next line's start, a carriage return to this line's,
    ESC [1A one line up; text writes over what was there."""
    lines, row, column, i = [], 0, 0, 0
    while i < len(output):
        if output.startswith(b"\x1b[1A", i):
            row, i = max(row - 1, 0), i + 4
            continue
        byte, i = output[i], i + 1
        if byte in b"\n\r":
            row, column = row + (byte == ord("\n")), 0
            continue
        while len(lines) <= row:
            lines.append(bytearray())
        line = lines[row]
        line.extend(b" " * (column + 1 - len(line)))
        line[column] = byte
        column += 1
    return [bytes(line) for line in lines]


def backup_line_case(host, folder):
    """An erase with a backup on a terminal: the line that says what was
    saved is still on the screen when the run ends, not written over by the
    progress line."""
    image = folder / "drive.img"
    host.make_image([], image)
    backup = folder / "b.bak"
    terminal, problems = start_at_prompt(host, image, ["-o", "--backup", str(backup)])
    if problems:
        end_all(terminal)
        return problems
    os.write(terminal.master, b"Y")
    status = terminal.finish()
    output = terminal.text()
    after = AFTER.search(output)
    shown = screen_of(output[:after.start()] if after else output)
    saved = f"wipefold: backup {backup}: LBA 237 to 2879 (2643 sectors) saved".encode()
    if status != 0 or not any(saved in line for line in shown):
        problems.append(f"  status {status}; the screen shows {shown[-8:]!r}")
    return problems


def run_child(pid):
    """The process that holds the drive of the run started as pid: on a
    block device, the child of the watch over its transfers; None when
    there is none."""
    with open(f"/proc/{pid}/task/{pid}/children") as children:
        found = children.read().split()
    return int(found[0]) if found else None


def loop_interrupt_case(host, folder):
    """Ctrl-C typed on the terminal during an erase of a loop device, whose
    run goes on in a child of the process started. The run is held still
    (its child stopped) when the key is typed: the terminal's SIGINT reaches
    both processes, the run stops between two sectors once continued, says
    once what it erased, and the process started ends with status 1; the
    image behind the device holds exactly those sectors erased."""
    if os.geteuid() != 0 or not os.path.exists("/dev/loop-control"):
        raise harness.Skip("no loop devices here (not root, or none in the kernel)")
    image = folder / "drive.img"
    host.make_image(sc.WHOLE_DISK, image)
    before = harness.snapshot(image)
    device = subprocess.run(["losetup", "--find", "--show", str(image)], capture_output=True,
                            text=True, check=True).stdout.strip()
    try:
        return loop_interrupt_run(host, Path(device), image, before)
    finally:
        subprocess.run(["losetup", "--detach", device], capture_output=True, check=False)


def loop_interrupt_run(host, device, image, before):
    """The run of loop_interrupt_case on the attached device."""
    terminal, problems = start_at_prompt(host, device, ["-o"], drain=False)
    child = None if problems else run_child(terminal.pid)
    if child is None:
        os.kill(terminal.pid, signal.SIGKILL)
        terminal.finish()
        return problems or ["  the run on the loop device has no child"]
    os.write(terminal.master, b"Y")
    terminal.read_until(lambda out: out.count(b"Deleting...") >= 20)
    os.kill(child, signal.SIGSTOP)
    wait_until(lambda: process_state(child) == "T", TIMEOUT)
    os.write(terminal.master, b"\x03")
    time.sleep(0.2)
    os.kill(child, signal.SIGCONT)
    status = terminal.finish()
    said = re.findall(rb"wipefold: interrupted: erased LBA (\d+) to (\d+) ", terminal.text())
    if status != 1 or len(said) != 1 or int(said[0][0]) != sc.FIRST_SLOT_LBA:
        return [f"  status {status}, the erased line {said}; output ends "
                f"{terminal.text()[-300:]!r}"]
    erased = range(sc.FIRST_SLOT_LBA, int(said[0][1]) + 1)
    return harness.image_problems(image, before, erased)


def cases(host, options):
    """The keys and signals at the prompt, the background runs, then Ctrl-C
    during an erase."""
    declined = harness.row_named(sc.SCENARIOS, "lower-case y declines")
    key_cases = [
        # (name, scenario, what happens at the prompt, exit status if not the
        # scenario's, keys typed before the tool starts)
        *[(f"terminal: {shown}", harness.row_named(sc.SCENARIOS, row), type_keys(key), None,
           ahead) for shown, row, key, ahead in sc.PROMPT_KEYS],
        ("terminal: an arrow key 50 ms a byte declines, nothing left over", declined,
         type_keys(b"\x1b", b"[", b"A", gap=0.05), None, b""),
        ("terminal: Ctrl-C at the prompt declines", declined, type_keys(b"\x03"), None, b""),
        *[(f"terminal: stopped by {signal.Signals(number).name} and continued, "
           "then Ctrl-C declines", declined, stop_continue_then_ctrl_c(number), None, b"")
          for number in (signal.SIGTSTP, signal.SIGTTOU, signal.SIGTTIN)],
        *[(f"terminal: {signal.Signals(number).name} at the prompt restores the terminal",
           declined, send_signal(number), 128 + number, b"")
          for number in (signal.SIGHUP, signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM)],
    ]
    return [Case(name, lambda folder, row=row, act=act, status=status, ahead=ahead:
                 key_case(host, folder, row, act, status, ahead))
            for name, row, act, status, ahead in key_cases] + [
        Case(f"terminal: background run at the prompt dies of `{command} %1`",
             lambda folder, command=command, status=status:
             background_case(host, folder, command, status))
        for command, status in (("kill", 128 + signal.SIGTERM), ("kill -HUP", 128 + signal.SIGHUP))
    ] + [Case("terminal: Ctrl-C during an erase stops between two sectors",
              lambda folder: interrupt_case(host, folder)),
         Case("terminal: the backup's line stays on the screen",
              lambda folder: backup_line_case(host, folder)),
         Case("terminal: Ctrl-C typed during an erase of a loop device reaches its run",
              lambda folder: loop_interrupt_case(host, folder))]


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__))
