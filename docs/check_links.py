#!/usr/bin/env python3
"""Fails on every relative link of the README and the pages that leads nowhere.

usage: docs/check_links.py [--root DIR] [PAGE ...]
                                      (README.md and docs/*.md by default)

DIR is the tree the pages are in, the source tree by default; the
documentation folder the pages are installed in is another.

A link or image, [text](target) or ![alt](target), outside code, whose
target has no scheme (http:, mailto:, ...) must name a file or directory
that exists, relative to its page; a #anchor, on its own or after a page,
must be made by a heading of that page, as a Markdown renderer makes it
(lower case, punctuation dropped, spaces as hyphens, -1, -2 after
repeats). One line for each that does not; status 1 if there was one.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+).*?\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose(path):
	"""The page's lines outside fenced code, with their numbers."""
	with open(path, encoding="utf-8") as f:
		fenced = False
		for n, line in enumerate(f, 1):
			if FENCE.match(line):
				fenced = not fenced
				continue
			if not fenced:
				yield n, line.rstrip("\n")


def slug(heading):
	text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
	text = text.strip().lower()
	text = "".join(c for c in text if c.isalnum() or c in " -_")
	return text.replace(" ", "-")


anchors_of = {}


def anchors(path):
	if path not in anchors_of:
		seen, made = {}, set()
		for _, line in prose(path):
			m = HEADING.match(line)
			if not m:
				continue
			base = slug(m.group(1))
			n = seen.get(base, 0)
			seen[base] = n + 1
			made.add(base if n == 0 else f"{base}-{n}")
		anchors_of[path] = made
	return anchors_of[path]


def check(page):
	path = os.path.join(ROOT, page)
	failures = []
	for n, line in prose(path):
		for m in LINK.finditer(CODE_SPAN.sub("", line)):
			target = m.group(1)
			if SCHEME.match(target):
				continue
			file, _, anchor = target.partition("#")
			where = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
			if not os.path.exists(where):
				failures.append(f"{page}:{n}: {target}: no such file")
			elif anchor and where.endswith(".md") and anchor not in anchors(where):
				failures.append(f"{page}:{n}: {target}: no heading makes #{anchor}")
	return failures


def main(argv):
	global ROOT
	if argv[:1] == ["--root"] and len(argv) > 1:
		ROOT = os.path.abspath(argv[1])
		argv = argv[2:]
	pages = argv or ["README.md"] + sorted(f"docs/{n}" for n in
		os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
	failures = [f for page in pages for f in check(page)]
	for failure in failures:
		print(failure)
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
