#!/usr/bin/env python3
"""What a randomisation study of 2000 runs costs, against its floor and
against paxtest's randomisation tests, on this machine in one run.

Builds the bench preset, then times, each a few times (the median is shown):
- the floor: starting address_report 2000 times, as many at once as there
  are cores, each held once at its exit and its map read there, with
  nothing else done (bench/spawn_floor.cpp);
- the study of the six lines alone, each run untraced, as the study was
  before it read each run's map (bench/study_lines_only.cpp);
- address_layout --runs 2000 on the same program: each run held at its
  exit, its map and /proc/PID/stat read there, the places studied too;
- paxtest's randomisation helpers, as `paxtest kiddie` runs them.
It prints one table, and the peak memory of the study at 2000 and at 20000
runs. It never fails on the figures.
"""
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
PROGRAM = os.path.join(BUILD, "address_report")
RUNS = 2000
PAXTEST = "/usr/lib/paxtest"
PAX_TESTS = ["randamap", "randheap1", "randheap2", "randmain1", "randmain2", "randshlib",
             "randstack1", "randstack2", "randarg1", "randarg2", "randvdso"]


def seconds(argv, env=None, times=5):
    """The median wall time of running argv, its output thrown away."""
    taken = []
    for _ in range(times):
        start = time.monotonic()
        subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env, check=False)
        taken.append(time.monotonic() - start)
    return statistics.median(taken)


def paxtest():
    env = dict(os.environ, PAXTEST_MODE="0", LD_LIBRARY_PATH=PAXTEST)
    start = time.monotonic()
    for test in PAX_TESTS:
        subprocess.run([os.path.join(PAXTEST, test)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=False)
    return time.monotonic() - start


def peak_kib(runs):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", os.path.join(BUILD, "address_layout"),
                           "--runs", str(runs), PROGRAM], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    return int(done.stderr.strip().splitlines()[-1])


def main():
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    floor = seconds([os.path.join(BUILD, "bench", "spawn_floor"), str(RUNS), PROGRAM])
    lines_only = seconds([os.path.join(BUILD, "bench", "study_lines_only"), str(RUNS), PROGRAM])
    study = seconds([os.path.join(BUILD, "address_layout"), "--runs", str(RUNS), PROGRAM])
    rows = [("floor: %d starts in parallel" % RUNS, floor),
            ("the six lines alone, untraced", lines_only),
            ("address_layout --runs %d, with the places" % RUNS, study)]
    if os.path.isdir(PAXTEST):
        rows.append(("paxtest's randomisation tests", paxtest()))
    print("On %s, %s %s, %d cores (%d of them for this run), %s:\n"
          % (datetime.date.today(), platform.system(), platform.release(), os.cpu_count(),
             len(os.sched_getaffinity(0)), platform.machine()))
    print("| what | wall seconds | against the floor |")
    print("|---|---|---|")
    for what, taken in rows:
        print("| %s | %.2f | %.2fx |" % (what, taken, taken / floor))
    if shutil.which("/usr/bin/time") or os.path.exists("/usr/bin/time"):
        print("\npeak memory of the study: %d KiB at %d runs, %d KiB at %d runs"
              % (peak_kib(RUNS), RUNS, peak_kib(10 * RUNS), 10 * RUNS))


if __name__ == "__main__":
    sys.exit(main())
