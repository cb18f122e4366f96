#!/usr/bin/python3
"""Checks the hard-shapes benchmark on the tiny version of every shape: each manifest against the
bytes of its tree read back, then the runner end to end with stand-in finders that answer right,
wrongly, crash or hang, and the reading of strace's summary. Needs no peer installed.
Usage: shapes_selftest.py GEN_TREE MEASURE_RUN (run by CTest)."""
import json
import os
import stat
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import run_shapes  # noqa: E402
import shapes  # noqa: E402

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


# ---- reading a tree back, at any depth ----


def read_tree(top):
    """Relative path -> bytes of every file, and the number of folders. Walks by changing into
    each folder and back out, so neither depth nor PATH_MAX limits it."""
    contents, folders, here = {}, 0, []
    start = os.getcwd()
    todo = [("enter", str(top))]
    try:
        while todo:
            action, name = todo.pop()
            if action == "leave":
                os.chdir("..")
                here.pop()
                continue
            os.chdir(name)
            here.append(name)
            folders += 1
            todo.append(("leave", None))
            for entry in sorted(os.listdir(".")):
                mode = os.lstat(entry).st_mode
                if stat.S_ISDIR(mode):
                    todo.append(("enter", entry))
                elif stat.S_ISREG(mode):
                    with open(entry, "rb") as f:
                        contents["/".join(here[1:] + [entry])] = f.read()
    finally:
        os.chdir(start)
    return contents, folders


def sets_of(contents):
    by_bytes = defaultdict(list)
    for path, data in contents.items():
        by_bytes[data].append(path)
    groups = sorted(sorted(p) for data, p in by_bytes.items() if data and len(p) >= 2)
    return groups, sorted(p for p, data in contents.items() if not data)


def check_manifests(gen, work):
    """Every shape's tiny tree holds exactly the sets its manifest names."""
    manifests = {}
    for shape in shapes.shapes():
        out = work / shape.name
        m = shapes.generate(shape, out, 1, True, gen)
        contents, folders = read_tree(out / m["tree"])
        groups, empty = sets_of(contents)
        expect(sorted(map(sorted, m["groups"])) == groups, f"{shape.name}: the sets of the manifest")
        expect(sorted(m["empty"]) == empty, f"{shape.name}: the empty files of the manifest")
        expect((m["files"], m["bytes"]) == (len(contents), sum(map(len, contents.values()))),
               f"{shape.name}: files and bytes, {m['files']}/{m['bytes']} against {len(contents)}")
        expect(m["folders"] == folders, f"{shape.name}: {m['folders']} folders, {folders} found")
        manifests[shape.name] = m
    return manifests


def check_what_shapes_hold(manifests, work):
    """The tiny trees still have what makes each shape hard."""
    chain, _ = read_tree(work / "chain" / "tree")
    deepest = max(chain, key=len)
    expect(len(deepest) > 4096 and len(manifests["chain"]["groups"][0]) >= 3,
           f"the chain passes PATH_MAX ({len(deepest)} bytes) with a set across its depths")
    pages, _ = read_tree(work / "pages-2000" / "tree")
    datas = list(pages.values())
    expect(len({len(d) for d in datas}) == 1 and len({d[:4096] + d[-4096:] for d in datas}) == 1
           and len(set(datas)) == len(datas), "pages: one size, the same first and last page, all other")
    last, _ = read_tree(work / "last-byte" / "tree")
    by_name = {p[:-1]: [] for p in last}
    for p, d in last.items():
        by_name[p[:-1]].append(d)
    expect(all(len(a) > 4096 and a[:-1] == b[:-1] and a != b for a, b in by_name.values()),
           "last-byte: each pair is alike but for its last byte")
    expect(not manifests["last-byte"]["groups"], "last-byte has no set of copies")
    again = shapes.generate(shapes.shape_named("small-pairs"), work / "again", 1, True)
    expect(again == manifests["small-pairs"], "the same seed gives the same tree")


# ---- the runner, with stand-in finders ----

FAKE = """#!/bin/sh
exec {python} {me} --fake {name} {form} "$@"
"""


def fake_finder(name, form, argv):
    """Groups by bytes as a finder would; FAKE_<NAME> says how to misbehave: ok, miss, crash, hang."""
    mode = os.environ.get(f"FAKE_{name.upper()}", "ok")
    if argv == ["--version"]:
        print("stand-in")
        return 0
    if mode == "crash":
        os.kill(os.getpid(), 11)
    if mode == "hang":
        import time
        time.sleep(600)
    root = argv[-1]
    contents, _ = read_tree(root)
    groups, empty = sets_of(contents)
    if mode == "miss":
        groups[0] = groups[0][1:]
    if form == "nul":
        groups = groups + [empty] if len(empty) >= 2 else groups
        sys.stdout.buffer.write(b"".join(b"".join(os.fsencode(f"{root}/{p}") + b"\0" for p in g) + b"\0"
                                         for g in groups))
    else:
        sys.stdout.write("".join("".join(f"{root}/{p}\n" for p in g) + "\n" for g in groups))
    return 0


