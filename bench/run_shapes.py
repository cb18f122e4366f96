#!/usr/bin/python3
"""Runs vellicor-cli and jdupes (and, when asked, the other duplicate finders of Debian) on the
hard shapes of tree that shapes.py writes, checks every run's groups against the shape's manifest,
and reports vellicor-cli's figures as paired ratios against jdupes: wall time warm (and cold where
cheap), CPU, peak RSS and rchar, with opens and bytes read per file. Started by
`scripts/bench shapes`.

Each run goes through measure_run, as on the ordinary trees. A run that passes --timeout is
killed and reported as a timeout; one that dies of a signal as crashed; either way the tool is not
run again on that shape. A tool whose warm-up took longer than --slow seconds is not run again
either: its warm-up (run after the other tools had read the tree) counts as its one warm run.
Ratios pair the runs of one round (every tool once, one after the other), and the median of the
rounds' ratios is given. On the deep chain jdupes misses files, so vellicor-cli is held against
the walk alone there (`find` printing each file's size and inode). Opens come from a separate run
under `strace -f -c` counting open, openat and openat2."""
import argparse
import fcntl
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

BENCH = Path(__file__).resolve().parent
TOP = BENCH.parent
sys.path.insert(0, str(BENCH))
import run_bench as rb  # noqa: E402
import shapes as sh  # noqa: E402

MiB = rb.MiB
OURS, JDUPES, WALK = rb.OURS, "jdupes", "walk"
OPEN_CALLS = ("open", "openat", "openat2")
README_BEGIN = "<!-- hard shapes table: written by scripts/bench shapes --save-results -->"
README_END = "<!-- end of the hard shapes table -->"

# ---- the tools ----


def shape_tools(cli, before=None):
    """Ours, jdupes and the walk always; the other peers when --tools names them; an earlier
    build of ours (before) when --before gives one."""
    peers = {t.name: t for t in rb.all_tools(cli, before)}
    walk = rb.Tool(WALK, ["find", "{root}", "-type", "f", "-printf", "%s %i\\n"], None,
                   reference=True, package="findutils")
    return [peers[OURS], peers[JDUPES], walk] + [
        peers[n] for n in ("fdupes", "rmlint", "duff", "rdfind")] + (
        [peers[rb.BEFORE]] if before else [])


DEFAULT_TOOLS = (OURS, JDUPES, WALK)


FALLBACKS = ("rdfind", "fdupes", "duff", "rmlint")


def reference_of(shape, runs):
    """What ours is held against: jdupes; the walk where jdupes cannot see every file; the first
    other peer that got every run right where jdupes did not (it passes the timeout on 100,000
    identical files)."""
    if shape.name == "chain":
        return WALK
    by = {r.tool.name: r for r in runs}
    for name in (JDUPES,) + FALLBACKS:
        if name in by and outcome_word(by[name]) == "ok":
            return name
    return JDUPES


# ---- one run ----


@dataclass
class Outcome:
    run: rb.Run
    verdict: str  # "ok", "wrong", "timeout", "crashed", "failed"
    round: int    # 0 for the warm-up
    opens: int = None


def verdict_of(run, tool, tmp, out, scene):
    """Sets run.right and run.problem, and says what kind of outcome it was."""
    if run.status == -1:
        return "timeout" if run.problem.startswith("killed") else "failed"
    if run.status >= 128:
        run.right, run.problem = False, f"killed by signal {run.status - 128}"
        return "crashed"
    if run.status != 0:
        err = (Path(tmp) / "stderr").read_bytes()[-300:].decode(errors="replace").strip()
        run.right, run.problem = False, f"exit status {run.status}: {err}"
        return "failed"
    data = (Path(tmp) / tool.result if tool.result else out).read_bytes()
    if tool.reference:
        seen = data.count(b"\n")
        ok = seen == scene.manifest["files"]
        if not ok:
            run.problem = f"saw {seen:,} of {scene.manifest['files']:,} files"
        return "ok" if ok else "wrong"
    groups = rb.relative_groups(tool.parse(data), scene.root)
    run.right, run.problem = rb.check_groups(groups, scene.truth, tool)
    return "ok" if run.right else "wrong"


