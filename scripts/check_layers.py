#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder on its own floor or above.

The floors are read from layers.txt at the project's top; every quoted include of the form
"folder/..." is checked against them."""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
floor = {}
for number, line in enumerate(l for l in (top / "layers.txt").read_text().splitlines()
                              if l.strip() and not l.lstrip().startswith("#")):
    for folder in line.split():
        floor[folder] = number

include = re.compile(r'^\s*#\s*include\s*"([^/"]+)/[^"]*"', re.M)
problems = []
for folder, own in floor.items():
    for source in sorted((top / folder).rglob("*")):
        if source.suffix not in (".h", ".cpp", ".hpp", ".cc"):
            continue
        for match in include.finditer(source.read_text(errors="replace")):
            target = match.group(1)
            if target == folder or target not in floor:
                continue
            if floor[target] >= own:
                line = source.read_text(errors="replace").count("\n", 0, match.start()) + 1
                problems.append(f"{source.relative_to(top)}:{line}: {folder}/ includes "
                                f"{target}/, which is not on a lower floor")
for problem in problems:
    print(problem)
unknown = [p.name for p in top.iterdir()
           if p.is_dir() and any(p.glob("*.h")) and p.name not in floor
           and p.name not in ("tests", "bench", "build")]
for name in unknown:
    print(f"{name}/: holds headers but is on no floor of layers.txt")
sys.exit(1 if problems or unknown else 0)
