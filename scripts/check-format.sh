#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what clang-format
# makes of it (.clang-format). `bash scripts/check-format.sh --fix` formats
# them instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t sources < <(git ls-files -- '*.c' '*.h' '*.cpp' ':!:fuzz/corpus/*')
if [[ ${1:-} == --fix ]]; then
  clang-format-14 -i "${sources[@]}"
else
  clang-format-14 --dry-run -Werror "${sources[@]}"
fi
