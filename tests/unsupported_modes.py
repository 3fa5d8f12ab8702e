#!/usr/bin/env python3
"""Each mode of address_layout built on the platform that tells nothing
(proc/unsupported/), run as a user runs it: it ends by a status of its own,
never by a signal; each failure is one line on stderr that says what could
not be known; what it shows without the map says "unknown", not a guess.

usage: unsupported_modes.py UNSUPPORTED_TOOL LINUX_TOOL PROGRAM

PROGRAM writes address_report's report (the gallery's right program).

LINUX_TOOL, the same tool on Linux, shows first that this machine lets a
tool trace its child; where it does not, the test is skipped (status 77)."""

import json
import os
import subprocess
import sys
import tempfile

tool, linux_tool, program = sys.argv[1:4]

# name, arguments (PROGRAM after them), status, and what stdout and stderr
# must hold (each a list of pieces); stdout "json" is read back as JSON and
# checked by its function.
NO_MAP = f'address_layout: "{program}": its map could not be read before it exited'
cases = [
    ("place", [], 1, [], [NO_MAP]),
    ("place_json", ["--json"], 1, [], [NO_MAP]),
    ("place_memory", ["--memory"], 1, [], [NO_MAP]),
    ("place_sections", ["--sections"], 1, [], [NO_MAP]),
    ("place_at", ["--at", "0x1000"], 1, [], [NO_MAP]),
    ("place_svg", ["--svg", "{scratch}/place.svg"], 1, [], [NO_MAP]),
    ("compare", ["--compare", program], 1, [], [f'address_layout: A: "{program}": its map could not be read']),
    ("study", ["--runs", "3"], 0,
     ["randomize_va_space unknown, mmap_rnd_bits unknown (compat unknown)", "3 runs, 3 with a report, 0 of them with their map"], []),
    ("study_json", ["--runs", "3", "--json"], 0,
     lambda j: j["mapped"] == 0 and j["reports"] == 3 and j["kernel"]["randomize_va_space"] is None
     and j["kernel"]["mmap_rnd_bits"] is None, []),
    ("steps", ["--steps"], 0,
     ["main's start: not marked: its file cannot be read as ELF", ": the map did not change"], []),
    ("steps_json", ["--steps", "--json"], 0,
     lambda j: len(j["steps"]) > 1 and all(s.get("changes", []) == [] for s in j["steps"])
     and all(s.get("mappings", []) == [] for s in j["steps"]), []),
    ("check", ["--check"], 0,
     ["pass form", "skip text: its map could not be read as it exited", "skip stack: its map could not be read"], []),
    ("check_strict", ["--check", "--strict"], 1, ["skip heap: its map could not be read"], []),
    ("check_json", ["--check", "--json"], 0,
     lambda j: {r["name"]: r["result"] for r in j["programs"][0]["rules"]}.get("text") == "skip"
     and {r["name"]: r["result"] for r in j["programs"][0]["rules"]}.get("form") == "pass", []),
]


def run(argv, scratch):
    return subprocess.run(argv, cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="unsupported_modes.") as scratch:
        if run([linux_tool, program], scratch).returncode != 0:
            print("skipped: this machine does not let a tool trace its child")
            return 77
        for name, args, status, out, err in cases:
            argv = [tool] + [a.replace("{scratch}", scratch) for a in args] + [program]
            ended = run(argv, scratch)
            stdout, stderr = ended.stdout.decode(errors="replace"), ended.stderr.decode(errors="replace")
            said = []
            if ended.returncode != status:
                said.append(f"status {ended.returncode}, not {status}")
            if callable(out):
                try:
                    if not out(json.loads(stdout)):
                        said.append("its JSON is not as expected")
                except (ValueError, KeyError, IndexError, TypeError) as e:
                    said.append(f"its JSON cannot be read ({e})")
            else:
                said += [f"stdout lacks {piece!r}" for piece in out if piece not in stdout]
            said += [f"stderr lacks {piece!r}" for piece in err if piece not in stderr]
            # each line on stderr is the tool's own, one a failure or a note
            said += [f"stderr has {line!r}" for line in stderr.splitlines() if not line.startswith("address_layout: ")]
            if status == 1 and not callable(out) and not out and stdout:
                said.append("a failed run wrote to stdout")
            print(("ok   " if not said else "FAIL ") + name + ": " + " ".join(argv))
            for s in said:
                print("     " + s)
            if said:
                print("     stderr: " + stderr.strip().replace("\n", "\n             "))
                failures.append(name)
        # nothing was written where it could not be put whole
        if os.path.exists(os.path.join(scratch, "place.svg")):
            print("FAIL place_svg: a picture was left of a run that was not placed")
            failures.append("place_svg")
    print(f"{len(cases) - len(failures)} of {len(cases)} cases as expected")
    return 1 if failures else 0


sys.exit(main())
