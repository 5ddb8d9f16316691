#!/usr/bin/env python3
"""Runs every scenario of scenarios.py against wipefold.exe under wine, each
on its own sample image in a temporary folder, and compares standard output
(with CR LF line ends), standard error (empty: no scenario writes to
it), exit status and the exact set of changed sectors."""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import keep_scenarios  # noqa: E402
import wine_runs  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402


def run_scenario(wine, scenario, folder):
    """Runs one scenario; returns the list of problems found."""
    image = Path(folder) / "drive.img"
    wine.build_image(scenario.image_args, image)
    before = image.read_bytes()
    if len(before) != harness.DISKETTE_BYTES:
        return [f"  the sample image has {len(before)} bytes"]
    result = wine.run(image, scenario.args, scenario.key)
    after = image.read_bytes()
    return harness.run_problems(result, wine_runs.crlf(scenario.stdout), b"",
                                scenario.exit_status, scenario.changed, before, after)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    wine_runs.add_options(parser)
    parser.add_argument("--only", help="run only the scenarios whose name holds this text")
    options = parser.parse_args()
    wine = wine_runs.Wine(options.emulator, options.tool, options.make_image)
    report = harness.Report()
    for scenario in SCENARIOS:
        if options.only and options.only not in scenario.name:
            continue
        with harness.scratch_dir() as folder:
            report.check(scenario.name, run_scenario(wine, scenario, folder))
    keep_scenarios.run_keep_cases(report, options.only, lambda folder: keep_scenarios.Context(
        folder, wine.build_image,
        lambda args, key: wine.run(Path(folder) / "drive.img", args, key, cwd=folder),
        wine_runs.crlf, posix=False))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