def pinned(argv, args):
    return ["taskset", "-c", args.cpus] + argv if args.cpus else argv


@dataclass
class Scene:
    """What every run on one shape shares."""
    root: Path
    truth: rb.Truth
    manifest: dict
    args: argparse.Namespace


def one_run(tool, scene, rnd, strace=None):
    root, args = scene.root, scene.args
    with tempfile.TemporaryDirectory(dir=args.scratch) as tmp:
        argv = [a.replace("{root}", str(root)).replace("{tmp}", tmp) for a in tool.argv]
        if strace:
            argv = [strace, "-f", "-c", "--seccomp-bpf", "-e", "trace=" + ",".join(OPEN_CALLS),
                    "-o", f"{tmp}/strace.txt", "--"] + argv
        out = Path(tmp) / "stdout"
        limit = args.strace_timeout if strace else args.timeout
        run = rb.measure(args.meter, pinned(argv, args), tmp, out, Path(tmp) / "stderr", limit)
        outcome = Outcome(run, verdict_of(run, tool, tmp, out, scene), rnd)
        if strace and outcome.verdict not in ("timeout", "crashed"):
            outcome.opens = strace_opens((Path(tmp) / "strace.txt").read_text(errors="replace"))
        say(f" {tool.name} {run.wall:.2f} s" + ("" if outcome.verdict == "ok" else f" ({outcome.verdict})")
            + ",", end="")
        return outcome


def strace_opens(summary):
    """The calls of open, openat and openat2 in an `strace -c` summary."""
    calls = 0
    for line in summary.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in OPEN_CALLS and fields[3].isdigit():
            calls += int(fields[3])
    return calls


def say(text, end="\n"):
    rb.say(text, end)


# ---- a shape's runs ----


@dataclass
class ToolRuns:
    tool: rb.Tool
    warmup: Outcome = None
    warm: list = field(default_factory=list)
    cold: list = field(default_factory=list)
    traced: Outcome = None
    stopped: str = ""  # why the tool is not run again on this shape
    repeated: int = 0

    def keep_going(self):
        return not self.stopped


def warm_up(runs, scene):
    """Peers first and ours last, so that ours meets a tree the others have read."""
    say("warm-up:", end="")
    for r in sorted(runs, key=lambda r: r.tool.name == OURS):
        o = r.warmup = one_run(r.tool, scene, 0)
        if o.verdict in ("timeout", "crashed"):
            r.stopped = o.verdict
            r.warm.append(o)
        elif o.run.wall > scene.args.slow:
            r.stopped = "slow"
            r.warm.append(o)


def warm_rounds(runs, scene):
    for n in range(1, scene.args.runs + 1):
        say(f"\nwarm run {n}:", end="")
        for r in runs:
            if r.keep_going():
                r.warm.append(warm_once(r, scene, n))


def warm_once(r, scene, n):
    """A warm run that read from disk had the cache emptied under it: run again, twice at most."""
    for _ in range(3):
        o = one_run(r.tool, scene, n)
        if o.run.read_bytes <= scene.args.disturbed_bytes or o.verdict != "ok":
            return o
        r.repeated += 1
        say(" (read from disk: again)", end="")
    return o


def cold_rounds(runs, scene, cache):
    for n in range(1, scene.args.cold_runs + 1):
        say(f"\ncold run {n}:", end="")
        for r in runs:
            if r.keep_going():
                cache.drop()
                rb.warm_files(rb.program_files(r.tool.argv[0]))
                r.cold.append(one_run(r.tool, scene, n))


def traced_runs(runs, scene, strace):
    say("\nopens (strace):", end="")
    for r in runs:
        if r.tool.name in (OURS, JDUPES) and r.stopped not in ("timeout", "crashed"):
            r.traced = one_run(r.tool, scene, -1, strace=strace)


