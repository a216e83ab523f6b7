#!/usr/bin/env bash
# Builds the Python module and the R package and runs their tests against
# the command line: installs the Debian packages they need when any is
# missing, builds the command line (or takes ICDO3TO2, an executable already
# built), makes the table of its `code` answers (bindings/code-table.sh),
# builds the wheel and the sdist (the wheel from the sdist) and installs the
# wheel into a virtual environment, runs pytest, then builds the R package
# and runs R CMD check on it (which installs it into a library of its own and
# runs its testthat tests). Last line: "N passed, N failed".
#
# Usage: scripts/test-bindings.sh   (ICDO3TO2=build/cli/icdo3to2 to reuse a build)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

packages=(
  cmake ninja-build g++ pkg-config libcli11-dev zlib1g-dev libexpat1-dev
  python3-pybind11 python3-setuptools python3-wheel python3-build python3-venv python3-pytest
  python3-numpy python3-pandas python3-dask python3-distributed
  r-base-dev r-cran-rcpp r-cran-testthat r-cran-dplyr
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-bindings: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null || {
    echo "0 passed, 1 failed"
    exit 1
  }
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/icd-bindings.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

finish() {
  echo "${passed} passed, ${failed} failed"
  [ "$failed" -eq 0 ]
  exit
}

# The command line the tests compare with.
if [ -z "${ICDO3TO2:-}" ]; then
  echo "== build the command line (build-bindings)"
  if ! cmake -S . -B build-bindings -G Ninja -DCMAKE_BUILD_TYPE=Release -DICD_BUILD_TESTS=OFF \
      -DICD_BUILD_GUI=OFF >/dev/null || ! cmake --build build-bindings -j "$jobs" --target icdo3to2; then
    failed=$((failed + 1))
    finish
  fi
  ICDO3TO2=$root/build-bindings/cli/icdo3to2
fi
export ICDO3TO2_CLI=$ICDO3TO2
export ICDO3TO2_SAMPLES=$root/samples
export ICDO3TO2_CODE_TABLE=$tmp/code-table.tsv
export ICDO3TO2_REQUIRE_ALL=1
export PYTHONDONTWRITEBYTECODE=1
echo "== the code command's answers"
if ! bindings/code-table.sh "$ICDO3TO2_CLI" "$ICDO3TO2_CODE_TABLE"; then
  failed=$((failed + 1))
  finish
fi

echo "== Python: build the sdist and the wheel, install the wheel, run pytest"
if ! ICDO3TO2_BUILD_JOBS=$jobs /usr/bin/python3 -m build --no-isolation -o "$tmp/dist" \
    bindings/python >"$tmp/python-build.log" 2>&1; then
  tail -40 "$tmp/python-build.log"
  failed=$((failed + 1))
elif ! /usr/bin/python3 -m venv --system-site-packages "$tmp/venv" ||
    ! "$tmp/venv/bin/pip" install -q --no-index --no-deps "$tmp"/dist/icdo3to2-*.whl; then
  failed=$((failed + 1))
else
  (cd "$tmp" && "$tmp/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/bindings/python/tests") \
    2>&1 | tee "$tmp/pytest.log"
  summary=$(tail -1 "$tmp/pytest.log")
  py_passed=$(grep -oE '[0-9]+ passed' <<<"$summary" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + py_passed))
  for n in $(grep -oE '[0-9]+ (failed|errors?)' <<<"$summary" | grep -oE '^[0-9]+'); do
    failed=$((failed + n))
  done
  [ "$py_passed" -gt 0 ] || failed=$((failed + 1))
fi

echo "== R: build the package, R CMD check it (its testthat tests included)"
# Optimised without debugging information: the check's installed-size limit,
# and half the compile time.
echo "CXX17FLAGS = -O2" >"$tmp/Makevars.user"
if ! bindings/r/prepare.sh || ! (cd "$tmp" && R CMD build "$root/bindings/r" >"$tmp/r-build.log" 2>&1); then
  cat "$tmp/r-build.log" 2>/dev/null
  failed=$((failed + 1))
else
  (cd "$tmp" && MAKEFLAGS=-j$jobs R_MAKEVARS_USER="$tmp/Makevars.user" \
    R CMD check --no-manual icdo3to2_*.tar.gz) 2>&1 | tee "$tmp/r-check.log"
  if [ "$(grep -E '^Status: ' "$tmp/r-check.log" | tail -1)" = "Status: OK" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    cat "$tmp"/icdo3to2.Rcheck/tests/testthat.Rout.fail 2>/dev/null | tail -60
  fi
  counts=$(cat "$tmp"/icdo3to2.Rcheck/tests/testthat.Rout* 2>/dev/null |
    grep -oE '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' | tail -1)
  if [[ "$counts" =~ FAIL\ ([0-9]+).*PASS\ ([0-9]+) ]]; then
    passed=$((passed + BASH_REMATCH[2]))
    failed=$((failed + BASH_REMATCH[1]))
  else
    failed=$((failed + 1))
  fi
fi
finish
