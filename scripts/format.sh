#!/bin/bash
# Applies the tree's .clang-format to every C and C++ source under version
# control; with --check, changes nothing and fails on any file out of style.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format --style=file --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files in style"
else
  clang-format --style=file -i "${files[@]}"
fi
