#!/usr/bin/env python3
"""Runs every command the pages show, and writes what each printed back in.

usage: docs/examples.py [--check] [BUILD [PAGE ...]]

BUILD is a configured and built tree, build/release by default; PAGE is
README.md and docs/*.md by default. The tools are installed from BUILD into
a scratch prefix, and each page's commands are run as a user types them,
with the tools on PATH, from a scratch directory holding a copy of
docs/examples/*.

Without --check, each block's output and its "Run on" line are rewritten in
place, and the pictures the pages show are drawn again. With --check,
nothing is written: one line for each command that no longer runs, exits
with another status than its page says, or prints what its page does not
show, and the status is 1 if there was one. What changes from run to run is
masked before the output of a new run is held to the page's (see 8).

The form of a page, which this script reads:

 1. An example is a fenced block opened by a line "```console" and closed
    by a line "```". Other fences (```sh, ```c, ...) are not run.
 2. In it, a line that begins with "$ " is a command, as typed at a shell
    prompt; a command line ending in " \\" goes on to the next line. The lines
    after a command, up to the next command or the end of the block, are its
    output (standard output and standard error, as a terminal shows them).
 3. A command that exits with a status other than 0 ends its output with the
    line "[exit status N]". That status is the page's promise: the script
    fails when a run gives another, and writes no output over it.
 4. Right above the opening fence stands one line in italics saying where it
    ran, "*Run on 2026-12-20, Linux 6.18 x86_64, Debian 12.*"; the script
    writes it (and adds it when it is missing).
 5. A block that is not run (it installs packages, builds the project, or
    runs for minutes from the source tree) has instead, right above its
    opening fence, the line "<!-- examples: not run: REASON -->". It shows
    commands only, no output, but for the "[exit status N]" of a command
    whose status is not 0 (the README's Quick start, which .ci/fresh runs
    as it stands, holds each command to it); the script lists it with its
    reason, and
    fails if a preset it names (--preset NAME) is not in CMakePresets.json
    or a file of the source tree it names (bench/footprint.py; not build/)
    is not there.
 6. A picture drawn by a page's commands is shown as "![...](PATH.svg)" or
    "![...](PATH.png)", with the line "<!-- examples: picture FILE -->" right
    above it, FILE being what the commands wrote in the scratch directory
    (such as layout.svg). The script copies FILE to PATH.svg and, for a PNG,
    renders PATH.png from it with rsvg-convert (librsvg2-bin). With --check
    the file must exist and render.
 7. Each page runs in a fresh directory. Its commands run in order, each in
    its own "bash -c" with standard input from /dev/null, so a later command
    sees the files an earlier one made, but not its variables or its cd.
    Each command has 120 seconds.
 8. With --check, each command's output is held to what the page shows,
    line by line, after masking what changes between runs: every number
    (hexadecimal or decimal, an address, a size, a time, a count; "once
    in" and "twice in" too) and every row of bits (0, 1 and * for a changing
    one) stands for any number, a unit of size for any unit, a
    word after a number for its plural, and a run of spaces for any run;
    a line that a text was wrapped at 100 columns to is joined to the one
    before. Every masked line of the new run must be one
    the page shows, and every one the page shows must come again; how
    often each comes may differ. A block whose commands print nothing and
    exit with status 0, on the page or in the new run, fails.
 9. A sentence of a block's output that the page's text relies on is named
    right under the block's closing fence, one a line:
    <!-- examples: shows "TEXT and STATIC DATA move as one" -->
    It must be in the block's output on the page and in the new run, where
    the text may be wrapped at any space. A line that comes in some runs
    only (a finding on a count that is sometimes 0) is named so instead:
    <!-- examples: may vary "repeated a value" -->
    and a line holding that text is left out of the comparison of 8.
10. An "apt-get install" in a block that is not run installs whole groups
    of the list of packages in .ci/packages, and nothing else.

So that no page shows the machine it was made on, the run happens in a
private mount namespace (unshare(1): as root, or in a user namespace): the
scratch prefix is mounted on /usr/local, where "cmake --install" puts the
tools by default, and the scratch directory is /tmp/examples, a tmpfs of its
own. Where no namespace can be had, --check runs in plain scratch
directories instead (it writes nothing, so their paths show nowhere), and
the rewrite refuses.

Commands that need root run as root in the namespace (CI runs as root);
commands that need a package need it installed (.ci/run installs them), and
fail with status 127 where it is not.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRATCH = "/tmp/examples"
PREFIX = "/usr/local"
TIMEOUT = 120
MAX_LINES = 400

FENCE_OPEN = re.compile(r"^```console\s*$")
FENCE_CLOSE = re.compile(r"^```\s*$")
RUN_ON = re.compile(r"^\*Run on .*\*\s*$")
NOT_RUN = re.compile(r"^<!-- examples: not run: (.*\S)\s*-->\s*$")
PICTURE = re.compile(r"^<!-- examples: picture (\S+)\s*-->\s*$")
IMAGE = re.compile(r"^!\[[^\]]*\]\(([^)\s]+\.(svg|png))\)\s*$")
STATUS = re.compile(r"^\[exit status (\d+)\]$")
SHOWS = re.compile(r'^<!-- examples: (shows|may vary) "(.+)" -->\s*$')
WRAP = 100
MASKS = [
	(re.compile(r"[01*]*\*[01*]*"), "#"),
	(re.compile(r"0x[0-9A-Fa-f]+"), "0x#"),
	(re.compile(r"(?<![\w.])(?=[0-9A-Fa-f]*[0-9])[0-9A-Fa-f]{6,}(?![\w.])"), "#"),
	(re.compile(r"\d+(\.\d+)?"), "#"),
	(re.compile(r"\b(once|twice) in\b"), "# times in"),
	(re.compile(r"# (bytes|byte|KiB|MiB|GiB|TiB|PiB|EiB)\b"), "# U"),
	(re.compile(r"# (\w+?)s\b"), r"# \1"),
	(re.compile(r"\s+"), " "),
]


class Command:
	def __init__(self, lines, line_no):
		self.lines = lines          # as the page shows them, "$ " and all
		self.line_no = line_no
		self.want = 0
		self.shown = []             # the output the page shows
		self.text = "\n".join(l[2:] if i == 0 else l for i, l in enumerate(lines))
		self.text = self.text.replace("\\\n", "")
		self.output = None
		self.status = None


class Block:
	def __init__(self, start, end, commands, not_run):
		self.start = start          # index of the opening fence
		self.end = end              # index of the closing fence
		self.commands = commands
		self.not_run = not_run
		self.shows = []             # sentences the page's text relies on
		self.varies = []            # texts of lines that come in some runs only


def logical(lines):
	"""The lines, each line that a wrap at WRAP columns made joined to the one
	before: a line is a continuation where its first word would not have fit
	on the line before, and it is indented as that line's text is."""
	out = []
	prev = ""                       # the line before, as it stands
	for line in lines:
		words = line.split()
		indent = len(line) - len(line.lstrip())
		if out and words and prev.strip() and len(prev) + 1 + len(words[0]) > WRAP and \
				len(prev) <= WRAP and indent == len(prev) - len(prev.lstrip()):
			out[-1] += " " + line.strip()
		else:
			out.append(line)
		prev = line
	return out


