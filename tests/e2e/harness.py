"""What the POSIX runners share: running the tool on an image in a temporary
folder, and reporting a difference so that it can be read at a glance."""

import difflib
import os
import select
import signal
import subprocess
import tempfile
import time

from scenarios import changed_sectors

DISKETTE_BYTES = 1474560


def scratch_dir():
    """A fresh temporary folder; every image of a run lives in one."""
    return tempfile.TemporaryDirectory(prefix="wipefold-e2e-")


def tool_env(drive_path):
    """The environment of a run: always with WIPEFOLD_DRIVE set, so the tool
    can never fall back to a real diskette drive."""
    env = dict(os.environ)
    env["WIPEFOLD_DRIVE"] = str(drive_path)
    return env


def run_tool(tool, drive_path, args, key=b"", timeout=120, cwd=None):
    """Runs the tool with key on a pipe as standard input, in the folder cwd
    (the caller's when None)."""
    return subprocess.run(
        [str(tool), *args],
        input=key,
        capture_output=True,
        env=tool_env(drive_path),
        timeout=timeout,
        cwd=cwd,
    )


def read_until(process, ending, timeout=20):
    """Reads a process's standard output until it ends with ending, or the
    time is up; returns what was read."""
    output = b""
    deadline = time.monotonic() + timeout
    while not output.endswith(ending) and time.monotonic() < deadline:
        if select.select([process.stdout], [], [], 0.1)[0]:
            output += os.read(process.stdout.fileno(), 4096) or b""
    return output


def interrupt_at_prompt(command, image, prompt, expected, settle):
    """Starts command with pipes for standard input and output, waits for the
    prompt, lets it settle into its wait for the key, and sends SIGINT. The
    run must end with status 1, its output must be expected and the image
    must be as it was; returns the problems."""
    before = image.read_bytes()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=tool_env(image))
    output = read_until(process, prompt)
    time.sleep(settle)
    process.send_signal(signal.SIGINT)
    late = ""
    try:
        status = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        late = "  still waiting for a key 10 s after SIGINT"
        process.kill()
        status = process.wait()
    output += process.stdout.read()
    process.stdin.close()
    process.stdout.close()
    return [
        late,
        describe_bytes_difference(expected, output),
        "" if status == 1 else f"  exit status {status}, expected 1",
        describe_set_difference("changed sectors", [],
                                changed_sectors(before, image.read_bytes())),
    ]


def run_problems(result, stdout, stderr, exit_status, changed, before, after):
    """Compares one finished run with what it should have done: its exact
    standard output and error, its exit status, and the exact set of
    sectors that changed on the image; returns the problems."""
    problems = [describe_bytes_difference(stdout, result.stdout)]
    if result.returncode != exit_status:
        problems.append(f"  exit status {result.returncode}, expected {exit_status}")
    if result.stderr != stderr:
        problems.append(f"  standard error {result.stderr!r}, expected {stderr!r}")
    problems.append(describe_set_difference("changed sectors", changed,
                                            changed_sectors(before, after)))
    return problems


def describe_bytes_difference(expected, actual):
    """Says where two outputs part and shows a line diff of the two."""
    if expected == actual:
        return ""
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    lines = [f"  first difference at byte {at} (expected {len(expected)} bytes, got {len(actual)})"]
    diff = difflib.unified_diff(
        [repr(line) for line in expected.splitlines(keepends=True)],
        [repr(line) for line in actual.splitlines(keepends=True)],
        "expected", "actual", lineterm="", n=2)
    lines += ["  " + line for line in list(diff)[:40]]
    return "\n".join(lines)


def describe_set_difference(what, expected, actual):
    """Says which members one set has that the other lacks."""
    expected, actual = set(expected), set(actual)
    if expected == actual:
        return ""
    return (f"  {what}: missing {compress(expected - actual)}, "
            f"unexpected {compress(actual - expected)}")


def compress(numbers):
    """Writes a set of numbers as ranges, e.g. 237-266, 300."""
    parts, ordered = [], sorted(numbers)
    i = 0
    while i < len(ordered):
        j = i
        while j + 1 < len(ordered) and ordered[j + 1] == ordered[j] + 1:
            j += 1
        parts.append(str(ordered[i]) if i == j else f"{ordered[i]}-{ordered[j]}")
        i = j + 1
    return "[" + ", ".join(parts) + "]"


class Report:
    """Collects the outcome of each check and prints it as it comes."""

    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, name, problems):
        """Records a check; problems is a list of texts, empty when it passed."""
        problems = [p for p in problems if p]
        if problems:
            self.failed.append(name)
            print(f"FAIL {name}")
            for problem in problems:
                print(problem)
        else:
            self.passed += 1
            print(f"ok   {name}")

    def skip(self, name, reason):
        """Records a check that cannot run here, and why."""
        print(f"SKIP {name}: {reason}")

    def finish(self):
        """Prints the summary; returns the process exit status."""
        print(f"{self.passed} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0
