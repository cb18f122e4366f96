#!/usr/bin/python3
"""Runs vellicor-cli and the duplicate finders of Debian on one generated tree, warm and cold, checks
every run's groups against the tree's manifest, and reports the medians as a table, a JSON file and
a bar chart. Started by scripts/bench, which installs the peers and builds the generator first.

Each tool runs under measure_run (measure_run.cpp), which forks it and reports its wall time, its
user+system CPU and peak RSS from wait4's rusage, and rchar and read_bytes from /proc/PID/io, read
after the tool has exited but before it is reaped, so the figures are final and include its
children. Cold runs drop the page cache first, which is why one benchmark at a time holds LOCK."""
import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

BENCH = Path(__file__).resolve().parent
TOP = BENCH.parent
MiB = 1024 * 1024
PRESETS = ("tiny", "small", "medium", "scale")
OURS = "vellicor-cli"

# ---- the tools and their outputs ----


def groups_by_blank_lines(data):
    """fdupes and jdupes: one path a line, an empty line after each group."""
    return [block.split(b"\n") for block in data.split(b"\n\n") if block.strip(b"\n")]


def groups_by_nul(data):
    """vellicor-cli --null: each path ends with NUL, each group with one more."""
    return [block.split(b"\0") for block in data.split(b"\0\0") if block.strip(b"\0")]


DUFF_HEADER = re.compile(rb"^\d+ files in cluster \d+ \(\d+ bytes, digest [0-9a-f]+\)$")


def groups_of_duff(data):
    groups = []
    for line in data.split(b"\n"):
        if DUFF_HEADER.match(line):
            groups.append([])
        elif line and groups:
            groups[-1].append(line)
    return groups


def groups_of_rdfind(data):
    """results.txt: duptype id depth size device inode priority name; a group shares |id|."""
    groups = {}
    for line in data.split(b"\n"):
        if not line or line.startswith(b"#"):
            continue
        fields = line.split(b" ", 7)
        groups.setdefault(abs(int(fields[1])), []).append(fields[7])
    return list(groups.values())


def groups_of_rmlint(data):
    """rmlint.json: the duplicates of one group come together, the original first."""
    groups, last = [], None
    for entry in json.loads(data):
        if entry.get("type") != "duplicate_file":
            continue
        key = (entry["checksum"], entry["size"])
        if entry.get("is_original") or key != last:
            groups.append([])
        groups[-1].append(os.fsencode(entry["path"]))
        last = key
    return groups


@dataclass
class Tool:
    name: str
    argv: list            # "{root}" and "{tmp}" are filled in per run
    parse: object         # bytes of the result -> groups of paths (bytes)
    result: str = ""      # the file in {tmp} holding the result; stdout when empty
    empties_in_one_group: bool = False  # required of ours; peers may leave empty files out
    reference: bool = False             # a walk only: measured, not checked, not a peer
    package: str = ""


BEFORE = "before"


def all_tools(cli, before=None):
    rm = ["rmlint", "--hidden", "{root}"]  # rmlint passes over hidden files unless told
    earlier = [Tool(BEFORE, [str(before), "--null", "{root}"], groups_by_nul,
                    empties_in_one_group=True)] if before else []
    return earlier + [
        Tool(OURS, [str(cli), "--null", "{root}"], groups_by_nul, empties_in_one_group=True),
        Tool("fdupes", ["fdupes", "-r", "{root}"], groups_by_blank_lines, package="fdupes"),
        Tool("jdupes", ["jdupes", "-r", "{root}"], groups_by_blank_lines, package="jdupes"),
        Tool("rmlint", rm, groups_of_rmlint, "rmlint.json", package="rmlint"),
        Tool("rmlint-paranoid", rm[:1] + ["--algorithm=paranoid"] + rm[1:], groups_of_rmlint,
             "rmlint.json", package="rmlint"),
        Tool("duff", ["duff", "-r", "-a", "{root}"], groups_of_duff, package="duff"),
        Tool("rdfind", ["rdfind", "-dryrun", "true", "-outputname", "{tmp}/results.txt", "{root}"],
             groups_of_rdfind, "results.txt", package="rdfind"),
        Tool("walk", ["find", "{root}", "-type", "f", "-printf", "%s\\n"], None, reference=True,
             package="findutils"),
    ]