def masked(line):
	for pattern, mask in MASKS:
		line = pattern.sub(mask, line)
	return line.strip()


def differences(shown, came, varies=()):
	"""What a new run's output (came) has of another shape than the page's
	(shown), and what the page shows that came no more; lines holding a text
	of varies are left out of both."""
	def shapes(lines):
		return {masked(l): l for l in logical(lines)
			if l.strip() and not any(v in " ".join(l.split()) for v in varies)}
	shown_shapes, came_shapes = shapes(shown), shapes(came)
	for shape, line in came_shapes.items():
		if shape not in shown_shapes:
			yield f"a line of another shape than the page shows: {line.strip()[:120]!r}"
	for shape, line in shown_shapes.items():
		if shape not in came_shapes:
			yield f"the page shows a line that came no more: {line.strip()[:120]!r}"


def parse(lines):
	blocks, pictures = [], []
	i = 0
	while i < len(lines):
		if PICTURE.match(lines[i]) and i + 1 < len(lines) and IMAGE.match(lines[i + 1]):
			pictures.append((i + 1, PICTURE.match(lines[i]).group(1),
				IMAGE.match(lines[i + 1]).group(1)))
		if not FENCE_OPEN.match(lines[i]):
			i += 1
			continue
		start = i
		i += 1
		commands = []
		while i < len(lines) and not FENCE_CLOSE.match(lines[i]):
			if lines[i].startswith("$ "):
				first = i
				while lines[i].endswith(" \\") and i + 1 < len(lines):
					i += 1
				commands.append(Command(lines[first:i + 1], first + 1))
			elif commands:
				m = STATUS.match(lines[i])
				if m:
					commands[-1].want = int(m.group(1))
				else:
					commands[-1].shown.append(lines[i])
			i += 1
		m = NOT_RUN.match(lines[start - 1]) if start > 0 else None
		block = Block(start, i, commands, m.group(1) if m else None)
		blocks.append(block)
		i += 1
		while i < len(lines) and SHOWS.match(lines[i]):
			kind, text = SHOWS.match(lines[i]).groups()
			(block.shows if kind == "shows" else block.varies).append(text)
			i += 1
	return blocks, pictures


