#!/usr/bin/env bash
# The installed files, without root: installs the build into a scratch folder
# (DESTDIR) and checks the desktop entry, the MIME type of *.cvt files, the
# icon and the manual pages as a desktop and man(1) would read them.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
fail() { echo "FAILED: $*"; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in desktop-file-validate update-mime-database man; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work cmake --install "$build" --prefix /usr >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"
root=$work/usr
share=$root/share

for file in bin/icdo3to2 bin/icdo3to2-gui share/applications/icdo3to2.desktop \
  share/mime/packages/icdo3to2.xml share/icons/hicolor/scalable/apps/icdo3to2.svg \
  share/man/man1/icdo3to2.1.gz share/man/man1/icdo3to2-gui.1.gz \
  share/doc/icdo3to2/README.md share/doc/icdo3to2/LICENSE \
  share/doc/icdo3to2/examples/sample.txt share/doc/icdo3to2/examples/sample.cvt; do
  [ -s "$root/$file" ] || fail "not installed: $file"
done

# The desktop entry: valid, passes the file, opens *.cvt files, names the icon.
entry=$share/applications/icdo3to2.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop entry is not valid: $report"
! grep -v -e ': hint: ' -e '^$' <<<"$report" || fail "desktop entry has warnings"
grep -qx 'Exec=icdo3to2-gui %f' "$entry" || fail "Exec does not pass the file: $(grep Exec "$entry")"
grep -qx 'Icon=icdo3to2' "$entry" || fail "Icon is not the installed icon"
type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$share/mime/packages/icdo3to2.xml")
grep -qx "MimeType=$type;" "$entry" || fail "desktop entry does not open $type"

# The MIME database made from the package's XML maps *.cvt, and a settings
# file's first line, to that type.
update-mime-database "$share/mime" >"$work/mime.log" 2>&1 ||
  fail "update-mime-database rejected the XML: $(cat "$work/mime.log")"
grep -qx "50:$type:\*\.cvt" "$share/mime/globs2" || fail "*.cvt is not $type: $(cat "$share/mime/globs2")"
grep -qa "$type" "$share/mime/magic" || fail "no magic for $type"

# Manual pages: made from the programs' help, with the hand-written sections.
page=$(MANWIDTH=100 man --nj --nh -P cat -l "$share/man/man1/icdo3to2.1.gz" 2>/dev/null)
for text in 'icdo3to2 - convert the tumour codes' 'SYNOPSIS' '--input-length' 'code' \
  'CONVERSION FLAGS' 'hand review' 'EXIT STATUS' 'SETTINGS FILES' 'Flags Column =' 'icdo3to2-gui(1)'; do
  grep -qF -- "$text" <<<"$page" || fail "icdo3to2(1) lacks \"$text\""
done
page=$(MANWIDTH=100 man --nj --nh -P cat -l "$share/man/man1/icdo3to2-gui.1.gz" 2>/dev/null)
for text in 'icdo3to2-gui - ' 'FILE.cvt' '--version' 'icdo3to2(1)'; do
  grep -qF -- "$text" <<<"$page" || fail "icdo3to2-gui(1) lacks \"$text\""
done
echo "PASSED"
