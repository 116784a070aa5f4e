#!/bin/bash
# Quick start: installs what is missing, builds the libraries, and runs a
# small C program against them that prints the interface version and writes
# a trace log (no camera needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build=${OSTX_BUILD_DIR:-$root/build-demo}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target ostrix
cmake --install "$build" --prefix "$build/demo/prefix" >/dev/null

demo="$build/demo"
gcc -std=c99 -Wall -Werror -I"$demo/prefix/include" "$root/scripts/demo/version_log.c" \
  -o "$demo/version_log" -L"$demo/prefix/lib" -lostrix -Wl,--allow-shlib-undefined
cd "$demo"
rm -rf KROLogs/run
LD_LIBRARY_PATH="$demo/prefix/lib" ./version_log /run
log=$(ls KROLogs/run/Log_*.txt)
echo "log file: $demo/$log"
cat "$log"
