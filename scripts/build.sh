#!/usr/bin/env bash
# Configures and builds into build/ (shared libraries in build/lib, programs in build/bin).
# Extra arguments go to CMake's configure step, e.g. -DTESSARY_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
