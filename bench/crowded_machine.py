#!/usr/bin/env python3
"""What one placed run costs on a crowded machine: the same with or without
2,000 more processes on it.

Builds the bench preset, then counts the instructions of address_layout
placing one run of address_report under callgrind (valgrind), the median
of a few, first as the machine is, then with 2,000 more sleeping processes
of this script's own, which it ends before it prints. The tool finds what a
run left among its own children, so the two counts are alike. It prints one
table. It never fails on the figures.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
TOOL = os.path.join(BUILD, "address_layout")
PROGRAM = os.path.join(BUILD, "address_report")
SLEEPERS = 2000


def instructions(times):
    """The median count of the tool's own instructions over times runs."""
    counts = []
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(times):
            done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + scratch + "/out",
                                   TOOL, PROGRAM], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, check=False)
            found = re.search(r"Collected : (\d+)", done.stderr)
            if found:
                counts.append(int(found.group(1)))
    return statistics.median(counts) if counts else 0


def processes():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def main():
    if subprocess.run(["which", "valgrind"], stdout=subprocess.DEVNULL, check=False).returncode != 0:
        sys.exit("crowded_machine.py: needs valgrind")
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    rows = [(processes(), instructions(5))]
    sleepers = [subprocess.Popen(["sleep", "600"]) for _ in range(SLEEPERS)]
    try:
        rows.append((processes(), instructions(5)))
    finally:
        for s in sleepers:
            s.send_signal(signal.SIGKILL)
        for s in sleepers:
            s.wait()
    print(f"{'processes on the machine':>26}  {'instructions of one placed run':>30}")
    for count, n in rows:
        print(f"{count:>26}  {n:>30,}")


if __name__ == "__main__":
    main()
