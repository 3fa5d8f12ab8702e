#!/usr/bin/env python3
"""How large the page of address_layout --html is, and how soon it opens,
for a program of 60,000 mappings (bench/many_mappings.cpp).

usage: bench/html_load.py

Builds the bench preset, writes the page of one run and of --steps for
the program, and opens each in headless chromium (as tests/html/page_test.py
does), a few times: the median time until the page has loaded and drawn, and
the time that the switch to the to-scale view takes and, for the timeline,
the time to move to its middle step. It prints one table. It
never fails on the figures.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
TOOL = os.path.join(BUILD, "address_layout")
PROGRAM = os.path.join(BUILD, "bench", "many_mappings")
sys.path.insert(0, os.path.join(ROOT, "tests", "html"))
import page_test  # noqa: E402  the browser, started as the test starts it


def opened(driver, path, times=5):
    """The median seconds until path has loaded, to switch to scale, and
    (for a timeline) to move to its middle step."""
    loads, switches, moves = [], [], []
    for _ in range(times):
        start = time.monotonic()
        driver.get("file://" + path)
        driver.execute_script("return document.body.offsetHeight")
        loads.append(time.monotonic() - start)
        switches.append(driver.execute_script(
            "const t = performance.now(); document.querySelector('.view.shown .scale').click();"
            "document.body.offsetHeight; return (performance.now() - t) / 1000"))
        moves.append(driver.execute_script(
            "const s = document.getElementById('step-slider'); if (!s) return null;"
            "const t = performance.now(); s.value = Math.ceil(s.max / 2); s.dispatchEvent(new Event('input'));"
            "document.body.offsetHeight; return (performance.now() - t) / 1000"))
    return statistics.median(loads), statistics.median(switches), None if None in moves else statistics.median(moves)


def main():
    mappings = "60,000"
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    scratch = tempfile.mkdtemp(prefix="html_load.")
    driver = page_test.browser(scratch)
    print("%-30s %10s %10s %10s %10s %10s" % ("page, " + mappings + " mappings", "size", "written", "opened", "to scale",
                                             "a step"))
    try:
        for name, extra in [("one run", []), ("--steps", ["--steps"])]:
            path = os.path.join(scratch, name.strip("-") + ".html")
            start = time.monotonic()
            subprocess.run([TOOL, "--html", path] + extra + ["--timeout", "120", "--", PROGRAM], stdout=subprocess.DEVNULL,
                           check=False)
            written = time.monotonic() - start
            load, switch, move = opened(driver, path)
            print("%-30s %7.1f MB %8.1f s %8.2f s %8.2f s %10s" % (name, os.path.getsize(path) / 1e6, written, load, switch,
                                                                 "" if move is None else "%.2f s" % move))
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