# ---- checking a run's groups against the manifest ----


@dataclass
class Truth:
    groups: set
    empty: frozenset

    @staticmethod
    def load(manifest):
        return Truth({frozenset(map(os.fsencode, g)) for g in manifest["groups"]},
                     frozenset(map(os.fsencode, manifest["empty"])))


def relative_groups(groups, root):
    prefix = os.fsencode(root) + b"/"
    out = []
    for g in groups:
        paths = [p[len(prefix):] if p.startswith(prefix) else b"\0outside:" + p for p in g if p]
        out.append(frozenset(paths))
    return out


def check_groups(groups, truth, tool):
    """Returns (right, what was wrong). Empty files may stand in one group of all of them."""
    wrong = []
    got = set()
    for g in groups:
        if len(g) < 2:
            wrong.append(f"a group of {len(g)}")
        elif g == truth.empty:
            got.add("empty")
        elif g & truth.empty:
            wrong.append("empty files grouped with others")
        else:
            got.add(g)
    if tool.empties_in_one_group and len(truth.empty) >= 2 and "empty" not in got:
        wrong.append("the empty files are not one group")
    got.discard("empty")
    missing, extra = len(truth.groups - got), len(got - truth.groups)
    if missing:
        wrong.append(f"{missing} true sets missing")
    if extra:
        wrong.append(f"{extra} sets not true")
    if len(groups) != len(set(groups)):
        wrong.append("a set listed twice")
    return not wrong, "; ".join(wrong[:4])


# ---- measuring one run ----


@dataclass
class Run:
    wall: float
    cpu: float
    rss_kib: int
    rchar: int
    read_bytes: int
    status: int
    right: bool = None
    problem: str = ""
    cached_after_drop: int = None  # bytes of the sampled files fincore found cached, cold runs


class TimeOut:
    """Kills the run's process group when it takes longer than allowed."""

    def __init__(self, proc, seconds):
        self.proc, self.seconds, self.fired = proc, seconds, False

    def __enter__(self):
        signal.signal(signal.SIGALRM, self._kill)
        signal.setitimer(signal.ITIMER_REAL, self.seconds)
        return self

    def __exit__(self, *_):
        signal.setitimer(signal.ITIMER_REAL, 0)

    def _kill(self, *_):
        self.fired = True
        os.killpg(self.proc.pid, signal.SIGKILL)