def run_shape(shape, args, all_usable):
    wanted = list(args.tools.split(",") if args.tools else DEFAULT_TOOLS + shape.peers)
    if args.before:
        wanted.append(rb.BEFORE)
    tools = [t for t in all_usable if t.name in wanted]
    manifest = ensure_shape(shape, args)
    if manifest is None:
        return None
    root = shape_dir(shape, args) / manifest["tree"]
    truth = rb.Truth.load(manifest)
    args.disturbed_bytes = max(64 * MiB, manifest["min_read_bytes_pages"] // 10)
    say(f"\n== {shape.name}: {shape.what}")
    scene = Scene(root, truth, manifest, args)
    runs = [ToolRuns(t) for t in tools]
    started = time.time()
    warm_up(runs, scene)
    warm_rounds(runs, scene)
    if shape.cold and args.cold_runs:
        cold_rounds(runs, scene, rb.Cache(root, short_paths(root)))
    if args.strace:
        traced_runs(runs, scene, args.strace)
    say("")
    result = shape_result(shape, manifest, runs, args)
    result["seconds"] = round(time.time() - started, 1)
    if args.remove_trees:
        sh.remove_tree(shape_dir(shape, args))
    return result


def short_paths(root, longest=3000):
    """The files below root with paths short enough to open by name, without recursion."""
    files, stack = [], [str(root)]
    while stack:
        folder = stack.pop()
        with os.scandir(folder) as entries:
            for e in entries:
                if len(e.path) > longest:
                    continue
                if e.is_dir(follow_symlinks=False):
                    stack.append(e.path)
                elif e.is_file(follow_symlinks=False):
                    files.append(Path(e.path))
    return files


# ---- figures and ratios ----


def median_of(outcomes, key):
    values = [getattr(o.run, key) for o in outcomes if o.verdict in ("ok", "wrong")]
    return statistics.median(values) if values else None


def tool_figures(r, files):
    f = {
        "warm_wall": median_of(r.warm, "wall"), "warm_cpu": median_of(r.warm, "cpu"),
        "peak_rss_mib": none_or(median_of(r.warm + r.cold, "rss_kib"), 1 / 1024),
        "rchar_mib": none_or(median_of(r.warm, "rchar"), 1 / MiB),
        "cold_wall": median_of(r.cold, "wall"),
        "cold_read_mib": none_or(median_of(r.cold, "read_bytes"), 1 / MiB),
        "outcome": outcome_word(r), "stopped": r.stopped,
        "problems": sorted({o.run.problem for o in r.warm + r.cold if o.run.problem}),
        "warm_runs": len(r.warm), "cold_runs": len(r.cold), "runs_repeated": r.repeated,
    }
    rchar = median_of(r.warm, "rchar")
    f["bytes_per_file"] = rchar / files if rchar is not None else None
    f["opens"] = r.traced.opens if r.traced else None
    f["opens_per_file"] = f["opens"] / files if f["opens"] is not None else None
    f["opens_timed_out"] = bool(r.traced and r.traced.verdict == "timeout")
    return f


def none_or(v, scale):
    return v * scale if v is not None else None


def outcome_word(r):
    """The worst outcome of any run: crashed, timeout, failed, wrong, or ok."""
    seen = {o.verdict for o in r.warm + r.cold}
    if r.traced and r.traced.verdict != "timeout":  # slow under strace says nothing of the groups
        seen.add(r.traced.verdict)
    for word in ("crashed", "timeout", "failed", "wrong"):
        if word in seen:
            return word
    return "ok" if seen else "not run"


def paired(ours, ref, key):
    """The median over rounds of ours/ref; the rounds both ran in, else the ratio of medians
    (a tool run once, in the warm-up, against the other's warm runs). Takes the runs as saved."""
    mine = {o["round"]: o[key] for o in ours if o["verdict"] in ("ok", "wrong")}
    theirs = {o["round"]: o[key] for o in ref if o["verdict"] in ("ok", "wrong")}
    common = [n for n in mine if n in theirs and theirs[n]]
    if common:
        return statistics.median(mine[n] / theirs[n] for n in common), len(common)
    if mine and theirs and statistics.median(theirs.values()):
        return statistics.median(mine.values()) / statistics.median(theirs.values()), 0
    return None, 0


RATIOS = [("wall", "warm", "wall"), ("cpu", "warm", "cpu"), ("rss", "warm", "rss_kib"),
          ("rchar", "warm", "rchar"), ("cold_wall", "cold", "wall")]


def shape_ratios(runs, ref_name):
    """From the runs as saved, so that --resave applies the rules of today to older runs."""
    if OURS not in runs or ref_name not in runs:
        return {}
    out = {}
    for name, kind, key in RATIOS:
        value, pairs = paired(runs[OURS][kind], runs[ref_name][kind], key)
        if value is not None:
            out[name] = {"ratio": value, "pairs": pairs}
    if rb.BEFORE in runs:
        value, pairs = paired(runs[OURS]["warm"], runs[rb.BEFORE]["warm"], "wall")
        if value is not None:
            out["over_before"] = {"ratio": value, "pairs": pairs}
    return out


def shape_result(shape, manifest, runs, args):
    ref = reference_of(shape, runs)
    saved = {r.tool.name: {"warm": [outcome_dict(o) for o in r.warm],
                           "cold": [outcome_dict(o) for o in r.cold],
                           "traced": outcome_dict(r.traced) if r.traced else None} for r in runs}
    return {
        "shape": shape.name, "what": ("tiny version of: " if args.tiny else "") + shape.what,
        "reference": ref,
        "manifest": {k: v for k, v in manifest.items() if k not in ("groups", "empty")},
        "figures": {r.tool.name: tool_figures(r, manifest["files"]) for r in runs},
        "ratios": shape_ratios(saved, ref),
        "runs": saved,
        "when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "settings": {"runs": args.runs, "cold_runs": args.cold_runs if shape.cold else 0,
                     "timeout": args.timeout, "slow": args.slow, "cpus": args.cpus or "all"},
        "load": os.getloadavg()[0],
    }


