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
TMPDIR=$scratch ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@"
