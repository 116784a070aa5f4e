#!/bin/bash
# Leaves out of a target's committed corpus the inputs that each run far
# longer than the rest yet reach no edge the rest does not reach. What such an
# input adds is only hit-count buckets of loops that ran longer (a writer's
# chunk loop over a plane of millions of pixels), while it costs as much as a
# hundred ordinary inputs every time the fuzzer picks it.
# usage: fuzz-trim.sh BUILD_DIR TARGET
#   BUILD_DIR  a fuzz build
#   TARGET     e.g. fuzz_rawfile
# An input is slow when one run takes more than OSTX_FUZZ_SLOW_MS (default 20)
# milliseconds. The slow inputs that reach a new edge are kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
target=$2
slow_ms=${OSTX_FUZZ_SLOW_MS:-20}
bin="$build/fuzz/$target"
corpus="$root/fuzz/corpus/$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fast" "$work/slow"

# libFuzzer runs every file named on its command line once and says how long it took.
"$bin" -timeout=25 "$corpus"/* 2>&1 | awk -v ms="$slow_ms" '/^Executed / && $(NF-1) > ms { print $2 }' \
  >"$work/slow.txt" || true
if [ ! -s "$work/slow.txt" ]; then
  echo "$target: no input slower than ${slow_ms} ms"
  exit 0
fi
cp "$corpus"/* "$work/fast/"
while read -r f; do
  mv "$work/fast/$(basename "$f")" "$work/slow/"
done <"$work/slow.txt"
# Without hit counts, a feature is an edge reached (or a comparison seen).
kept="$work/kept"
mkdir -p "$kept"
cp "$work/fast"/* "$kept/"
"$bin" -merge=1 -use_counters=0 -timeout=25 "$kept" "$work/slow" >"$work/merge.log" 2>&1
rm -rf "$corpus"
cp -r "$kept" "$corpus"
echo "$target: $(wc -l <"$work/slow.txt") inputs slower than ${slow_ms} ms," \
  "$(($(ls "$corpus" | wc -l) - $(ls "$work/fast" | wc -l))) of them kept for their edges;" \
  "$(ls "$corpus" | wc -l) inputs in fuzz/corpus/$target"
