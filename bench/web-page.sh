#!/usr/bin/env bash
# The page in headless Chromium against the command line (bench/web-page.js):
# 1 million fixed-length records (with and without the review list and the
# summary), a 100 MB NAACCR XML document and a 3 GB fixed-length file (the
# renderer's memory over a long run).
#   bench/web-page.sh [fixed-1m] [fixed-1m-plain] [xml-100mb] [fixed-3gb]   (default: all)
# Builds the page and its test tools (scripts/test-web.sh --build-only) and a
# Release command line (build-bench) unless ICDO3TO2 names one; the inputs are
# made in a temporary folder ($TMPDIR or /tmp, removed at the end; the 3 GB
# case needs about 12 GB free there: input, the page's and the command
# line's outputs).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_icdo3to2
scripts/test-web.sh --build-only
bench_tempdir web-page
version=$(sed -n 's/^project(icdo3to2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
node bench/web-page.js "build-web/icdo3to2-$version-web" build-web/node "$ICDO3TO2" "$tmp" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
