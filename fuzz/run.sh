#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) and runs each for the given number
# of seconds (default 60) on a copy of its seeds, with fuzz/<name>.dict when there is one and
# the libFuzzer flags of fuzz/<name>.options (one line, after the defaults, so they win).
# Exits non-zero when any target finds a crash, leak or timeout; the input that did it is
# kept and its path printed.
#   fuzz/run.sh [seconds] [target...]
# FUZZ_JOBS (default half the cores) bounds the whole run: the build's parallel jobs and the
# number of targets fuzzing at once, each a single process, so a run can share a machine.
# BUILD_DIR (default build-fuzz) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_JOBS must be a positive number, not '$JOBS'" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON \
  -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" >/dev/null

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    TARGETS+=("${name%_fuzz}")
  done
fi

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tessary-fuzz-run-XXXXXX")
export SCRATCH SECONDS_EACH BIN="$PWD/$BUILD_DIR/bin" SEEDS="$PWD/fuzz/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 work="$SCRATCH/$1"
  mkdir -p "$work/corpus" "$work/tmp"
  if [ -d "$SEEDS/$name" ]; then cp -r "$SEEDS/$name/." "$work/corpus/"; fi
  # The targets keep their own files under TMPDIR, here a folder of this run.
  local dict=()
  if [ -f "$SEEDS/../$name.dict" ]; then dict=(-dict="$SEEDS/../$name.dict"); fi
  local options=()
  if [ -f "$SEEDS/../$name.options" ]; then read -r -a options <"$SEEDS/../$name.options"; fi
  if TMPDIR="$work/tmp" "$BIN/${name}_fuzz" "$work/corpus" "${dict[@]}" -max_total_time="$SECONDS_EACH" -max_len=16384 \
       -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${options[@]}" -artifact_prefix="$work/" >"$work/log" 2>&1; then
    local runs cover
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$')
    cover=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -n 1)
    echo "$name: ok ($runs runs, $cover)"
  else
    echo "$name: FAILED, log $work/log"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$work/log" | head -n 8
    return 1
  fi
}
export -f run_one

status=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}' || status=1
if [ $status -eq 0 ]; then
  rm -rf "$SCRATCH"
  echo "fuzz: ${#TARGETS[@]} targets, ${SECONDS_EACH} s each, no failure"
else
  echo "fuzz: failures above; inputs and logs kept in $SCRATCH"
fi
exit $status