def run_on():
	release = ".".join(os.uname().release.split(".")[:2])
	where = f"{os.uname().sysname} {release} {os.uname().machine}"
	try:
		with open("/etc/os-release") as f:
			fields = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
		name = fields.get("NAME", "").strip('"').split(" ")[0]
		version = fields.get("VERSION_ID", "").strip('"')
		if name:
			where += f", {name} {version}".rstrip()
	except OSError:
		pass
	return f"*Run on {datetime.now(timezone.utc):%Y-%m-%d}, {where}.*"


def run(command, cwd, env):
	proc = subprocess.Popen(["bash", "-c", command.text], cwd=cwd, env=env,
		stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
		start_new_session=True)
	try:
		out, _ = proc.communicate(timeout=TIMEOUT)
	except subprocess.TimeoutExpired:
		os.killpg(proc.pid, 9)
		proc.communicate()
		return None, f"did not end within {TIMEOUT} seconds"
	try:
		os.killpg(proc.pid, 9)      # whatever it left behind
	except ProcessLookupError:
		pass
	command.status = proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
	command.output = [l.rstrip() for l in out.decode("utf-8", "replace").splitlines()]
	while command.output and command.output[-1] == "":
		command.output.pop()
	return command.status, None


def presets():
	try:
		with open(os.path.join(ROOT, "CMakePresets.json")) as f:
			data = json.load(f)
	except (OSError, ValueError):
		return set()
	return {p["name"] for key, value in data.items() if key.endswith("Presets")
		and isinstance(value, list) for p in value if isinstance(p, dict) and "name" in p}


def unrun(command):
	"""What can be held of a command that is not run: the presets it names
	are the project's, and the files of the source tree it names are there."""
	known = presets()
	for name in re.findall(r"--preset[ =]([\w.-]+)", command.text):
		if name not in known:
			yield f"no preset {name!r} in CMakePresets.json"
	groups = package_groups()
	for names in installs(command):
		whole = set().union(*(g for g in groups.values() if g <= names)) if groups else set()
		if names - whole:
			yield ("installs " + " ".join(sorted(names - whole)) + ", not whole groups of "
				".ci/packages (a package missing, or one that is in no group)")
	for word in re.findall(r"(?<![\w/.-])([\w-]+/[\w./-]*\w)(?![\w/*])", command.text):
		if not word.startswith("build/") and not os.path.exists(os.path.join(ROOT, word)):
			yield f"no file {word!r} in the source tree"


