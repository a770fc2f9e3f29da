#!/usr/bin/env bash
# Compares the CPU time of kvx_console with SoX and libsamplerate on the same
# files, and prints one table of ratios.
#
#   bash scripts/compare.sh            # KVX_COMPARE_RUNS=5 runs per command
#
# Installs what is missing (the build's packages, sox, samplerate-programs),
# builds, and generates 60 s of a music-like stereo signal with kvx_demowav
# into build/compare/: 16-bit at 44.1 and 48 kHz, and 24-bit at 96 kHz (the
# 48 kHz signal converted by kvx_console, so its low bits are real). For each
# conversion (44.1k->48k, 48k->44.1k, 96k->44.1k, 16-bit output) it runs
# kvx_console at every quality, `sox ... rate -h` and `rate -v`, and
# `sndfile-resample -c 1` (medium sinc) and `-c 0` (best sinc), all on the same
# input, in alternation (one run of each, then the next round), and takes
# the median CPU time (user + system) of each command.
#
# Ratios are the reference's CPU time over ours: above 1 means kvx_console
# is faster. Quality 0-2 is compared with `rate -h` and the medium sinc,
# 3-4 with `rate -v` and the best sinc. The last column is kvx_console's peak
# resident memory over its filter table (L x 3271 x 16 bytes) plus 8 MB.
# kvx_console runs with its default thread count (one per core), so its CPU
# time is that of all its threads.
#
# A second table gives kvx_console's wall time with every core against one
# thread (KVX_THREADS=1) for 44.1k->48k at quality 2 and 4, medians of the
# same number of runs, in alternation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
runs=${KVX_COMPARE_RUNS:-5}

bash "$root/scripts/deps.sh"
missing=()
for p in sox samplerate-programs time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
bash "$root/scripts/build.sh"

work=$build/compare
mkdir -p "$work"
for rate in 44100 48000; do
  [[ -f $work/music_$rate.wav ]] || "$build/tools/kvx_demowav" "$work/music_$rate.wav" "$rate" 60 music
done
[[ -f $work/music_96000.wav ]] ||
  "$build/console/kvx_console" "$work/music_48000.wav" "$work/music_96000.wav" 96000 96000 24 4 \
    >/dev/null

# CPU seconds (user + system) of one run of the command; peak memory in KB
# goes to the file named by $mem when set.
cpu_seconds() {
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  read -r user sys kb <"$work/time.txt"
  [[ -n ${mem:-} ]] && echo "$kb" >>"$mem"
  echo "$user $sys" | awk '{printf "%.3f\n", $1 + $2}'
}

# Wall seconds of one run of the command.
wall_seconds() {
  /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Filter length of kvx_console for a conversion (the engine's rule).
taps() {
  awk -v from="$1" -v to="$2" -v q="$3" 'BEGIN {
    base = (q + 1) * 100; r = from / to
    if (r <= 1) { print base; exit }
    x = base * r; l = int(x); f = x - l
    if (f > 0.5 || (f == 0.5 && l % 2 == 1)) l++
    if (l > 1000) l = 1000; else if (l % 2 == 1) l++
    print l }'
}

cases=("44100 48000" "48000 44100" "96000 44100")
results=$work/results.txt
: >"$results"
for c in "${cases[@]}"; do
  read -r from to <<<"$c"
  in=$work/music_$from.wav
  out=$work/out.wav
  declare -A times=()
  for ((r = 0; r < runs; r++)); do
    for q in 0 1 2 3 4; do
      mem=$work/mem_${from}_${to}_$q.txt
      ((r == 0)) && : >"$mem"
      times[kvx$q]+="$(cpu_seconds "$build/console/kvx_console" "$in" "$out" "$to" "$to" 16 "$q") "
      unset mem
    done
    times[soxh]+="$(cpu_seconds sox "$in" -b 16 "$out" rate -h "$to") "
    times[soxv]+="$(cpu_seconds sox "$in" -b 16 "$out" rate -v "$to") "
    times[src1]+="$(cpu_seconds sndfile-resample -to "$to" -c 1 "$in" "$out") "
    times[src0]+="$(cpu_seconds sndfile-resample -to "$to" -c 0 "$in" "$out") "
  done
  declare -A med=()
  for k in "${!times[@]}"; do med[$k]=$(tr ' ' '\n' <<<"${times[$k]}" | grep . | median); done
  for q in 0 1 2 3 4; do
    if ((q <= 2)); then sox=${med[soxh]}; src=${med[src1]}; else sox=${med[soxv]}; src=${med[src0]}; fi
    kb=$(sort -g "$work/mem_${from}_${to}_$q.txt" | tail -n 1)
    l=$(taps "$from" "$to" "$q")
    echo "$from $to $q ${med[kvx$q]} $sox $src $kb $l" >>"$results"
  done
  unset times med
done

echo
echo "CPU seconds, medians of $runs runs; 60 s of 16-bit stereo music, 16-bit output"
printf '%-16s %3s %7s %9s %8s %10s %9s %10s\n' conversion q kvx sox sox/kvx src src/kvx "mem/limit"
while read -r from to q kvx sox src kb l; do
  awk -v from="$from" -v to="$to" -v q="$q" -v kvx="$kvx" -v sox="$sox" -v src="$src" \
      -v kb="$kb" -v l="$l" 'BEGIN {
    limit = (l * 3271 * 16 + 8 * 1048576) / 1024
    soxname = (q <= 2) ? "-h" : "-v"; srcname = (q <= 2) ? "c1" : "c0"
    printf "%-16s %3d %7.3f %5.3f %-3s %8.2f %6.3f %-3s %9.2f %10.2f\n",
      from "->" to, q, kvx, sox, soxname, sox / kvx, src, srcname, src / kvx, kb / limit }'
done <"$results"
echo "(sox/kvx >= 1 and src/kvx >= 5 meet the targets; mem/limit <= 1 keeps within table + 8 MB)"

echo
echo "Wall seconds of kvx_console, medians of $runs runs; 44.1k->48k, 16-bit output"
printf '%3s %10s %10s %8s\n' q "1 thread" "$(nproc) threads" ratio
for q in 2 4; do
  one=() all=()
  for ((r = 0; r < runs; r++)); do
    one+=("$(wall_seconds env KVX_THREADS=1 "$build/console/kvx_console" "$work/music_44100.wav" \
      "$work/out.wav" 48000 48000 16 "$q")")
    all+=("$(wall_seconds "$build/console/kvx_console" "$work/music_44100.wav" "$work/out.wav" \
      48000 48000 16 "$q")")
  done
  m1=$(printf '%s\n' "${one[@]}" | median)
  ma=$(printf '%s\n' "${all[@]}" | median)
  awk -v q="$q" -v a="$m1" -v b="$ma" 'BEGIN {printf "%3d %10.3f %10.3f %8.2f\n", q, a, b, b / a}'
done
echo "(ratio <= 0.55 on two cores meets the target)"