def measure(meter, argv, cwd, out_path, err_path, timeout):
    """One run through measure_run, which forks the tool and reports on it."""
    report = Path(cwd) / "measure.report"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([str(Path(meter).resolve()), str(report)] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        with TimeOut(proc, timeout) as limit:
            proc.wait()
    if limit.fired or not report.exists():
        return Run(timeout, 0, 0, 0, 0, -1, False, f"killed after {timeout:.0f} s" if limit.fired
                   else f"measure_run failed ({proc.returncode})")
    r = dict(line.split() for line in report.read_text().splitlines())
    return Run(float(r["wall_s"]), float(r["user_s"]) + float(r["sys_s"]), int(r["maxrss_kib"]),
               int(r["rchar"]), int(r["read_bytes"]), int(r["status"]))


# ---- cold runs: nothing of the tree in the page cache ----


class Cache:
    def __init__(self, tree, files):
        self.tree, self.files = tree, files
        self.method = None
        self.most_resident = None  # bytes of the sample in the cache right after a drop, at worst
        self.sample = sorted(files, key=lambda p: -p.stat().st_size)[:32] + files[::max(1, len(files) // 32)]

    def drop(self):
        """Empties the page cache of the tree; drops again (twice at most) while fincore still
        finds a sampled file cached, as when another process reads the tree meanwhile.
        Returns what the sample still had cached, in bytes (None without fincore)."""
        for _ in range(3):
            self._drop_once()
            resident = self.resident_bytes()
            if not resident:
                break
        if resident is not None:
            self.most_resident = max(resident, self.most_resident or 0)
        return resident

    def _drop_once(self):
        os.sync()
        try:
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            self.method = "drop_caches"
        except OSError:
            self._evict_each_file()
            self.method = "posix_fadvise(DONTNEED)"

    def _evict_each_file(self):
        for path in self.files:
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)

    def resident_bytes(self):
        """What fincore still finds of a sample of the tree's files (the largest and a spread)."""
        if not shutil.which("fincore"):
            return None
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES"]
                             + [str(p) for p in self.sample], capture_output=True, text=True).stdout
        return sum(int(v) for v in out.split())


def program_files(argv0):
    """The program and its libraries, read back in after a drop so that a cold run reads the tree."""
    exe = shutil.which(argv0)
    if not exe:
        return []
    ldd = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
    return [exe] + re.findall(r"(/\S+) \(0x", ldd)


def warm_files(paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


# ---- a tool's runs ----


@dataclass
class Result:
    tool: Tool
    warm: list = field(default_factory=list)
    cold: list = field(default_factory=list)
    disturbed: int = 0  # runs run again because another process disturbed the page cache
    programs: list = field(default_factory=list)  # read back in after each drop


def one_run(tool, root, truth, args):
    with tempfile.TemporaryDirectory(dir=args.scratch) as tmp:
        argv = [a.replace("{root}", str(root)).replace("{tmp}", tmp) for a in tool.argv]
        out = Path(tmp) / "stdout"
        if args.cpus:
            argv = ["taskset", "-c", args.cpus] + argv
        run = measure(args.meter, argv, tmp, out, Path(tmp) / "stderr", args.timeout)
        if run.right is None and not tool.reference:
            if run.status != 0:
                err = (Path(tmp) / "stderr").read_bytes()[-300:].decode(errors="replace")
                run.right, run.problem = False, f"exit status {run.status}: {err.strip()}"
            else:
                data = (Path(tmp) / tool.result if tool.result else out).read_bytes()
                run.right, run.problem = check_groups(relative_groups(tool.parse(data), root), truth, tool)
        return run


def run_tools(tools, root, truth, args, cache):
    """Round by round: each round runs every tool once, so that a slow spell of the machine
    weighs on all tools alike rather than on whichever ran then. With --until-quartiles, rounds
    go on past --runs until the quartiles of every paired ratio of ours lie that close to its
    median, or --max-runs rounds have run."""
    results = [Result(t, programs=program_files(t.argv[0])) for t in tools]
    say("warm-up:", end="")
    for r in results:
        first = report_run(r.tool.name, one_run(r.tool, root, truth, args))
        if first.right is False:
            say(f" (wrong: {first.problem})", end="")
    n = 0
    while n < args.runs or (args.until_quartiles and n < args.max_runs
                            and not settled(results, args.until_quartiles)):
        n += 1
        say(f"\nwarm run {n}:", end="")
        for r in results:
            r.warm.append(warm_run(r.tool, root, truth, args, r))
    for n in range(args.cold_runs):
        say(f"\ncold run {n + 1}:", end="")
        for r in results:
            r.cold.append(cold_run(r.tool, root, truth, args, r, cache, r.programs))
    say("")
    return results


def cold_run(tool, root, truth, args, result, cache, programs):
    """A correct tool cannot read less from disk than the least whole pages: one that did found
    pages another process brought in meanwhile. It is run again, twice at most, and counted."""
    for _ in range(3):
        cached = cache.drop()
        warm_files(programs)
        run = report_run(tool.name, one_run(tool, root, truth, args))
        run.cached_after_drop = cached
        if tool.reference or not run.right or run.read_bytes >= 0.97 * args.least_pages:
            return run
        result.disturbed += 1
        say(f" (read {run.read_bytes / MiB:.0f} MiB, less than the least: again)", end="")
    return run


def warm_run(tool, root, truth, args, result):
    """A warm run that read from disk had its cache emptied under it (by another process on this
    machine dropping caches): it is run again, twice at most, and counted."""
    for _ in range(3):
        run = report_run(tool.name, one_run(tool, root, truth, args))
        if run.read_bytes <= args.disturbed_bytes:
            return run
        result.disturbed += 1
        say(f" (read {run.read_bytes / MiB:.0f} MiB from disk: again)", end="")
    return run


def paired_ratios(results):
    """Ours over every other tool, round by round (warm wall time): for each, the median and the
    quartiles of the rounds' ratios, and how many rounds."""
    by = {r.tool.name: r for r in results}
    ours = by.get(OURS)
    out = {}
    if not ours:
        return out
    for name, r in by.items():
        if name == OURS or not r.warm:
            continue
        ratios = [a.wall / b.wall for a, b in zip(ours.warm, r.warm) if b.wall > 0]
        if len(ratios) < 2:
            continue
        q1, med, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
        out[name] = {"median": med, "q1": q1, "q3": q3, "rounds": len(ratios)}
    return out


def settled(results, width):
    """Every paired ratio's quartiles within width of its median."""
    pairs = paired_ratios(results)
    return bool(pairs) and all(p["q3"] - p["median"] <= width and p["median"] - p["q1"] <= width
                               for p in pairs.values())


def report_run(name, run):
    say(f" {name} {run.wall:.2f} s" + ("" if run.right is not False else " (wrong)") + ",", end="")
    return run


def say(text, end="\n"):
    print(text, end=end, file=sys.stderr, flush=True)


# ---- the report ----

FIGURES = [  # key, title, unit, from which runs
    ("warm_wall", "warm wall", "s", "warm"),
    ("warm_cpu", "warm CPU", "s", "warm"),
    ("peak_rss", "peak RSS", "MiB", "warm"),
    ("rchar", "rchar", "MiB", "warm"),
    ("cold_wall", "cold wall", "s", "cold"),
    ("read_bytes", "cold read from disk", "MiB", "cold"),
]


def median(runs, key):
    values = [getattr(r, key) for r in runs]
    return statistics.median(values) if values else None


def figures(result):
    w, c = result.warm, result.cold
    f = {
        "warm_wall": median(w, "wall"),
        "warm_cpu": median(w, "cpu"),
        "peak_rss": median(w + c, "rss_kib"),
        "rchar": median(w, "rchar"),
        "cold_wall": median(c, "wall"),
        "read_bytes": median(c, "read_bytes"),
        "cold_cpu": median(c, "cpu"),
    }
    f["peak_rss"] = f["peak_rss"] / 1024 if f["peak_rss"] is not None else None
    for k in ("rchar", "read_bytes"):
        f[k] = f[k] / MiB if f[k] is not None else None
    runs = w + c
    f["right"] = None if result.tool.reference or not runs else all(r.right for r in runs)
    f["problems"] = sorted({r.problem for r in runs if r.problem})
    f["runs"] = {"warm": len(w), "cold": len(c), "runs_repeated": result.disturbed}
    return f


def ratios(table):
    """Ours over the best peer, figure by figure; the peers whose groups were right count (an
    earlier build of ours, run with --before, is no peer)."""
    peers = [f for name, f in table.items()
             if name not in (OURS, BEFORE) and f.get("right") is not None]
    right = [f for f in peers if f["right"]] or peers
    ours = table.get(OURS)
    if not ours or not right:
        return {}
    out = {}
    for key, *_ in FIGURES:
        best = min((f[key] for f in right if f[key] is not None), default=None)
        if best and ours.get(key) is not None:
            out[key] = ours[key] / best
    return out


def fmt(v, unit):
    if v is None:
        return "—"
    return f"{v:.2f}" if unit == "s" else f"{v:.1f}"


def markdown(table, rat, info):
    head = "| tool | " + " | ".join(f"{t} ({u})" for _, t, u, _ in FIGURES) + " | groups right |"
    lines = [head, "|" + "---|" * (len(FIGURES) + 2)]
    for name, f in table.items():
        right = "—" if f["right"] is None else ("yes" if f["right"] else "**no**")
        cells = " | ".join(fmt(f[k], u) for k, _, u, _ in FIGURES)
        lines.append(f"| {name} | {cells} | {right} |")
    if rat:
        cells = " | ".join(f"{rat[k]:.2f}×" if k in rat else "—" for k, *_ in FIGURES)
        lines.append(f"| *{OURS} / best peer* | {cells} | |")
    m = info["manifest"]
    notes = [
        f"Tree `{m['preset']}` (seed {m['seed']}): {m['files']:,} files in {m['folders']:,} folders, "
        f"{m['bytes'] / MiB:,.0f} MiB; {m['copy_groups']:,} sets of copies holding "
        f"{m['copy_files']:,} files ({m['copy_bytes'] / MiB:,.0f} MiB); {m['empty_files']:,} empty files; "
        f"{m['same_size_non_copies']:,} files that share their size with other files but have no copy.",
        f"Least read any correct tool needs: {m['min_read_bytes'] / MiB:,.1f} MiB "
        f"({m['min_read_bytes_pages'] / MiB:,.1f} MiB in whole 4 KiB pages).",
        f"Medians of {info['runs']} warm runs (after one warm-up) and {info['cold_runs']} cold runs, "
        "each round running every tool once; "
        f"before each cold run the page cache was dropped ({info['cold_method']}). Peak RSS: the median "
        "over all runs. "
        "`walk` is `find -type f` alone: the floor of the walk, not a peer.",
        "Cold reads over the least possible (over its page-rounded figure): " + ", ".join(
            f"{name} {f['read_bytes'] * MiB / m['min_read_bytes']:.2f}× "
            f"({f['read_bytes'] * MiB / m['min_read_bytes_pages']:.2f}×)"
            for name, f in table.items() if not f["reference"] and f["read_bytes"] is not None) + ".",
        "Versions: " + ", ".join(f"{n} {v}" for n, v in info["versions"].items()) + ".",
        f"Machine: {info['machine']}{info.get('pinned', '')}; load average {info['load'][0]:.1f} at the start, "
        f"{info['load'][1]:.1f} at the end.",
    ]
    repeated = {name: f["runs"]["runs_repeated"] for name, f in table.items() if f["runs"]["runs_repeated"]}
    if repeated:
        notes.append("Runs made again because another process emptied or filled the page cache under "
                     "them: " + ", ".join(f"{n} {k}" for n, k in repeated.items()) + ".")
    paired = info.get("paired") or {}
    if paired:
        notes.append(f"Paired ratios of {OURS}'s warm wall time, round by round (median, and the "
                     "quartiles in brackets): " + ", ".join(
                         f"over {name} {p['median']:.3f} ({p['q1']:.3f}–{p['q3']:.3f}, "
                         f"{p['rounds']} rounds)" for name, p in paired.items()) + ".")
    bad = [f"- {name}: {'; '.join(f['problems'])}" for name, f in table.items() if f["problems"]]
    text = "\n".join(lines) + "\n\n" + "\n".join(notes) + "\n"
    if bad:
        text += "\nProblems seen:\n" + "\n".join(bad) + "\n"
    return text


def chart(table, rat, info, png):
    """Six panels of bars, one per figure; ours stands out in colour."""
    if not shutil.which("gnuplot"):
        say("gnuplot not found: no chart")
        return
    names = [n for n, f in table.items() if not f.get("reference")]
    n_fig = len(FIGURES)
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data"
        with open(data, "w") as d:
            for n in names:
                f = table[n]
                label = n + ("" if f["right"] is not False else " (wrong)")
                colour = 0xD9541E if n == OURS else 0x4A6FA5
                vals = " ".join("NaN" if f[k] is None else f"{f[k]:.4f}" for k, *_ in FIGURES)
                texts = " ".join(f'"{bar_label(f[k], u)}"' for k, _, u, _ in FIGURES)
                d.write(f'"{label}" {vals} {colour} {texts}\n')
        panels = []
        for i, (key, title, unit, _) in enumerate(FIGURES):
            if all(table[n][key] is None for n in names):  # no cold runs, say: no panel
                continue
            col, text_col = i + 2, n_fig + 3 + i
            extra = ""
            if key == "read_bytes":
                least = info["manifest"]["min_read_bytes"] / MiB
                pages = info["manifest"]["min_read_bytes_pages"] / MiB
                extra = (f", {least:.3f} with lines dt 2 lc rgb '#333333' lw 1.5 title 'least possible', "
                         f"{pages:.3f} with lines dt 3 lc rgb '#333333' lw 1.5 title 'the same in whole pages'")
            room = "set offsets 0.5, 0.5, graph 0.3, 0\n" if extra else "set offsets 0.5, 0.5, graph 0.12, 0\n"
            panels.append(
                room + f"set title '{title} ({unit}){' — lower is better' if i == 0 else ''}'\n"
                f"plot '{data}' using 0:{col}:{n_fig + 2}:xtic(1) with boxes lc rgb variable notitle, "
                f"'' using 0:{col}:{text_col} with labels offset 0,0.6 font ',8' notitle{extra}\n")
        script = f"""
set terminal pngcairo size 1500,860 font 'DejaVu Sans,10' noenhanced
set output '{png}'
set multiplot layout 2,3 title '{info["title"]}' font ',13'
set style fill solid 0.85 border -1
set boxwidth 0.7
set xtics rotate by -35 font ',9' nomirror
set ytics nomirror
set border 3
set yrange [0:*]
set offsets 0.5, 0.5, graph 0.12, 0
set key top right font ',8'
""" + "".join(panels) + "unset multiplot\n"
        (Path(tmp) / "plot.gp").write_text(script)
        subprocess.run(["gnuplot", str(Path(tmp) / "plot.gp")], check=True)


def bar_label(v, unit):
    if v is None:
        return ""
    if unit == "s":
        return f"{v:.2f}" if v < 10 else f"{v:.1f}"
    return f"{v:.1f}" if v < 100 else f"{v:,.0f}"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", str(BENCH)], capture_output=True,
                        text=True).stdout.strip()
    return f"{model}, {os.cpu_count()} cores, Linux {os.uname().release}, {fs or '?'} file system"


def versions(tools):
    out = {}
    for t in tools:
        if t.package:
            q = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", t.package], capture_output=True,
                               text=True)
            out[t.name] = q.stdout.strip() or "?"
        elif t.name == OURS:
            q = subprocess.run([t.argv[0], "--version"], capture_output=True, text=True)
            out[t.name] = q.stdout.strip() or "?"
    return out


