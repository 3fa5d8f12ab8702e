#!/usr/bin/env python3
"""What address_layout --check costs, beside one placed run.

Builds the bench preset, then times, each a few times (the median is shown):
- address_layout on address_report: one run placed in its map;
- address_layout --check on address_report: every rule, about a dozen runs.
What a study costs is bench/study_speed.py's to measure. It prints one
table. It never fails on the figures.
"""
import datetime
import os
import platform
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
TOOL = os.path.join(BUILD, "address_layout")
PROGRAM = os.path.join(BUILD, "address_report")


def seconds(argv, times):
    """The median wall time of running argv, its output thrown away."""
    taken = []
    for _ in range(times):
        start = time.monotonic()
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        taken.append(time.monotonic() - start)
    return statistics.median(taken)


def main():
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    rows = [("address_layout (one run placed)", seconds([TOOL, PROGRAM], 21)),
            ("address_layout --check (every rule)", seconds([TOOL, "--check", PROGRAM], 21))]
    print("On %s, %s %s, %d cores, %s:\n" % (datetime.date.today(), platform.system(), platform.release(),
                                          os.cpu_count(), platform.machine()))
    print("| what | wall seconds |")
    print("|---|---|")
    for what, taken in rows:
        print("| %s | %.3f |" % (what, taken))


if __name__ == "__main__":
    sys.exit(main())
