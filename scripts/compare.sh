#!/usr/bin/env bash
# Compares the CPU time and memory of kvx_console with SoX and libsamplerate
# on the same files, and prints tables of ratios.
#
#   bash scripts/compare.sh            # KVX_COMPARE_RUNS=5 runs per command
#
# Installs what is missing (the build's packages, sox, samplerate-programs),
# builds (KVX_COMPARE_BUILD=0 skips the installing and the build), and
# generates music-like stereo signals with kvx_demowav into build/compare/:
# 16-bit at 44.1 and 48 kHz, and 24-bit at 96 kHz (the 48 kHz signal
# converted by kvx_console, so its low bits are real), 60 s and 1 s long.
# Every command runs on the same input, in alternation (one run of each,
# then the next round), and each figure is the median of the runs.
#
# KVX_COMPARE_PARTS chooses the tables (default all four):
#   long     60 s conversions (44.1k->48k, 48k->44.1k, 96k->44.1k, 16-bit
#            output): kvx_console at every quality, `sox ... rate -h` and
#            `rate -v`, `sndfile-resample -c 1` (medium sinc) and `-c 0` (best
#            sinc); CPU time (user + system). Ratios are the reference's CPU
#            time over ours: above 1 means kvx_console is faster. Quality 0-2
#            is compared with `rate -h` and the medium sinc, 3-4 with
#            `rate -v` and the best sinc. kvx_console runs with its default
#            thread count, so its CPU time is that of all its threads.
#   short    1 s files, the same three conversions at quality 0, 2 and 4
#            against `rate -h`: CPU milliseconds per file, process start
#            included (each run converts KVX_COMPARE_FILES files one after the
#            other, 50 by default, started by bench/cpu_per_run), and page
#            faults per file; kvx_console on one thread (KVX_THREADS=1).
#            `/bin/true` run the same way shows the cost of starting a
#            process alone.
#   memory   peak resident memory (MB) of the 60 s 44.1k->48k conversion at
#            quality 0, 2 and 4, against `rate -h`.
#   threads  kvx_console's wall time with every core against one thread
#            (KVX_THREADS=1) for 44.1k->48k at quality 2 and 4.
#
# KVX_COMPARE_BASE=<build folder> adds that build's kvx_console (an earlier
# version, say) to the long, short and memory tables, run in the same
# alternation: the columns "before".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
runs=${KVX_COMPARE_RUNS:-5}
files=${KVX_COMPARE_FILES:-50}
parts=${KVX_COMPARE_PARTS:-long short memory threads}
base=${KVX_COMPARE_BASE:-}

if [[ ${KVX_COMPARE_BUILD:-1} != 0 ]]; then
  bash "$root/scripts/deps.sh"
  bash "$root/scripts/deps.sh" sox samplerate-programs time
  bash "$root/scripts/build.sh"
fi
kvx=$build/console/kvx_console
before=${base:+$base/console/kvx_console}
wants() { [[ " $parts " == *" $1 "* ]]; }

work=$build/compare
mkdir -p "$work"
for seconds in 60 1; do
  for rate in 44100 48000; do
    f=$work/music_${rate}_$seconds.wav
    [[ -f $f ]] || "$build/tools/kvx_demowav" "$f" "$rate" "$seconds" music
  done
  f=$work/music_96000_$seconds.wav
  [[ -f $f ]] || "$kvx" "$work/music_48000_$seconds.wav" "$f" 96000 96000 24 4 >/dev/null
done

# CPU seconds (user + system) of one run of the command; peak memory in KB
# goes to the file named by $mem when set.
cpu_seconds() {
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  read -r user sys kb <"$work/time.txt"
  [[ -n ${mem:-} ]] && echo "$kb" >>"$mem"
  echo "$user $sys" | awk '{printf "%.3f\n", $1 + $2}'
}

# CPU milliseconds and page faults per run of the command, over $files runs
# one after the other: "<ms> <faults>".
cpu_ms_per_file() {
  "$build/bench/cpu_per_run" "$files" "$@" | awk '{print $1, $2}'
}

# Wall seconds of one run of the command.
wall_seconds() {
  /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
medians_of() { tr ' ' '\n' <<<"$1" | grep . | median; }

cases=("44100 48000" "48000 44100" "96000 44100")
out=$work/out.wav
echo "$(uptime)"

if wants long; then
  results=$work/results.txt
  : >"$results"
  for c in "${cases[@]}"; do
    read -r from to <<<"$c"
    in=$work/music_${from}_60.wav
    declare -A times=()
    for ((r = 0; r < runs; r++)); do
      for q in 0 1 2 3 4; do
        times[kvx$q]+="$(cpu_seconds "$kvx" "$in" "$out" "$to" "$to" 16 "$q") "
        [[ -n $before ]] && times[base$q]+="$(cpu_seconds "$before" "$in" "$out" "$to" "$to" 16 "$q") "
      done
      times[soxh]+="$(cpu_seconds sox "$in" -b 16 "$out" rate -h "$to") "
      times[soxv]+="$(cpu_seconds sox "$in" -b 16 "$out" rate -v "$to") "
      times[src1]+="$(cpu_seconds sndfile-resample -to "$to" -c 1 "$in" "$out") "
      times[src0]+="$(cpu_seconds sndfile-resample -to "$to" -c 0 "$in" "$out") "
    done
    declare -A med=()
    for k in "${!times[@]}"; do med[$k]=$(medians_of "${times[$k]}"); done
    for q in 0 1 2 3 4; do
      if ((q <= 2)); then sox=${med[soxh]}; src=${med[src1]}; else sox=${med[soxv]}; src=${med[src0]}; fi
      echo "$from $to $q ${med[kvx$q]} $sox $src ${med[base$q]:-0}" >>"$results"
    done
    unset times med
  done

  echo
  echo "CPU seconds, medians of $runs runs; 60 s of 16-bit stereo music, 16-bit output"
  printf '%-16s %3s %7s %9s %8s %10s %9s %8s\n' conversion q kvx sox sox/kvx src src/kvx before
  while read -r from to q kvx sox src old; do
    awk -v from="$from" -v to="$to" -v q="$q" -v kvx="$kvx" -v sox="$sox" -v src="$src" \
        -v old="$old" 'BEGIN {
      soxname = (q <= 2) ? "-h" : "-v"; srcname = (q <= 2) ? "c1" : "c0"
      printf "%-16s %3d %7.3f %5.3f %-3s %8.2f %6.3f %-3s %9.2f %8s\n",
        from "->" to, q, kvx, sox, soxname, sox / kvx, src, srcname, src / kvx,
        (old > 0) ? sprintf("%.3f", old) : "-" }'
  done <"$results"
  echo "(sox/kvx >= 1 and src/kvx >= 5 meet the targets)"
