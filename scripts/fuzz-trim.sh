#!/bin/bash
# Leaves out of a target's committed corpus the inputs that each take more
# than OSTX_FUZZ_SLOW_MS (default 2) milliseconds yet reach no edge the others
# miss. What such an input adds is only hit-count buckets of loops that ran
# longer (a writer's chunk loop over a plane of millions of pixels, a command
# list of hundreds of captures), which the fuzzer finds again within a minute,
# while it costs as much as dozens of ordinary inputs every time it is picked.
# 2 ms is four times the 0.5 ms an input may take on average at 2,000
# executions per second. The slow inputs that reach a new edge are kept.
# usage: fuzz-trim.sh BUILD_DIR TARGET
#   BUILD_DIR  a fuzz build
#   TARGET     e.g. fuzz_rawfile
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
target=$2
slow_ms=${OSTX_FUZZ_SLOW_MS:-2}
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
