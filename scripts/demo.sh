#!/bin/bash
# Quick start: installs what is missing, builds, and runs the ostx tool against
# emulated cameras (no camera needed): lists them, describes them, takes
# pictures with one and converts them to FITS, writes a synthesised raw frame,
# converts it to FITS and TIFF and prints its metadata report. Then a small C
# program prints the interface version and writes a trace log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build=${OSTX_BUILD_DIR:-$root/build-demo}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"  # all of it: the install below takes every target and the man pages
cmake --install "$build" --prefix "$build/demo/prefix" >/dev/null

demo="$build/demo"
ostx="$build/tools/ostx"
synth="$build/emu/frames/ostx-synth"
run() {  # shows the command as a user types it
  local shown=("${@/#$build\/tools\//}")
  shown=("${shown[@]/#$build\/emu\/frames\//}")
  printf '\n$ %s\n' "${shown[*]}"
  "$@"
}
rm -rf "$demo/frames" "$demo/pictures"
mkdir -p "$demo/frames" "$demo/pictures"
cd "$demo"
run "$ostx" --emulate gsense4040,imx183 list
run "$ostx" --emulate gsense4040,imx183 info
run "$ostx" --emulate gsense4040,imx183 info --camera 1
run "$ostx" --emulate gsense4040:mini capture --frames 5 --exposure 20 --interval 50 --output pictures
run "$ostx" convert pictures/frame_0000004.raw --format fits --output pictures
run "$ostx" --emulate gsense4040:mini capture --frames 2 --exposure 20 --format fits --prefix dark --output pictures
run "$synth" gsense4040 frames/frame.raw --hdr --width 512 --height 256
run "$ostx" convert frames/frame.raw --format fits --output frames
run "$ostx" convert frames/frame.raw --format tiff --output frames
run "$ostx" report frames/frame.raw

printf '\n$ version_log /run   (a C99 program against the installed header and library)\n'
gcc -std=c99 -Wall -Werror -I"$demo/prefix/include" "$root/scripts/demo/version_log.c" \
  -o "$demo/version_log" -L"$demo/prefix/lib" -lostrix -Wl,--allow-shlib-undefined
rm -rf KROLogs/run
LD_LIBRARY_PATH="$demo/prefix/lib" ./version_log /run
log=$(ls KROLogs/run/Log_*.txt)
echo "log file: $demo/$log"
cat "$log"
