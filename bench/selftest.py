#!/usr/bin/python3
"""Checks the benchmark's own parts on a tiny tree: the generator's manifest against the tree's real
bytes, the figures measure_run reports, and the runner's reading and checking of each tool's output
format. Usage: selftest.py GEN_TREE MEASURE_RUN (run by CTest)."""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_tree  # noqa: E402
import run_bench  # noqa: E402

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def check_generator(gen, work):
    for seed in (1, 7):
        out = work / f"seed{seed}"
        subprocess.run([gen, "--preset", "tiny", "--seed", str(seed), "--out", str(out)], check=True)
        r = subprocess.run([sys.executable, check_tree.__file__, str(out)], capture_output=True, text=True)
        expect(r.returncode == 0, f"manifest of seed {seed} agrees with its tree: {r.stdout}")
    again = work / "again"
    subprocess.run([gen, "--preset", "tiny", "--seed", "1", "--threads", "1", "--out", str(again)], check=True)
    expect((again / "manifest.json").read_bytes() == (work / "seed1" / "manifest.json").read_bytes(),
           "the same seed gives the same tree, whatever the number of writers")
    return json.loads((work / "seed1" / "manifest.json").read_text()), work / "seed1" / "tree"


def check_meter(meter, tree, work):
    biggest = max((p for p in tree.rglob("*") if p.is_file()), key=lambda p: p.stat().st_size)
    run = run_bench.measure(meter, ["cat", str(biggest)], work, work / "out", work / "err", 60)
    expect(run.status == 0 and run.rchar >= biggest.stat().st_size,
           f"measure_run counts what cat read: rchar {run.rchar}, size {biggest.stat().st_size}")
    expect((work / "out").stat().st_size == biggest.stat().st_size, "the tool's stdout is kept")
    run = run_bench.measure(meter, ["sh", "-c", "exit 3"], work, work / "out", work / "err", 60)
    expect(run.status == 3 and run.wall > 0, "measure_run passes on the exit status")


def outputs(groups, root):
    """The same groups as each tool writes them."""
    abs_groups = [[os.fsencode(f"{root}/{p}") for p in g] for g in groups]
    rdfind = b"# Automatically generated\n# duptype id depth size device inode priority name\n"
    rmlint = [{"description": "rmlint json-dump of lint files"}]
    duff = b""
    for i, g in enumerate(abs_groups, 1):
        duff += b"%d files in cluster %d (10 bytes, digest 0f1e)\n" % (len(g), i) + b"\n".join(g) + b"\n"
        for j, p in enumerate(g):
            kind = b"DUPTYPE_FIRST_OCCURRENCE" if j == 0 else b"DUPTYPE_WITHIN_SAME_TREE"
            rdfind += b"%s %d 1 10 65024 %d 3 %s\n" % (kind, i if j == 0 else -i, 100 + j, p)
            rmlint.append({"type": "duplicate_file", "checksum": f"c{i}", "size": 10,
                           "path": os.fsdecode(p), "is_original": j == 0})
    rmlint.append({"type": "emptyfile", "path": "/x", "size": 0})
    return {
        run_bench.groups_by_nul: b"".join(b"\0".join(g) + b"\0\0" for g in abs_groups),
        run_bench.groups_by_blank_lines: b"".join(b"\n".join(g) + b"\n\n" for g in abs_groups),
        run_bench.groups_of_duff: duff,
        run_bench.groups_of_rdfind: rdfind,
        run_bench.groups_of_rmlint: json.dumps(rmlint).encode(),
    }


def check_checking(manifest, root):
    truth = run_bench.Truth.load(manifest)
    true_groups, empty = manifest["groups"], manifest["empty"]
    peer = run_bench.Tool("peer", [], None)
    ours = run_bench.Tool("ours", [], None, empties_in_one_group=True)
    cases = [  # name, groups as written, tool, right?
        ("the true sets", true_groups, peer, True),
        ("ours with the empty files as one group", true_groups + [empty], ours, True),
        ("ours without the empty files' group", true_groups, ours, False),
        ("a peer with the empty files as one group", [empty] + true_groups, peer, True),
        ("a file missing from a set", [true_groups[0][1:]] + true_groups[1:], peer, False),
        ("two sets run together", [true_groups[0] + true_groups[1]] + true_groups[2:], peer, False),
        ("a set left out", true_groups[1:], peer, False),
        ("empty files among others", [true_groups[0] + empty[:1]] + true_groups[1:], peer, False),
    ]
    for name, groups, tool, right in cases:
        for parse, data in outputs(groups, root).items():
            got, why = run_bench.check_groups(run_bench.relative_groups(parse(data), root), truth, tool)
            expect(got == right, f"{name}, read by {parse.__name__}: {'right' if got else why}")


def main():
    gen, meter = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        manifest, tree = check_generator(gen, work)
        check_meter(meter, tree, work)
        check_checking(manifest, tree)
    print(f"{len(failures)} failed" if failures else "benchmark self-test passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