def outcome_dict(o):
    return dict(vars(o.run), verdict=o.verdict, round=o.round, opens=o.opens)


# ---- the report ----


def ratio_cell(result, key):
    f = result["figures"].get(OURS)
    if not f:
        return "—"
    if f["stopped"] in ("timeout", "crashed"):
        return f"**{f['stopped']}**" if key == "wall" else "—"
    r = result["ratios"].get(key)
    if not r:
        return "—"
    return f"{r['ratio']:.2f}×" + ("" if r["pairs"] else " ¹")


def aim_of(result):
    """The shape's aim, loosened on a few CPUs and where the tool held against is quick."""
    target = sh.shape_named(result["shape"]).target
    if target is None:
        return None
    against = result["figures"].get(result["reference"]) or {}
    few_cpus = result["settings"].get("cpus", "all") != "all"
    quick = (against.get("warm_wall") or 1) < sh.QUICK
    return max(target, sh.FEW_CPUS_TARGET) if few_cpus or quick else target


def target_cell(result):
    """The issue's aim for the warm wall ratio, and whether this run met it."""
    target = aim_of(result)
    if target is None:
        return "—"
    r = result["ratios"].get("wall")
    met = r is not None and r["ratio"] <= target and result["figures"][OURS]["outcome"] == "ok"
    return f"≤ {target:.2f}×: {'met' if met else '**not met**'}"


def number(v, digits=1):
    return "—" if v is None else f"{v:,.{digits}f}"


def seconds_cell(f, timeout):
    if f is None:
        return "—"
    if f["stopped"] == "timeout":
        return f"> {timeout:.0f}"
    if f["stopped"] == "crashed":
        return "crashed"
    return number(f["warm_wall"], 2 if (f["warm_wall"] or 0) < 100 else 0)


def summary_table(results):
    head = ("| shape | files | held against | wall | wall aimed at | CPU | peak RSS | rchar | cold wall | "
            f"{OURS} wall (s) | against (s) | {OURS} opens / file | {OURS} bytes read / file | "
            f"jdupes opens / file | jdupes bytes read / file | {OURS} groups | jdupes groups |")
    lines = [head, "|" + "---|" * 17]
    for res in results:
        fig = res["figures"]
        ours, jd, ref = fig.get(OURS), fig.get(JDUPES), fig.get(res["reference"])
        timeout = res["settings"]["timeout"]
        cells = [res["shape"], f"{res['manifest']['files']:,}", res["reference"]]
        cells += [ratio_cell(res, "wall"), target_cell(res)]
        cells += [ratio_cell(res, k) for k in ("cpu", "rss", "rchar", "cold_wall")]
        cells += [seconds_cell(ours, timeout), seconds_cell(ref, timeout)]
        for f in (ours, jd):
            cells += [opens_cell(f), number(f and f["bytes_per_file"], 0)]
        cells += [groups_cell(ours), groups_cell(jd)]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def opens_cell(f):
    if f and f.get("opens_timed_out"):
        return "timeout under strace"
    return number(f and f["opens_per_file"], 2)


