#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The documentation test's runner and link check on documents made for them: one that
holds every form right, and one for each way an example can be wrong, each of which must
fail and say why; and a page of links, right and wrong.

Usage: test_run_docs.py SOURCE_DIR BIN_DIR"""
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path()
BIN = Path()
FIXTURES = Path(__file__).resolve().parent / "fixtures"


def run(document):
    done = subprocess.run([sys.executable, str(Path(__file__).resolve().parent / "run_docs.py"), str(ROOT), str(BIN),
                           str(FIXTURES / document)], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


class RunDocs(unittest.TestCase):
    def test_every_form_right_passes(self):
        for document in ("pass.md", "man/pass.1"):
            with self.subTest(document):
                status, out = run(document)
                self.assertEqual(status, 0, out)
                self.assertIn("1 documents, 0 failed", out)

    def test_each_fault_fails_and_says_where_and_why(self):
        cases = [
            ("output.md", ":4: $ qxb --scan", "-Chain: 3 devices, 19 IR bits\n    +Chain: 3 devices, 18 IR bits"),
            ("status.md", ":4: $ qxb nope.qxb", "status 1, the document says 0"),
            ("sh_middle.md", ":4: the sh block failed", "Failed due to can't find the file"),
            ("sh_last.md", ":4: the sh block failed", "missing.qxb"),
            ("untagged.md", ":3: a fenced block tagged ''", "tag it console, sh or text"),
            ("indented.md", ":5: an indented code block", "fence it"),
            ("man/fail.1", "fail.1:6: the sh block failed", "board.json"),
        ]
        for document, where, why in cases:
            with self.subTest(document):
                status, out = run(document)
                self.assertEqual(status, 1, out)
                self.assertIn(where, out)
                self.assertIn(why, out)
                self.assertIn("1 documents, 1 failed", out)

    def test_only_the_broken_links_are_named(self):
        done = subprocess.run([sys.executable, str(Path(__file__).resolve().parent / "check_links.py"), str(ROOT),
                               str(FIXTURES / "links.md")], capture_output=True, text=True, timeout=60)
        faults = [line for line in done.stdout.splitlines() if line.startswith("tests/")]
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(faults, [
            "tests/docs/fixtures/links.md:8: ../../../docs/nothing.md: no such file",
            "tests/docs/fixtures/links.md:8: ../../../docs/ports.md#nowhere: no heading of docs/ports.md has that anchor",
            "tests/docs/fixtures/links.md:9: http://www.debian.org/: a link to another site must be https",
        ])
        self.assertIn("7 links, 3 broken", done.stdout)


if __name__ == "__main__":
    ROOT = Path(sys.argv[1]).resolve()
    BIN = Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1], verbosity=2)
