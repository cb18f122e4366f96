#!/usr/bin/python3
"""A network share stood in for: a tree of 3,000 files shown through latency_fs (a FUSE file
system that answers each request after a set delay), with and without entry types in its
listings, on many server threads as a share has and on one as exfat-fuse and ntfs-3g answer.
Runs vellicor-cli, jdupes, the walk alone (vellicor-cli --min-size past every file: it examines
every file and records none) and eight threads of lstat over the list of the files (no listing,
no reads: the floor of the examinations), round by round, each run on a fresh mount so that no
run finds the names and attributes the run before it left in the kernel's cache.
Started by scripts/bench share."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import run_bench
from run_bench import BENCH, TOP, Tool, Truth, check_groups, groups_by_blank_lines, groups_by_nul, \
    measure, relative_groups, say

# name, latency_fs options
MOUNTS = {
    "typed": [],
    "untyped": ["--no-types"],
    "one-thread": ["--single"],
    "one-thread-untyped": ["--single", "--no-types"],
}


def tools(args):
    cli = [str(args.cli), "--null", "{root}"]
    out = [Tool(run_bench.OURS, cli, groups_by_nul, empties_in_one_group=True)]
    if args.before:
        out.append(Tool(run_bench.BEFORE, [str(args.before), "--null", "{root}"], groups_by_nul,
                        empties_in_one_group=True))
    out += [
        Tool("jdupes", ["jdupes", "-r", "{root}"], groups_by_blank_lines),
        Tool("vellicor-walk", [str(args.cli), "--min-size", "100G", "{root}"], None, reference=True),
        Tool("lstat8", [str(args.lstat), "--threads", "8", "{root}", "{list}"], None,
             reference=True),
    ]
    chosen = args.tools.split(",") if args.tools else [t.name for t in out]
    return [t for t in out if t.name in chosen]


def ensure_tree(args):
    manifest = args.tree_dir / "manifest.json"
    if not manifest.exists():
        subprocess.run([str(args.gen), "--preset", "tiny", "--seed", "1", "--files", str(args.files),
                        "--folders", str(args.files // 25), "--out", str(args.tree_dir)], check=True)
    data = json.loads(manifest.read_text())
    listing = args.tree_dir / "files.txt"
    if not listing.exists():
        tree = args.tree_dir / data["tree"]
        paths = [os.path.relpath(os.path.join(d, f), tree) for d, _, fs in os.walk(tree) for f in fs]
        listing.write_text("".join(p + "\n" for p in sorted(paths)))
    return data


class Mount:
    """latency_fs over the tree, for one run; unmounted when the run is over."""

    def __init__(self, args, options, point):
        self.argv = [str(args.latency_fs), "--latency-ms", str(args.latency_ms)] + options + \
                    [str(args.tree_dir / "tree"), str(point)]
        self.point = point

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.point):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("latency_fs did not mount: " + " ".join(self.argv))
            time.sleep(0.01)
        return self

    def __exit__(self, *_):
        subprocess.run(["fusermount3", "-u", str(self.point)], check=False)
        self.proc.wait()


def one_run(tool, options, truth, args):
    with tempfile.TemporaryDirectory() as tmp:
        point = Path(tmp) / "share"
        point.mkdir()
        argv = [a.replace("{root}", str(point)).replace("{tmp}", tmp)
                .replace("{list}", str(args.tree_dir / "files.txt")) for a in tool.argv]
        if args.cpus:
            argv = ["taskset", "-c", args.cpus] + argv
        with Mount(args, options, point):
            run = measure(args.meter, argv, tmp, Path(tmp) / "stdout", Path(tmp) / "stderr",
                          args.timeout)
            if tool.reference:
                run.right = run.status == 0
            elif run.status != 0:
                run.right = False
                run.problem = (Path(tmp) / "stderr").read_bytes()[-300:].decode(errors="replace")
            else:
                groups = tool.parse((Path(tmp) / "stdout").read_bytes())
                run.right, run.problem = check_groups(relative_groups(groups, point), truth, tool)
        return run


def paired(runs, a, b):
    ratios = [x.wall / y.wall for x, y in zip(runs[a], runs[b]) if y.wall > 0]
    if not ratios:
        return None
    if len(ratios) == 1:
        return {"median": ratios[0], "q1": ratios[0], "q3": ratios[0], "rounds": 1}
    q1, med, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
    return {"median": med, "q1": q1, "q3": q3, "rounds": len(ratios)}


def benchmark(args):
    manifest = ensure_tree(args)
    truth = Truth.load(manifest)
    chosen = tools(args)
    report = {"latency_ms": args.latency_ms, "files": manifest["files"],
              "folders": manifest["folders"], "cpus": args.cpus, "mounts": {}}
    for mount in args.mounts.split(","):
        options = MOUNTS[mount]
        runs = {t.name: [] for t in chosen}
        say(f"{mount}: warm-up", end="")
        for t in chosen:
            one_run(t, options, truth, args)
        for n in range(args.runs):
            say(f"\n{mount}: round {n + 1}:", end="")
            for t in chosen:
                run = one_run(t, options, truth, args)
                runs[t.name].append(run)
                say(f" {t.name} {run.wall:.3f} s" + ("" if run.right else " (WRONG)"), end="")
        say("")
        figures = {name: {"wall": statistics.median(r.wall for r in rs),
                          "cpu": statistics.median(r.cpu for r in rs),
                          "right": all(r.right for r in rs),
                          "problems": sorted({r.problem for r in rs if r.problem})}
                   for name, rs in runs.items()}
        ratios = {}
        for a, b in (("vellicor-cli", "jdupes"), ("vellicor-cli", "before"), ("vellicor-walk", "lstat8"),
                     ("before", "jdupes")):
            if a in runs and b in runs:
                ratios[f"{a} / {b}"] = paired(runs, a, b)
        report["mounts"][mount] = {"figures": figures, "ratios": ratios}
    return report


def markdown(report):
    lines = [f"3,000 files ({report['files']:,} in {report['folders']:,} folders) through latency_fs, "
             f"{report['latency_ms']} ms a request; warm wall and CPU medians in seconds"
             + (f", CPUs {report['cpus']}" if report["cpus"] else "") + ".", ""]
    for mount, m in report["mounts"].items():
        names = list(m["figures"])
        lines += [f"**{mount}**", "", "| " + " | ".join(["figure"] + names) + " |",
                  "|" + "---|" * (len(names) + 1),
                  "| wall | " + " | ".join(f"{m['figures'][n]['wall']:.3f}" for n in names) + " |",
                  "| CPU | " + " | ".join(f"{m['figures'][n]['cpu']:.3f}" for n in names) + " |",
                  "| right | " + " | ".join("yes" if m["figures"][n]["right"] else "**no**"
                                            for n in names) + " |", ""]
        for pair, r in m["ratios"].items():
            if r:
                lines.append(f"- {pair}, paired: {r['median']:.3f}× (quartiles {r['q1']:.3f}–"
                             f"{r['q3']:.3f}, {r['rounds']} rounds)")
        lines.append("")
    return "\n".join(lines)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--runs", type=int, default=5, help="rounds after one warm-up (default 5)")
    p.add_argument("--latency-ms", type=float, default=0.5)
    p.add_argument("--files", type=int, default=3000)
    p.add_argument("--mounts", default=",".join(MOUNTS), help="comma-separated subset of: "
                   + ", ".join(MOUNTS))
    p.add_argument("--tools", help="comma-separated subset of: vellicor-cli, before, jdupes, "
                   "vellicor-walk, lstat8")
    p.add_argument("--before", type=Path, help="an earlier build's vellicor-cli, run in the same "
                   "rounds")
    p.add_argument("--cpus", help="run every tool on these CPUs only (taskset -c LIST)")
    p.add_argument("--tree-dir", type=Path, help="default bench/out/share-FILES")
    p.add_argument("--out", type=Path, default=BENCH / "out")
    p.add_argument("--gen", type=Path, default=TOP / "build-bench/bench/gen_tree")
    p.add_argument("--meter", type=Path, default=TOP / "build-bench/bench/measure_run")
    p.add_argument("--cli", type=Path, default=TOP / "build-bench/cli/vellicor-cli")
    p.add_argument("--latency-fs", type=Path, default=TOP / "build-bench/bench/latency_fs")
    p.add_argument("--lstat", type=Path, default=TOP / "build-bench/bench/lstat_threads")
    p.add_argument("--timeout", type=float, default=300)
    args = p.parse_args(argv)
    args.tree_dir = (args.tree_dir or args.out / f"share-{args.files}").resolve()
    for name in ("gen", "meter", "cli", "latency_fs", "lstat", "before"):
        if getattr(args, name):
            setattr(args, name, getattr(args, name).resolve())
    return args


def main(argv):
    args = parse_args(argv)
    lock_fd = os.open(run_bench.LOCK, os.O_RDONLY | os.O_CREAT, 0o666)
    try:
        run_bench.take_machine(lock_fd)
        report = benchmark(args)
    finally:
        os.close(lock_fd)
    args.out.mkdir(parents=True, exist_ok=True)
    name = "report-share" + (f"-cpus{args.cpus}" if args.cpus else "")
    (args.out / f"{name}.json").write_text(json.dumps(report, indent=1))
    text = markdown(report)
    (args.out / f"{name}.md").write_text(text + "\n")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
