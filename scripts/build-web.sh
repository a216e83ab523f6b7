#!/usr/bin/env bash
# Builds the page that converts files in the browser (web/) with Debian's
# Emscripten into build-web/, and packs build-web/icdo3to2-<version>-web.zip:
# one static folder (index.html, its script and style, the Worker, the module
# and its .wasm) to put on any static web server.
#   scripts/build-web.sh
# zlib and expat are built once from Debian's source packages with
# emconfigure and kept in build-web/deps/ (scripts/debian.sh adds the deb-src
# entry apt-get source needs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-web
deps=$build/deps
# emcc's JavaScript tools need Debian's node modules (acorn, ...).
export NODE_PATH=/usr/share/nodejs
# Other builds share the machine.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

. scripts/debian.sh
install_missing build-web emscripten cmake ninja-build make dpkg-dev autoconf automake libtool zip

# --- zlib and expat, from Debian's source packages ---------------------------------
# Emscripten's own cache is frozen (its ports cannot be built), so both come
# from Debian's sources. Their builds' output goes to a log, shown when one
# fails.
mkdir -p "$deps"
log=$deps/build.log
building() {
  echo "build-web: building $(basename "$1") with emconfigure" >&2
}
failed() {
  cat "$log" >&2
  echo "build-web: building $1 failed (log above)" >&2
  exit 1
}
if [ ! -f "$deps/lib/libz.a" ]; then
  src=$(debian_source build-web zlib "$deps/src")
  building "$src"
  (cd "$src" && emconfigure ./configure --static --prefix="$deps" &&
    emmake make -s -j"$jobs" libz.a && emmake make -s install) >"$log" 2>&1 || failed zlib
  rm -rf "$deps/src"
fi
# expat by its autotools build (its CMake build breaks on a Debian patch),
# static, with 64-bit positions (XML_LARGE_SIZE, which batch/ defines for
# every cross build).
if [ ! -f "$deps/lib/libexpat.a" ]; then
  src=$(debian_source build-web expat "$deps/src")/expat
  building "$(dirname "$src")"
  (cd "$src" && ./buildconf.sh &&
    emconfigure ./configure -q --host=wasm32-unknown-emscripten --prefix="$deps" \
      --disable-shared --enable-static --without-docbook --without-examples --without-tests \
      --without-xmlwf --disable-dependency-tracking CPPFLAGS=-DXML_LARGE_SIZE &&
    emmake make -s -j"$jobs" && emmake make -s install) >"$log" 2>&1 || failed expat
  rm -rf "$deps/src"
fi

# --- the module ------------------------------------------------------------------
emcmake cmake -S web -B "$build/module" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZLIB_LIBRARY="$deps/lib/libz.a" -DZLIB_INCLUDE_DIR="$deps/include" \
  -DEXPAT_LIBRARY="$deps/lib/libexpat.a" -DEXPAT_INCLUDE_DIR="$deps/include" \
  > /dev/null 2> >(grep -v '^configure: cmake ' >&2)  # emcmake echoes the command
cmake --build "$build/module" -j "$jobs"

# --- the folder and its zip ------------------------------------------------------
version=$(sed -n 's/^project(icdo3to2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
site=$build/icdo3to2-$version-web
rm -rf "$site"
mkdir -p "$site"
cp web/index.html web/page.css web/page.js web/glue.js web/worker.js "$site/"
cp app/icdo3to2.svg "$site/icon.svg"
cp "$build/module/icdo3to2.js" "$build/module/icdo3to2.wasm" "$site/"
cp README.md LICENSE "$site/"
rm -f "$build/icdo3to2-$version-web.zip"
(cd "$build" && zip -qr "icdo3to2-$version-web.zip" "$(basename "$site")")
echo "build-web: $site"
echo "build-web: $build/icdo3to2-$version-web.zip"
