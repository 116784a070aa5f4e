#!/bin/bash
# The installed SDK as its users see it: installs a build into a scratch
# prefix, builds the examples against it with CMake (emulated camera and
# libusb) and with pkg-config, runs them against emulated cameras, builds the
# API reference, then makes the Debian packages and checks them with dpkg-deb
# and lintian.
# usage: package-test.sh BUILD_DIR SCRATCH_DIR   (BUILD_DIR configured with -DCMAKE_INSTALL_PREFIX=/usr)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 scratch=$2
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"

fail() { echo "package-test: $*" >&2; exit 1; }
expect() {  # TEXT PATTERN WHAT
  grep -Eq "$2" <<<"$1" || { printf '%s\n' "$1" >&2; fail "$3"; }
}

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name libostrix.so -path '*/lib*' | head -n1)")
libdir=$prefix/${libdir#./}
for f in bin/ostx bin/ostx-synth include/ostrix.h lib/udev/rules.d/70-ostrix.rules share/man/man1/ostx.1.gz; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in libostrix.so.1 libkroalgo.so.1 ostrix/libostxemu.so ostrix/libostxemu_nodes.so \
  ostrix/include/emu/control/EmuControl.h cmake/ostrix/ostrixConfig.cmake cmake/ostrix/ostrixConfigVersion.cmake \
  pkgconfig/ostrix.pc pkgconfig/kroalgo.pc pkgconfig/ostrix-emu.pc; do
  [ -e "$libdir/$f" ] || fail "$f not installed in $libdir"
done
soname=$(readelf -d "$libdir/libostrix.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libostrix.so.1" ] || fail "libostrix's SONAME is '$soname'"
readelf -d "$libdir/libostrix.so.1" | grep -q 'NEEDED.*libusb' && fail "libostrix names libusb as a needed library"

out=$("$prefix/bin/ostx" --emulate gsense4040 list)
expect "$out" 'E4040-1001' "the installed ostx did not list an emulated camera"
# Without the installed emulator the installed tool fails; it never takes the build's.
mv "$libdir/ostrix/libostxemu.so" "$scratch/libostxemu.so"
out=$("$prefix/bin/ostx" --emulate gsense4040 list 2>&1 || true)
mv "$scratch/libostxemu.so" "$libdir/ostrix/libostxemu.so"
expect "$out" 'cannot load the camera emulator' "the installed ostx loaded an emulator from elsewhere: $out"

# The installed INDI driver, where it was built, serves the installed
# emulator's camera to a client asking for its properties.
if [ -e "$prefix/bin/indi_ostrix_ccd" ]; then
  /usr/bin/python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$prefix/share/indi/indi_ostrix.xml" || fail "the INDI driver list is not well-formed XML"
  out=$( (echo "<getProperties version='1.7'/>"; sleep 2) | OSTX_INDI_EMULATE=gsense4040:mini timeout 20 \
    "$prefix/bin/indi_ostrix_ccd" 2>&1 || true)
  expect "$out" "device='Ostrix " "the installed INDI driver served no emulated camera: $out"
  expect "$out" "name='CONNECTION'" "the installed INDI driver defined no connection property"
fi

# Emulated cameras in real time sped up a hundredfold.
export OSTXEMU_CAMERAS="GSENSE4040:mini;TIME:scale=0.01"
run_examples() {  # DIR
  local dir=$1 out
  out=$("$dir/list_cameras")
  expect "$out" '^1 camera\(s\)$' "$dir/list_cameras did not list the emulated camera"
  expect "$out" '^0: .*serial .*firmware ' "$dir/list_cameras did not open the camera"
  mkdir -p "$dir/frames"
  "$dir/capture_fits" 3 "$dir/frames" 5 >/dev/null
  local fits=("$dir"/frames/frame_*.fit)
  [ ${#fits[@]} -eq 9 ] || fail "capture_fits wrote ${#fits[@]} files, not 3 frames of 3 planes"
  for f in "${fits[@]}"; do
    fitsverify -q -e "$f" >/dev/null || fail "$f is not valid FITS"
  done
  # In real time: a hundredfold camera overruns its buffer while the frames are written.
  out=$(OSTXEMU_CAMERAS=GSENSE4040:mini "$dir/stream_to_disk" 5 "$dir/frames" 5)
  expect "$out" '^5 of 5 frames written$' "stream_to_disk did not write its frames"
  local run=("$dir"/frames/*/)
  [ ${#run[@]} -eq 1 ] && [ "$(ls "${run[0]}" | grep -c '^frame_[0-9]\{7\}\.rcd$')" -eq 5 ] ||
    fail "stream_to_disk left no run directory of 5 frame files"
  out=$("$dir/cooling" -15 30)
  expect "$out" 'set point -15.00 C reached' "cooling did not reach its set point"
}

echo "== examples with CMake against the emulated camera"
cmake -S "$root/examples" -B "$scratch/cmake-emu" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DOSTX_EXAMPLES_EMULATED=ON \
  >/dev/null
cmake --build "$scratch/cmake-emu" >/dev/null
run_examples "$scratch/cmake-emu"

echo "== examples with CMake against libusb"
cmake -S "$root/examples" -B "$scratch/cmake-usb" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-usb" >/dev/null
readelf -d "$scratch/cmake-usb/list_cameras" | grep -q 'NEEDED.*libusb-1.0' || fail "the example does not link libusb"
out=$(env -u OSTXEMU_CAMERAS "$scratch/cmake-usb/list_cameras")
expect "$out" 'camera\(s\)$' "list_cameras failed on the machine's USB bus"

echo "== examples with pkg-config against the emulated camera"
export PKG_CONFIG_PATH=$libdir/pkgconfig
header=$(sed -n 's/^#define OSTX_API_VERSION_\(MAJOR\|MINOR\|BUILD\) \([0-9]*\)$/\2/p' "$root/include/ostrix.h" | paste -sd.)
[ "$(pkg-config --modversion ostrix)" = "$header" ] || fail "ostrix.pc is not of the header's version $header"
mkdir -p "$scratch/pc"
for ex in list_cameras capture_fits stream_to_disk cooling; do
  # shellcheck disable=SC2046
  cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror "$root/examples/$ex.c" -o "$scratch/pc/$ex" \
    $(pkg-config --cflags --libs ostrix-emu ostrix) -lm -Wl,-rpath,"$libdir"
done
run_examples "$scratch/pc"

echo "== the package's version check"
mkdir -p "$scratch/version"
cat >"$scratch/version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(version_check LANGUAGES C)
find_package(ostrix ${WANT} CONFIG REQUIRED)
CMAKE
for want in 1.0 1.12; do
  cmake -S "$scratch/version" -B "$scratch/version/ok$want" -DWANT=$want -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
    fail "find_package(ostrix $want) refused version $(pkg-config --modversion ostrix)"
done
for want in 2.0 1.99; do
  if cmake -S "$scratch/version" -B "$scratch/version/no$want" -DWANT=$want -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null 2>&1; then
    fail "find_package(ostrix $want) accepted version $(pkg-config --modversion ostrix)"
  fi
done

echo "== API reference"
cmake --build "$build" --target docs
[ -s "$build/docs/html/index.html" ] || fail "the docs target made no index.html"
grep -q 'OSTXCam_Open' "$build/docs/html/"*.html || fail "the reference does not list OSTXCam_Open"

echo "== Debian packages"
(cd "$build" && cpack -G DEB -B "$scratch/debs" >/dev/null)
mapfile -t debs < <(ls "$scratch"/debs/*.deb)
want_debs=3
[ -e "$prefix/bin/indi_ostrix_ccd" ] && want_debs=4
[ ${#debs[@]} -eq $want_debs ] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
contents() { dpkg-deb --contents "$1" | awk '{print $6}'; }
for deb in "${debs[@]}"; do
  echo "-- $(basename "$deb")"
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Section\):/  &/p'
  case $(dpkg-deb --field "$deb" Package) in
  libostrix1) want='/libostrix\.so\.1$ /libkroalgo\.so\.1$ /usr/bin/ostx$ /rules\.d/70-ostrix\.rules$ /man1/ostx\.1\.gz$ /ostrix/libostxemu_nodes\.so$' ;;
  libostrix-dev) want='/usr/include/ostrix\.h$ /libostrix\.so$ /ostrixConfig\.cmake$ /pkgconfig/ostrix\.pc$ /ostrix/libostxemu\.so$ /examples/capture_fits\.c$ /examples/stream_to_disk\.c$ /html/index\.html$' ;;
  python3-ostrix) want='/dist-packages/ostrix/__init__\.py$' ;;
  indi-ostrix) want='/usr/bin/indi_ostrix_ccd$ /usr/share/indi/indi_ostrix\.xml$' ;;
  *) fail "unexpected package $deb" ;;
  esac
  listing=$(contents "$deb")
  for pattern in $want; do
    expect "$listing" "$pattern" "$(basename "$deb") lacks $pattern"
  done
done

# Findings are shown; an error fails the run unless it is about the files a
# Debian source package adds (copyright, changelog), which CPack does not make.
boilerplate='no-copyright-file|no-changelog|debian-changelog-file-missing|changelog-file-missing-in-native-package'
findings=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 || true)
printf '%s\n' "$findings"
errors=$(grep -E '^E: ' <<<"$findings" | grep -Ev ": ($boilerplate)( |$)" || true)
[ -z "$errors" ] || fail "lintian errors: $errors"
echo "package-test: passed"
