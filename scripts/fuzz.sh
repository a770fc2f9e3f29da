#!/usr/bin/env bash
# Builds the fuzz targets and runs them one after the other, one process at a
# time, each for a given time or number of executions.
#
#   scripts/fuzz.sh [--time SECONDS] [--runs COUNT] [--seed] [TARGET...] [-- OPTION...]
#
# TARGET is a name such as wav or text (fuzz/<name>_fuzzer.cpp); all targets
# run when none is named. A target stops at whichever limit it reaches first;
# without either, --time 60. --seed first rewrites the seed corpora in
# fuzz/corpus/ with make_corpus. Inputs found while fuzzing go to
# build/fuzz-work/<target>/ (the tree's corpus is only read); crashing
# inputs to build/fuzz-work/<target>-artifacts/; each run's log to
# build/fuzz-work/<target>.log. Options after `--` go to every target as
# they are (for long runs: -entropic=0 spends less time per execution on
# the corpus bookkeeping; -max_len=1024 keeps the text target's inputs short,
# since it builds its long lines itself). Exits nonzero when a target failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
work=$build/fuzz-work

limit=()
seed=0
targets=()
extra=()
while (($#)); do
  case $1 in
    --) shift; extra=("$@"); break ;;
    --time) limit+=(-max_total_time="$2"); shift 2 ;;
    --runs) limit+=(-runs="$2"); shift 2 ;;
    --seed) seed=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

((${#limit[@]})) || limit=(-max_total_time=60)

cmake -S "$root" -B "$build" -G Ninja -DKVX_WERROR=ON -DKVX_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_targets
fuzzbin=$build/fuzz

if ((seed)); then
  "$fuzzbin/make_corpus" "$root/fuzz/corpus"
fi
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" _fuzzer.cpp)
    targets+=("$name")
  done
fi

mkdir -p "$work"
failed=()
summary=()
for target in "${targets[@]}"; do
  binary=$fuzzbin/${target}_fuzzer
  [[ -x $binary ]] || { echo "no fuzz target $target" >&2; exit 2; }
  mkdir -p "$work/$target" "$work/$target-artifacts"
  options=("${limit[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512
           -print_final_stats=1 -artifact_prefix="$work/$target-artifacts/")
  [[ -f $root/fuzz/$target.dict ]] && options+=(-dict="$root/fuzz/$target.dict")
  options+=("${extra[@]}")
  echo "== $target: ${limit[*]}"
  status=0
  # The first folder receives new inputs; the tree's corpus is only read.
  nice -n 10 "$binary" "${options[@]}" "$work/$target" "$root/fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -1)
  summary+=("$target: ${runs:-?} executions, exit $status")
  if ((status != 0)); then
    failed+=("$target")
    grep -E "ERROR|SUMMARY|check failed|Test unit written" "$work/$target.log" | head -20 || true
  fi
done

printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]} (logs and inputs in $work)" >&2
  exit 1
fi
