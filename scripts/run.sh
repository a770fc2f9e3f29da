#!/usr/bin/env bash
# Installs what is missing, builds, and runs one conversion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
echo "Built into $root/build. The converter program is not part of the tree yet, so nothing was converted."
