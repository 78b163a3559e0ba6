# SPDX-License-Identifier: Apache-2.0
"""The documents the documentation test reads: every Markdown file of the source tree
outside build folders, and every manual page."""
from pathlib import Path


def markdown_files(root):
    """Outside .git, build folders and the runner's own fixtures (faulty on purpose)."""
    fixtures = root / "tests" / "docs" / "fixtures"
    return sorted(p for p in root.rglob("*.md")
                  if fixtures not in p.parents
                  and not any(part == ".git" or part.startswith("build") for part in p.relative_to(root).parts))


def manual_pages(root):
    return sorted((root / "man").glob("*.[1-8]"))
