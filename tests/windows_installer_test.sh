#!/usr/bin/env bash
# The Windows setup program under wine, silently (/S), once for the current
# user and once for all users (/ALLUSERS; wine's user is an administrator):
# it installs both programs, the README and the licence into the user's own
# programs folder or Program Files, the Start-menu entry, the .cvt file type
# opening in the window and the entry among the installed programs; the
# installed command line converts the sample into the Linux run's files; and
# the uninstaller (Uninstall.exe /S _?=FOLDER, which waits until it is done)
# removes all of it again.
# Usage: windows_installer_test.sh PATH/TO/icdo3to2-<version>-win64-setup.exe
# Runs wine as $WINE (default /usr/lib/wine/wine64) in $WINEPREFIX. Exit status
# 77 (skipped) without wine.
set -euo pipefail

setup=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
wine=${WINE:-/usr/lib/wine/wine64}
title='ICD-O-3 to ICD-O-2 File Conversion'
export WINEDEBUG=-all
# Without winemenubuilder, wine writes no desktop entries and no MIME types
# for what the setup program registers into the home folder.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
command -v "$wine" >/dev/null || skip "$wine is not installed (scripts/build-windows.sh installs it)"
[ -f "$setup" ] || fail "no setup program $setup"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The data of registry value $2 ("" for the default) of key $1, or nothing
# with status 1 when the key or value is missing.
reg_value() {
  local out
  if [ -z "$2" ]; then
    out=$("$wine" reg query "$1" /ve 2>/dev/null) || return 1
  else
    out=$("$wine" reg query "$1" /v "$2" 2>/dev/null) || return 1
  fi
  # "    <name>    REG_SZ    <data>"
  sed -n -E 's/^ +[^ ].*REG_[A-Z_]+ +(.*)\r?$/\1/p' <<<"$out" | tr -d '\r'
}
reg_missing() { ! "$wine" reg query "$1" >/dev/null 2>&1; }
# The Unix name of the Windows name $1, and its short (8.3) Windows name.
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
short_path() { "$wine" winepath -s "$1" 2>/dev/null | tr -d '\r'; }
# The value of the Windows environment variable $1.
windows_env() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

# Installs with the options "$@", checks it all, converts the sample and
# uninstalls. $hive: HKCU or HKLM; $folder_root, $menu: the expected program
# folder's parent and Start-menu folder (Windows names).
check_install() {
  local hive=$1 folder_root=$2 menu=$3
  shift 3
  local classes="$hive\\Software\\Classes"
  local uninstall_key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\icdo3to2"
  local status=0
  "$wine" "$setup" /S "$@" >"$work/setup.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "setup $* exited $status: $(cat "$work/setup.log")"

  local folder
  folder=$(reg_value "$uninstall_key" InstallLocation) ||
    fail "setup $*: no entry among the installed programs ($uninstall_key)"
  [ "$folder" = "$folder_root\\icdo3to2" ] || fail "setup $* installed into $folder"
  local dir
  dir=$(unix_path "$folder")
  for file in icdo3to2.exe icdo3to2-gui.exe README.md LICENSE Uninstall.exe; do
    [ -s "$dir/$file" ] || fail "setup $* did not install $file into $dir"
  done
  local uninstaller
  uninstaller=$(reg_value "$uninstall_key" UninstallString)
  [[ "$uninstaller" == "\"$folder\\Uninstall.exe\""* ]] ||
    fail "setup $*: the uninstaller is listed as $uninstaller"
  [ "$(reg_value "$uninstall_key" DisplayName)" = "$title" ] ||
    fail "setup $*: listed as $(reg_value "$uninstall_key" DisplayName)"

  local shortcut
  shortcut="$(unix_path "$menu")/$title.lnk"
  [ -s "$shortcut" ] || fail "setup $*: no Start-menu entry $shortcut"

  [ "$(reg_value "$classes\\.cvt" "")" = icdo3to2.Settings ] ||
    fail "setup $*: .cvt files are not of the type icdo3to2.Settings"
  [ "$(reg_value "$classes\\icdo3to2.Settings\\shell\\open\\command" "")" = \
    "\"$folder\\icdo3to2-gui.exe\" \"%1\"" ] ||
    fail "setup $*: .cvt files open with $(reg_value "$classes\\icdo3to2.Settings\\shell\\open\\command" "")"
  [ "$(reg_value "$classes\\icdo3to2.Settings\\DefaultIcon" "")" = \
    "\"$folder\\icdo3to2-gui.exe\",0" ] || fail "setup $*: .cvt files do not show the window's icon"

  # The installed command line converts the sample, writing into a folder of
  # the user's (the README's way).
  rm -rf "$work/run"
  mkdir -p "$work/run/samples" "$work/run/out"
  cp "$source_dir/samples/sample.txt" "$source_dir/samples/sample.cvt" "$work/run/samples/"
  (cd "$work/run" && "$wine" "$dir/icdo3to2.exe" convert --settings samples/sample.cvt --quiet) ||
    fail "the installed icdo3to2.exe could not convert the sample"
  for file in sample-icdo2.txt sample-report.txt; do
    cmp "$work/run/out/$file" "$source_dir/tests/cli/expected/$file" || fail "out/$file differs"
  done
  [[ "$("$wine" "$dir/icdo3to2-gui.exe" --version)" =~ ^icdo3to2-gui\ [0-9.]+$ ]] ||
    fail "the installed icdo3to2-gui.exe did not answer --version"

  # _?= runs the uninstaller in place, so it returns only when it is done;
  # it then cannot remove itself, which is left to this test. The folder
  # goes in its short name: _?= takes no quotes, and wine would quote a name
  # with spaces.
  status=0
  "$wine" "$dir/Uninstall.exe" /S "$@" "_?=$(short_path "$folder")" >"$work/uninstall.log" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || fail "Uninstall.exe $* exited $status: $(cat "$work/uninstall.log")"
  local left
  left=$(ls -A "$dir" 2>/dev/null | grep -v '^Uninstall\.exe$' || true)
  [ -z "$left" ] || fail "Uninstall.exe $* left $left in $dir"
  [ ! -e "$shortcut" ] || fail "Uninstall.exe $* left the Start-menu entry"
  for key in "$uninstall_key" "$classes\\.cvt" "$classes\\icdo3to2.Settings"; do
    reg_missing "$key" || fail "Uninstall.exe $* left $key"
  done
  rm -rf "$dir"
}

check_install HKCU "$(windows_env LOCALAPPDATA)\\Programs" \
  "$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs"
check_install HKLM "$(windows_env ProgramFiles)" \
  "$(windows_env ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs" /ALLUSERS
echo "PASSED"
