#!/usr/bin/env python3
"""Times the hand-over: vellicor-cli's --delete, --trash, --link and --reflink against the peers
that do one of them unchecked, or against another build of vellicor-cli, on loop-mounted ext4,
xfs and btrfs images kept in files on a disk (not tmpfs).

Each run gets a fresh image holding COPIES pairs of files of SIZE bytes (PER_FOLDER a folder),
kept/dNNNNN/fNNNNNN and copies/dNNNNN/fNNNNNN, each pair equal and every pair different, written
and synced before the clock starts. The contenders of one row run one after the other on their
own fresh images (A B, then A B again, ...): the medians of the paired runs and of their ratios
are reported. Two times are taken per run: the whole run (scan and hand-over), and the hand-over
phase alone: for vellicor-cli from the end of its listing on stdout to its summary line, for a
peer from its first line about a file acted on to its exit (its output read line by line).

Peers, as each is told to act on whole files:
  delete:  jdupes -r -O -d -N            (deletes all but the first of each set, no prompt)
  link:    hardlink -y memcmp -t -X      (util-linux: compares content, ignores times and xattrs)
  reflink: duperemove -d -r -v -b SIZE   (blocks of the files' own size: each file one block,
                                          deduped whole; its default 128 KiB skips them)
--eatmydata runs every contender of the row under eatmydata as well, so that flushes cost
nothing: it is only for measuring what the flushes cost.
"""

import argparse
import os
import random
import re
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DONE_WORDS = {"delete": "Deleted ", "trash": "Trashed ", "link": "Linked ", "reflink": "Reflinked "}
PEERS = {
    "delete": ("jdupes", ["jdupes", "-r", "-O", "-d", "-N"]),
    "link": ("hardlink", ["hardlink", "-y", "memcmp", "-t", "-X", "-v"]),
    "reflink": ("duperemove", ["duperemove", "-d", "-r", "-v", "-b"]),  # -b: the files' size
}
# A peer's first line about a file it acts on: where its hand-over phase starts.
PEER_START = {
    "jdupes": re.compile(rb"^\s*\[[+-]\]"),
    "hardlink": re.compile(rb"^(Linking|Linked|\[DryRun\])"),
    "duperemove": re.compile(rb"threads for dedupe phase"),
}


def sh(*args, quiet=True):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL if quiet else None,
                   stderr=subprocess.DEVNULL if quiet else None)


