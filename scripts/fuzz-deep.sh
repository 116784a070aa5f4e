#!/bin/bash
# A deep run of one fuzz target outside CI: hours on every core (or
# OSTX_JOBS), then the corpus it grew is minimised into fuzz/corpus/<target>/
# for a commit. Findings land in the run folder; keep each one, once fixed, in
# fuzz/regressions/<target>/.
# usage: fuzz-deep.sh TARGET [HOURS] [BUILD_DIR]
#   TARGET     e.g. fuzz_usb_camera
#   HOURS      default 4 (fractions allowed)
#   BUILD_DIR  a fuzz build (default: build-fuzz in the checkout, made when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
hours=${2:-4}
build=${3:-$root/build-fuzz}
jobs=${OSTX_JOBS:-$(nproc)}
seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')

if [ ! -x "$build/fuzz/$target" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_FUZZ=ON \
    -DOSTX_BUILD_TESTS=OFF -DOSTX_SANITIZE=address,undefined
  cmake --build "$build" -j "$jobs" --target "$target"
fi

run="$build/fuzz-deep/$target"
mkdir -p "$run/corpus" "$run/artifacts"
seeds=()
for d in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
  [ -d "$d" ] && seeds+=("$d")
done
echo "fuzzing $target for ${seconds}s with $jobs processes; logs in $run"
# -fork keeps going past a finding; every finding is left in artifacts/.
status=0
(cd "$run" && "$build/fuzz/$target" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" "${seeds[@]}" >"$run/fuzz.log" 2>&1) || status=$?
tail -n 5 "$run/fuzz.log"

# The minimised corpus replaces the committed one.
minimised="$run/minimised"
rm -rf "$minimised"
mkdir -p "$minimised"
"$build/fuzz/$target" -merge=1 -timeout=25 "$minimised" "$run/corpus" "${seeds[@]}" >"$run/merge.log" 2>&1
rm -rf "$root/fuzz/corpus/$target"
cp -r "$minimised" "$root/fuzz/corpus/$target"
bash "$root/scripts/fuzz-trim.sh" "$build" "$target"
echo "corpus: $(ls "$root/fuzz/corpus/$target" | wc -l) inputs in fuzz/corpus/$target"
findings=$(ls "$run/artifacts" | wc -l)
echo "findings: $findings (in $run/artifacts)"
[ "$findings" -eq 0 ] && exit "$status"
exit 1
