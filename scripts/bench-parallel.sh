#!/usr/bin/env bash
# Measures files per second of kvx_console driven by xargs -P over a tree of
# short WAV files, with 1 and with 2 parallel jobs: 200 files of one second
# (44100 Hz, 16-bit stereo music-like signal) in 4 folders, each converted to
# 48000 Hz, 16 bits, quality 2 into a mirrored output tree.
#
#   bash scripts/bench-parallel.sh [files [runs]]
#
# Each job count is timed `runs` times (default 3); every run is printed with
# its wall time, the CPU time of all its conversions and the cores that gave
# (CPU over wall time: below the job count when other work shares the
# machine), then the best rates and the 2-job rate against the 1-job rate.
# Uses the optimised build (build/ or $KVX_BUILD_DIR), built if needed.
# Every conversion runs on one thread (KVX_THREADS=1): the jobs are the
# parallelism measured here.
set -euo pipefail
export KVX_THREADS=1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
files=${1:-200}
runs=${2:-3}
console=$build/console/kvx_console
[[ -x $console && -x $build/tools/kvx_demowav ]] || bash "$root/scripts/build.sh" >&2
[[ -x /usr/bin/time ]] || bash "$root/scripts/deps.sh" time >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/kvx_demowav" "$work/one.wav" 44100 1 music >/dev/null
for ((i = 0; i < files; i++)); do
  folder=$work/in/set$((i % 4))
  mkdir -p "$folder"
  cp "$work/one.wav" "$folder/take$i.wav"
done

# Converts the whole input tree with `jobs` processes at a time; prints the
# wall seconds and the CPU seconds (user + system) of all conversions.
convert_tree() {
  local jobs=$1
  rm -rf "$work/out"
  (cd "$work/in" && find . -type d -exec mkdir -p "$work/out/{}" \;)
  (cd "$work/in" && find . -name '*.wav' -print0 >"$work/list")
  (cd "$work/in" && /usr/bin/time -f '%e %U %S' -o "$work/time" \
    xargs -0 -a "$work/list" -P "$jobs" -I{} "$console" {} "$work/out/{}" 48000 48000 16 2 \
    >/dev/null)
  local converted
  converted=$(find "$work/out" -name '*.wav' -size +1k | wc -l)
  ((converted == files)) || { echo "only $converted of $files files converted" >&2; exit 1; }
  awk '{ print $1, $2 + $3 }' "$work/time"
}

declare -A best
for jobs in 1 2; do
  best[$jobs]=0
  for ((run = 1; run <= runs; run++)); do
    result=$(convert_tree "$jobs")
    read -r seconds cpu <<<"$result"
    rate=$(awk -v n="$files" -v s="$seconds" 'BEGIN { print n / s }')
    printf '%d job(s), run %d: %d files in %.2f s = %.1f files/s (CPU %.2f s, %.2f cores)\n' \
      "$jobs" "$run" "$files" "$seconds" "$rate" "$cpu" \
      "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { print c / s }')"
    best[$jobs]=$(awk -v a="$rate" -v b="${best[$jobs]}" 'BEGIN { print (a > b ? a : b) }')
  done
done
printf 'best: 1 job %.1f files/s, 2 jobs %.1f files/s = %.2f x the 1-job rate (%d cores)\n' \
  "${best[1]}" "${best[2]}" "$(awk -v a="${best[2]}" -v b="${best[1]}" 'BEGIN { print a / b }')" "$(nproc)"
