#!/usr/bin/env python3
"""Checks that the names the map gives still exist.

Every class, function, file and folder that README.md, docs/ARCHITECTURE.md
or a folder's README.md names in backticks must exist in the tree, so the
map cannot go stale silently when code is renamed or moved:

  - an identifier (`ClientApp`, `AppEvents::refreshFileList`, `finish()`)
    must appear as a whole word in a tracked source file (each part of a
    qualified name);
  - a path (`src/ui/widgets/kit`, `kit/PathBar.cpp`, `src/app/ClientApp`,
    `scripts/run.sh`) must be a tracked file or folder (a class's files
    without their extension), given from the top, from the README's own
    folder, or as the tail of a tracked path; a path that is made at run
    time (`log.txt`, `temp/offline`) must at least appear in the sources.

Spans with blanks, options, placeholders (`<Page>Ports.h`, `*Netns*`),
paths of build trees and of the user's home are prose, not names, and are
left alone. Lists every name not found with its file and line and exits 1;
run by the format stage of scripts/test.sh.
"""
import os
import re
import subprocess
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
QUALIFIED = re.compile(r"^~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*$")
MEMBER = re.compile(r"^[a-z_][A-Za-z0-9_]*\.[a-z_][A-Za-z0-9_]*$")
FILE = re.compile(r"\.(h|cpp|c|sh|py|md|cmake|txt|db|json|js|html|qrc|qm|desktop|supp|conf|ini|png|svg)$")
PATHLIKE = re.compile(r"^[A-Za-z0-9_.\-/]+$")
SPAN = re.compile(r"`([^`\n]+)`")


def tracked(root):
    out = subprocess.run(["git", "ls-files", "-z"], cwd=root, check=True, capture_output=True).stdout
    return [p for p in out.decode("utf-8", "replace").split("\0") if p]


def corpus(root, files):
    """The words and the text of every tracked source file (not the docs, not fuzz inputs)."""
    words, texts = set(), []
    for path in files:
        if path.endswith(".md") or path.startswith("tests/fuzz/corpus/"):
            continue
        try:
            with open(os.path.join(root, path), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data[:4096]:
            continue
        text = data.decode("utf-8", "replace")
        texts.append(text)
        words.update(IDENT.findall(text))
    return words, "\n".join(texts)


def docs(files):
    return [p for p in files if p == "docs/ARCHITECTURE.md" or os.path.basename(p) == "README.md"]


def candidate(span):
    """The name a backtick span gives, or None when the span is prose."""
    t = span.strip()
    if "(" in t:
        t = t[: t.index("(")]
    if "..." in t:
        return None
    t = t.rstrip(".,:;")
    if not t or any(c.isspace() for c in t) or not t.isascii():
        return None
    if t[0] in "-~$/<*." and not t.startswith(".ci"):
        return None
    if any(c in t for c in "<>*{}|=$\"'[]@%+,#"):
        return None
    return t


def check(root):
    files = tracked(root)
    paths = set(files)
    dirs = {os.path.dirname(p) for p in files}
    while True:
        parents = {os.path.dirname(d) for d in dirs} - dirs
        if not parents:
            break
        dirs |= parents
    dirs.discard("")
    words, text = corpus(root, files)
    everything = paths | dirs

    def path_exists(name, here):
        name = name.rstrip("/")
        if name in everything or os.path.normpath(os.path.join(here, name)) in everything:
            return True
        # A class's files are named without their extension (`src/app/ShareWindows`).
        tail, stem = "/" + name, name + "."
        return any(p.endswith(tail) or p.startswith(stem) or ("/" + stem) in p for p in everything)

    missing = []
    for doc in docs(files):
        here = os.path.dirname(doc)
        fenced = False
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if line.lstrip().startswith("```"):
                    fenced = not fenced
                    continue
                if fenced:
                    continue
                for span in SPAN.findall(line):
                    name = candidate(span)
                    if name is None:
                        continue
                    if PATHLIKE.match(name) and ("/" in name or FILE.search(name)):
                        if name.startswith("build") or name.startswith("/"):
                            continue
                        # A path made at run time appears in the code that makes it.
                        found = path_exists(name, here) or name.rstrip("/") in text
                    elif QUALIFIED.match(name) or MEMBER.match(name):
                        parts = [p.lstrip("~") for p in re.split(r"::|\.", name)]
                        found = all(p in words for p in parts)
                    else:
                        continue
                    if not found:
                        missing.append(f"{doc}:{number}: `{span}`")
    return missing


def main():
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True,
                          cwd=os.path.dirname(os.path.abspath(__file__))).stdout.decode().strip()
    missing = check(root)
    for m in missing:
        print(f"doc-names-check: not in the tree: {m}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