def block_faults(block, check):
	"""An empty block, and a sentence the page relies on that is not there."""
	outputs = [("the new run", [c.output or [] for c in block.commands])]
	if check:
		outputs.insert(0, ("the page", [c.shown for c in block.commands]))
	for whose, output in outputs:
		if not any(l.strip() for lines in output for l in lines) and \
				not any(c.want for c in block.commands):
			yield f"its commands print nothing in {whose}"
			continue
		text = " ".join(" ".join(l.split()) for lines in output for l in lines if l.strip())
		for sentence in block.shows:
			if " ".join(sentence.split()) not in text:
				yield f"{whose} does not show {sentence!r}, which the page relies on"


def package_groups():
	groups = {}
	try:
		with open(os.path.join(ROOT, ".ci", "packages")) as f:
			for line in f:
				name, colon, names = line.partition(":")
				if colon and not line.startswith("#"):
					groups[name.strip()] = set(names.split())
	except OSError:
		pass
	return groups


def installs(command):
	"""The packages each "apt-get install" of a command names."""
	for m in re.finditer(r"apt-get install((?:\s+[^\s&|;]+)+)", command.text):
		yield {w for w in m.group(1).split() if not w.startswith("-")}


def fresh(scratch):
	for name in os.listdir(scratch):
		path = os.path.join(scratch, name)
		if os.path.isdir(path) and not os.path.islink(path):
			shutil.rmtree(path)
		else:
			os.unlink(path)
	examples = os.path.join(ROOT, "docs", "examples")
	if os.path.isdir(examples):
		for name in sorted(os.listdir(examples)):
			source = os.path.join(examples, name)
			if os.path.isdir(source):
				shutil.copytree(source, os.path.join(scratch, name))
			else:
				shutil.copy(source, scratch)


