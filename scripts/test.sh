#!/usr/bin/env bash
# Installs what is missing, checks that the sources are formatted, builds,
# and runs every test: once in the normal optimised build (which also replays the fuzz targets' seed corpora),
# then checks the libraries with clang's thread-safety analysis, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, then once more
# cross-built for Windows and run under Wine (scripts/test-windows.sh).
# KVX_SKIP_SANITIZE=1 skips the second pass, KVX_SKIP_WINDOWS=1 the third.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/check-format.sh"

bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

# The threads' contract (who may touch what while the workers compute),
# checked by clang's thread-safety analysis on the libraries that carry the
# annotations. Compiled without optimising: only the analysis matters here.
echo "== Thread-safety analysis"
threads=$root/build-threads
cmake -S "$root" -B "$threads" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_FLAGS=-Wthread-safety -DKVX_WERROR=ON -DKVX_BUILD_TESTS=OFF \
  -DKVX_BUILD_BENCH=OFF -DKVX_BUILD_GUI=OFF -DKVX_BUILD_FUZZ=OFF >/dev/null
cmake --build "$threads" --target engine -j "$(nproc)"

# The Debian package: built, unpacked and used as an installed copy.
bash "$root/scripts/check-package.sh"

if [[ "${KVX_SKIP_SANITIZE:-0}" != 1 ]]; then
  echo "== Tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
  sanitize=$root/build-sanitize
  # The fuzz targets carry their own sanitizers; not built a second time.
  # Warnings are errors in the optimised build above; at -O1 with the
  # sanitizers GCC warns about paths it cannot see through, so not here.
  KVX_BUILD_DIR="$sanitize" bash "$root/scripts/build.sh" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKVX_SANITIZE=ON \
    -DKVX_BUILD_BENCH=OFF -DKVX_BUILD_FUZZ=OFF -DKVX_WERROR=OFF
  # Every report also lands in a file, so that one from a program a test
  # starts (whose output and exit code the test may not look at) fails the
  # run as well.
  reports=$sanitize/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$reports/asan \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan \
    ctest --test-dir "$sanitize" --output-on-failure -j "$(nproc)" || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports:"
    cat "$reports"/*
    exit 1
  fi
  if ((status != 0)); then exit $status; fi
fi

if [[ "${KVX_SKIP_WINDOWS:-0}" != 1 ]]; then
  echo "== Tests again, built for Windows and run under Wine"
  bash "$root/scripts/test-windows.sh"
fi
