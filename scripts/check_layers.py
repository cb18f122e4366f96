#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder on its own floor or above.

The floors are read from layers.txt at the project's top; every quoted include of the form
"folder/..." is checked against them. A folder inside another (ui/controls inside ui) is a floor
of its own, below the folder around it and for its use only: its files belong to it, not to the
folder around it, and an include names the deepest folder of layers.txt that holds the header."""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
floor = {}
for number, line in enumerate(l for l in (top / "layers.txt").read_text().splitlines()
                              if l.strip() and not l.lstrip().startswith("#")):
    for folder in line.split():
        floor[folder.rstrip("/")] = number


def folder_of(path):
    """The deepest folder of layers.txt that holds path (a path from the top), or None."""
    parts = path.split("/")
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in floor:
            return folder
    return None


def within(folder, outer):
    return folder == outer or folder.startswith(outer + "/")


include = re.compile(r'^\s*#\s*include\s*"([^"]+/[^"]*)"', re.M)
problems = []
sources = {source for folder in floor for source in (top / folder).rglob("*")
           if source.suffix in (".h", ".cpp", ".hpp", ".cc")}
for source in sorted(sources):
    relative = source.relative_to(top).as_posix()
    folder = folder_of(relative)
    text = source.read_text(errors="replace")
    for match in include.finditer(text):
        target = folder_of(match.group(1))
        if target is None or target == folder:
            continue
        line = text.count("\n", 0, match.start()) + 1
        if floor[target] >= floor[folder]:
            problems.append(f"{relative}:{line}: {folder}/ includes "
                            f"{target}/, which is not on a lower floor")
        elif (outer := folder_of(target)) is not None and not within(folder, outer):
            problems.append(f"{relative}:{line}: {folder}/ includes "
                            f"{target}/, which only {outer}/ may use")
for problem in problems:
    print(problem)
unknown = [p.name for p in top.iterdir()
           if p.is_dir() and any(p.glob("*.h")) and p.name not in floor
           and p.name not in ("tests", "bench", "build")]
for name in unknown:
    print(f"{name}/: holds headers but is on no floor of layers.txt")
sys.exit(1 if problems or unknown else 0)
