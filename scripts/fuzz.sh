#!/bin/bash
# Runs every fuzz target of a fuzz build for a bounded time each, as many at
# once as there are cores (OSTX_JOBS overrides).
# usage: fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
# Every input of fuzz/regressions/<target>/ (what fuzzing found once) is
# replayed first; then seeds come from fuzz/corpus/<target>/ and the
# regressions; new inputs go to a scratch corpus, never into the source tree.
# One input running longer than OSTX_FUZZ_INPUT_TIMEOUT seconds (default 25)
# is a finding (a hang). A crash input is left in
# BUILD_DIR/fuzz-run/<target>/artifacts/ and the target's log is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-60}
jobs=${OSTX_JOBS:-$(nproc)}
input_timeout=${OSTX_FUZZ_INPUT_TIMEOUT:-25}
work="$build/fuzz-run"
mkdir -p "$work"

shopt -s nullglob
targets=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] && targets+=("$bin")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi

run_one() {  # BINARY
  local bin=$1 name corpus artifacts seeds=() d
  name=$(basename "$bin")
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  for d in "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  local regressions=("$root/fuzz/regressions/$name"/*)
  if [ ${#regressions[@]} -gt 0 ]; then
    "$bin" -timeout="$input_timeout" -artifact_prefix="$artifacts" "${regressions[@]}" >"$work/$name.replay.log" 2>&1 || {
      cat "$work/$name.replay.log" >"$work/$name.log"
      return 1
    }
  fi
  "$bin" -max_total_time="$seconds" -timeout="$input_timeout" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1
}

failed=()
pids=()
names=()
wait_one() {  # waits for the oldest running target
  local name=${names[0]}
  if wait "${pids[0]}"; then
    echo "== $name: $(grep -m1 -E '^stat::number_of_executed_units' "$work/$name.log" || true) (${seconds}s, no finding)"
  else
    echo "== $name FAILED"
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for bin in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$jobs" ] && wait_one
  run_one "$bin" &
  pids+=($!)
  names+=("$(basename "$bin")")
done
while [ ${#pids[@]} -gt 0 ]; do
  wait_one
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
