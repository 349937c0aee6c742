#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -f build/lib/libStribbonNativeLin64_10_0_2_4.so ] && [ -x build/bin/addin-probe ]; then
  exec bash scripts/samples.sh
fi
echo "Built into $(pwd)/build (libraries in build/lib, programs in build/bin)."
