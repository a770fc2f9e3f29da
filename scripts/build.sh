#!/usr/bin/env bash
# Configures and builds into build/ (or $KVX_BUILD_DIR), passing extra
# arguments to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVX_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
