"""What the POSIX runners share: running the tool on an image in a temporary
folder, and reporting a difference so that it can be read at a glance."""

import difflib
import os
import subprocess
import tempfile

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


def run_tool(tool, drive_path, args, key=b"", timeout=120):
    """Runs the tool with key on a pipe as standard input."""
    return subprocess.run(
        [str(tool), *args],
        input=key,
        capture_output=True,
        env=tool_env(drive_path),
        timeout=timeout,
    )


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
