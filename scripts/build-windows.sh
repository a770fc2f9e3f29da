#!/usr/bin/env bash
# Cross-builds kvx_console.exe, kvx.dll and the foundation, engine, console
# and library tests for 64-bit Windows into build-windows/ (or
# $KVX_WINDOWS_BUILD_DIR), passing extra arguments to CMake; with
# KVX_WINDOWS_TARGETS set (names separated by blanks), only those. Needs
# g++-mingw-w64-x86-64-posix (and googletest for the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_WINDOWS_BUILD_DIR:-$root/build-windows}
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKVX_WERROR=ON \
  -DKVX_BUILD_GUI=OFF -DKVX_BUILD_BENCH=OFF -DKVX_BUILD_FUZZ=OFF "$@" >/dev/null
targets=()
for target in ${KVX_WINDOWS_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