def stand_ins(work):
    bin_dir = work / "bin"
    bin_dir.mkdir()
    for name, form in (("ours", "nul"), ("jdupes", "lines"), ("fdupes", "lines")):
        f = bin_dir / name
        f.write_text(FAKE.format(python=sys.executable, me=Path(__file__).resolve(), name=name,
                                 form=form))
        f.chmod(0o755)
    os.environ["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
    return bin_dir / "ours"


def run_runner(meter, gen, work, name, shape_names, extra=()):
    out = work / f"run-{name}"
    readme = out / "README.md"
    out.mkdir()
    readme.write_text(f"before\n{run_shapes.README_BEGIN}\nold table\n{run_shapes.README_END}\nafter\n")
    argv = ["--tiny", "--runs", "2", "--cold-runs", "0", "--no-strace", "--timeout", "20",
            "--no-machine-lock", "--tools", "vellicor-cli,jdupes,walk", "--shapes-dir", str(work / "trees"), "--out", str(out),
            "--save-results", "--results-dir", str(out / "results"), "--readme", str(readme),
            "--gen", str(gen), "--meter", str(meter), "--cli", str(work / "bin" / "ours")]
    for s in shape_names:
        argv += ["--shape", s]
    status = run_shapes.main(argv + list(extra))
    report = json.loads((out / "report-shapes-tiny.json").read_text())
    return status, {r["shape"]: r for r in report["shapes"]}, readme.read_text(), out


def check_runner(meter, gen, work):
    stand_ins(work)
    status, got, readme, out = run_runner(meter, gen, work, "right", ["chain", "pages-sets", "flat"],
                                          ["--cpus", str(max(os.sched_getaffinity(0)))])
    expect(status == 0 and set(got) == {"chain", "pages-sets", "flat"}, f"every shape reported ({status})")
    for name, r in got.items():
        f = r["figures"]
        expect(f["vellicor-cli"]["outcome"] == "ok" and f["walk"]["outcome"] == "ok",
               f"{name}: the right groups and the whole walk judged so: {f['vellicor-cli']['problems']}")
        expect(r["ratios"].get("wall", {}).get("pairs") == 2, f"{name}: wall paired over both rounds")
    expect(got["chain"]["reference"] == "walk" and got["flat"]["reference"] == "jdupes",
           "the chain is held against the walk, the others against jdupes")
    expect("old table" not in readme and "| pages-sets |" in readme and readme.endswith("after\n"),
           "the README's table is replaced, and nothing else")
    expect((out / "results" / "shapes.md").exists(), "the results are saved")

    os.environ.update(FAKE_JDUPES="hang", FAKE_OURS="miss")
    status, got, _, _ = run_runner(meter, gen, work, "hang", ["pages-sets"],
                                   ["--timeout", "2", "--tools", "vellicor-cli,jdupes,fdupes,walk"])
    f = got["pages-sets"]["figures"]
    expect(f["jdupes"]["outcome"] == "timeout" and f["jdupes"]["warm_runs"] == 1,
           f"a hanging tool is killed once and not run again: {f['jdupes']}")
    expect(got["pages-sets"]["reference"] == "fdupes" and "wall" in got["pages-sets"]["ratios"],
           "where jdupes fails, ours is held against another peer")
    expect(f["vellicor-cli"]["outcome"] == "wrong" and status == 1, "a set missed is seen")

    os.environ.update(FAKE_JDUPES="ok", FAKE_OURS="crash")
    _, got, readme, _ = run_runner(meter, gen, work, "crash", ["copies"])
    f = got["copies"]["figures"]["vellicor-cli"]
    expect(f["outcome"] == "crashed" and "signal 11" in f["problems"][0] and "**crashed**" in readme,
           f"a crash is reported as such: {f}")


def check_strace_summary():
    summary = """% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 98.00    0.002000           2      1000        12 openat
  2.00    0.000040          40         1           open
------ ----------- ----------- --------- --------- ----------------
100.00    0.002040           2      1001        12 total
"""
    expect(run_shapes.strace_opens(summary) == 1001, "opens read from strace's summary")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--fake":
        return fake_finder(sys.argv[2], sys.argv[3], sys.argv[4:])
    gen, meter = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        manifests = check_manifests(gen, work / "shapes")
        check_what_shapes_hold(manifests, work / "shapes")
        check_strace_summary()
        check_runner(meter, gen, work)
        subprocess.run(["rm", "-rf", str(work)], check=True)  # the chain is too deep for rmtree
        work.mkdir()
    print(f"{len(failures)} failed" if failures else "hard-shapes self-test passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
