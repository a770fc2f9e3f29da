#!/usr/bin/env bash
# Installs what is missing, builds, and converts one WAV file with kvx_console.
#
#   bash scripts/run.sh [in.wav [out.wav [fq [set_fq [bits [quality]]]]]]
#
# Defaults: fq 48000, set_fq = fq, bits 16, quality 2, out.wav next to the
# input as <name>_<fq>.wav. Without an input, a four-second demo file of
# tones is generated in build/demo/ and converted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_BUILD_DIR:-$root/build}
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

if (($# >= 1)); then
  input=$1
else
  mkdir -p "$build/demo"
  input=$build/demo/demo.wav
  "$build/tools/kvx_demowav" "$input" 44100 4
  echo "Generated a demo input (44100 Hz, 16-bit stereo, 4 s of tones): $input"
fi
fq=${3:-48000}
output=${2:-${input%.[wW][aA][vV]}_${fq%%.*}.wav}
set_fq=${4:-${fq%%.*}}
bits=${5:-16}
quality=${6:-2}

echo "kvx_console $input $output $fq $set_fq $bits $quality"
# kvx_console ends with code 0 also when it refuses an argument; a file
# written after this stamp tells that it converted.
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
sleep 0.01
status=0
"$build/console/kvx_console" "$input" "$output" "$fq" "$set_fq" "$bits" "$quality" || status=$?
if ((status != 0)); then
  echo "The conversion failed (exit code $status)." >&2
  exit "$status"
fi
if [[ -f $output && $output -nt $stamp ]]; then
  echo "Output written to: $output"
else
  echo "Nothing was converted (see the message above)." >&2
  exit 1
fi
