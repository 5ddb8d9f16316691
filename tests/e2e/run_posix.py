#!/usr/bin/env python3
"""Runs every scenario of scenarios.py against the POSIX build of wipefold,
each on its own sample image in a temporary folder, and compares standard
output, exit status and the exact set of changed sectors."""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import keep_scenarios  # noqa: E402
from scenarios import SCENARIOS, build_image  # noqa: E402


def run_scenario(tool, make_image, scenario, folder):
    """Runs one scenario; returns the list of problems found."""
    image = Path(folder) / "drive.img"
    build_image(make_image, scenario.image_args, image)
    before = image.read_bytes()
    if len(before) != harness.DISKETTE_BYTES:
        return [f"  the sample image has {len(before)} bytes"]
    result = harness.run_tool(tool, image, scenario.args, scenario.key)
    after = image.read_bytes()
    return harness.run_problems(result, scenario.stdout, b"", scenario.exit_status,
                                scenario.changed, before, after)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the wipefold binary")
    parser.add_argument("--make-image", required=True, help="the make_sample_image binary")
    parser.add_argument("--only", help="run only the scenarios whose name holds this text")
    options = parser.parse_args()
    report = harness.Report()
    for scenario in SCENARIOS:
        if options.only and options.only not in scenario.name:
            continue
        with harness.scratch_dir() as folder:
            report.check(scenario.name, run_scenario(options.tool, options.make_image, scenario, folder))
    keep_scenarios.run_keep_cases(report, options.only, lambda folder: keep_scenarios.Context(
        folder,
        lambda args, out: build_image(options.make_image, args, out),
        lambda args, key: harness.run_tool(options.tool, Path(folder) / "drive.img", args, key,
                                           cwd=folder),
        lambda text: text, posix=True))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
