#!/bin/bash
# ostx on the machine's real libusb, with emulated cameras where libusb's Linux backend
# looks for devices: ostxemu-usbfs shows them as sysfs devices and /dev/bus/usb nodes of
# a umockdev testbed and answers the usbfs requests; umockdev-wrapper preloads the
# library that redirects the tool's /sys and /dev to that testbed. Nothing on the
# machine's own buses is touched.
#
#   bash scripts/real-libusb-demo.sh [CAMERAS] [ostx arguments...]
#
# CAMERAS as in OSTXEMU_CAMERAS (default "GSENSE4040:mini;IMX183:mini"); without ostx
# arguments the tool lists the cameras, describes the first one and captures three
# frames from it into build-demo/demo/usbfs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build=${OSTX_BUILD_DIR:-$root/build-demo}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrix ostx ostxemu-usbfs

export OSTXEMU_CAMERAS=${1:-"GSENSE4040:mini;IMX183:mini"}
shift || true
run() {  # ostx ARGS... on the usbfs bus
  printf '\n$ OSTXEMU_CAMERAS="%s" umockdev-wrapper ostxemu-usbfs ostx %s\n' "$OSTXEMU_CAMERAS" "$*"
  umockdev-wrapper "$build/emu/usbfs/ostxemu-usbfs" "$build/tools/ostx" "$@"
}
if [ $# -gt 0 ]; then
  run "$@"
else
  mkdir -p "$build/demo/usbfs"
  run list
  run info --camera 0
  run capture --camera 0 --frames 3 --output "$build/demo/usbfs"
fi
