#!/usr/bin/env python3
"""Runs every scenario of scenarios.py against the POSIX build of wipefold,
each on its own sample image in a temporary folder, and compares standard
output, standard error (empty: no scenario writes to it), exit status and
the exact set of changed sectors."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

if __name__ == "__main__":
    sys.exit(harness.main(lambda host, options: harness.row_cases(host, SCENARIOS), __doc__))
