#!/bin/bash
# The Python package against emulated cameras: installs a build into a
# scratch prefix and runs python/tests with Debian's Python and pytest, from
# the scratch folder (the SDK's logs land there).
# usage: python-test.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/run"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
site=$(cd "$scratch/prefix" && find . -type d -name dist-packages | head -n1)
export PYTHONPATH=$scratch/prefix/${site#./}:$root/python/tests
cd "$scratch/run"
/usr/bin/python3 -m pytest -p no:cacheprovider -v "$root/python/tests"
