#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing (run as root on Debian 12); with arguments, those packages
# instead.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev
          clang-14 libclang-rt-14-dev clang-format-14)
# Quellton draws its window icon from the packaged SVG file.
packages+=(qt6-svg-dev)
# Makers and readers of real WAV files for the tests; sndfile-info reads
# them as libsndfile does.
packages+=(sox ffmpeg sndfile-programs)
# The peers the stream benchmark measures against on the same buffers
# (bench/stream_bench.cpp); never linked into the product.
packages+=(libsoxr-dev libsamplerate0-dev)
# Peak memory and CPU time of the long-file measurements (scripts/bigoutput.sh).
packages+=(time)
# The Debian package and its checks (scripts/package.sh, check-package.sh).
packages+=(dpkg-dev fakeroot file lintian desktop-file-utils appstream)
if (($#)); then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
