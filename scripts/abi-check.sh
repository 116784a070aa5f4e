#!/bin/bash
# The libraries' ABI against the baselines in abi/: fails on a change that
# breaks programs built against the baseline (an entry point removed, or a
# function or a record it passes changed); added entry points pass.
#   libostrix: the OSTX entry points and the records of include/ostrix.h
#              (abidiff, Debian's abigail-tools, with abi/interface.suppr)
#   libkroalgo: its exported symbols; none may disappear
# usage: abi-check.sh BUILD_DIR [--refresh]
# BUILD_DIR is a RelWithDebInfo build (abidiff reads the debug information).
# Refreshing the baselines, after a change that is meant to be incompatible
# (and a new major version in include/ostrix.h, which renames the SONAME), or
# to take entry points that were added into the baseline:
#   bash scripts/abi-check.sh BUILD_DIR --refresh   and commit abi/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
abi=$root/abi
ostrix=$build/libostrix.so.1
kroalgo=$build/libkroalgo.so.1

kroalgo_symbols() { nm -D --defined-only --format=posix "$kroalgo" | awk '{print $1}' | LC_ALL=C sort -u; }

if [ "${2:-}" = "--refresh" ]; then
  abidw --headers-dir "$root/include" --drop-private-types --no-corpus-path --no-show-locs \
    --suppressions "$abi/interface.suppr" --out-file "$abi/libostrix.abi" "$ostrix"
  kroalgo_symbols >"$abi/libkroalgo.symbols"
  echo "abi: baselines written to $abi"
  exit 0
fi

status=0
report=$(abidiff --suppressions "$abi/interface.suppr" "$abi/libostrix.abi" "$ostrix") ||
  status=$?
printf '%s\n' "$report"
# Bits 1 and 2 of the exit status: abidiff itself failed.
[ $((status & 3)) -eq 0 ] || { echo "abi: abidiff failed ($status)" >&2; exit 1; }
if grep -Eq 'changes summary: ([1-9][0-9]* Removed|[0-9]+ Removed( \([^)]*\))?, [1-9][0-9]* Changed)' <<<"$report"; then
  echo "abi: libostrix changed incompatibly against abi/libostrix.abi (see this script's header)" >&2
  exit 1
fi

removed=$(LC_ALL=C comm -23 "$abi/libkroalgo.symbols" <(kroalgo_symbols))
if [ -n "$removed" ]; then
  printf 'abi: libkroalgo no longer exports:\n%s\n' "$removed" >&2
  echo "abi: if that is meant, refresh the baselines: bash scripts/abi-check.sh $build --refresh" >&2
  exit 1
fi
echo "abi: libostrix and libkroalgo compatible with the baselines"
