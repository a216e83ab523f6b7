#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one in turn for
# SECONDS (default 60) over its seed corpus fuzz/corpus/<target>/. Inputs the
# fuzzer finds are kept in build-fuzz/fuzz-runs/<target>/corpus/, never in the
# committed seeds. When a target fails, the input that broke it is saved as
# build-fuzz/fuzz-runs/<target>/crash-<hash> (or leak-, timeout-, oom-) and
# printed with the command that reruns it and, so that it can be recreated
# from a log alone, in base64.
# Prints one line per target and ends with "N passed, N failed".
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --rerun TARGET FILE...   # run TARGET once on each input
set -uo pipefail
cd "$(dirname "$0")/.."

dir=build-fuzz
all_targets=(ini_fuzz cvt_fuzz batch_fuzz txd_fuzz array_fuzz filename_fuzz csv_fuzz naaccr_xml_fuzz)

# build TARGET...: configures build-fuzz/ and builds the targets; on failure
# shows the end of the build log and returns 1.
build() {
  mkdir -p "$dir"
  if ! CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DICD_BUILD_FUZZ=ON -DICD_BUILD_TESTS=OFF -DICD_BUILD_GUI=OFF >"$dir/build.log" 2>&1 ||
     ! cmake --build "$dir" -j "$(nproc)" --target "$@" >>"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    echo "fuzz: build failed"
    return 1
  fi
}

if [ "${1:-}" = "--rerun" ]; then
  if [ $# -lt 3 ]; then
    echo "usage: scripts/fuzz.sh --rerun TARGET FILE..." >&2
    exit 2
  fi
  target=$2
  shift 2
  build "$target" || exit 1
  exec "$dir/fuzz/$target" "$@"
fi

seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

if ! build "${targets[@]}"; then
  echo "0 passed, ${#targets[@]} failed"
  exit 1
fi

# report_finding TARGET LOG: names the saved input of a failed run, how to
# rerun it, and its bytes, for a failure seen only in a CI log.
report_finding() {
  local target=$1 log=$2 input size
  input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  if [ -z "$input" ] || [ ! -f "$input" ]; then
    echo "fuzz $target: no failing input was saved; the whole log is $log"
    return
  fi
  size=$(stat -c %s "$input")
  echo "fuzz $target: failing input $input ($size bytes)"
  echo "fuzz $target: rerun it with: scripts/fuzz.sh --rerun $target $input"
  if [ "$size" -le 65536 ]; then
    echo "fuzz $target: the input in base64 (recreate it with: base64 -d > $(basename "$input")):"
    base64 -w 76 "$input"
  fi
}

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
    report_finding "$target" "$log"
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  echo "fuzz $target: $result (${runs:-?} runs in ${seconds} s)"
done

echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
