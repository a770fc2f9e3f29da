#!/usr/bin/env bash
# Checks the Debian package as a user of it would meet it: unpacked into a
# scratch root, kvx_console converts a file from there; Quellton finds the
# library it needs there; two small C programs build against the installed
# header with pkg-config, and a small CMake project with find_package(kvx),
# and each converts a file, once by name and once streamed in chunks; the desktop entry and the AppStream file validate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}

deb=$(bash "$root/scripts/package.sh" | tail -n 1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr

fail() {
  echo "check-package: $*" >&2
  exit 1
}

"$build/tools/kvx_demowav" "$scratch/in.wav" 44100 1 >/dev/null
"$usr/bin/kvx_console" "$scratch/in.wav" "$scratch/console.wav" 48000 48000 16 2 >/dev/null
[[ -s $scratch/console.wav ]] || fail "kvx_console from the package wrote nothing"

resolved=$(env -u LD_LIBRARY_PATH ldd "$usr/bin/Quellton" | awk '$1 == "libkvx.so.1" { print $3 }')
[[ $resolved -ef $usr/lib/libkvx.so.1 ]] ||
  fail "Quellton takes libkvx.so.1 from '$resolved', not from the package's lib/"

export PKG_CONFIG_PATH=$usr/lib/pkgconfig
mkdir "$scratch/pc"
# shellcheck disable=SC2046  # the flags are separate words
cc -std=c89 -Wall -Wextra -Werror -pedantic-errors -o "$scratch/pc/kvx_convert" \
  "$root/tests/package/kvx_convert.c" $(pkg-config --cflags --libs kvx)
libdir=$(pkg-config --variable=libdir kvx)
LD_LIBRARY_PATH=$libdir "$scratch/pc/kvx_convert" "$scratch/in.wav" "$scratch/pc.wav"
# shellcheck disable=SC2046
cc -std=c89 -Wall -Wextra -Werror -pedantic-errors -o "$scratch/pc/kvx_stream" \
  "$root/tests/package/kvx_stream.c" $(pkg-config --cflags --libs kvx)
KVX_DITHER_SEED=4242 LD_LIBRARY_PATH=$libdir "$scratch/pc/kvx_stream" "$scratch/in.wav" \
  "$scratch/pc_stream.wav"

cmake -S "$root/tests/package" -B "$scratch/cm" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$scratch/cm" >/dev/null
grep -qx "kvx_DIR:PATH=$usr/lib/cmake/kvx" "$scratch/cm/CMakeCache.txt" ||
  fail "find_package(kvx) did not take the package's lib/cmake/kvx"
LD_LIBRARY_PATH=$libdir "$scratch/cm/kvx_convert" "$scratch/in.wav" "$scratch/cm.wav"
KVX_DITHER_SEED=77 LD_LIBRARY_PATH=$libdir "$scratch/cm/kvx_stream" "$scratch/in.wav" \
  "$scratch/cm_stream.wav"

desktop-file-validate "$usr"/share/applications/*.desktop
appstreamcli validate --no-net "$usr"/share/metainfo/*.metainfo.xml
echo "check-package: $(basename "$deb") passes"
