#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one in turn for
# SECONDS (default 60) over its seed corpus fuzz/corpus/<target>/. Inputs the
# fuzzer finds are kept in build-fuzz/fuzz-runs/<target>/corpus/, never in the
# committed seeds; a crash is saved there as crash-<hash> and its log shown.
# Prints one line per target and ends with "N passed, N failed".
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini_fuzz cvt_fuzz batch_fuzz txd_fuzz array_fuzz filename_fuzz)
dir=build-fuzz

mkdir -p "$dir"
if ! CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DICD_BUILD_FUZZ=ON -DICD_BUILD_TESTS=OFF -DICD_BUILD_GUI=OFF >"$dir/build.log" 2>&1 ||
   ! cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" >>"$dir/build.log" 2>&1; then
  tail -n 40 "$dir/build.log"
  echo "fuzz: build failed"
  echo "0 passed, ${#targets[@]} failed"
  exit 1
fi

passed=0
failed=0
for target in "${targets[@]}"; do
  work="$dir/fuzz-runs/$target"
  mkdir -p "$work/corpus"
  log="$work/log"
  # A single input running past -timeout seconds counts as a hang.
  if "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "fuzz/corpus/$target" \
       >"$log" 2>&1; then
    passed=$((passed + 1))
    result=passed
  else
    failed=$((failed + 1))
    result=FAILED
    tail -n 40 "$log"
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  echo "fuzz $target: $result (${runs:-?} runs in ${seconds} s)"
done

echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
