#!/usr/bin/env python3
"""What each mode of address_layout costs as the work grows, against its floor.

Builds the bench preset, then measures, on this machine in one run:
- one placed run of address_report beside bench/trace_floor, which starts it
  traced, holds it once at its exit and reads its map there once; and
  address_report itself beside /bin/true (each the best of many runs);
- every mode on bench/many_mappings with N one-page anonymous mappings
  (N = 100, 1,000, 10,000 and 60,000): one placed run, --runs 100, --steps,
  --steps --json, --check and --html, each beside its floor: bench/trace_floor,
  bench/spawn_floor running the program 100 times as trace_floor does, a
  run on each core, strace (following children, its output thrown
  away) for the timeline and the checker, which trace the program at their
  calls, and for the page the same placed run without it;
- the study of address_report at 1,000 to 1,000,000 runs beside
  bench/spawn_floor running it as many times.
Then each target of cost beside what was measured: a ratio to its floor.
Each figure of a mode on N mappings is the best of 3 runs, interleaved with
its floor's; of the study, the median of 3 (one above 10,000 runs): wall
seconds (of GNU time running the command), and from GNU time the peak
memory (the largest resident set of the process and of its children) and
the cores used (user and system time over wall time).

It prints the tables as Markdown, writes scale.json, and draws scale.svg
(time and memory against N and against runs, log axes), and scale.png where
rsvg-convert is installed. With --docs it writes the picture to docs/ and
the tables into docs/footprint.md and docs/study.md, between their
"scale" markers: the pages' figures of cost come from here alone. --from
draws and writes what an earlier run saved in its scale.json, and
--study-from measures all but the study, whose rows it takes from one.

--quick measures N = 100 and 1,000 and 1,000 and 10,000 runs, once each,
into a scratch directory: a smoke test that the benchmark runs, for CI. It
never fails on the figures.
"""
import argparse
import datetime
import json
import math
import os
import platform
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
PROGRAM = os.path.join(BUILD, "address_report")
MANY = os.path.join(BUILD, "bench", "many_mappings")
SPAWN = os.path.join(BUILD, "bench", "spawn_floor")
TRACE = os.path.join(BUILD, "bench", "trace_floor")
TIMEOUT = "600"

# Each mode on N mappings: its command, and the floor it is measured against
# ("placed": the one placed run, the same run without the page).
PAGE = os.path.join(tempfile.gettempdir(), "scale_page.%d.html" % os.getpid())
MODES = [
    ("one placed run", [], "trace"),
    ("--runs 100", ["--runs", "100"], "spawn"),
    ("--steps", ["--steps"], "strace"),
    ("--steps --json", ["--steps", "--json"], "strace"),
    ("--check", ["--check"], "strace"),
    ("--html", ["--html", PAGE], "placed"),
]
FLOORS = {
    "trace": ("trace_floor", lambda: [TRACE, MANY], {}),
    "spawn": ("spawn_floor 100", lambda: [SPAWN, "100", MANY], {}),
    "strace": ("strace -f", lambda: ["strace", "-f", "-o", "/dev/null", MANY], {}),
}


def floor_name(key):
    return "the run without it" if key == "placed" else FLOORS[key][0]


