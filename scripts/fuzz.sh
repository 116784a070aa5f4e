#!/bin/bash
# Runs every fuzz target of a fuzz build for a bounded time each.
# usage: fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
# Seeds come from fuzz/corpus/<target>/ and fuzz/regressions/<target>/; new
# inputs go to a scratch corpus, never into the source tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-30}
work="$build/fuzz-run"
mkdir -p "$work"

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi
for bin in "${targets[@]}"; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  for d in "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  echo "== $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "${seeds[@]}"
done