class Image:
    """A fresh file system in a file on the disk, loop-mounted, with the benchmark's tree."""

    def __init__(self, where, fs, args):
        self.fs = fs
        # One process's images apart from another's run at the same time.
        self.image = Path(where) / f"vellicor-handover-{os.getpid()}-{fs}.img"
        self.point = Path(where) / f"vellicor-handover-{os.getpid()}-{fs}"
        self.args = args

    def __enter__(self):
        self.point.mkdir(parents=True, exist_ok=True)
        subprocess.run(["umount", str(self.point)], stderr=subprocess.DEVNULL)
        self.image.unlink(missing_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(self.args.image_gib << 30)
        mkfs = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"],
                "btrfs": ["mkfs.btrfs", "-q", "-f"]}[self.fs]
        sh(*mkfs, str(self.image))
        sh("mount", "-o", "loop", str(self.image), str(self.point))
        self.write_tree()
        os.sync()
        os.sync()  # the second flushes the image file the first filled on the host
        return self

    def write_tree(self):
        a = self.args
        for part in ("kept", "copies"):
            (self.point / part).mkdir()
        for i in range(a.copies):
            folder = f"d{i // a.per_folder:05d}"
            data = random.Random(i).randbytes(a.size)
            for part in ("kept", "copies"):
                d = self.point / part / folder
                if i % a.per_folder == 0:
                    d.mkdir()
                fd = os.open(d / f"f{i:06d}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, data)
                os.close(fd)
        (self.point / "home").mkdir()

    def __exit__(self, *exc):
        subprocess.run(["umount", str(self.point)], stderr=subprocess.DEVNULL)
        self.image.unlink(missing_ok=True)
        try:
            self.point.rmdir()
        except OSError:
            pass


def timed(argv, env, start_pattern=None):
    """Runs argv with its output read as it comes; returns the whole time, the time from the
    end of stdout's listing (or from start_pattern's first line) to the summary (or the exit),
    the exit status and the tail of stderr."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ, "out")
    sel.register(proc.stderr, selectors.EVENT_READ, "err")
    last_out = phase_start = summary = None
    pending = {"out": b"", "err": b""}
    tail = []
    while sel.get_map():
        for key, _ in sel.select():
            chunk = os.read(key.fileobj.fileno(), 1 << 16)
            now = time.monotonic()
            if not chunk:
                sel.unregister(key.fileobj)
                continue
            pending[key.data] += chunk
            *lines, pending[key.data] = pending[key.data].split(b"\n")
            if key.data == "out" and start_pattern is None:
                last_out = now
            for line in lines:
                if start_pattern is not None and phase_start is None and start_pattern.search(line):
                    phase_start = now
                if key.data == "err":
                    tail = (tail + [line])[-4:]
                    if start_pattern is None and line.startswith(env["VELLICOR_DONE"].encode()):
                        summary = now
    status = proc.wait()
    ended = time.monotonic()
    if start_pattern is None:
        phase = (summary - last_out) if summary and last_out else float("nan")
    else:
        phase = ended - phase_start if phase_start else float("nan")
    return ended - started, phase, status, b"\n".join(tail).decode(errors="replace")


def tree_state(point):
    """Names left under copies/ and kept/, and how many copies' inodes no kept name shares."""
    inodes = {}
    count = {}
    for part in ("copies", "kept"):
        count[part] = 0
        for root, _, files in os.walk(point / part):
            for name in files:
                st = os.lstat(os.path.join(root, name))
                count[part] += 1
                inodes.setdefault((st.st_dev, st.st_ino), set()).add(part)
    apart = sum(1 for parts in inodes.values() if parts == {"copies"})
    return count["copies"], count["kept"], apart


def as_the_way_leaves_it(way, copies, state):
    names, kept, apart = state
    if way in ("delete", "trash"):
        return names + kept == copies  # one file of each pair, whichever a peer keeps
    if way == "link":
        return names == kept == copies and apart == 0
    return names == kept == copies  # reflink: every name stays


def contenders(args, way):
    """(label, argv, how its hand-over phase starts) of the row, in the order they run."""
    rows = []
    flag = f"--{way}"
    for label, cli in args.cli:
        rows.append((label, [cli, flag, "--yes"], None))
    if args.peers and way in PEERS:
        name, argv = PEERS[way]
        if args.peers != "all" and name not in args.peers.split(","):
            pass
        elif shutil.which(argv[0]):
            rows.append((name, list(argv), PEER_START[name]))
        else:
            print(f"# {name} is not installed: its row is left out", file=sys.stderr)
    return rows


def run_one(args, fs, way, label, argv, start_pattern):
    with Image(args.image_dir, fs, args) as image:
        env = dict(os.environ, XDG_DATA_HOME=str(image.point / "home"),
                   VELLICOR_DONE=DONE_WORDS[way])
        full = list(argv) + ([str(args.size)] if argv[-1] == "-b" else []) + \
            [str(image.point / "kept"), str(image.point / "copies")]
        if start_pattern is not None:
            full = ["stdbuf", "-oL", "-eL"] + full
        if args.eatmydata:
            full = ["eatmydata"] + full
        whole, phase, status, tail = timed(full, env, start_pattern)
        state = tree_state(image.point)
        ok = status == 0 and as_the_way_leaves_it(way, args.copies, state)
    return {"whole": whole, "phase": phase, "status": status, "ok": ok, "tail": tail}


def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cli", action="append", nargs=2, metavar=("LABEL", "PATH"), required=True,
                   help="a vellicor-cli build to time (given twice: two builds, paired)")
    p.add_argument("--fs", default="ext4,xfs,btrfs")
    p.add_argument("--ways", default="delete,trash,link")
    p.add_argument("--peers", nargs="?", const="all", default="",
                   help="time the peer of each way as well (all, or a list: jdupes,hardlink,"
                        "duperemove; hardlink takes minutes a run at 20,000 copies)")
    p.add_argument("--eatmydata", action="store_true", help="every run under eatmydata")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--copies", type=int, default=20000)
    p.add_argument("--size", type=int, default=65536)
    p.add_argument("--per-folder", type=int, default=10)
    p.add_argument("--image-dir", default="/var/tmp")
    p.add_argument("--image-gib", type=int, default=6)
    args = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("run_handover.py: loop mounts need root")
    if args.eatmydata and not shutil.which("eatmydata"):
        sys.exit("run_handover.py: eatmydata is not installed")
    results = {}
    for rnd in range(args.rounds):
        for fs in args.fs.split(","):
            for way in args.ways.split(","):
                if way == "reflink" and fs == "ext4":
                    continue  # ext4 shares no storage
                for label, argv, start in contenders(args, way):
                    r = run_one(args, fs, way, label, argv, start)
                    results.setdefault((fs, way), {}).setdefault(label, []).append(r)
                    print(f"round {rnd + 1} {fs} --{way} {label}: whole {r['whole']:.2f} s, "
                          f"hand-over {r['phase']:.2f} s, status {r['status']}, "
                          f"{'ok' if r['ok'] else 'WRONG: ' + r['tail']}", flush=True)
    mode = " under eatmydata" if args.eatmydata else ""
    print(f"\n{args.copies:,} copies of {args.size:,} bytes, {args.per_folder} a folder, "
          f"{args.rounds} paired rounds{mode}; medians in s; ratio: median of the paired ratios "
          f"against the first contender")
    print("| file system | way | contender | whole run | hand-over | whole / first | "
          "hand-over / first |")
    print("|---|---|---|---|---|---|---|")
    for (fs, way), by in results.items():
        labels = list(by)
        base = by[labels[0]]
        for label in labels:
            runs = by[label]
            ratio = median([r["whole"] / b["whole"] for r, b in zip(runs, base)])
            pratio = median([r["phase"] / b["phase"] for r, b in zip(runs, base)])
            bad = sum(not r["ok"] for r in runs)
            print(f"| {fs} | --{way} | {label}{' (' + str(bad) + ' wrong)' if bad else ''} | "
                  f"{median([r['whole'] for r in runs]):.2f} | "
                  f"{median([r['phase'] for r in runs]):.2f} | {ratio:.2f} | {pratio:.2f} |")


if __name__ == "__main__":
    main()
