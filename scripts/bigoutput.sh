#!/usr/bin/env bash
# Two measurements of kvx_console on long files, not part of the tests:
#
# 1. One conversion whose output passes 4 GiB: 24 minutes of 8 kHz 16-bit
#    stereo (made by sox) to 192 kHz 64-bit float, 276,480,000 frames or
#    4,423,680,080 bytes, written as RF64. ffprobe and sndfile-info must
#    read back that many frames. Then 15 minutes the same way, 2.76 GB: a
#    plain RIFF file between 2 and 4 GiB.
# 2. The peak resident memory of a three-hour conversion against a
#    one-minute one (8 kHz 8-bit mono to 44.1 kHz 16-bit, quality 2): it
#    must not grow with the length of the file.
# 3. Quellton's batch over a folder of two originals of 5 GiB (sparse
#    files): one at the rate to convert to, kept by a copy, one converted
#    (tests/gui/largefiles_test.cpp; about 10 GB written).
#
#   bash scripts/bigoutput.sh
#
# Prints, per conversion, the wall and CPU seconds and the peak resident set
# (/usr/bin/time -v), the file sizes and the frame counts read back. The
# files (at most 4.5 GB at a time) go to a temporary folder under $TMPDIR
# (default /tmp) and are deleted as soon as they are measured. Uses the
# optimised build (build/ or $KVX_BUILD_DIR), built if needed; KVX_THREADS
# as the environment has it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
console=$build/console/kvx_console
[[ -x $console ]] || bash "$root/scripts/build.sh" >&2
bash "$root/scripts/deps.sh" sox ffmpeg sndfile-programs time >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs kvx_console with the arguments given under /usr/bin/time; prints one
# line: wall seconds, CPU seconds (user + system), peak resident set in MiB.
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$console" "$@" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
    /User time/ { cpu += $2 }
    /System time/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 / 1024 }
    END { printf "wall %.1f s, CPU %.1f s, peak RSS %.1f MiB\n", wall, cpu, rss }' "$log"
}

# The frames of a WAV file as ffprobe and as libsndfile read them.
frames_read_back() {
  local probe info
  probe=$(ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 "$1")
  info=$(sndfile-info "$1" | awk -F': ' '/^Frames/ { print $2 }')
  echo "ffprobe $probe, sndfile-info $info"
}

size() { stat -c %s "$1"; }

for seconds in 1440 900; do
  echo "== $seconds s of 8 kHz 16-bit stereo to 192 kHz 64-bit float, quality 2"
  sox -n -r 8000 -b 16 -c 2 "$work/long.wav" synth "$seconds" sine 440 sine 1000 vol 0.5
  echo "input  $(size "$work/long.wav") bytes"
  measure "$work/long.wav" "$work/big.wav" 192000 192000 64 2
  expected=$((seconds * 192000))
  echo "output $(size "$work/big.wav") bytes ($(head -c 4 "$work/big.wav")), expected $expected frames"
  echo "frames read back: $(frames_read_back "$work/big.wav")"
  rm -f "$work/big.wav" "$work/long.wav"
done

echo "== Peak memory against length: 8 kHz 8-bit mono to 44.1 kHz 16-bit, quality 2"
for seconds in 60 10800; do
  sox -n -r 8000 -b 8 -c 1 "$work/in.wav" synth "$seconds" sine 440 vol 0.5
  echo "$seconds s: input $(size "$work/in.wav") bytes"
  measure "$work/in.wav" "$work/out.wav" 44100 44100 16 2
  echo "$seconds s: output $(size "$work/out.wav") bytes, frames read back: $(frames_read_back "$work/out.wav")"
  rm -f "$work/in.wav" "$work/out.wav"
done

echo "== Quellton's batch over two originals of 5 GiB"
large=$build/tests/gui/quellton_large_tests
[[ -x $large ]] || cmake --build "$build" --target quellton_large_tests >&2
start=$(date +%s)
TMPDIR=$work "$large"
echo "batch: $(($(date +%s) - start)) s"
