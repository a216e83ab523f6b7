#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: a plain optimised
# build, then a build under AddressSanitizer + UndefinedBehaviorSanitizer.
# Last line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh || exit 1

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
total_passed=0
total_failed=0
status=0

run_suite() {
  local dir=$1; shift
  echo "== configure and build $dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || ! cmake --build "$dir" -j "$jobs"; then
    echo "build failed in $dir"
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  echo "== test $dir"
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$log"
  count_log "$log"
}

# Adds the counts of ctest's summary in the log $1 to the totals.
count_log() {
  local log=$1
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    total_failed=$((total_failed + 1))
    status=1
    return
  fi
  local failed all
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  total_passed=$((total_passed + all - failed))
  total_failed=$((total_failed + failed))
  [ "$failed" -eq 0 ] || status=1
}

# The Debian package of the plain build, installed with apt-get, run and
# removed again; counted as one test. Skipped when not root.
package_test() {
  echo "== package test"
  local rc=0
  scripts/test-package.sh build || rc=$?
  case $rc in
    0) total_passed=$((total_passed + 1)) ;;
    77) ;;
    *) total_failed=$((total_failed + 1)); status=1 ;;
  esac
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICD_SANITIZE=OFF
[ -x build/cli/icdo3to2 ] && package_test
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DICD_SANITIZE=ON

# Adds the counts of a script's last line, "N passed, N failed", in the log
# $1 to the totals; a log without that line counts as one failure.
count_summary() {
  local summary
  summary=$(tail -1 "$1")
  if [[ "$summary" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    total_passed=$((total_passed + BASH_REMATCH[1]))
    total_failed=$((total_failed + BASH_REMATCH[2]))
    [ "${BASH_REMATCH[2]}" -eq 0 ] || status=1
  else
    total_failed=$((total_failed + 1))
    status=1
  fi
}

# The Python module and the R package, against the plain build's command line.
echo "== Python and R"
ICDO3TO2=$PWD/build/cli/icdo3to2 scripts/test-bindings.sh 2>&1 | tee build/bindings.log
count_summary build/bindings.log

# The page that converts in the browser: its module under node and the page
# in headless Chromium, against the plain build's command line.
echo "== the page in the browser"
ICDO3TO2=$PWD/build/cli/icdo3to2 scripts/test-web.sh 2>&1 | tee build/web.log
count_summary build/web.log

# Each fuzz target runs for about 30 seconds and counts as one check.
echo "== fuzz"
mkdir -p build-fuzz
scripts/fuzz.sh 30 2>&1 | tee build-fuzz/fuzz.log
count_summary build-fuzz/fuzz.log

# Windows: the cross build and its tests under wine (scripts/build-windows.sh).
echo "== Windows build and tests under wine"
rm -f build-win64/ctest.log
scripts/build-windows.sh --test || true
if [ -f build-win64/ctest.log ]; then
  count_log build-win64/ctest.log
else
  total_failed=$((total_failed + 1))
  status=1
fi

echo "${total_passed} passed, ${total_failed} failed"
exit $status
