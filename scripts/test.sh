#!/bin/bash
# The project's test command: installs what is missing, then
#   0. the source checks: style (scripts/format.sh --check) and the layers
#      (scripts/check_layers.py),
#   1. normal build and every test, the USB cases through the real libusb as well
#      (under umockdev-wrapper, in a program of their own: never beside the emulated
#      adapter's interposer),
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build and every test but those of
#      the real libusb (the sanitizer runtimes refuse umockdev's preload),
#   3. ThreadSanitizer build of the threaded tests only,
#   4. clang fuzz build, every fuzz target for a bounded time,
#   5. release build of the benchmarks, each as a short smoke run (no speed
#      is asserted),
#   6. the INDI driver end to end (its normal and its ThreadSanitizer build):
#      indiserver serving emulated cameras to INDI's command-line clients, and
#      the same steps against INDI's CCD simulator for comparison,
#   7. ostx view's page in headless Chromium against an emulated camera (the
#      screenshot stays in the build folder, view/artifacts),
#   8. demo: the quick start's first command (scripts/demo.sh) as a newcomer
#      runs it,
#   9. package: the installed SDK (examples built with CMake and pkg-config and
#      run against emulated cameras, the API reference, the Debian packages),
#  10. python: the Python package's tests against emulated cameras,
#  11. abi: the libraries' ABI against the committed baseline.
# Build folders go to $OSTX_BUILD_ROOT (default: build-ci in the checkout).
# OSTX_STAGES picks stages (default: "format normal asan tsan fuzz bench indi view demo package python abi").
# OSTX_FUZZ_SECONDS sets the time per fuzz target (default 60), OSTX_JOBS the
# build parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

out=${OSTX_BUILD_ROOT:-$root/build-ci}
jobs=${OSTX_JOBS:-$(nproc)}  # all cores unless told otherwise
fuzz_seconds=${OSTX_FUZZ_SECONDS:-60}

stages=" ${OSTX_STAGES:-format normal asan tsan fuzz bench indi view demo package python abi} "

step() { printf '\n==== %s\n' "$*"; }
want() { [[ "$stages" == *" $1 "* ]]; }

configure() {  # DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
}

run_tests() {  # DIR
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 600 --no-tests=error
}

# Names of the programs a folder's <prefix>_*.cpp files become.
programs() {  # FOLDER PREFIX
  local f
  for f in "$root/$1/$2"_*.cpp; do
    [ -e "$f" ] && basename "$f" .cpp
  done
  return 0
}

if want format; then
step "source style and layers"
bash "$root/scripts/format.sh" --check
python3 "$root/scripts/check_layers.py" "$root"
fi

if want normal; then
step "normal build and tests"
configure "$out/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$out/normal" -j "$jobs"
run_tests "$out/normal"
fi

if want asan; then
# Tests may ask for absurd sizes to see the failure handled: malloc then
# returns null instead of ending the run.
step "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
configure "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DOSTX_SANITIZE=address,undefined
cmake --build "$out/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$out/asan"
fi

tsan_options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"
  -DOSTX_SANITIZE=thread -DOSTX_THREADED_TESTS_ONLY=ON)
if want tsan; then
# As under AddressSanitizer, absurd sizes get null from malloc.
step "ThreadSanitizer build of the threaded tests"
configure "$out/tsan" "${tsan_options[@]}"
cmake --build "$out/tsan" -j "$jobs"
# As under AddressSanitizer, an absurd size gets null instead of ending the run.
TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1 run_tests "$out/tsan"
fi

mapfile -t fuzzers < <(programs fuzz fuzz)
if want fuzz && [ ${#fuzzers[@]} -gt 0 ]; then
  step "fuzz build (clang) and ${fuzz_seconds}s per target"
  CC=clang CXX=clang++ configure "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_FUZZ=ON \
    -DOSTX_BUILD_TESTS=OFF -DOSTX_SANITIZE=address,undefined
  cmake --build "$out/fuzz" -j "$jobs" --target "${fuzzers[@]}"
  bash "$root/scripts/fuzz.sh" "$out/fuzz" "$fuzz_seconds"
fi

mapfile -t benches < <(programs bench bench)
if want bench && [ ${#benches[@]} -gt 0 ]; then
  step "release benchmarks, smoke run"
  configure "$out/bench" -DCMAKE_BUILD_TYPE=Release -DOSTX_BUILD_BENCH=ON -DOSTX_BUILD_TESTS=OFF
  cmake --build "$out/bench" -j "$jobs" --target "${benches[@]}"
  # A benchmark that skips with an error still exits 0: its JSON report tells.
  bench_errors=()
  for b in "${benches[@]}"; do
    echo "== $b"
    (cd "$out/bench" && "$out/bench/bench/$b" --benchmark_min_time=0.01 \
      --benchmark_out="$out/bench/$b.json" --benchmark_out_format=json)
    if grep -q '"error_occurred": true' "$out/bench/$b.json"; then
      bench_errors+=("$b")
    fi
  done
  if [ ${#bench_errors[@]} -gt 0 ]; then
    echo "benchmarks that reported an error: ${bench_errors[*]}"
    exit 1
  fi
fi

if want indi; then
  step "INDI driver end to end"
  # The normal build's folder: nothing to build again after that stage.
  configure "$out/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$out/normal" -j "$jobs" --target indi_ostrix_ccd indi_truth
  /usr/bin/python3 "$root/tests/indi/indi_e2e.py" "$out/normal/indi/indi_ostrix_ccd" \
    "$out/normal/tests/indi/indi_truth"
  # Once more with the driver of the ThreadSanitizer build: it receives frames
  # on a thread of its own.
  configure "$out/tsan" "${tsan_options[@]}"
  cmake --build "$out/tsan" -j "$jobs" --target indi_ostrix_ccd
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/indi/tsan.supp" /usr/bin/python3 \
    "$root/tests/indi/indi_e2e.py" "$out/tsan/indi/indi_ostrix_ccd" "$out/normal/tests/indi/indi_truth"
fi

if want view; then
  step "ostx view in headless Chromium"
  configure "$out/view" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_TESTS=OFF
  cmake --build "$out/view" -j "$jobs" --target ostx
  # Debian's interpreter: the one with Debian's Selenium.
  /usr/bin/python3 "$root/tests/view/view_browser_test.py" "$out/view/tools/ostx" "$out/view/artifacts"
fi

if want demo; then
  step "the quick start's demo"
  # The view stage's folder: the demo configures it the same way.
  OSTX_BUILD_DIR="$out/view" bash "$root/scripts/demo.sh"
fi

# One release build for the install, package, Python and ABI checks, installed
# as for /usr (the Debian packages' prefix).
release_build() {
  configure "$out/package" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTX_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build "$out/package" -j "$jobs"
}

if want package; then
  step "install, examples, API reference and Debian packages"
  release_build
  bash "$root/scripts/package-test.sh" "$out/package" "$out/package-test"
fi

if want python; then
  step "Python package against emulated cameras"
  release_build
  bash "$root/scripts/python-test.sh" "$out/package" "$out/python-test"
fi

if want abi; then
  step "ABI against the baseline"
  release_build
  bash "$root/scripts/abi-check.sh" "$out/package"
fi

step "all passed"