def groups_cell(f):
    if f is None:
        return "—"
    word = f["outcome"]
    return "right" if word == "ok" else f"**{word}**"


def detail_table(res):
    lines = ["| tool | warm wall (s) | warm CPU (s) | peak RSS (MiB) | rchar (MiB) | cold wall (s) | "
             "cold read (MiB) | opens | runs (warm/cold) | outcome |", "|" + "---|" * 10]
    for name, f in res["figures"].items():
        cells = [name, number(f["warm_wall"], 2), number(f["warm_cpu"], 2), number(f["peak_rss_mib"]),
                 number(f["rchar_mib"]), number(f["cold_wall"], 2), number(f["cold_read_mib"]),
                 "—" if f["opens"] is None else f"{f['opens']:,}",
                 f"{f['warm_runs']}/{f['cold_runs']}",
                 f["outcome"] + (f": {'; '.join(f['problems'])[:160]}" if f["problems"] else "")]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def markdown(results, info):
    m = "\n".join(f"- `{r['shape']}`: {r['what']} ({r['manifest']['files']:,} files, "
                  f"{r['manifest']['folders']:,} folders, {r['manifest']['bytes'] / MiB:,.0f} MiB, "
                  f"{r['manifest']['copy_groups']:,} sets of copies); measured {r['when']}, load "
                  f"{r['load']:.1f} at the end, {r['seconds']:.0f} s in all" for r in results)
    text = [
        f"Ratios are {OURS} over the tool it is held against (jdupes; the walk alone on the deep "
        "chain; where jdupes did not finish right, the first of rdfind, fdupes, duff, rmlint that "
        "did), the median over the rounds both ran in; below 1.00× is better. CPU is user+system, "
        "peak RSS from wait4, rchar from /proc/PID/io, opens from `strace -f -c` (open, openat, "
        "openat2, every file and folder and the program's libraries), bytes read per file is rchar "
        "over the files of the tree. A tool that crashed or passed the timeout is not run again "
        "on that shape.",
        "",
        summary_table(results),
        "",
        "¹ One of the two ran once only (its warm-up, as it took over the --slow limit): the ratio "
        "is over the median of the other's warm runs, not paired.",
        "",
    ]
    before = [f"`{r['shape']}` {r['ratios']['over_before']['ratio']:.2f}×" for r in results
              if "over_before" in r["ratios"]]
    if before:
        text += [f"{OURS} over the earlier build run in the same rounds (`--before`), warm wall, "
                 "paired: " + ", ".join(before) + ".", ""]
    text += [
        m,
        "",
        info,
    ]
    for r in results:
        text += ["", f"#### {r['shape']}", "", detail_table(r)]
    return "\n".join(text) + "\n"


def run_info(args, tools):
    return (f"Settings: {args.runs} warm runs after a warm-up, {args.cold_runs} cold runs where cheap, "
            f"timeout {args.timeout:.0f} s, a warm-up over {args.slow:.0f} s counts as the only warm "
            f"run; CPUs: {args.cpus or 'all'}. Machine: {rb.machine()}. Versions: "
            + ", ".join(f"{n} {v}" for n, v in rb.versions(tools).items()) + ". Other work ran on "
            "the machine meanwhile (builds and tests of other branches), so single figures are noisy; "
            "the paired ratios are the figures to read.")


# ---- the trees ----


def shape_dir(shape, args):
    return args.shapes_dir / shape.name


