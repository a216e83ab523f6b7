#!/usr/bin/env bash
# Tests the page that converts in the browser (web/): installs what is
# missing (Debian's emscripten, nodejs, chromium; playwright-core from npm
# into build-web/node, without a browser of its own), builds the native
# command line (build/) and the page (scripts/build-web.sh), then runs
#   tests/web/module_test.js  the module under node against the command line
#   tests/web/page_test.js    the page in headless Chromium on 127.0.0.1
# and ends with "N passed, N failed" over both; the exit status is 0 only
# when everything passed.
#   scripts/test-web.sh [--screenshot docs/web-page.png]
#   scripts/test-web.sh --build-only   install and build, run nothing (bench/web-page.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
screenshot=()
build_only=0
[ "${1:-}" = "--screenshot" ] && screenshot=(--screenshot "$(realpath -m "$2")")
[ "${1:-}" = "--build-only" ] && build_only=1
# The version of playwright-core the tests were written against; it drives
# Debian's chromium through its DevTools protocol.
playwright_version=1.66.1

. scripts/debian.sh
packages=(chromium cmake ninja-build)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
install_missing test-web "${packages[@]}"

# The command line the page is compared with: the one in build/, built when
# missing (ICDO3TO2 may name another).
native=${ICDO3TO2:-$root/build/cli/icdo3to2}
if [ ! -x "$native" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target icdo3to2 >/dev/null
fi

scripts/build-web.sh >/dev/null
version=$(sed -n 's/^project(icdo3to2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
site=$root/build-web/icdo3to2-$version-web

node_dir=$root/build-web/node
if [ ! -f "$node_dir/node_modules/playwright-core/package.json" ] ||
   ! grep -q "\"version\": \"$playwright_version\"" "$node_dir/node_modules/playwright-core/package.json"; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm install --no-audit --no-fund --no-save --loglevel=error \
    "playwright-core@$playwright_version" >/dev/null)
fi

[ $build_only -eq 0 ] || exit 0

export NODE_PATH=/usr/share/nodejs
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
node tests/web/module_test.js "$root/build-web/module" "$native" | tee -a "$log" || status=1
node tests/web/page_test.js "$site" "$node_dir" "$native" "${screenshot[@]}" | tee -a "$log" || status=1
awk '/^[0-9]+ passed, [0-9]+ failed$/ { p += $1; f += $3; n++ }
     END { if (n < 2) f++; printf "%d passed, %d failed\n", p, f }' "$log"
exit $status
