#!/usr/bin/env python3
"""docs/examples.py --check holds a new run's output to the page's: what it
lets vary between runs, and what it fails."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs"))
import examples  # noqa: E402

FINDING = ("The heap is tied to the code: once TEXT is known, at most 18.0 bits are left of HEAP 1's 28.0 "
           "(HEAP 1 - TEXT spreads over 18.0).")


def wrapped(text, width=examples.WRAP):
    """As the tool fills words into lines."""
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + [line]


def page(text):
    blocks, _ = examples.parse(text.split("\n"))
    return blocks[0]


class Differences(unittest.TestCase):
    # (what, the page's output, a new run's, texts that may vary, faults expected)
    cases = [
        ("other addresses, sizes and padding",
         ["HEAP: 0x5573A39562A0         5573a3956000-5573a3977000 rw-p [heap]",
          "    +0x1AAB5268 (426.7 MiB) to the next line"],
         ["HEAP: 0x563F226562A0    563f22656000-563f22677000 rw-p [heap]",
          "    +0x29BFEFE6956C (41.7 TiB) to the next line"], [], 0),
        ("a sentence wrapped at another word, as its numbers grew",
         wrapped("Once upon a time " + FINDING + " More words follow here, to fill the line well."),
         wrapped("Once upon a time " + FINDING.replace("18.0", "18.000000", 1) + " More words follow here, to fill the line well."),
         [], 0),
        ("once, twice and a count", ["stack top repeated a value once in 2000 runs"],
         ["stack top repeated a value 3 times in 2000 runs"], [], 0),
        ("a row of bits with fewer changing", ["TEXT  0000010101****************000010010000"],
         ["TEXT  00000101010***************000010010000"], [], 0),
        ("a heading renamed", ["line     mapping that holds it"], ["row     mapping that holds it"], [], 2),
        ("a line that no longer comes", ["TEXT: 0x1", "HEAP: 0x2"], ["TEXT: 0x1"], [], 1),
        ("a line of a new kind", ["TEXT: 0x1"], ["TEXT: 0x1", "warning: something new"], [], 1),
        ("a line that comes in some runs only, named so", ["TEXT: 0x1"],
         ["TEXT: 0x1", "stack top repeated a value 2 times"], ["repeated a value"], 0),
        ("how often a line comes", ["HEAP: 0x1", "HEAP: 0x2"], ["HEAP: 0x3"], [], 0),
    ]

    def test_cases(self):
        for what, shown, came, varies, faults in self.cases:
            with self.subTest(what):
                found = list(examples.differences(shown, came, varies))
                self.assertEqual(len(found), faults, found)


class BlockFaults(unittest.TestCase):
    def run_block(self, text, outputs):
        block = page(text)
        for command, output in zip(block.commands, outputs):
            command.output = output
        return list(examples.block_faults(block, check=True))

    def test_an_empty_block_fails_on_the_page_and_in_the_run(self):
        found = self.run_block("```console\n$ address_layout --runs 9 | sed -n '/^line/,/^X/p'\n```\n", [[]])
        self.assertEqual(len(found), 2, found)

    def test_a_status_alone_is_output(self):
        self.assertEqual(self.run_block("```console\n$ address_report > /dev/full\n[exit status 42]\n```\n",
                                        [[]]), [])

    def test_a_sentence_relied_on_must_come_wrapped_anyhow(self):
        text = ("```console\n$ address_layout --runs 2000\n" + "\n".join(wrapped(FINDING)) + "\n```\n"
                '<!-- examples: shows "The heap is tied to the code: once TEXT is known" -->\n')
        self.assertEqual(self.run_block(text, [wrapped("xx " + FINDING)]), [])
        found = self.run_block(text, [["The stack moves on its own."]])
        self.assertEqual(len(found), 1, found)
        self.assertIn("the new run does not show", found[0])

    def test_markers_are_read_under_the_fence(self):
        block = page('```console\n$ true\nx\n```\n<!-- examples: shows "x" -->\n'
                     '<!-- examples: may vary "y" -->\n')
        self.assertEqual((block.shows, block.varies), (["x"], ["y"]))
        self.assertEqual(block.commands[0].shown, ["x"])


class Installs(unittest.TestCase):
    def faults(self, line):
        return list(examples.unrun(examples.Command(["$ " + line], 1)))

    def test_whole_groups_pass(self):
        groups = examples.package_groups()
        names = " ".join(sorted(groups["build"] | groups["test"]))
        self.assertEqual(self.faults(f"sudo apt-get install -y --no-install-recommends {names} && true"), [])

    def test_a_group_cut_short_or_a_package_of_none_fails(self):
        groups = examples.package_groups()
        short = " ".join(sorted(groups["build"] - {"libelf-dev"}))
        for line in (f"sudo apt-get install -y {short}",
                     "sudo apt-get install -y " + " ".join(sorted(groups["build"])) + " not-a-package"):
            with self.subTest(line):
                self.assertEqual(len(self.faults(line)), 1)


if __name__ == "__main__":
    unittest.main()