def ensure_shape(shape, args):
    folder = shape_dir(shape, args)
    mf = folder / "manifest.json"
    if mf.exists():
        m = json.loads(mf.read_text())
        made_by_gen_tree = shape.make is None
        if (m.get("shape"), m.get("seed"), m.get("format"), m.get("tiny")) == \
                (shape.name, args.seed, sh.FORMAT, args.tiny) and \
                (not made_by_gen_tree or m.get("gen_tree_format") == rb.GEN_FORMAT):
            return m
    if (folder / "tree").exists() and not (mf.exists() or (folder / "manifest.json.part").exists()
                                          or folder.is_relative_to(BENCH / "out")):
        sys.exit(f"{folder / 'tree'} exists but is no tree of ours; remove it or give another --shapes-dir")
    sh.remove_tree(folder / "tree")
    folder.mkdir(parents=True, exist_ok=True)
    need = 20 * MiB if args.tiny else shape.disk
    free = shutil.disk_usage(folder).free
    if free < need * 1.2 + args.reserve_gib * 1024 ** 3:
        say(f"{shape.name}: left out, {free / 1024 ** 3:.1f} GiB free and it takes "
            f"{need / 1024 ** 3:.1f} GiB (keeping {args.reserve_gib} GiB free)")
        return None
    say(f"generating {shape.name} in {folder}")
    return sh.generate(shape, folder, args.seed, args.tiny, args.gen)


# ---- saving the results ----


def save_results(results, info, args):
    """Merges these shapes into bench/results/shapes.json, then writes shapes.md and the README's
    table from all of them, so that a run of one shape replaces only its own row."""
    store = args.results_dir / "shapes.json"
    saved = json.loads(store.read_text()) if store.exists() else {"shapes": {}}
    for r in results:
        saved["shapes"][r["shape"]] = r
    for r in saved["shapes"].values():
        r["ratios"] = shape_ratios(r["runs"], r["reference"])
    saved["info"] = info
    order = [s.name for s in sh.shapes()]
    merged = sorted(saved["shapes"].values(), key=lambda r: order.index(r["shape"]))
    args.results_dir.mkdir(parents=True, exist_ok=True)
    store.write_text(json.dumps(saved, indent=1, default=str))
    (args.results_dir / "shapes.md").write_text(markdown(merged, info))
    update_readme(args.readme, summary_table(merged))
    say(f"wrote {store}, {args.results_dir / 'shapes.md'} and the table in {args.readme}")


def update_readme(readme, table):
    if not readme.exists():
        return
    text = readme.read_text()
    pattern = re.compile(re.escape(README_BEGIN) + r".*?" + re.escape(README_END), re.S)
    if not pattern.search(text):
        say(f"{readme} has no hard shapes table to replace; left as it is")
        return
    readme.write_text(pattern.sub(lambda _: f"{README_BEGIN}\n{table}\n{README_END}", text))


