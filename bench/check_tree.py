#!/usr/bin/python3
"""Checks a generated tree against its manifest the slow, plain way: reads every file, groups the
files by their bytes, and works out the least reads by comparing each file with every other file
of its size. Meant for the small trees of the test suite; the generator's own way is faster."""
import hashlib
import json
import os
import sys
from collections import defaultdict

PAGE = 4096


def walk(top):
    """Relative path -> bytes, for every regular file below top."""
    contents = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                contents[os.path.relpath(path, top)] = f.read()
    return contents


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return len(a)


def truth(contents):
    by_size = defaultdict(list)
    for path, data in contents.items():
        by_size[len(data)].append(path)
    groups, empty, least, least_pages = [], [], 0, 0
    for size, paths in by_size.items():
        if size == 0:
            empty = paths
            continue
        by_bytes = defaultdict(list)
        for p in paths:
            by_bytes[hashlib.sha256(contents[p]).digest()].append(p)
        for same in by_bytes.values():
            if len(same) >= 2:
                groups.append(same)
                least += size * len(same)
                least_pages += -(-size // PAGE) * PAGE * len(same)
            elif len(paths) >= 2:
                mine = contents[same[0]]
                need = max(first_difference(mine, contents[o]) for o in paths if o != same[0]) + 1
                least += need
                least_pages += -(-need // PAGE) * PAGE
    return groups, empty, least, least_pages


def near_misses(contents):
    """Which kinds of same-size, different files the tree holds."""
    by_size = defaultdict(set)
    for data in contents.values():
        if data:
            by_size[len(data)].add(data)
    found = {"same-size files different early": False, "files different only in the last byte": False,
             "different files with equal byte sums": False}
    for datas in by_size.values():
        datas = sorted(datas)
        for i, a in enumerate(datas):
            for b in datas[i + 1:]:
                d = first_difference(a, b)
                found["same-size files different early"] |= d < 64
                found["files different only in the last byte"] |= len(a) > 1 and d == len(a) - 1
                found["different files with equal byte sums"] |= sum(a) == sum(b)
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_tree.py DIR (holding tree/ and manifest.json)")
    with open(os.path.join(sys.argv[1], "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    contents = walk(os.path.join(sys.argv[1], manifest["tree"]))
    groups, empty, least, least_pages = truth(contents)
    found = {
        "files": len(contents),
        "bytes": sum(len(d) for d in contents.values()),
        "groups": sorted(sorted(g) for g in groups),
        "empty": sorted(empty),
        "min_read_bytes": least,
        "min_read_bytes_pages": least_pages,
        "hidden_files": sum(1 for p in contents if p.startswith(".") or "/." in p),
    }
    claimed = {key: manifest[key] for key in found}
    claimed["groups"] = sorted(sorted(g) for g in manifest["groups"])
    claimed["empty"] = sorted(manifest["empty"])
    wrong = [key for key in found if found[key] != claimed[key]]
    for key in wrong:
        print(f"{key}: the manifest says {str(claimed[key])[:200]}, the tree has {str(found[key])[:200]}")
    # The tree must hold what it is there for, or the check above proves little.
    kinds = {
        "sets of copies": len(groups) >= 5,
        "sets of 3 or more": any(len(g) >= 3 for g in groups),
        "empty files": len(empty) >= 2,
        "hidden files": found["hidden_files"] > 0,
    }
    kinds.update(near_misses(contents))
    missing = [k for k, ok in kinds.items() if not ok]
    for k in missing:
        print(f"the tree has no {k}")
    if wrong or missing:
        sys.exit(1)
    print(f"manifest agrees: {found['files']} files, {len(groups)} sets of copies, "
          f"least read {least} bytes")


if __name__ == "__main__":
    main()
