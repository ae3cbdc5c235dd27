#!/usr/bin/env python3
"""Checks the shell scripts for pipelines that can fail of SIGPIPE.

  python3 scripts/pipe-check.py [file...]

In a script that turns on pipefail, a pipeline whose reader quits before its
input ends (grep -q, grep -m N, head) fails whenever the writer is still
writing: the writer dies of SIGPIPE and its status becomes the pipeline's.
So `cmake --build dir --target help | grep -q fuzzers` is false now and then
although the help lists the target. Read the output into a variable first
(out=$(cmd); grep -q x <<<"$out"), or use a reader that reads to the end.

Without arguments every tracked shell script is checked (*.sh, .ci/run and
any file whose first line starts a shell). Lists each such pipeline as
file:line and exits 1; exits 0 when there is none.
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

PIPEFAIL = re.compile(r"^\s*set\s+(-[A-Za-z]*o\s+|-o\s+)pipefail\b|^\s*set\s+-[A-Za-z]*\s+-o\s+pipefail\b", re.M)
# A single "|" (not "||", nor ">|"); then the command it feeds, with any VAR=value before it.
PIPE = re.compile(r"(?<![|>])\|(?![|])")
READER = re.compile(r"\s*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*(?:command\s+)?(\S+)(.*)")
# A reader that stops before its input ends: grep with -q/-m (alone or in a
# cluster of short options), --quiet/--silent/--max-count; head.
GREP_EARLY = re.compile(r"(?:^|\s)(?:-[A-Za-z]*[qm][A-Za-z0-9]*|--quiet|--silent|--max-count\S*)(?=\s|$)")


def shell_scripts():
    out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    for name in out.decode().split("\0"):
        if not name:
            continue
        path = ROOT / name
        if not path.is_file():
            continue
        if name.endswith(".sh") or name == ".ci/run":
            yield path
            continue
        if "." in path.name:
            continue
        try:
            with open(path, "rb") as f:
                first = f.readline(200)
        except OSError:
            continue
        if re.match(rb"#!\s*\S*(?:/|env\s+)(?:ba|da)?sh\b", first):
            yield path


def strip_comment(line):
    """The line without a trailing comment (a # that starts a word, outside quotes)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == "\\" and quote == '"':
                continue
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t;("):
            return line[:i]
    return line


def logical_lines(text):
    """(first line number, text) of each command line, continuations joined:
    a line ending in a backslash or a pipe goes on on the next."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        start = i + 1
        joined = strip_comment(lines[i]).rstrip()
        while i + 1 < len(lines) and (joined.endswith("\\") or re.search(r"(?<!\|)\|$", joined)):
            if joined.endswith("\\"):
                joined = joined[:-1]
            i += 1
            joined += " " + strip_comment(lines[i]).strip()
            joined = joined.rstrip()
        yield start, joined
        i += 1


def mask_quotes(line):
    """The line with the insides of its quoted words blanked to "_", so that a
    "|" or "-q" in a pattern is not read as a pipe or an option."""
    out = []
    quote = None
    escaped = False
    for c in line:
        if quote:
            if escaped:
                escaped = False
                out.append("_")
            elif c == "\\" and quote == '"':
                escaped = True
                out.append("_")
            elif c == quote:
                quote = None
                out.append(c)
            else:
                out.append("_")
        else:
            if c in "'\"":
                quote = c
            out.append(c)
    return "".join(out)


def early_readers(command_line):
    """The readers in the line that quit before their input ends, as written."""
    found = []
    masked = mask_quotes(command_line)
    for pipe in PIPE.finditer(masked):
        m = READER.match(masked, pipe.end())
        if not m:
            continue
        word, rest = m.group(1), m.group(2)
        # Up to the end of this command of the pipeline.
        end = m.start(2) + len(re.split(r"\||;|&&|\)", rest, maxsplit=1)[0])
        rest = masked[m.start(2) : end]
        shown = command_line[pipe.start() : end].strip()
        base = word.rsplit("/", 1)[-1]
        if base in ("grep", "egrep", "fgrep", "zgrep") and GREP_EARLY.search(rest):
            found.append(shown)
        elif base == "head":
            found.append(shown)
    return found


def check(path):
    try:
        text = path.read_text(errors="replace")
    except OSError as e:
        return [f"{path}: {e}"]
    if not PIPEFAIL.search(text):
        return []
    problems = []
    for number, line in logical_lines(text):
        for reader in early_readers(line):
            try:
                shown = path.relative_to(ROOT)
            except ValueError:
                shown = path
            problems.append(f"{shown}:{number}: `{reader}` quits before its input ends; under pipefail the"
                            " writer's SIGPIPE fails the pipeline (read the output into a variable first)")
    return problems


def main(argv):
    if any(a in ("-h", "--help") for a in argv):
        print(__doc__.strip())
        return 0
    paths = [Path(a).resolve() for a in argv] if argv else list(shell_scripts())
    problems = [p for path in paths for p in check(path)]
    for p in problems:
        print(p)
    if problems:
        print(f"pipe-check.py: {len(problems)} pipelines in {len(paths)} scripts can fail of SIGPIPE")
        return 1
    print(f"pipe-check.py: {len(paths)} scripts checked, no pipeline ends in a reader that quits early")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
