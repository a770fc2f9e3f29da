#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# optimised build, once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# KVX_SKIP_SANITIZE=1 skips the second pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

if [[ "${KVX_SKIP_SANITIZE:-0}" != 1 ]]; then
  echo "== Tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
  KVX_BUILD_DIR="$root/build-sanitize" bash "$root/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKVX_SANITIZE=ON -DKVX_BUILD_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$(nproc)"
fi