# ---- the tree ----


def ensure_tree(args):
    """The manifest of the tree asked for, generating the tree first when it is missing or other."""
    folder = args.tree_dir
    manifest_file = folder / "manifest.json"
    if manifest_file.exists():
        manifest = json.loads(manifest_file.read_text())
        if (manifest.get("preset"), manifest.get("seed"), manifest.get("format")) == \
                (args.tree, args.seed, GEN_FORMAT):
            return manifest
        say(f"{folder} holds another tree ({manifest.get('preset')}, seed {manifest.get('seed')})")
    tree = folder / "tree"
    if tree.exists():
        ours = manifest_file.exists() or (folder / "manifest.json.part").exists() or \
            folder.is_relative_to(BENCH / "out")
        if not ours:
            sys.exit(f"{tree} exists but is no tree of ours; remove it or give another --tree-dir")
        say(f"removing {tree}")
        manifest_file.unlink(missing_ok=True)
        shutil.rmtree(tree)
    folder.mkdir(parents=True, exist_ok=True)
    need = {"tiny": 0.01, "small": 0.7, "medium": 5.0, "scale": 6.0}[args.tree] * 1024 ** 3
    free = shutil.disk_usage(folder).free
    if free < need * 1.2:
        sys.exit(f"{folder}: {free / 1024 ** 3:.1f} GiB free; the {args.tree} tree takes about "
                 f"{need / 1024 ** 3:.1f} GiB")
    say(f"generating the {args.tree} tree in {folder}")
    subprocess.run([str(args.gen), "--preset", args.tree, "--seed", str(args.seed), "--out", str(folder)],
                   check=True)
    return json.loads(manifest_file.read_text())


