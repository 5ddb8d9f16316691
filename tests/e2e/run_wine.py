#!/usr/bin/env python3
"""Runs every scenario of scenarios.py against wipefold.exe under wine, each
on its own sample image in a temporary folder, and compares standard output
(with CR LF line ends), standard error (empty: no scenario writes to
it), exit status and the exact set of changed sectors; then the keeping jobs
of keep_scenarios.py."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from run_posix import cases  # noqa: E402

if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__, harness.Wine))
