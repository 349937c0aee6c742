#!/usr/bin/env bash
# Runs a build folder's test suite with a temporary folder of its own, removed afterwards: the
# add-ins keep per-process folders in the user's temporary folder, which the tests would
# otherwise leave behind in /tmp.
#   scripts/ctest.sh <build folder> [ctest options...]
set -euo pipefail
dir=$1
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessary-ctest-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# LeakSanitizer's tracer crashes on the thread-local blocks of libraries loaded and unloaded at
# run time (the CryptoAPI and token modules); their blocks are not scanned as roots, which can
# only add reports, never hide a leak.
if grep -q '^TESSARY_SANITIZE:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
  export LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0}
fi
TMPDIR=$scratch ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@"
