#!/bin/sh
# Installs the build into a scratch prefix, compiles a C99 program against the
# installed header and libostrix with warnings as errors, and runs it.
# usage: c99_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -eu
build=$1 src=$2 scratch=$3
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
# lib, or lib/<multiarch> for a build meant for /usr
libdir=$(dirname "$(find "$scratch/prefix" -name libostrix.so | head -n1)")
gcc -std=c99 -Wall -Werror -I"$scratch/prefix/include" -I"$src/../.." \
    "$src/c99_version.c" -o "$scratch/c99_version" \
    -L"$libdir" -lostrix -Wl,--allow-shlib-undefined
out=$(LD_LIBRARY_PATH="$libdir" "$scratch/c99_version")
[ "$out" = "1.12.59" ] || { echo "printed '$out', expected 1.12.59" >&2; exit 1; }
echo "$out"
