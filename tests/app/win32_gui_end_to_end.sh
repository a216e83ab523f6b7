#!/usr/bin/env bash
# icdo3to2-gui.exe, the Windows window, end to end under wine:
#  - --help, --version and a usage error print where the caller reads them;
#  - on an X server (Xvfb, driven with xdotool), a settings file named
#    on the command line fills the window; Tab to "Run" and Space convert the
#    sample into the files the Linux run writes (tests/cli/expected/), and the
#    "Convert" box says it is done; Enter and Esc do nothing; Ctrl+S writes
#    the settings file back; File > Open (Ctrl+O) opens in the settings
#    file's folder and reads the file chosen there, which names a missing
#    input file: Run then shows the one "Error!" box and writes nothing;
#    File > Exit (Alt+F, X) ends the program;
#  - by the keyboard through the Tab order: the NAACCR XML sample with a
#    review list, converted from the window, gives the command line's
#    (icdo3to2.exe's) output, report and review list; a run on a large
#    generated file, opened from a settings file and cancelled mid-run,
#    leaves every file as it was.
# Usage: win32_gui_end_to_end.sh PATH/TO/icdo3to2-gui.exe PATH/TO/icdo3to2.exe
#          [--screenshot OUT.png]
#   --screenshot first saves the window during a run of a large file as a PNG
#   (for the README; wine then draws the window's frame itself).
# Runs wine as $WINE (default /usr/lib/wine/wine64) in $WINEPREFIX.
# Exit status 77 (skipped) when wine, Xvfb or xdotool is missing.
set -euo pipefail

gui=$(realpath "$1")
cli=$(realpath "$2")
screenshot=""
if [ "${3:-}" = "--screenshot" ]; then
  screenshot=$(realpath -m "$4")
fi
source_dir=$(realpath "$(dirname "$0")/../..")
wine=${WINE:-/usr/lib/wine/wine64}
title='ICD-O-3 to ICD-O-2 File Conversion'
export WINEDEBUG=-all

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in "$wine" Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/build-windows.sh installs it)"
done

