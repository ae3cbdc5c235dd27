#!/usr/bin/env python3
"""No two files of one library folder define a file-local function of one name.

CI compiles the libraries in unity batches (cmake/ProjectHelpers.cmake,
drv_unity_by_folder): the .cpp files of a folder in one translation unit, so
their anonymous namespaces and `static` functions meet. Two helpers of one
name and signature fail the build, but two of one name with other parameter
lists become one overload set, and a call may bind to the neighbour's helper
without a word: the batch then runs other code than each file compiled alone.
This check lists every such name, with the files that define it; give all
but one a name of its own (or move a helper they share alike into a header).

It reads the sources as this codebase formats them: a definition starts at
the first column, inside `namespace {` or after `static`. Run by the format
stage of scripts/test.sh; exits non-zero when a name repeats. Arguments: the
folders to read (by default the libraries' and the demo device's).
"""

import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DEFAULT = ["src", "tools/demo-device"]

DEFINITION = re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:constexpr\s+)?[A-Za-z_][\w:<>,\s*&]*?[\s*&](\w+)\s*\([^;]*$")
OPENS_ANONYMOUS = re.compile(r"^namespace\s*\{")
OPENS_NAMED = re.compile(r"^namespace\s+[\w:]+\s*\{")
CLOSES = re.compile(r"^\}\s*//\s*namespace")
KEYWORDS = ("return", "if", "else", "for", "while", "switch", "case", "using", "typedef")


def local_functions(path):
    """The names of the file-local functions defined in the file."""
    names = set()
    scopes = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            if OPENS_ANONYMOUS.match(line):
                scopes.append(True)
                continue
            if OPENS_NAMED.match(line):
                scopes.append(False)
                continue
            if CLOSES.match(line) and scopes:
                scopes.pop()
                continue
            if line.startswith(KEYWORDS):
                continue
            found = DEFINITION.match(line)
            if found and (any(scopes) or line.startswith("static ")):
                names.add(found.group(1))
    return names


def main(folders):
    repeats = 0
    for top in folders:
        for folder, _, files in sorted(os.walk(os.path.join(ROOT, top))):
            owners = collections.defaultdict(list)
            for name in sorted(f for f in files if f.endswith(".cpp")):
                for function in local_functions(os.path.join(folder, name)):
                    owners[function].append(name)
            for function, where in sorted(owners.items()):
                if len(where) > 1:
                    repeats += 1
                    print(f"unity-check: {os.path.relpath(folder, ROOT)}: {function}() is defined in {', '.join(where)}")
    return 1 if repeats else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or DEFAULT))