def measure(argv, env=None, times=3, best=False):
    """The median (or best) wall seconds, peak KiB and cores of running argv."""
    taken = []
    for _ in range(times):
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M %U %S"] + argv, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, **(env or {})), check=False)
        elapsed = time.monotonic() - start
        found = re.findall(r"^@@ (\S+) (\S+) (\S+) (\S+)$", done.stderr, re.M)
        if not found:
            raise SystemExit("scale.py: no time from %s: %s" % (argv, done.stderr[-500:]))
        _, kib, user, system = (float(x) for x in found[-1])
        taken.append((elapsed, kib, (user + system) / elapsed))
    taken.sort()
    if best:
        return {"seconds": taken[0][0], "kib": taken[0][1], "cores": taken[0][2]}
    return {"seconds": taken[len(taken) // 2][0], "kib": statistics.median(t[1] for t in taken),
            "cores": taken[len(taken) // 2][2]}


def best_of(kept, got):
    return got if kept is None or got["seconds"] < kept["seconds"] else kept


def by_mappings(sizes, times):
    """Each mode and floor at each N, the best of times runs, interleaved: each
    turn runs every floor and mode once, so that a spell of load on a shared
    machine falls on all of them."""
    rows = []
    for n in sizes:
        env = {"MAPPINGS": str(n)}
        floors, got = {}, {}
        for _ in range(times):
            for key, (_, argv, extra) in FLOORS.items():
                if key == "strace" and not shutil.which("strace"):
                    continue
                floors[key] = best_of(floors.get(key), measure(argv(), dict(env, **extra), 1))
            for name, options, floor in MODES:
                argv = [TOOL, "--timeout", TIMEOUT, "--env", "MAPPINGS=%d" % n] + options + [MANY]
                got[name] = best_of(got.get(name), measure(argv, env, 1))
        for name, options, floor in MODES:
            rows.append({"mappings": n, "mode": name, "floor": floor_name(floor), "got": got[name],
                         "floor_got": got["one placed run"] if floor == "placed" else floors.get(floor)})
            print("  N=%d %s: %.2f s, %.1f MiB" % (n, name, got[name]["seconds"], got[name]["kib"] / 1024),
                  file=sys.stderr)
    return rows


# The program and one run of it placed, each beside its floor, for the
# runs of a few milliseconds: the best of many, each pair interleaved.
ALONE = [
    ("one placed run, address_report", lambda: [TOOL, PROGRAM], "trace_floor", lambda: [TRACE, PROGRAM]),
    ("address_report", lambda: [PROGRAM], "/bin/true", lambda: ["/bin/true"]),
]


def alone(times):
    rows = []
    for name, argv, floor, floor_argv in ALONE:
        got, floor_got = None, None
        for _ in range(times):
            g = measure(argv(), None, 1)
            f = measure(floor_argv(), None, 1)
            got = g if got is None or g["seconds"] < got["seconds"] else got
            floor_got = f if floor_got is None or f["seconds"] < floor_got["seconds"] else floor_got
        rows.append({"mode": name, "floor": floor, "got": got, "floor_got": floor_got})
        print("  %s: %.4f s, floor %.4f s" % (name, got["seconds"], floor_got["seconds"]), file=sys.stderr)
    return rows


def alone_table(rows):
    out = ["| run | seconds | peak MiB | floor | floor seconds | floor MiB | time / floor |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        g, f = r["got"], r["floor_got"]
        out.append("| %s | %.4f | %.1f | %s | %.4f | %.1f | %s |" % (r["mode"], g["seconds"], g["kib"] / 1024, r["floor"],
                                                                  f["seconds"], f["kib"] / 1024, ratio(g["seconds"], f["seconds"])))
    return "\n".join(out)


def targets_table(alone_rows, mapping_rows, run_rows):
    """Each target beside the ratio measured: the worst where it holds at every size."""
    def of(rows, name):
        return [r["got"]["seconds"] / r["floor_got"]["seconds"] for r in rows
                if r.get("mode") == name and r.get("floor_got") and r["floor_got"]["seconds"] > 0]

    placed_10k = [r["got"]["seconds"] / r["floor_got"]["seconds"] for r in mapping_rows
                  if r["mode"] == "one placed run" and r["mappings"] == 10000 and r.get("floor_got")]
    study = [r["got"]["seconds"] / r["floor_got"]["seconds"] for r in run_rows if r["floor_got"]["seconds"] > 0]
    steps = [r["got"]["seconds"] / r["floor_got"]["seconds"] for r in mapping_rows
             if r["mode"] == "--steps --json" and r.get("floor_got")]
    page = [r for r in mapping_rows if r["mode"] == "--html" and r.get("floor_got")]
    page_time = [r["got"]["seconds"] / r["floor_got"]["seconds"] for r in page if r["floor_got"]["seconds"] > 0]
    page_memory = [r["got"]["kib"] / r["floor_got"]["kib"] for r in page if r["floor_got"]["kib"] > 0]
    rows = [("one placed run of address_report, against trace_floor", of(alone_rows, "one placed run, address_report"), 2.0),
            ("one placed run at 10,000 mappings, against trace_floor", placed_10k, 2.0),
            ("the study at every number of runs, against spawn_floor", study, 1.1),
            ("--steps --json at every N, against strace -f", steps, 1.5),
            ("--html at every N, against the run without it", page_time, 1.3),
            ("--html's memory at every N, against the run without it", page_memory, 2.0),
            ("address_report, against /bin/true", of(alone_rows, "address_report"), 1.08)]
    out = ["| target | at most | measured | reached |", "|---|---|---|---|"]
    for name, got, most in rows:
        worst = max(got) if got else None
        out.append("| %s | %.2fx | %s | %s |" % (name, most, "%.2fx" % worst if worst else "not measured",
                                               "-" if worst is None else ("yes" if worst <= most else "no")))
    return "\n".join(out)


def by_runs(counts, times):
    rows = []
    for runs in counts:
        repeat = times if runs <= 10000 else 1
        floor = measure([SPAWN, str(runs), PROGRAM], None, repeat)
        got = measure([TOOL, "--runs", str(runs), PROGRAM], None, repeat)
        rows.append({"runs": runs, "got": got, "floor_got": floor})
        print("  %d runs: %.2f s, %.1f MiB" % (runs, got["seconds"], got["kib"] / 1024), file=sys.stderr)
    return rows


def ratio(a, b):
    return "%.2fx" % (a / b) if b else "-"


def mappings_table(rows):
    out = ["| N mappings | mode | seconds | peak MiB | cores | floor | floor seconds | floor MiB | floor cores | time / floor | memory / floor |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        g, f = r["got"], r["floor_got"] or {"seconds": 0, "kib": 0, "cores": 0}
        out.append("| %s | %s | %.3f | %.1f | %.1f | %s | %.3f | %.1f | %.1f | %s | %s |" % (
            format(r["mappings"], ","), r["mode"], g["seconds"], g["kib"] / 1024, g["cores"], r["floor"],
            f["seconds"], f["kib"] / 1024, f["cores"], ratio(g["seconds"], f["seconds"]), ratio(g["kib"], f["kib"])))
    return "\n".join(out)


def runs_table(rows):
    out = ["| runs | seconds | peak MiB | cores | spawn_floor seconds | floor MiB | floor cores | time / floor | memory / floor |",
           "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        g, f = r["got"], r["floor_got"]
        out.append("| %s | %.3f | %.1f | %.1f | %.3f | %.1f | %.1f | %s | %s |" % (
            format(r["runs"], ","), g["seconds"], g["kib"] / 1024, g["cores"], f["seconds"], f["kib"] / 1024,
            f["cores"], ratio(g["seconds"], f["seconds"]), ratio(g["kib"], f["kib"])))
    if len(rows) >= 2:
        a, b = rows[-2], rows[-1]
        slope = (b["got"]["kib"] - a["got"]["kib"]) / (b["runs"] - a["runs"]) * 1024
        out.append("\nMemory from %s to %s runs: %+.3f bytes a run." % (format(a["runs"], ","), format(b["runs"], ","), slope))
    return "\n".join(out)


# The picture: four charts, each with log axes.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#e377c2", "#8c564b", "#17becf"]


def chart(x0, y0, w, h, title, xlabel, ylabel, series):
    """An SVG chart at (x0, y0) of series [(name, colour, dashed, [(x, y)])], both axes log."""
    points = [p for _, _, _, ps in series for p in ps if p[0] > 0 and p[1] > 0]
    if not points:
        return ""
    lx = [math.log10(p[0]) for p in points]
    ly = [math.log10(p[1]) for p in points]
    xmin, xmax = math.floor(min(lx)), math.ceil(max(lx))
    ymin, ymax = math.floor(min(ly)), math.ceil(max(ly))
    xmax, ymax = max(xmax, xmin + 1), max(ymax, ymin + 1)
    left, bottom = x0 + 60, y0 + h - 40
    pw, ph = w - 100, h - 80

    def at(x, y):
        return (left + (math.log10(x) - xmin) / (xmax - xmin) * pw,
                bottom - (math.log10(y) - ymin) / (ymax - ymin) * ph)

    out = ['<text x="%d" y="%d" font-weight="bold">%s</text>' % (x0 + 10, y0 + 20, title)]
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#999"/>' % (left, bottom - ph, pw, ph))
    for e in range(xmin, xmax + 1):
        x, _ = at(10 ** e, 10 ** ymin)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#eee"/>' % (x, bottom - ph, x, bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle" font-size="10">%s</text>' % (x, bottom + 14, format(10 ** e, ",")))
    for e in range(ymin, ymax + 1):
        _, y = at(10 ** xmin, 10 ** e)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#eee"/>' % (left, y, left + pw, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end" font-size="10">%g</text>' % (left - 4, y + 3, 10 ** e))
    out.append('<text x="%d" y="%d" text-anchor="middle" font-size="11">%s</text>' % (left + pw // 2, bottom + 30, xlabel))
    out.append('<text x="%d" y="%d" font-size="11" transform="rotate(-90 %d %d)" text-anchor="middle">%s</text>'
               % (x0 + 14, bottom - ph // 2, x0 + 14, bottom - ph // 2, ylabel))
    for k, (name, colour, dashed, ps) in enumerate(series):
        ps = [p for p in ps if p[0] > 0 and p[1] > 0]
        if not ps:
            continue
        path = " ".join("%s%.1f,%.1f" % ("M" if i == 0 else "L", *at(*p)) for i, p in enumerate(ps))
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"%s/>'
                   % (path, colour, ' stroke-dasharray="5,4"' if dashed else ""))
        for p in ps:
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' % (*at(*p), colour))
        out.append('<text x="%d" y="%d" font-size="10" fill="%s">%s%s</text>'
                   % (left + 6, bottom - ph + 14 + 12 * k, colour, "- - " if dashed else "--- ", name))
    return "\n".join(out)


def picture(mapping_rows, run_rows, when):
    w, h = 520, 360
    series_t, series_m = [], []
    for k, (name, _, floor) in enumerate(MODES):
        rows = [r for r in mapping_rows if r["mode"] == name]
        c = COLOURS[k]
        series_t.append((name, c, False, [(r["mappings"], r["got"]["seconds"]) for r in rows]))
        series_m.append((name, c, False, [(r["mappings"], r["got"]["kib"] / 1024) for r in rows]))
    for k, key in enumerate(FLOORS):
        rows = {}
        for r in mapping_rows:
            if r["floor"] == FLOORS[key][0] and r["floor_got"]:
                rows[r["mappings"]] = r["floor_got"]
        c = COLOURS[len(MODES) + k % 2] if k < 2 else "#555"
        pts_t = sorted((n, f["seconds"]) for n, f in rows.items())
        pts_m = sorted((n, f["kib"] / 1024) for n, f in rows.items())
        series_t.append(("floor: " + FLOORS[key][0], c, True, pts_t))
        series_m.append(("floor: " + FLOORS[key][0], c, True, pts_m))
    runs_t = [("--runs", COLOURS[1], False, [(r["runs"], r["got"]["seconds"]) for r in run_rows]),
              ("floor: spawn_floor", "#555", True, [(r["runs"], r["floor_got"]["seconds"]) for r in run_rows])]
    runs_m = [("--runs", COLOURS[1], False, [(r["runs"], r["got"]["kib"] / 1024) for r in run_rows]),
              ("floor: spawn_floor", "#555", True, [(r["runs"], r["floor_got"]["kib"] / 1024) for r in run_rows])]
    ratios = []
    for k, (name, _, floor) in enumerate(MODES):
        rows = [r for r in mapping_rows if r["mode"] == name and r.get("floor_got") and r["floor_got"]["seconds"] > 0]
        ratios.append((name + " / " + floor_name(floor), COLOURS[k], False,
                       [(r["mappings"], r["got"]["seconds"] / r["floor_got"]["seconds"]) for r in rows]))
    study_ratio = [("--runs / spawn_floor", COLOURS[1], False,
                    [(r["runs"], r["got"]["seconds"] / r["floor_got"]["seconds"]) for r in run_rows
                     if r["floor_got"]["seconds"] > 0])]
    width, height = 2 * w + 20, 3 * h + 80
    body = [chart(0, 2 * h + 70, w, h, "Time / floor against N mappings", "mappings", "times the floor", ratios),
            chart(w + 20, 2 * h + 70, w, h, "Time / floor of the study", "runs of address_report", "times the floor",
                  study_ratio),
            chart(0, 30, w, h, "Time against N mappings", "mappings", "seconds", series_t),
            chart(w + 20, 30, w, h, "Peak memory against N mappings", "mappings", "MiB", series_m),
            chart(0, h + 50, w, h, "Time of the study against runs", "runs of address_report", "seconds", runs_t),
            chart(w + 20, h + 50, w, h, "Peak memory of the study against runs", "runs of address_report", "MiB", runs_m)]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="monospace" font-size="12">\n'
            '<rect width="100%%" height="100%%" fill="white"/>\n'
            '<text x="10" y="20" font-size="15" font-weight="bold">address_layout at scale, beside its floors (%s)</text>\n'
            '%s\n</svg>\n' % (width, height, when, "\n".join(body)))


def replace_between(path, marker, text):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    begin, end = "<!-- %s: begin -->" % marker, "<!-- %s: end -->" % marker
    if begin not in page or end not in page:
        raise SystemExit("scale.py: no %s markers in %s" % (marker, path))
    head, rest = page.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + begin + "\n" + text.strip() + "\n" + end + tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a smoke test: small sizes, once each")
    parser.add_argument("--docs", action="store_true", help="write the picture and tables into docs/")
    parser.add_argument("--from", dest="saved", help="draw and write what an earlier run saved (its scale.json)")
    parser.add_argument("--most-runs", type=int, default=1000000, help="the largest study (default 1000000)")
    parser.add_argument("--study-from", help="take the study's rows from an earlier run's scale.json, and measure the rest")
    args = parser.parse_args()
    if args.saved:
        with open(args.saved) as f:
            saved = json.load(f)
        mapping_rows, run_rows, when = saved["mappings"], saved["runs"], saved["when"]
        alone_rows = saved.get("alone", [])
    else:
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        if args.quick:
            sizes, counts, times, alone_times = [100, 1000], [1000, 10000], 1, 1
        else:
            sizes, counts, times, alone_times = [100, 1000, 10000, 60000], [1000, 10000, 100000, 200000], 3, 30
            counts += [c for c in [args.most_runs] if c > counts[-1]]
        alone_rows = alone(alone_times)
        mapping_rows = by_mappings(sizes, times)
        if os.path.exists(PAGE):
            os.remove(PAGE)
        if args.study_from:
            with open(args.study_from) as f:
                run_rows = json.load(f)["runs"]
        else:
            run_rows = by_runs(counts, times)
        when = "%s, Linux %s %s, %d cores" % (datetime.date.today(), platform.release(), platform.machine(),
                                              len(os.sched_getaffinity(0)))
    tables = ("Measured by `python3 bench/scale.py` on %s.\n\n%s\n\nEach mode against N mappings:\n\n%s\n\n"
              "The study of address_report against its runs:\n\n%s\n\nThe targets:\n\n%s\n"
              % (when, alone_table(alone_rows), mappings_table(mapping_rows), runs_table(run_rows),
                 targets_table(alone_rows, mapping_rows, run_rows)))
    print(tables)
    out = tempfile.mkdtemp(prefix="scale.") if args.quick or args.saved else os.path.join(BUILD, "scale")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "scale.json"), "w") as f:
        json.dump({"when": when, "alone": alone_rows, "mappings": mapping_rows, "runs": run_rows}, f, indent=1)
    svg = picture(mapping_rows, run_rows, when)
    targets = [out] + ([os.path.join(ROOT, "docs")] if args.docs and not args.quick else [])
    for where in targets:
        with open(os.path.join(where, "scale.svg"), "w") as f:
            f.write(svg)
        if shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", "-o", os.path.join(where, "scale.png"), os.path.join(where, "scale.svg")],
                           check=False)
    print("picture: %s" % os.path.join(targets[-1], "scale.svg"), file=sys.stderr)
    if args.docs and not args.quick:
        replace_between(os.path.join(ROOT, "docs", "footprint.md"), "scale", tables)
        replace_between(os.path.join(ROOT, "docs", "study.md"), "scale", "Measured by `python3 bench/scale.py` on %s:\n\n%s"
                        % (when, runs_table(run_rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