work=$(mktemp -d)
xvfb_pid=""
gui_pid=""
cleanup() {
  [ -z "$gui_pid" ] || kill "$gui_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 seconds for the shell condition "$@" to hold.
wait_until() {
  local tries=300
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# --- The X server ------------------------------------------------------------
# Every wine program of a session needs the same display: the desktop process
# that the session's first program with windows starts keeps the display it
# found (none, for a program started without one) for all later windows.
# scripts/build-windows.sh runs the whole test run on one X server; alone,
# this test starts its own before any wine program.
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_until test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(cat "$work/display")"
fi

# --- Without a window ----------------------------------------------------------
out=$("$wine" "$gui" --version) || fail "--version exited $?"
[[ "$out" =~ ^icdo3to2-gui\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $out"
out=$("$wine" "$gui" --help) || fail "--help exited $?"
grep -q '^Usage: icdo3to2-gui' <<<"$out" || fail "--help printed: $out"
! grep -q 'Qt' <<<"$out" || fail "--help on Windows speaks of Qt: $out"
status=0
"$wine" "$gui" a.cvt b.cvt >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "two files exited $status, not 2"
grep -q 'icdo3to2-gui --help' "$work/err" || fail "two files said: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "a usage error printed on standard output"

# --- The window ----------------------------------------------------------------
# The sample as a user has it, and a settings file whose input is missing.
mkdir -p "$work/run/samples" "$work/run/out" "$work/run/none" "$work/run/jobs"
cp "$source_dir/samples/sample.txt" "$source_dir/samples/sample.cvt" "$work/run/samples/"
sed -e 's|samples/sample.txt|samples/missing.txt|' -e 's|out/|none/|' \
  "$source_dir/samples/sample.cvt" >"$work/run/jobs/missing.cvt"
cd "$work/run"

# Prints the id of the visible window titled exactly $1 once it is shown.
find_window() {
  local ids
  ids=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$") || return 1
  head -1 <<<"$ids"
}
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
closed() { ! shown "$1"; }
running() { kill -0 "$gui_pid" 2>/dev/null; }
# Gives the window $1 the keyboard and types the keys $2...
keys() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window"
  xdotool key --delay 50 "$@"
}
# Waits for the program to end; fails unless its exit status is 0.
ended() {
  wait_until bash -c "! kill -0 $gui_pid 2>/dev/null" || fail "the window did not close"
  local status=0
  wait "$gui_pid" || status=$?
  gui_pid=""
  [ "$status" -eq 0 ] || fail "icdo3to2-gui.exe exited $status: $(cat "$work/gui.log")"
}
# From the input file's box, where the window starts, Run is 19 Tabs away
# for fixed-length records (the check box is disabled then), 12 for the
# other formats (the column boxes are).
run_keys=(Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space)
registry_run_keys=(Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space)
. "$source_dir/tests/app/registry_run_steps.sh"

if [ -n "$screenshot" ]; then
  # The window as the README shows it, beside the Linux one, during a run of
  # a large file in C:\registry; wine draws the title bar and frame itself,
  # as Windows would.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
  registry=${WINEPREFIX:-$HOME/.wine}/drive_c/registry
  mkdir -p "$registry"
  make_large_xml "$source_dir/samples/sample.xml" "$registry/cases2024.xml" 11
  printf '%s\r\n' '[Conversion Information]' 'Input File Name = C:\registry\cases2024.xml' \
    'Output File Name = C:\registry\cases2024-icdo2.xml.gz' \
    'Report File Name = C:\registry\cases2024-report.txt' 'File Format = naaccr-xml' \
    'Review File Name = C:\registry\cases2024-review.csv' >"$work/picture.cvt"
  "$wine" "$gui" ../picture.cvt >"$work/gui.log" 2>&1 &
  gui_pid=$!
  window=$(find_window "$title") || fail "no window: $(cat "$work/gui.log")"
  keys "$window" "${registry_run_keys[@]}"
  wait_until run_under_way "$registry" || fail "the pictured run did not start"
  sleep 1.2  # the time left shows after a second
  python3 "$source_dir/scripts/x11-screenshot.py" "$screenshot" "$window" ||
    fail "could not save the screenshot"
  keys "$window" space
  wait_until run_gone "$registry" || fail "Cancel did not stop the pictured run"
  keys "$window" ctrl+q
  ended
  rm -rf "$registry"
  "$wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null
fi

"$wine" "$gui" samples/sample.cvt >"$work/gui.log" 2>&1 &
gui_pid=$!
window=$(find_window "$title") || fail "no window: $(cat "$work/gui.log")"
keys "$window" "${run_keys[@]}"
box=$(find_window Convert) || fail "no \"Convert\" box after Run"
for file in sample-icdo2.txt sample-report.txt; do
  cmp "out/$file" "$source_dir/tests/cli/expected/$file" || fail "out/$file differs"
done
keys "$box" Return
wait_until closed Convert || fail "the \"Convert\" box did not close"

# No default or cancel button: Enter and Esc neither run nor close anything.
rm out/*
keys "$window" Return Escape
sleep 1
running || fail "Enter or Esc closed the window"
for caption in Convert 'Error!'; do
  closed "$caption" || fail "Enter or Esc showed a \"$caption\" box"
done
[ -z "$(ls out)" ] || fail "Enter or Esc ran the conversion"

# File > Save (Ctrl+S) writes the twelve lines of the file opened at start.
printf 'stale\r\n' >>samples/sample.cvt
keys "$window" ctrl+s
wait_until cmp -s samples/sample.cvt "$source_dir/samples/sample.cvt" ||
  fail "Ctrl+S did not write the settings back: $(od -c samples/sample.cvt | tail -3)"

# File > Open (Ctrl+O): the dialog opens in samples/, the folder of the
# current settings file, where a name relative to it is found (wine's dialog
# takes backslashes only). The file read names a missing input file.
keys "$window" ctrl+o
dialog=$(find_window "Select Conversion Setting File") || fail "no File > Open dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 30 '..\jobs\missing.cvt'
xdotool key Return
wait_until closed "Select Conversion Setting File" || fail "the File > Open dialog did not close"

# Run (the focus is back on it) shows the one box of the check, caption
# "Error!", and writes nothing.
keys "$window" space
box=$(find_window 'Error!') || fail "no \"Error!\" box for a missing input file"
keys "$box" Return
wait_until closed 'Error!' || fail "the \"Error!\" box did not close"
sleep 1
for caption in Convert 'Error!'; do
  closed "$caption" || fail "a second box, \"$caption\", followed the missing input file's"
done
[ -z "$(ls none)" ] || fail "a run on a missing input file wrote $(ls none)"

# File > Exit ends the program with status 0.
keys "$window" alt+f x
ended

# --- The registry formats, by the keyboard ------------------------------------
# A new window: the names typed in the Tab order, which skips the column
# boxes once the list says "NAACCR XML" (Down from the first item).
cp "$source_dir/samples/sample.xml" samples/
"$wine" "$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!
window=$(find_window "$title") || fail "no window: $(cat "$work/gui.log")"
xdotool windowfocus --sync "$window"
xdotool type --delay 20 'samples\sample.xml'
xdotool key --delay 50 Tab Tab Tab Tab Tab Tab
xdotool type --delay 20 'out\sample-icdo2.xml'
xdotool key --delay 50 Tab Tab Tab Tab Tab Tab
xdotool type --delay 20 'out\sample-report.txt'
xdotool key --delay 50 Tab Tab Down Tab
xdotool type --delay 20 'out\sample-review.csv'
xdotool key --delay 50 Tab Tab Tab Tab Tab space
box=$(find_window Convert) || fail "no \"Convert\" box after the NAACCR XML run"
"$wine" "$cli" convert --format naaccr-xml --input 'samples\sample.xml' --output 'out\cli-icdo2.xml' \
  --report 'out\cli-report.txt' --review 'out\cli-review.csv' --quiet || fail "icdo3to2.exe failed"
for part in icdo2.xml report.txt review.csv; do
  cmp "out/sample-$part" "out/cli-$part" || fail "the window's $part differs"
done
keys "$box" Return
wait_until closed Convert || fail "the \"Convert\" box did not close"

# A run on a large file, opened from a settings file (File > Open), stopped
# by Cancel once it is under way: no box, and every file as it was.
mkdir large
make_large_xml "$source_dir/samples/sample.xml" large/large.xml
printf 'old output' >large/large-icdo2.xml.gz
printf 'old report' >large/large-report.txt
printf '%s\r\n' '[Conversion Information]' 'Input File Name = large\large.xml' \
  'Output File Name = large\large-icdo2.xml.gz' 'Report File Name = large\large-report.txt' \
  'File Format = auto' 'Review File Name = large\large-review.csv' >large/large.cvt
keys "$window" ctrl+o
dialog=$(find_window "Select Conversion Setting File") || fail "no File > Open dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "$("$wine" winepath -w "$PWD/large/large.cvt" 2>/dev/null)"
xdotool key Return
wait_until closed "Select Conversion Setting File" || fail "the File > Open dialog did not close"
# Run has the focus again; during the run Cancel has it.
keys "$window" space
wait_until run_under_way large || fail "the run on the large file did not start"
keys "$window" space
wait_until run_gone large || fail "Cancel did not stop the run"
expect_files_as_they_were large
sleep 1
for caption in Convert 'Error!'; do
  closed "$caption" || fail "a \"$caption\" box followed Cancel"
done
running || fail "Cancel during a run closed the window"
rm -f large/large.xml
keys "$window" ctrl+q
ended
echo "PASSED"
