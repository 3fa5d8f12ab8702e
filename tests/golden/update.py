#!/usr/bin/env python3
"""Rewrites tests/golden/expected/ from the printers as a build has them.

    python3 tests/golden/update.py [BUILD_DIR]     (default: build/debug)

Builds golden_tests in BUILD_DIR, runs it with GOLDEN_UPDATE set, so that
each expected file is written instead of compared, and shows what changed
(git diff --stat): read that diff, as a reviewer will, before committing it.
"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "debug")
subprocess.run(["cmake", "--build", build, "--target", "golden_tests"], check=True)
binary = os.path.join(build, "tests", "golden_tests")
env = dict(os.environ, GOLDEN_UPDATE="1")
subprocess.run([binary, "--gtest_brief=1"], check=True, env=env)
subprocess.run(["git", "-C", here, "diff", "--stat", "--", "expected"], check=False)
