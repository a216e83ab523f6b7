#!/usr/bin/env bash
# convert_codes of the Python module and the R package on 10 million tumours
# of the samples' wide code mix (bench/convert_codes.py, bench/convert_codes.R),
# against a plain dictionary lookup (Python) and match() (R): on every
# processor of this machine, then on two (taskset -c 0,1). Builds the wheel
# into a virtual environment and the R package into a library, both in a
# temporary folder. The figures are in docs/performance.md.
#
# Usage: bench/bindings.sh [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
records=${1:-10000000}
bench_tempdir bindings

/usr/bin/python3 -m build --no-isolation -o "$tmp/dist" bindings/python >"$tmp/build.log" 2>&1
/usr/bin/python3 -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/pip" install -q --no-index --no-deps "$tmp"/dist/icdo3to2-*.whl
bindings/r/prepare.sh
(cd "$tmp" && R CMD build "$OLDPWD/bindings/r" >>"$tmp/build.log" 2>&1)
mkdir "$tmp/lib"
echo "CXX17FLAGS = -O2" >"$tmp/Makevars.user"
R_MAKEVARS_USER="$tmp/Makevars.user" MAKEFLAGS=-j"$(nproc)" \
  R CMD INSTALL -l "$tmp/lib" "$tmp"/icdo3to2_*.tar.gz >>"$tmp/build.log" 2>&1

for cpus in all two; do
  run=()
  [ "$cpus" = all ] || run=(taskset -c 0,1)
  echo "== Python, $cpus processors"
  "${run[@]}" "$tmp/venv/bin/python" bench/convert_codes.py "$records"
  echo "== R, $cpus processors"
  R_LIBS="$tmp/lib" "${run[@]}" Rscript bench/convert_codes.R "$records"
done
