#!/usr/bin/env bash
# Builds the Debian package of BUILD_DIR (cpack -G DEB), installs it with
# apt-get as a user would, runs the installed programs on the installed
# sample, checks the installed files, and removes the package again.
# Needs root and a built BUILD_DIR. Exit status 0 passed, 1 failed, 77 skipped
# (not root, or a package icdo3to2 is already installed and is left alone).
# Usage: scripts/test-package.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
fail() { echo "package test FAILED: $*" >&2; exit 1; }
skip() { echo "package test skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get on this machine"

# One package test at a time on this machine: they install the same package.
exec 9>/var/lock/icdo3to2-package-test.lock
flock -w 1800 9 || fail "another package test holds /var/lock/icdo3to2-package-test.lock"

installed() { dpkg-query -W -f='${Status}' icdo3to2 2>/dev/null | grep -q 'ok installed'; }
installed && skip "a package icdo3to2 is already installed; it is left as it is"

work=$(mktemp -d)
ours=""
cleanup() {
  if [ -n "$ours" ] && installed; then
    apt-get -o DPkg::Lock::Timeout=900 remove --purge -y -qq icdo3to2 >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

rm -f "$build"/icdo3to2_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/icdo3to2_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$build"/*.deb 2>&1)"

ours=yes
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$deb" \
  >"$work/apt.log" 2>&1 || fail "apt-get install: $(cat "$work/apt.log")"
installed || fail "apt-get did not install icdo3to2"

# Minimal images may tell dpkg to leave documents and manual pages out
# (path-exclude in /etc/dpkg/dpkg.cfg.d); such files are read from the
# package instead. Prints where to read the installed file PATH.
dpkg-deb -x "$deb" "$work/deb"
installed_file() {
  if [ -e "$1" ]; then
    echo "$1"
    return
  fi
  local pattern
  for pattern in $(sed -n 's/^path-exclude=//p' /etc/dpkg/dpkg.cfg.d/* 2>/dev/null); do
    # shellcheck disable=SC2053  # a glob on purpose
    if [[ "$1" == $pattern ]]; then
      echo "note: dpkg leaves $1 out here; reading it from the package" >&2
      echo "$work/deb$1"
      return
    fi
  done
  fail "not installed: $1"
}

depends=$(dpkg-query -W -f='${Depends}' icdo3to2)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libsodium23; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done
for file in /usr/bin/icdo3to2 /usr/bin/icdo3to2-gui /usr/share/applications/icdo3to2.desktop \
  /usr/share/mime/packages/icdo3to2.xml /usr/share/icons/hicolor/scalable/apps/icdo3to2.svg \
  /usr/share/doc/icdo3to2/README.md /usr/share/doc/icdo3to2/LICENSE; do
  [ -s "$(installed_file "$file")" ] || fail "empty: $file"
done
[ "$(command -v icdo3to2)" = /usr/bin/icdo3to2 ] || fail "icdo3to2 is not the installed one"

# One code triple.
out=$(cd "$work" && icdo3to2 code C181 8240 1) || fail "icdo3to2 code exited $?"
[ "$out" = "8240 1 1000" ] || fail "icdo3to2 code C181 8240 1 printed \"$out\""

# The sample as a user runs it from the installed examples, against the same
# run of the built program on the sources' sample.
run_sample() {  # PROGRAM SAMPLES_DIR RUN_DIR
  mkdir -p "$3/out"
  cp -r "$2" "$3/samples"
  (cd "$3" && "$1" convert --settings samples/sample.cvt >"$3/stdout" 2>"$3/stderr")
}
run_sample icdo3to2 "$(installed_file /usr/share/doc/icdo3to2/examples)" "$work/installed" ||
  fail "installed sample run: $(cat "$work/installed/stderr")"
run_sample "$build/cli/icdo3to2" "$source_dir/samples" "$work/built" ||
  fail "built sample run: $(cat "$work/built/stderr")"
for file in out/sample-icdo2.txt out/sample-report.txt stdout; do
  cmp -s "$work/installed/$file" "$work/built/$file" || fail "installed run's $file differs"
done
records=$(wc -l <"$work/installed/out/sample-icdo2.txt")
[ "$records" -eq "$(wc -l <"$source_dir/samples/sample.txt")" ] || fail "$records records written"
grep -q 'Records read from input file: *300' "$work/installed/out/sample-report.txt" ||
  fail "report: $(cat "$work/installed/out/sample-report.txt")"

# The window: help without a display, and a start on the offscreen platform
# with the sample's settings file, still running after two seconds.
env -u DISPLAY -u WAYLAND_DISPLAY icdo3to2-gui --version | grep -q "^icdo3to2-gui $version$" ||
  fail "icdo3to2-gui --version"
missing=$(ldd /usr/bin/icdo3to2-gui /usr/bin/icdo3to2 | grep 'not found' || true)
[ -z "$missing" ] || fail "missing libraries: $missing"
(cd "$work/installed" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
  icdo3to2-gui samples/sample.cvt) >"$work/gui.log" 2>&1 &
gui=$!
sleep 2
kill -0 "$gui" 2>/dev/null || fail "icdo3to2-gui did not keep running: $(cat "$work/gui.log")"
kill "$gui"
wait "$gui" 2>/dev/null || true

# Manual pages, and the *.cvt type in the system's MIME database.
for program in icdo3to2 icdo3to2-gui; do
  page=$(installed_file "/usr/share/man/man1/$program.1.gz")
  if [ "$page" = "/usr/share/man/man1/$program.1.gz" ]; then
    [ "$(man -w "$program" 2>/dev/null)" = "$page" ] || fail "man does not find $program(1)"
  fi
  text=$(MANWIDTH=100 man --nj --nh -P cat -l "$page" 2>/dev/null)
  grep -q "^NAME" <<<"$text" || fail "$program(1) does not format"
  [ "$program" = icdo3to2-gui ] || grep -q 'EXIT STATUS' <<<"$text" ||
    fail "icdo3to2(1) lacks its exit status section"
done
grep -q '^50:application/x-icdo3to2-settings:\*\.cvt$' /usr/share/mime/globs2 ||
  fail "the MIME database does not know *.cvt (shared-mime-info trigger)"

# Removal takes everything away again.
ours=""
apt-get -o DPkg::Lock::Timeout=900 remove --purge -y -qq icdo3to2 >"$work/apt.log" 2>&1 ||
  fail "apt-get remove: $(cat "$work/apt.log")"
! installed || fail "still installed after apt-get remove"
[ ! -e /usr/bin/icdo3to2 ] && [ ! -e /usr/bin/icdo3to2-gui ] || fail "programs left after removal"
! grep -q 'application/x-icdo3to2-settings' /usr/share/mime/globs2 ||
  fail "*.cvt still in the MIME database after removal"
echo "package test passed: $(basename "$deb")"
