#!/usr/bin/env bash
# The Windows pass: installs the cross compiler and Wine when missing,
# cross-builds into build-windows/ (or $KVX_WINDOWS_BUILD_DIR) and runs the
# foundation, engine, console and library tests under wine64, in a Wine
# prefix of the build folder. With a Linux build of the same tree (tests
# included) in $KVX_LINUX_BUILD_DIR (default build/), the Windows build's
# conversions are compared with its own (tests/console/compare_builds.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_WINDOWS_BUILD_DIR:-$root/build-windows}
linux=${KVX_LINUX_BUILD_DIR:-$root/build}
wine=/usr/lib/wine/wine64
started=$SECONDS

bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix wine64 googletest

compare=(-DKVX_LINUX_BUILD_DIR=)
if [[ -x "$linux/console/kvx_console" && -x "$linux/tests/console/kvx_seeded_convert" ]]; then
  compare=(-DKVX_LINUX_BUILD_DIR="$linux")
fi
KVX_WINDOWS_BUILD_DIR="$build" bash "$root/scripts/build-windows.sh" "${compare[@]}"

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
# The Wine server of this prefix ends with the pass.
/usr/lib/wine/wineserver -k 2>/dev/null || true
echo "Windows pass: $((SECONDS - started)) s"
exit $status
