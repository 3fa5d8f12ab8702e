#!/usr/bin/env python3
"""Writes the exercises of docs/exercises.md, without their answers, into docs/assignment.md.

usage: docs/strip_answers.py [--check]

The exercises are written once, with their answers, in exercises.md: each
begins with a heading "## N. question" and its answer is the block from a
line "<details>..." to a line "</details>". The student's page,
assignment.md, holds the same exercises without the answers, between the
lines "<!-- exercises from exercises.md -->" and "<!-- end of exercises -->",
each heading one level lower. This script writes that part from
exercises.md; with --check it writes nothing, and fails (status 1, one line
on stderr) where the page is not what it would write, as CI runs it.
"""

import os
import re
import sys

DOCS = os.path.dirname(os.path.abspath(__file__))
START = "<!-- exercises from exercises.md -->"
END = "<!-- end of exercises -->"
EXERCISE = re.compile(r"^## (\d+\. .*)$")


def questions(text):
	"""The exercises of exercises.md, each heading and its question, no answer."""
	out, inside, answer = [], False, False
	for line in text.splitlines():
		heading = EXERCISE.match(line)
		if heading:
			inside = True
			out.append("### " + heading.group(1))
			continue
		if not inside:
			continue
		if line.startswith("<details"):
			answer = True
		elif line.startswith("</details>"):
			answer = False
		elif not answer:
			out.append(line)
	# one blank line between exercises, none at the end
	text = re.sub(r"\n{3,}", "\n\n", "\n".join(out)).strip("\n")
	return text + "\n"


def main(argv):
	check = argv[1:] == ["--check"]
	if argv[1:] and not check:
		sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
		return 2
	with open(os.path.join(DOCS, "exercises.md"), encoding="utf-8") as f:
		made = questions(f.read())
	page = os.path.join(DOCS, "assignment.md")
	with open(page, encoding="utf-8") as f:
		text = f.read()
	start, end = text.find(START), text.find(END)
	if start < 0 or end < start:
		sys.stderr.write(f"strip_answers.py: {page} has no lines {START} and {END}\n")
		return 1
	new = text[: start + len(START)] + "\n\n" + made + "\n" + text[end:]
	if check:
		if new != text:
			sys.stderr.write("strip_answers.py: docs/assignment.md's exercises are not those of docs/exercises.md:"
			                 " run docs/strip_answers.py\n")
			return 1
		return 0
	if new != text:
		with open(page, "w", encoding="utf-8") as f:
			f.write(new)
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv))
