#!/usr/bin/env bash
# The window probe end to end on a tiny generated tree: it must run, see the summary the
# manifest foretells (its exit status says so) and write its report.
#   selftest.sh GEN_TREE WINDOW_PROBE
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" --preset tiny --seed 1 --out "$work/tiny" >/dev/null
QT_QPA_PLATFORM=offscreen "$2" "$work/tiny/tree" --runs 1 --warmups 0 --out "$work/out"
test -s "$work/out/window-tiny.json" && test -s "$work/out/window-tiny.md"
