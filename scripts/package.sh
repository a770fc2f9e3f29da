#!/usr/bin/env bash
# Builds the Debian package quellton_<version>_amd64.deb from the optimised
# build (build/ or $KVX_BUILD_DIR) into <build>/package/, checks it with
# lintian (any error fails), and prints the package's path as the last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" >&2

out=$build/package
rm -rf "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >&2
debs=("$out"/quellton_*_amd64.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "cpack made no package in $out" >&2; exit 1; }

# Errors fail the build of the package; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
