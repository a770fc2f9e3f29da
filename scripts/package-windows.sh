#!/usr/bin/env bash
# Makes quellton-windows-x64.zip in build-windows/ (or $KVX_WINDOWS_BUILD_DIR):
# kvx_console.exe, kvx.dll, the library's C header and a short README, for
# 64-bit Windows 10 or 11 with nothing else installed. Installs the cross
# compiler and zip when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_WINDOWS_BUILD_DIR:-$root/build-windows}

bash "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix zip

KVX_WINDOWS_BUILD_DIR="$build" KVX_WINDOWS_TARGETS="kvx_console kvx" \
  bash "$root/scripts/build-windows.sh"

name=quellton-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage"
for file in kvx_console.exe kvx.dll; do
  x86_64-w64-mingw32-strip -o "$stage/$file" "$build/bin/$file"
done
cp "$root/engine/library/include/kvx.h" "$stage/"
# Notepad and every other Windows editor read CR LF line ends.
sed 's/$/\r/' "$root/scripts/windows-readme.txt" >"$stage/README.txt"

rm -f "$build/$name.zip"
(cd "$build/package" && zip -q -X -r "$build/$name.zip" "$name")
echo "$build/$name.zip"