fi

if wants short; then
  echo
  echo "CPU milliseconds per 1 s stereo file (16-bit output), medians of $runs runs of $files files;"
  echo "kvx_console on one thread; /bin/true: $(
    t=""
    for ((r = 0; r < runs; r++)); do t+="$(cpu_ms_per_file /bin/true | cut -d' ' -f1) "; done
    medians_of "$t") ms; in brackets: page faults per file"
  printf '%-16s %3s %14s %14s %8s %14s\n' conversion q kvx "sox -h" sox/kvx before
  # Adds one run of a command to the figures of a key: measure key command...
  measure() {
    local key=$1 ms pf
    shift
    read -r ms pf < <(cpu_ms_per_file "$@")
    times[$key]+="$ms "
    faults[$key]+="$pf "
  }
  # "<ms> (<faults>)" of a key.
  figure() { echo "$(medians_of "${times[$1]}") ($(medians_of "${faults[$1]}"))"; }
  for c in "${cases[@]}"; do
    read -r from to <<<"$c"
    in=$work/music_${from}_1.wav
    declare -A times=() faults=()
    for ((r = 0; r < runs; r++)); do
      for q in 0 2 4; do
        KVX_THREADS=1 measure "kvx$q" "$kvx" "$in" "$out" "$to" "$to" 16 "$q"
        [[ -n $before ]] && KVX_THREADS=1 measure "base$q" "$before" "$in" "$out" "$to" "$to" 16 "$q"
      done
      measure sox sox "$in" -b 16 "$out" rate -h "$to"
    done
    for q in 0 2 4; do
      old=$([[ -n $before ]] && figure "base$q" || echo -)
      awk -v c="$from->$to" -v q="$q" -v k="$(figure "kvx$q")" -v s="$(figure sox)" -v old="$old" \
        'BEGIN {split(k, kk, " "); split(s, ss, " ");
                printf "%-16s %3d %14s %14s %8.2f %14s\n", c, q, k, s, ss[1] / kk[1], old}'
    done
    unset times faults
  done
  echo "(sox/kvx >= 1 meets the target)"
fi

if wants memory; then
  echo
  echo "Peak resident memory (MB), 60 s 44.1k->48k stereo, 16-bit output, medians of $runs runs"
  in=$work/music_44100_60.wav
  declare -A kb=()
  for ((r = 0; r < runs; r++)); do
    for q in 0 2 4; do
      mem=$work/mem.txt
      : >"$mem"
      cpu_seconds "$kvx" "$in" "$out" 48000 48000 16 "$q" >/dev/null
      kb[kvx$q]+="$(cat "$mem") "
      if [[ -n $before ]]; then
        : >"$mem"
        cpu_seconds "$before" "$in" "$out" 48000 48000 16 "$q" >/dev/null
        kb[base$q]+="$(cat "$mem") "
      fi
      unset mem
    done
    mem=$work/mem.txt
    : >"$mem"
    cpu_seconds sox "$in" -b 16 "$out" rate -h 48000 >/dev/null
    kb[sox]+="$(cat "$mem") "
    unset mem
  done
  printf '%3s %8s %8s %8s\n' q kvx "sox -h" before
  for q in 0 2 4; do
    k=$(medians_of "${kb[kvx$q]}")
    s=$(medians_of "${kb[sox]}")
    old=$([[ -n $before ]] && medians_of "${kb[base$q]}" || echo 0)
    awk -v q="$q" -v k="$k" -v s="$s" -v old="$old" 'BEGIN {
      printf "%3d %8.1f %8.1f %8s\n", q, k / 1024, s / 1024, (old > 0) ? sprintf("%.1f", old / 1024) : "-" }'
  done
  echo "(12 MB or less at quality 4 meets the target)"
fi

if wants threads; then
  echo
  echo "Wall seconds of kvx_console, medians of $runs runs; 44.1k->48k, 16-bit output"
  printf '%3s %10s %10s %8s\n' q "1 thread" "$(nproc) threads" ratio
  for q in 2 4; do
    one=() all=()
    for ((r = 0; r < runs; r++)); do
      one+=("$(wall_seconds env KVX_THREADS=1 "$kvx" "$work/music_44100_60.wav" "$out" 48000 48000 16 "$q")")
      all+=("$(wall_seconds "$kvx" "$work/music_44100_60.wav" "$out" 48000 48000 16 "$q")")
    done
    m1=$(printf '%s\n' "${one[@]}" | median)
    ma=$(printf '%s\n' "${all[@]}" | median)
    awk -v q="$q" -v a="$m1" -v b="$ma" 'BEGIN {printf "%3d %10.3f %10.3f %8.2f\n", q, a, b, b / a}'
  done
  echo "(ratio <= 0.55 on two cores meets the target)"
fi
