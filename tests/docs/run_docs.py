#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The documentation test: runs the examples of every Markdown file and of the EXAMPLES
of every manual page, as docs/developing.md ("The documentation test") describes them,
and fails on the first example of a document whose output or status differs.

Usage: run_docs.py SOURCE_DIR BIN_DIR [DOCUMENT ...]
BIN_DIR holds the programs; without DOCUMENTs every document of SOURCE_DIR is run."""
import concurrent.futures
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from doc_files import manual_pages, markdown_files

# A document's blocks together get this long; a server that never says `listening`
# must not hold the test for ctest's whole timeout.
DOCUMENT_SECONDS = 240
MARK = "@@qxb-doctest@@"
FENCE = re.compile(r"^(```+|~~~+)\s*(.*)$")
NOT_RUN = {"text", "json", "svf", "qxbs"}


@dataclass
class Block:
    kind: str  # console, sh, file
    line: int  # of the block's first line in its document
    text: str = ""
    name: str = ""  # file blocks: where the text goes
    commands: list = field(default_factory=list)  # console: (line, command, expected lines, status)


class DocumentFault(Exception):
    pass


def parse_console(block_lines, first_line, where):
    commands = []
    i = 0
    while i < len(block_lines):
        line = block_lines[i]
        if not line.startswith("$ "):
            raise DocumentFault(f"{where}:{first_line + i}: a console block's line is neither a command "
                                f"('$ ') nor the output of one: {line!r}")
        start = first_line + i
        command = [line[2:]]
        i += 1
        while i < len(block_lines) and block_lines[i].startswith("> "):
            command.append(block_lines[i][2:])
            i += 1
        expected = []
        while i < len(block_lines) and not block_lines[i].startswith("$ "):
            expected.append(block_lines[i])
            i += 1
        status = 0
        if expected and re.fullmatch(r"\[\d+\]", expected[-1]):
            status = int(expected.pop()[1:-1])
        commands.append((start, "\n".join(command), expected, status))
    return commands


def markdown_blocks(path, where):
    lines = path.read_text().split("\n")
    blocks = []
    fence = None
    section = ""
    previous_blank = True
    previous_paragraph_is_list = False
    i = 0
    while i < len(lines):
        line = lines[i]
        m = FENCE.match(line)
        if m:
            marker, info = m.group(1), m.group(2).split()
            body = []
            j = i + 1
            while j < len(lines) and not (lines[j].startswith(marker[0] * len(marker))
                                          and lines[j].strip(marker[0]) == ""):
                body.append(lines[j])
                j += 1
            if j == len(lines):
                raise DocumentFault(f"{where}:{i + 1}: a fenced block that is never closed")
            tag = info[0] if info else ""
            attributes = dict(a.split("=", 1) for a in info[1:] if "=" in a)
            first = i + 2
            if tag == "console":
                blocks.append(Block("console", first, commands=parse_console(body, first, where)))
            elif tag == "sh":
                blocks.append(Block("sh", first, text="\n".join(body)))
            elif tag in NOT_RUN:
                if "file" in attributes:
                    blocks.append(Block("file", first, text="\n".join(body), name=attributes["file"]))
            else:
                raise DocumentFault(f"{where}:{i + 1}: a fenced block tagged {tag!r}: tag it console, sh "
                                    f"or text (or json, svf, qxbs for data)")
            i = j + 1
            previous_blank = False
            continue
        if line.startswith("#"):
            section = line
        if line.startswith("    ") and line.strip() and previous_blank and not previous_paragraph_is_list:
            if not (path.name == "README.md" and path.parent == ROOT and section == "## Two commands"):
                raise DocumentFault(f"{where}:{i + 1}: an indented code block; fence it and tag it "
                                    f"console, sh or text")
        if line.strip():
            if previous_blank:
                previous_paragraph_is_list = bool(re.match(r"^\s*([-*+]|\d+\.)\s", line)) or (
                    previous_paragraph_is_list and line.startswith(" "))
            previous_blank = False
        else:
            previous_blank = True
        i += 1
    return blocks


def unroff(line):
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(escape, text)
    return line


def manual_blocks(path, where):
    lines = path.read_text().split("\n")
    blocks = []
    in_examples = False
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            in_examples = line.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if not in_examples or line != ".EX":
            continue
        end = lines.index(".EE", i)
        body = [unroff(b) for b in lines[i + 1:end]]
        note = re.match(r'^\.\\" doctest: (text|file (\S+))$', lines[i - 1])
        first = i + 2
        if note and note.group(1) == "text":
            continue
        if note:
            blocks.append(Block("file", first, text="\n".join(body), name=note.group(2)))
        elif body and body[0].startswith("$ "):
            blocks.append(Block("console", first, commands=parse_console(body, first, where)))
        else:
            blocks.append(Block("sh", first, text="\n".join(body)))
    return blocks


def script_of(blocks):
    """One bash script for the whole document; MARK lines after each step give its
    status and split the output."""
    out = ["exec 2>&1"]
    for b, block in enumerate(blocks):
        if block.kind == "file":
            out += [f"cat > '{block.name}' <<'{MARK}'", block.text, MARK]
            out.append(f"printf '\\n{MARK} {b} -1 0\\n'")
        elif block.kind == "sh":
            # set -e spares the left side of && and ||; the status after the block
            # catches such a failure on its last line.
            out += ["set -e -o pipefail", block.text, "qxb_doctest_status=$?", "set +e +o pipefail"]
            out.append(f"printf '\\n{MARK} {b} -1 %d\\n' $qxb_doctest_status")
        else:
            for c, (_, command, _, _) in enumerate(block.commands):
                out.append(command)
                out.append(f"printf '\\n{MARK} {b} {c} %d\\n' $?")
    out.append(f"printf '\\n{MARK} end\\n'")
    return "\n".join(out) + "\n"


def matches(expected, actual):
    """Whether the lines agree, a line '...' standing for any number of lines."""
    memo = {}

    def at(e, a):
        if (e, a) not in memo:
            if e == len(expected):
                result = a == len(actual)
            elif expected[e] == "...":
                result = at(e + 1, a) or (a < len(actual) and at(e, a + 1))
            else:
                result = a < len(actual) and expected[e] == actual[a] and at(e + 1, a + 1)
            memo[(e, a)] = result
        return memo[(e, a)]

    return at(0, 0)


def run_document(path, bin_dir):
    """Runs one document; returns (name, None) or (name, a report of the fault)."""
    where = str(path.relative_to(ROOT))
    try:
        manual = path.parent.name == "man"
        blocks = manual_blocks(path, where) if manual else markdown_blocks(path, where)
    except DocumentFault as fault:
        return where, str(fault)
    if not blocks:
        return where, None
    with tempfile.TemporaryDirectory(prefix="qxb-doctest.") as work:
        cwd = Path(work) / "run"
        shutil.copytree(ROOT / "examples", cwd if manual else cwd / "examples")
        (Path(work) / "script.sh").write_text(script_of(blocks))
        env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}", LC_ALL="C")
        with open(Path(work) / "output", "w+b") as output:
            shell = subprocess.Popen(["bash", str(Path(work) / "script.sh")], cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            try:
                shell.wait(timeout=DOCUMENT_SECONDS)
                timed_out = False
            except subprocess.TimeoutExpired:
                timed_out = True
            # Every process the document started (servers included) ends with it.
            try:
                os.killpg(shell.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            shell.wait()
            output.seek(0)
            text = output.read().decode("utf-8", "replace")
    return where, judge(where, blocks, text, timed_out)


def judge(where, blocks, text, timed_out):
    pieces = re.split(rf"\n{MARK} (\S+)(?: (-?\d+) (\d+))?\n", text)
    # pieces: out0, b, c, status, out1, b, c, status, ...
    seen = {}
    for k in range(1, len(pieces) - 1, 4):
        if pieces[k] == "end":
            break
        seen[(int(pieces[k]), int(pieces[k + 1]))] = (pieces[k - 1], int(pieces[k + 2]))
    tail = pieces[-1]
    for b, block in enumerate(blocks):
        if block.kind in ("file", "sh"):
            if (b, -1) not in seen or seen[(b, -1)][1] != 0:
                last = (seen[(b, -1)][0] if (b, -1) in seen else tail).rstrip("\n").split("\n")[-20:]
                reason = "timed out" if timed_out else "failed"
                kind = "writing the file" if block.kind == "file" else "the sh block"
                return f"{where}:{block.line}: {kind} {reason}; its last output:\n" + "\n".join(
                    "    " + line for line in last)
            continue
        for c, (line, command, expected, status) in enumerate(block.commands):
            if (b, c) not in seen:
                return f"{where}:{line}: $ {command}\n    {'timed out' if timed_out else 'never finished'}"
            out, got = seen[(b, c)]
            # The program's last newline ends its last line; the rest are its lines.
            actual = (out[:-1] if out.endswith("\n") else out).split("\n") if out else []
            if matches(expected, actual) and got == status:
                continue
            report = [f"{where}:{line}: $ {command}"]
            if got != status:
                report.append(f"    status {got}, the document says {status}")
            if not matches(expected, actual):
                report.append("    output (- the document, + the program):")
                report += ["    " + d for d in difflib.unified_diff(expected, actual, lineterm="", n=2)][2:]
            return "\n".join(report)
    return None


def main():
    global ROOT
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    ROOT = Path(sys.argv[1]).resolve()
    bin_dir = Path(sys.argv[2]).resolve()
    documents = [Path(d).resolve() for d in sys.argv[3:]] or markdown_files(ROOT) + manual_pages(ROOT)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda d: run_document(d, bin_dir), documents))
    faults = [fault for _, fault in results if fault]
    for name, fault in results:
        print(f"{'FAIL' if fault else 'ok  '} {name}")
    for fault in faults:
        print("\n" + fault)
    print(f"\nrun_docs: {len(results)} documents, {len(faults)} failed")
    return 1 if faults else 0


ROOT = Path()
if __name__ == "__main__":
    sys.exit(main())
