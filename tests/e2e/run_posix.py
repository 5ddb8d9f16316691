#!/usr/bin/env python3
"""Runs every scenario of scenarios.py against the POSIX build of wipefold,
each on its own sample image in a temporary folder, and compares standard
output, standard error (empty: no scenario writes to it), exit status and
the exact set of changed sectors; then the keeping jobs of keep_scenarios.py."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from keep_scenarios import keep_cases  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402


def cases(host, options):
    """The scenario table, then the keeping jobs."""
    return harness.row_cases(host, SCENARIOS) + keep_cases(host)


if __name__ == "__main__":
    sys.exit(harness.main(cases, __doc__))
