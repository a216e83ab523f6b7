#!/usr/bin/env bash
# Builds the page that converts files in the browser (web/) with Debian's
# Emscripten into build-web/, and packs build-web/icdo3to2-<version>-web.zip:
# one static folder (index.html, its script and style, the Worker, the module
# and its .wasm) to put on any static web server.
#   scripts/build-web.sh
# zlib and expat are built once from Debian's source packages with
# emconfigure and kept in build-web/deps/ (the script adds the deb-src entry
# apt-get source needs, as scripts/build-windows.sh does).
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

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- packages --------------------------------------------------------------------
packages=(emscripten cmake ninja-build make dpkg-dev autoconf automake libtool zip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-web: installing ${missing[*]}" >&2
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- zlib and expat, from Debian's source packages ---------------------------------
# Emscripten's own cache is frozen (its ports cannot be built), so both come
# from Debian's sources. apt-get source needs a deb-src entry: one for
# Debian's main archive, the archive and suite the machine installs from.
source_package() {
  if ! apt-cache showsrc "$1" 2>/dev/null | grep -q "^Package: $1\$"; then
    local sources=/etc/apt/sources.list.d/icdo3to2-deb-src.sources uri=http://deb.debian.org/debian
    . /etc/os-release
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    fi
    echo "build-web: adding $sources for apt-get source" >&2
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$uri" "$VERSION_CODENAME" /usr/share/keyrings/debian-archive-keyring.gpg |
      as_root tee "$sources" >/dev/null
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  fi
  rm -rf "$deps/src"
  mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get source -qq "$1" >/dev/null 2>&1)
  find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1
}
if [ ! -f "$deps/lib/libz.a" ]; then
  src=$(source_package zlib)
  echo "build-web: building $(basename "$src") with emconfigure" >&2
  (cd "$src" && emconfigure ./configure --static --prefix="$deps" >/dev/null &&
    emmake make -s -j"$jobs" libz.a >/dev/null && emmake make -s install >/dev/null)
  rm -rf "$deps/src"
fi
# expat by its autotools build (its CMake build breaks on a Debian patch),
# static, with 64-bit positions (XML_LARGE_SIZE, which batch/ defines for
# every cross build).
if [ ! -f "$deps/lib/libexpat.a" ]; then
  src=$(source_package expat)/expat
  echo "build-web: building $(basename "$(dirname "$src")") with emconfigure" >&2
  (cd "$src" && ./buildconf.sh >/dev/null 2>&1 &&
    emconfigure ./configure -q --host=wasm32-unknown-emscripten --prefix="$deps" \
      --disable-shared --enable-static --without-docbook --without-examples --without-tests \
      --without-xmlwf --disable-dependency-tracking CPPFLAGS=-DXML_LARGE_SIZE >/dev/null &&
    emmake make -s -j"$jobs" >/dev/null && emmake make -s install >/dev/null)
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