def do_page(page, check, scratch, env, failures, notes):
	path = os.path.join(ROOT, page)
	try:
		with open(path, encoding="utf-8") as f:
			text = f.read()
	except OSError as e:
		failures.append(f"{page}: {e.strerror}")
		return
	lines = text.split("\n")
	blocks, pictures = parse(lines)
	if not blocks and not pictures:
		return
	fresh(scratch)
	ran = 0
	page_failures = len(failures)
	for block in blocks:
		if block.not_run:
			notes.append(f"{page}:{block.start + 1}: not run: {block.not_run}")
			for command in block.commands:
				failures.extend(f"{page}:{command.line_no}: {why}" for why in unrun(command))
			continue
		if not block.commands:
			failures.append(f"{page}:{block.start + 1}: a console block without a command")
			continue
		if check and not (block.start > 0 and RUN_ON.match(lines[block.start - 1])):
			failures.append(f"{page}:{block.start + 1}: no \"*Run on ...*\" line right above the block")
		for command in block.commands:
			status, why = run(command, scratch, env)
			ran += 1
			shown = command.text.split("\n")[0]
			if why:
				failures.append(f"{page}:{command.line_no}: {shown}: {why}")
			elif status != command.want:
				first = command.output[0] if command.output else "no output"
				failures.append(f"{page}:{command.line_no}: {shown}: exit status {status}, "
					f"the page says {command.want} ({first[:100]})")
			elif len(command.output) > MAX_LINES:
				failures.append(f"{page}:{command.line_no}: {shown}: {len(command.output)} lines "
					f"of output, more than a page should show (cut it with head or grep)")
			elif check:
				failures.extend(f"{page}:{command.line_no}: {shown}: {why}"
					for why in differences(command.shown, command.output, block.varies))
		failures.extend(f"{page}:{block.start + 1}: {why}" for why in block_faults(block, check))
	drawn = []
	for line_no, made, shown in pictures:
		source = os.path.join(scratch, made)
		target = os.path.normpath(os.path.join(os.path.dirname(path), shown))
		if not os.path.isfile(source):
			failures.append(f"{page}:{line_no + 1}: picture {made}: no command of the page made it")
			continue
		png = os.path.join(scratch, os.path.basename(made) + ".png")
		if target.endswith(".png"):
			try:
				r = subprocess.run(["rsvg-convert", "-o", png, source], env=env,
					stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
				why = r.stderr.decode(errors="replace").strip()[:100] if r.returncode else None
			except OSError as e:
				why = f"{e.strerror} (rsvg-convert is in librsvg2-bin)"
			if why:
				failures.append(f"{page}:{line_no + 1}: picture {made}: rsvg-convert failed ({why})")
				continue
		drawn.append((source, png, target))
	print(f"{page}: commands run: {ran}, pictures drawn: {len(drawn)}", file=sys.stderr)
	if check or len(failures) > page_failures:
		return
	stamp = run_on()
	out = []
	prev = 0
	for block in blocks:
		if block.not_run:
			continue
		head = block.start
		if head > 0 and RUN_ON.match(lines[head - 1]):
			head -= 1
		out.extend(lines[prev:head])
		out.append(stamp)
		out.append(lines[block.start])
		for command in block.commands:
			out.extend(command.lines)
			out.extend(command.output)
			if command.status:
				out.append(f"[exit status {command.status}]")
		prev = block.end
	out.extend(lines[prev:])
	new = "\n".join(out)
	if new != text:
		with open(path, "w", encoding="utf-8") as f:
			f.write(new)
	for source, png, target in drawn:
		shutil.copy(source, os.path.splitext(target)[0] + ".svg")
		if target.endswith(".png"):
			shutil.copy(png, target)


def pages(given):
	if given:
		return given
	docs = sorted(f"docs/{n}" for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
	return ["README.md"] + docs


def inside(check, prefix, given):
	"""In the private namespace: the prefix on /usr/local, a tmpfs on /tmp/examples."""
	for argv in (["mount", "--bind", prefix, PREFIX],
			["mount", "-t", "tmpfs", "-o", "mode=0755", "examples", SCRATCH]):
		if subprocess.run(argv).returncode != 0:
			sys.exit(f"examples: {' '.join(argv)} failed")
	return work(check, PREFIX, SCRATCH, given)


def work(check, prefix, scratch, given):
	bin = "" if prefix == PREFIX else f"{prefix}/bin:"
	env = {"PATH": f"{bin}/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
		"HOME": scratch, "LANG": "C.UTF-8", "TERM": "dumb"}
	failures, notes = [], []
	for page in pages(given):
		do_page(page, check, scratch, env, failures, notes)
	for note in notes:
		print(note, file=sys.stderr)
	for failure in failures:
		print(failure)
	return 1 if failures else 0


def main(argv):
	check = "--check" in argv
	args = [a for a in argv if a != "--check"]
	if args and args[0] == "--inside":
		return inside(check, args[1], args[2:])
	if "-h" in args or "--help" in args:
		print(__doc__, end="")
		return 0
	if any(a.startswith("-") for a in args):
		print(__doc__.split("\n\n")[1], file=sys.stderr)
		return 2
	build = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build", "release")
	given = args[1:]
	with tempfile.TemporaryDirectory(prefix="address_report_examples.") as tmp:
		prefix = os.path.join(tmp, "prefix")
		r = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
			stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
		if r.returncode != 0:
			why = r.stderr.decode(errors="replace").strip().split("\n")[-1].strip()
			sys.exit(f"examples: cannot install {build}: {why}")
		os.makedirs(SCRATCH, exist_ok=True)
		unshare = ["unshare", "--mount", "--propagation", "private"]
		if os.geteuid() != 0:
			unshare.append("--map-root-user")
		me = [sys.executable, os.path.abspath(__file__), "--inside", prefix] + given
		try:
			private = subprocess.run(unshare + ["mount", "-t", "tmpfs", "probe", SCRATCH],
				stderr=subprocess.DEVNULL).returncode == 0
		except OSError:
			private = False
		if private:
			return subprocess.run(unshare + me + (["--check"] if check else [])).returncode
		if not check:
			sys.exit("examples: no private mount namespace (unshare --mount): the pages would "
				"show this machine's paths; run as root, or with --check")
		print("examples: no private mount namespace; checking in plain scratch directories",
			file=sys.stderr)
		scratch = os.path.join(tmp, "examples")
		os.mkdir(scratch)
		return work(check, prefix, scratch, given)


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
