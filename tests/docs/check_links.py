#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that every link of the project's Markdown files resolves: the file it names
exists in the source tree, and so does the heading its #fragment names (the anchors
GitHub makes). Links to other sites are not fetched (CI has no network); they must be
https.

Usage: check_links.py SOURCE_DIR [FILE ...]   (without FILEs: every Markdown file)"""
import re
import sys
from pathlib import Path

from doc_files import markdown_files

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```+|~~~+)")


def prose(path):
    """(line number, line) of the lines outside fenced blocks."""
    fence = None
    for number, line in enumerate(path.read_text().split("\n"), 1):
        m = FENCE.match(line)
        if m and (fence is None or line.startswith(fence)):
            fence = None if fence else m.group(1)
        elif fence is None:
            yield number, line


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation but '-' and '_' dropped,
    each space a '-'."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        for _, line in prose(path):
            m = re.match(r"^#{1,6} (.*)", line)
            if m:
                base = anchor(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                cache.setdefault(path, set()).add(base if n == 0 else f"{base}-{n}")
        cache.setdefault(path, set())
    return cache[path]


def links(doc):
    """(line number, target) of every link; one inside a code span is text, not a link."""
    for number, line in prose(doc):
        for target in LINK.findall(re.sub(r"`[^`]*`", "``", line)):
            yield number, target


def faults_of(doc, root):
    for number, target in links(doc):
        where = f"{doc.relative_to(root)}:{number}: {target}"
        if re.match(r"^[a-z]+:", target):
            if not target.startswith("https://"):
                yield f"{where}: a link to another site must be https"
            continue
        name, _, fragment = target.partition("#")
        path = (doc.parent / name).resolve() if name else doc
        if path != root and root not in path.parents:
            yield f"{where}: outside the source tree"
        elif not path.exists():
            yield f"{where}: no such file"
        elif fragment and path.suffix != ".md":
            yield f"{where}: a fragment of a file that is not Markdown"
        elif fragment and fragment not in anchors(path):
            yield f"{where}: no heading of {path.relative_to(root)} has that anchor"


def main():
    root = Path(sys.argv[1]).resolve()
    docs = [Path(d).resolve() for d in sys.argv[2:]] or markdown_files(root)
    count = sum(1 for doc in docs for _ in links(doc))
    faults = [fault for doc in docs for fault in faults_of(doc, root)]
    for fault in faults:
        print(fault)
    print(f"check_links: {len(docs)} files, {count} links, {len(faults)} broken")
    return 1 if faults or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
