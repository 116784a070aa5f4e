#!/bin/bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the fuzz targets need, when any of them is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils
  libusb-1.0-0-dev googletest libgtest-dev libbenchmark-dev
  umockdev libumockdev-dev
  clang libclang-rt-14-dev clang-format
  fitsverify libcfitsio-dev libtiff-dev libtiff-tools
  libindi-dev indi-bin
  python3 python3-astropy python3-tifffile python3-numpy
  python3-pytest doxygen abigail-tools lintian dpkg-dev fakeroot
  libcpp-httplib-dev libspng-dev chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
