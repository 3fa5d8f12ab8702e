#!/usr/bin/env python3
"""address_layout on the real program: every line in a mapping, and a
picture that parses as XML and holds all six lines."""
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

tool, program = sys.argv[1], sys.argv[2]
# AddressSanitizer's allocator keeps its blocks in mappings of its own.
heap = "(anonymous)" if sys.argv[3:] == ["--sanitized"] else "[heap]"
with tempfile.NamedTemporaryFile(suffix=".svg") as picture:
    done = subprocess.run([tool, "--svg", picture.name, program], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    rows = done.stdout.splitlines()[1:7]
    labels = ["TEXT", "STATIC DATA", "HEAP", "HEAP", "STACK", "STACK"]
    assert [row.split(": 0x")[0] for row in rows] == labels, done.stdout
    assert "in no mapping" not in done.stdout, done.stdout
    assert heap in rows[2] and "[stack]" in rows[4] and "r-xp" in rows[0], done.stdout
    texts = [t.text for t in ElementTree.parse(picture.name).iter("{http://www.w3.org/2000/svg}text")]
    for row in rows:
        line = row[:28].strip()
        assert line in texts, (line, texts)
for bad in (["/nonexistent"], ["/bin/true"]):
    done = subprocess.run([tool] + bad, capture_output=True, text=True)
    assert done.returncode != 0 and len(done.stderr.splitlines()) == 1, (bad, done.stderr)
    assert done.stdout == "", done.stdout