GEN_FORMAT = 1  # gen_tree.cpp's kFormat


def tree_files(tree):
    files = []
    for folder, _, names in os.walk(tree):
        files.extend(Path(folder) / n for n in names)
    return files


# ---- the command ----


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/bench", description=__doc__.split("\n\n")[0])
    p.add_argument("tree", nargs="?", default="small", choices=PRESETS)
    p.add_argument("--runs", type=int, default=3, help="warm runs after one warm-up (default 3)")
    p.add_argument("--cold-runs", type=int, default=2, help="cold runs (default 2)")
    p.add_argument("--tools", help="comma-separated subset of: " + ", ".join(t.name for t in all_tools("")))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--tree-dir", type=Path, help="where the tree and its manifest live "
                   "(default bench/out/TREE)")
    p.add_argument("--out", type=Path, default=BENCH / "out", help="where reports go (default bench/out)")
    p.add_argument("--gen", type=Path, default=TOP / "build-bench/bench/gen_tree")
    p.add_argument("--meter", type=Path, default=TOP / "build-bench/bench/measure_run")
    p.add_argument("--cli", type=Path, default=TOP / "build-bench/cli/vellicor-cli")
    p.add_argument("--timeout", type=float, default=3600, help="seconds before a run is killed")
    p.add_argument("--cpus", help="run every tool on these CPUs only (taskset -c LIST), e.g. 0,1; "
                   "the reports' names then end in -cpusLIST")
    p.add_argument("--before", type=Path, help="an earlier build's vellicor-cli, run in the same "
                   "rounds as the tool 'before' (no peer: it only gives a paired ratio)")
    p.add_argument("--until-quartiles", type=float, metavar="W",
                   help="after --runs rounds, go on until the quartiles of every paired ratio "
                   "lie within W of its median (at most --max-runs rounds)")
    p.add_argument("--max-runs", type=int, default=40, help="rounds at most with --until-quartiles")
    p.add_argument("--replot", action="store_true",
                   help="only write the table and chart again from bench/out/report-TREE.json")
    p.add_argument("--save-results", action="store_true",
                   help="also copy the .md report and the chart to bench/results/")
    args = p.parse_args(argv)
    args.tree_dir = (args.tree_dir or BENCH / "out" / args.tree).resolve()
    args.name = args.tree + (f"-cpus{args.cpus}" if args.cpus else "")
    args.gen, args.meter, args.cli = args.gen.resolve(), args.meter.resolve(), args.cli.resolve()
    args.before = args.before.resolve() if args.before else None
    return args


