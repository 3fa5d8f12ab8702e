#!/usr/bin/env python3
"""GitHub Classroom's workflow of examples/autograders/: a step a rule.

usage: tests/autograder_workflow.py ADDRESS_LAYOUT

Each grader step runs `address_layout --check ... --rule NAME ./report`,
named and identified by its rule; the rules are the tool's own, every one
once (as --check --json names them); each step's max-score is the rule's
points in the Gradescope example's points.txt (1 where it names none); and
the reporter reads every step, by its id. The workflow is read line by line,
as it is written (no YAML library is needed).
"""

import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKFLOW = os.path.join(HERE, "examples/autograders/github-classroom/classroom.yml")
POINTS = os.path.join(HERE, "examples/autograders/gradescope/points.txt")


def main():
	tool = sys.argv[1]
	check = subprocess.run([tool, "--check", "--json"], capture_output=True, text=True, timeout=300)
	rules = [r["name"] for r in json.loads(check.stdout)["rules"]]
	points = {}
	with open(POINTS) as f:
		for line in f:
			words = line.split("#")[0].split()
			if words:
				points[words[0]] = float(words[1])
	steps, step = [], None
	runners, env = None, {}
	with open(WORKFLOW) as f:
		for line in f:
			if re.match(r"^\s+- name: ", line):
				step = {"name": line.split(": ", 1)[1].strip()}
				steps.append(step)
			elif m := re.match(r"^\s+(id|uses|test-name|command|max-score): (.*)$", line):
				step[m.group(1)] = m.group(2).strip()
			elif m := re.match(r"^\s+([A-Z_]+)_RESULTS: \"\$\{\{steps\.([a-z_]+)\.outputs\.result\}\}\"$", line):
				env[m.group(1)] = m.group(2)
			elif m := re.match(r"^\s+runners: (.*)$", line):
				runners = m.group(1).strip().split(",")
	faults = []
	graders = [s for s in steps if s.get("uses", "").startswith("classroom-resources/autograding-command-grader@")]
	if [s.get("test-name") for s in graders] != rules:
		faults.append("the grader steps are not the tool's rules, once each in order: %s" % [s.get("test-name") for s in graders])
	for s in graders:
		rule = s.get("test-name")
		if s.get("id") != rule or s.get("name") != rule:
			faults.append("%s: its name and id are not its rule" % rule)
		if not re.fullmatch(r"address_layout --check( --timeout \d+)? --rule %s \./report" % re.escape(str(rule)), s.get("command", "")):
			faults.append("%s: its command is not a check of its rule alone: %s" % (rule, s.get("command")))
		if float(s.get("max-score", "nan")) != points.get(rule, 1):
			faults.append("%s: max-score %s, where points.txt gives %s" % (rule, s.get("max-score"), points.get(rule, 1)))
	if runners != rules:
		faults.append("the reporter's runners are not the steps: %s" % runners)
	if env != {r.upper(): r for r in rules}:
		faults.append("the reporter's results are not each step's: %s" % env)
	for fault in faults:
		print("autograder_workflow: " + fault)
	return 1 if faults else 0


if __name__ == "__main__":
	sys.exit(main())
