#!/usr/bin/env python3
"""What address_layout --steps costs as the map grows, beside strace.

Builds the bench preset, then runs bench/many_mappings (N one-page anonymous
mappings, each made by a call of its own, then one line) for N = 100, 1,000,
10,000 and 60,000 under `address_layout --steps --json`, `address_layout
--steps` and, as the peer, `strace -f -e trace=memory,write`, and prints for
each the wall time and the peak resident memory (/usr/bin/time -v), with the
size of the program's map text at its exit and of what the tool wrote. It
never fails on the figures.

    python3 bench/steps_scale.py [--sizes 100,1000] [--repeat 3]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
TOOL = os.path.join(BUILD, "address_layout")
PROGRAM = os.path.join(BUILD, "bench", "many_mappings")


def measured(argv, env, out_path):
    """Runs argv under /usr/bin/time -v: (seconds, peak KiB, bytes written)."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-v"] + argv, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, text=True, env=env, check=False)
        seconds = time.monotonic() - start
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return seconds, int(peak.group(1)) if peak else 0, os.path.getsize(out_path)


def map_text(n):
    env = dict(os.environ, MAPPINGS=str(n))
    done = subprocess.run([PROGRAM], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, env=env, check=False)
    found = re.search(r"map text: (\d+) bytes", done.stderr)
    return int(found.group(1)) if found else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100,1000,10000,60000")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each, the median shown")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["cmake", "--workflow", "--preset", "bench"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    if shutil.which("strace") is None or not os.path.exists("/usr/bin/time"):
        sys.exit("steps_scale.py: needs strace and /usr/bin/time (GNU time)")

    sizes = [int(n) for n in args.sizes.split(",")]
    print("| mappings | map text at exit | run | time (s) | peak memory (MiB) | written (MiB) | time / strace |")
    print("|---:|---:|---|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out")
        for n in sizes:
            env = dict(os.environ, MAPPINGS=str(n))
            runs = [
                ("strace -f -e trace=memory,write", ["strace", "-f", "-e", "trace=memory,write", "-o", out + ".trace",
                                                     PROGRAM]),
                ("--steps --json", [TOOL, "--steps", "--json", "--timeout", "600", "--env", "MAPPINGS=%d" % n,
                                    PROGRAM]),
                ("--steps", [TOOL, "--steps", "--timeout", "600", "--env", "MAPPINGS=%d" % n, PROGRAM]),
            ]
            text = map_text(n)
            floor = None
            for name, argv in runs:
                figures = [measured(argv, env, out) for _ in range(args.repeat)]
                seconds = statistics.median(f[0] for f in figures)
                peak = statistics.median(f[1] for f in figures) / 1024
                written = figures[-1][2]
                if name.startswith("strace"):
                    written = os.path.getsize(out + ".trace")
                    floor = seconds
                print("| %d | %.2f MiB | %s | %.3f | %.1f | %.2f | %.2fx |" % (
                    n, text / 2**20, name, seconds, peak, written / 2**20, seconds / floor))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
