#!/usr/bin/env bash
# Cross-builds the libraries, the command line, the window and their tests for
# 64-bit Windows into build-win64/ (mingw-w64), packs icdo3to2-<version>-win64.zip
# and makes the setup program icdo3to2-<version>-win64-setup.exe (makensis).
#   scripts/build-windows.sh          install what is missing, build, pack
#   scripts/build-windows.sh --test   the same, then run the tests under wine
# libsodium is cross-built once from Debian's own source package and kept in
# build-win64/deps/. With --test the last line of ctest's summary is the
# result ("N tests failed out of M"); the exit status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-win64
deps=$build/deps
wine_prefix=$build/wine
run_tests=0
[ "${1:-}" = "--test" ] && run_tests=1

. scripts/debian.sh

# --- packages --------------------------------------------------------------------
packages=(
  cmake ninja-build make dpkg-dev autoconf automake libtool
  g++-mingw-w64-x86-64-posix wine64
  libgtest-dev libgmock-dev libcli11-dev
)
# The setup program (makensis), wine's own fonts, which the window is laid out
# for, and the X server and keyboard driver of the window's test.
packages+=(nsis fonts-wine xvfb xdotool)
# zlib for the gzip files of the registry formats: Debian's mingw-w64 build,
# linked statically (ZLIB_USE_STATIC_LIBS in batch/CMakeLists.txt), so that
# the programs need no zlib1.dll.
packages+=(libz-mingw-w64-dev)
install_missing build-windows "${packages[@]}"

# --- libsodium, from Debian's source package ---------------------------------------
if [ ! -f "$deps/lib/libsodium.a" ]; then
  src=$(debian_source build-windows libsodium "$deps/src")
  echo "build-windows: cross-building $(basename "$src")" >&2
  # Debian's source comes without a configure script. Static only, to be
  # linked into the programs; no stack protector, whose mingw run-time the
  # programs would then need as well.
  (cd "$src" && autoreconf -fi >/dev/null 2>&1 && ./configure -q --host=x86_64-w64-mingw32 --prefix="$deps" \
    --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
    CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
    make -s -j"$(nproc)" >/dev/null && make -s install >/dev/null)
  rm -rf "$deps/src"
fi
# --- expat (NAACCR XML), from Debian's source package ------------------------------
# Static, with 64-bit stream positions (XML_LARGE_SIZE, which batch/ defines
# too for the cross build); built as Debian builds it, with its own configure.
if [ ! -f "$deps/lib/libexpat.a" ]; then
  src=$(debian_source build-windows expat "$deps/src")/expat
  echo "build-windows: cross-building $(basename "$(dirname "$src")")" >&2
  (cd "$src" && ./buildconf.sh >/dev/null 2>&1 && ./configure -q --host=x86_64-w64-mingw32 \
    --prefix="$deps" --disable-shared --enable-static --without-docbook --without-examples \
    --without-tests --without-xmlwf --disable-dependency-tracking \
    CPPFLAGS=-DXML_LARGE_SIZE CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
    make -s -j"$(nproc)" >/dev/null && make -s install >/dev/null)
  rm -rf "$deps/src"
fi
# CLI11 is header-only: the cross compiler must not see the rest of /usr/include.
mkdir -p "$deps/include"
rm -rf "$deps/include/CLI"
cp -r /usr/include/CLI "$deps/include/CLI"

# --- build and pack --------------------------------------------------------------
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DICD_BUILD_GUI=ON \
  -DICD_WIN64_DEPS="$deps" -DICD_WINE_PREFIX="$wine_prefix" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G ZIP >/dev/null)
echo "build-windows: $(ls "$build"/icdo3to2-*-win64.zip)"
echo "build-windows: $(ls "$build"/icdo3to2-*-win64-setup.exe)"

[ $run_tests -eq 1 ] || exit 0

# --- tests under wine: the X server ----------------------------------------------
# Every wine program of the run draws on one private X server: the desktop
# process that wine starts for the first program with windows keeps the display
# it finds for all later ones, and one started without a display leaves the
# window's test none.
xvfb_pid=""
if command -v Xvfb >/dev/null; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ -s "$display_file" ]; then
    export DISPLAY=":$(cat "$display_file")"
  else
    echo "build-windows: Xvfb did not start; the window's test starts its own" >&2
    unset DISPLAY
  fi
  rm -f "$display_file"
fi

# --- tests under wine ------------------------------------------------------------
# One wine server for the whole run: each test program then starts in a
# fraction of a second instead of several.
# The first program makes the prefix (without the .NET and HTML engines it
# would offer to download); the server is started once the prefix exists.
# Without winemenubuilder wine writes no desktop entries or MIME types (such as
# the setup program's *.cvt) into the home folder.
export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
# Wine's own fonts (fonts-wine: MS Sans Serif, Tahoma, ...) go where Windows
# keeps its fonts; Debian's wine does not find them otherwise, and the window
# would be drawn in a wider font than the one it is laid out for.
for font in /usr/share/wine/fonts/*; do
  [ -e "$font" ] || continue
  [ -e "$wine_prefix/drive_c/windows/Fonts/${font##*/}" ] || cp "$font" "$wine_prefix/drive_c/windows/Fonts/"
done
# The server that program started must be gone before a persistent one can.
/usr/lib/wine/wineserver -w || true
/usr/lib/wine/wineserver -p
# The prefix's background services start with the first program and live as
# long as the server: started here, they do not hold on to the output pipe
# of the first test program, which ctest would wait on for ever.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true
      [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
cd "$build"
# Under load wine now and then fails to start a test program at all (no
# output, or exit 9009 from its cmd): a test that fails is run once more, and
# only one that fails twice counts as failed.
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 2>&1 | tee ctest.log
