#!/usr/bin/env python3
"""What a run of address_report costs, beside the cheapest process there is.

Builds the bench preset (the release build, plus two programs that write the
same six lines with plain C stdio and with C++ iostreams), and the program
linked the other ways (non-PIE, static, static-pie, and i686 static-pie run
by this kernel directly, where it can), measures each of them and /bin/true,
and prints one table. It never fails on the figures.
"""
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
PROGRAMS = [
    ("/bin/true", shutil.which("true") or "/bin/true"),
    ("address_report", os.path.join(BUILD, "address_report")),
    ("C stdio", os.path.join(BUILD, "bench", "report_stdio")),
    ("C++ iostreams", os.path.join(BUILD, "bench", "report_iostream")),
]
# The program linked other ways, each built as the bench preset is, beside it.
VARIANTS = [
    ("address_report, non-PIE", "nopie", None),
    ("address_report, static", "static", None),
    ("address_report, static-pie", "static-pie", None),
    ("address_report, i686 static-pie", "static-pie", "i686-native.cmake"),
]
TOOLS = {"valgrind": "valgrind", "time": "/usr/bin/time", "strace": "strace", "hyperfine": "hyperfine"}


def have(tool):
    return shutil.which(TOOLS[tool]) is not None


def run(argv):
    """Runs a command with its output on /dev/null; returns its stderr."""
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    return done.stderr


def instructions(path):
    """From exec to exit, as callgrind counts them: the same on every run."""
    found = re.search(r"Collected : (\d+)", run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path]))
    return int(found.group(1)) if found else None


def faults_and_peak(path, runs=11):
    """Minor page faults and peak resident KiB, the median of several runs."""
    faults, peaks = [], []
    for _ in range(runs):
        last = run([TOOLS["time"], "-f", "%R %M", path]).strip().splitlines()[-1]
        minor, peak = last.split()
        faults.append(int(minor))
        peaks.append(int(peak))
    return statistics.median(faults), statistics.median(peaks)


def system_calls(path):
    """All system calls, and the write calls among them."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        run(["strace", "-f", "-c", "-o", log.name, path])
        total = writes = 0
        for line in log:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] == "total":
                total = int(fields[3])
            elif len(fields) >= 5 and fields[-1] == "write":
                writes = int(fields[3])
        return total, writes


def wall_time(path):
    """Median and spread of many runs, in milliseconds: noisy."""
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        run(["hyperfine", "-N", "-i", "--warmup", "50", "--runs", "1000",
             "--export-json", out.name, path])
        result = json.load(out)["results"][0]
        return result["median"] * 1000, result["stddev"] * 1000


def measure(path):
    row = {"size": os.path.getsize(path)}
    if have("valgrind"):
        row["instructions"] = instructions(path)
    if have("time"):
        row["faults"], row["peak"] = faults_and_peak(path)
    if have("strace"):
        row["syscalls"], row["writes"] = system_calls(path)
    if have("hyperfine"):
        row["wall"], row["spread"] = wall_time(path)
    return row


def cell(row, floor, key, form):
    if row.get(key) is None:
        return "n/a"
    text = form(row[key])
    if floor.get(key):
        text += f" ({row[key] / floor[key]:.2f}x)"
    return text


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            found = re.search(r"model name\s*:\s*(.*)", info.read())
            cpu = found.group(1).strip() if found else cpu
    except OSError:
        pass
    libc = " ".join(platform.libc_ver())
    return f"{platform.system()} {platform.release()} {platform.machine()}, {cpu}, {libc}"


def main():
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    programs = list(PROGRAMS)
    for name, link, toolchain in VARIANTS:
        build = f"{BUILD}-{link}" + ("-" + toolchain.split("-")[0] if toolchain else "")
        configure = ["cmake", "--preset", "bench", "--fresh", "-B", build, f"-DADDRESS_REPORT_LINK={link}"]
        if toolchain:
            configure.append("--toolchain=" + os.path.join(ROOT, "cmake", toolchain))
        done = subprocess.run(configure, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              check=False).returncode == 0 and subprocess.run(
            ["cmake", "--build", build, "--target", "address_report"], cwd=ROOT,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False).returncode == 0
        path = os.path.join(build, "address_report")
        # A compiler missing, or a kernel that cannot run it: no row.
        if done and subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   check=False).returncode == 42:
            programs.append((name, path))
        else:
            print(f"not measured: {name} (no compiler for it, or this kernel cannot run it)\n")
    missing = [name for name in TOOLS if not have(name)]
    if missing:
        print(f"not measured, for want of: {', '.join(missing)} "
              "(apt-get install valgrind time strace hyperfine)\n")

    rows = [(name, measure(path)) for name, path in programs]
    floor = rows[0][1]
    print(f"{datetime.date.today()}, {machine()}\n")
    print("| program | instructions | minor faults | peak RSS KiB | system calls | writes "
          "| file bytes | wall ms, median ± sd (noisy) |")
    print("|---|---|---|---|---|---|---|---|")
    for name, row in rows:
        wall = cell(row, floor, "wall", lambda v: f"{v:.3f}")
        if row.get("spread") is not None:
            wall = wall.replace(" (", f" ± {row['spread']:.3f} (", 1)
        print(f"| {name} | {cell(row, floor, 'instructions', lambda v: f'{v:,}')} "
              f"| {cell(row, floor, 'faults', lambda v: f'{v:g}')} "
              f"| {cell(row, floor, 'peak', lambda v: f'{v:g}')} "
              f"| {cell(row, floor, 'syscalls', str)} | {cell(row, {}, 'writes', str)} "
              f"| {cell(row, floor, 'size', lambda v: f'{v:,}')} | {wall} |")

    ours, stdio = rows[1][1], rows[2][1]
    print("\nTargets for address_report:")
    checks = [
        ("instructions at most 1.08x /bin/true", "instructions",
         lambda: ours["instructions"] <= 1.08 * floor["instructions"]),
        ("minor faults at most 1.12x /bin/true", "faults",
         lambda: ours["faults"] <= 1.12 * floor["faults"]),
        ("exactly six write calls", "writes", lambda: ours["writes"] == 6),
        ("no more instructions than the C stdio program", "instructions",
         lambda: ours["instructions"] <= stdio["instructions"]),
    ]
    for text, key, holds in checks:
        if ours.get(key) is None or floor.get(key) is None:
            verdict = "not measured"
        else:
            verdict = "holds" if holds() else "DOES NOT HOLD"
        print(f"- {text}: {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