def chosen_tools(args):
    tools = all_tools(args.cli, args.before)
    if args.tools:
        wanted = args.tools.split(",") + ([BEFORE] if args.before else [])
        unknown = set(wanted) - {t.name for t in tools}
        if unknown:
            sys.exit(f"unknown tools: {', '.join(sorted(unknown))}")
        tools = [t for t in tools if t.name in wanted]
    usable = []
    for t in tools:
        if shutil.which(t.argv[0]):
            usable.append(t)
        else:
            say(f"{t.name}: {t.argv[0]} not found; left out")
    return usable


LOCK = Path("/tmp/vellicor-bench.lock")


def take_machine(lock_file):
    """One benchmark at a time on this machine: a cold run drops every process's page cache, and
    a second benchmark would skew both. Waits for the one running, if any."""
    try:
        fcntl.flock(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say(f"another benchmark holds {LOCK}; waiting for it")
        fcntl.flock(lock_file, fcntl.LOCK_EX)


def main(argv):
    args = parse_args(argv)
    if args.replot:
        return replot(args)
    lock_fd = os.open(LOCK, os.O_RDONLY | os.O_CREAT, 0o666)  # read access is enough for flock
    try:
        take_machine(lock_fd)
        return benchmark(args)
    finally:
        os.close(lock_fd)


def benchmark(args):
    manifest = ensure_tree(args)
    root = args.tree_dir / manifest["tree"]
    truth = Truth.load(manifest)
    args.least_pages = manifest["min_read_bytes_pages"]
    # A warm run rereads a little metadata; one that read this much had the cache dropped under it.
    args.disturbed_bytes = max(64 * MiB, args.least_pages // 10)
    tools = chosen_tools(args)
    args.out.mkdir(parents=True, exist_ok=True)
    args.scratch = Path(tempfile.mkdtemp(prefix="vellicor-bench-"))
    cache = Cache(root, tree_files(root))
    load_before = os.getloadavg()[0]
    try:
        results = run_tools(tools, root, truth, args, cache)
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)

    table = {r.tool.name: figures(r) for r in results}
    for r in results:
        table[r.tool.name]["reference"] = r.tool.reference
    rat = ratios(table)
    residue = cache.most_resident
    info = {
        "pinned": f"; every tool pinned to CPUs {args.cpus} (taskset -c)" if args.cpus else "",
        "manifest": {k: v for k, v in manifest.items() if k not in ("groups", "empty")},
        "runs": args.runs, "cold_runs": args.cold_runs,
        "cold_method": (cache.method or "—") + (f"; fincore then found at most {residue} bytes of "
                                                 f"{len(cache.sample)} sampled files cached"
                                                 if residue is not None else ""),
        "machine": machine(),
        "load": [load_before, os.getloadavg()[0]],
        "versions": versions(tools),
        "paired": paired_ratios(results),
        "title": f"Duplicate finders on the {args.tree} tree "
                 f"({manifest['files']:,} files, {manifest['bytes'] / 1024 ** 3:.2f} GiB)"
                 + (f", on CPUs {args.cpus}" if args.cpus else ""),
    }
    report = {"info": info, "figures": table, "ratios_to_best_peer": rat,
              "runs": {r.tool.name: {"warm": [vars(x) for x in r.warm],
                                     "cold": [vars(x) for x in r.cold]} for r in results}}
    stem = args.out / f"report-{args.name}"
    stem.with_suffix(".json").write_text(json.dumps(report, indent=1, default=str))
    write_reports(args, report)
    wrong = [n for n, f in table.items() if f["right"] is False]
    return 1 if OURS in wrong else 0


def write_reports(args, report):
    """The table (printed and as .md) and the chart, from the figures of a benchmark."""
    table, rat, info = report["figures"], report["ratios_to_best_peer"], report["info"]
    text = markdown(table, rat, info)
    print(text)
    stem = args.out / f"report-{args.name}"
    stem.with_suffix(".md").write_text(text)
    png = args.out / f"chart-{args.name}.png"
    chart(table, rat, info, png)
    if args.save_results:
        dest = BENCH / "results"
        dest.mkdir(exist_ok=True)
        shutil.copy(stem.with_suffix(".md"), dest / f"{args.name}.md")
        if png.exists():
            shutil.copy(png, dest / f"{args.name}.png")
    say(f"wrote {stem}.md, {stem}.json and {png}")


def replot(args):
    """Writes the table and chart again from the JSON report of an earlier benchmark."""
    report = json.loads((args.out / f"report-{args.name}.json").read_text())
    write_reports(args, report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