# ---- the command ----


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/bench shapes", description=__doc__.split("\n\n")[0])
    names = [s.name for s in sh.shapes()]
    p.add_argument("--shape", action="append", choices=names,
                   help="a shape to run (again for more); default: every shape")
    p.add_argument("--runs", type=int, default=3, help="warm runs after one warm-up (default 3)")
    p.add_argument("--cold-runs", type=int, default=1, help="cold runs where cheap (default 1)")
    p.add_argument("--timeout", type=float, default=300, help="seconds before a run is killed (300)")
    p.add_argument("--strace-timeout", type=float, default=900,
                   help="seconds before the run that counts opens is killed (900): every open "
                   "stops the tool under strace, which makes a run with millions of opens slow")
    p.add_argument("--slow", type=float, default=60,
                   help="a warm-up longer than this counts as the tool's only warm run (60)")
    p.add_argument("--tools", help="comma-separated, from: " + ", ".join(
        t.name for t in shape_tools("")) + f" (default {','.join(DEFAULT_TOOLS)}, and rdfind on "
        "the shapes where jdupes passes the timeout)")
    p.add_argument("--cpus", help="run every tool on these CPUs only (taskset -c LIST), e.g. 0,1")
    p.add_argument("--before", type=Path, help="an earlier build's vellicor-cli, run in the same "
                   "rounds as the tool 'before'; the report gives ours over it, paired")
    p.add_argument("--no-strace", dest="strace", action="store_false", help="do not count opens")
    p.add_argument("--tiny", action="store_true", help="the tiny version of each shape (a check)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--shapes-dir", type=Path, help="where the trees live (default bench/out/shapes)")
    p.add_argument("--remove-trees", action="store_true", help="remove each tree once measured")
    p.add_argument("--reserve-gib", type=float, default=10,
                   help="leave out a shape that would leave less than this free (10)")
    p.add_argument("--out", type=Path, default=BENCH / "out", help="where reports go (bench/out)")
    p.add_argument("--save-results", action="store_true", help="also merge the results into "
                   "bench/results/shapes.json and write bench/results/shapes.md and the table in bench/README.md")
    p.add_argument("--resave", action="store_true", help="measure nothing: save the results of the "
                   "last run (bench/out/report-shapes.json) as --save-results would have")
    p.add_argument("--no-machine-lock", dest="lock", action="store_false", help=argparse.SUPPRESS)
    p.add_argument("--results-dir", type=Path, default=BENCH / "results", help=argparse.SUPPRESS)
    p.add_argument("--readme", type=Path, default=TOP / "bench" / "README.md", help=argparse.SUPPRESS)
    p.add_argument("--gen", type=Path, default=TOP / "build-bench/bench/gen_tree")
    p.add_argument("--meter", type=Path, default=TOP / "build-bench/bench/measure_run")
    p.add_argument("--cli", type=Path, default=TOP / "build-bench/cli/vellicor-cli")
    args = p.parse_args(argv)
    default_dir = BENCH / "out" / ("shapes-tiny" if args.tiny else "shapes")
    args.shapes_dir = (args.shapes_dir or default_dir).resolve()
    args.gen, args.meter, args.cli = args.gen.resolve(), args.meter.resolve(), args.cli.resolve()
    args.before = args.before.resolve() if args.before else None
    args.strace = shutil.which("strace") if args.strace else None
    return args


def chosen_tools(args):
    tools = shape_tools(args.cli, args.before)
    wanted = args.tools.split(",") if args.tools else list(DEFAULT_TOOLS) + [
        p for s in sh.shapes() for p in s.peers]
    if args.before:
        wanted.append(rb.BEFORE)
    unknown = set(wanted) - {t.name for t in tools}
    if unknown:
        sys.exit(f"unknown tools: {', '.join(sorted(unknown))}")
    usable = []
    for t in tools:
        if t.name not in wanted:
            continue
        if shutil.which(t.argv[0]):
            usable.append(t)
        else:
            say(f"{t.name}: {t.argv[0]} not found; left out")
    return usable


def main(argv):
    args = parse_args(argv)
    if args.resave:
        return resave(args)
    chosen = [sh.shape_named(n) for n in args.shape] if args.shape else sh.shapes()
    tools = chosen_tools(args)
    # The self-test runs without cold runs, so it need not wait for a benchmark to end.
    lock_fd = os.open(rb.LOCK, os.O_RDONLY | os.O_CREAT, 0o666) if args.lock else None
    try:
        if args.lock:
            rb.take_machine(lock_fd)
        args.scratch = Path(tempfile.mkdtemp(prefix="vellicor-shapes-"))
        try:
            results = [r for r in (run_shape(s, args, tools) for s in chosen) if r]
        finally:
            shutil.rmtree(args.scratch, ignore_errors=True)
    finally:
        if lock_fd is not None:
            os.close(lock_fd)
    return report(results, args, tools)


def report_stem(args):
    return args.out / ("report-shapes-tiny" if args.tiny else "report-shapes")


def resave(args):
    report = json.loads(report_stem(args).with_suffix(".json").read_text())
    save_results(report["shapes"], report["info"], args)
    return 0


def report(results, args, tools):
    info = run_info(args, tools)
    text = markdown(results, info)
    print(text)
    args.out.mkdir(parents=True, exist_ok=True)
    stem = report_stem(args)
    stem.with_suffix(".md").write_text(text)
    stem.with_suffix(".json").write_text(json.dumps({"info": info, "shapes": results}, indent=1,
                                                    default=str))
    say(f"wrote {stem}.md and {stem}.json")
    if args.save_results:
        save_results(results, info, args)
    broken = [r["shape"] for r in results if r["figures"].get(OURS, {}).get("outcome") == "wrong"]
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
