#!/usr/bin/env bash
# icdo3to2-gui end to end, through the built executable:
#  - --help and --version answer without a display; usage errors exit 2;
#  - on a private X server (Xvfb, driven with xdotool): a settings file named
#    on the command line fills the window, File > Save writes it back; the
#    window carries its icon; the Browse and Save As dialogs open in the folder
#    of the file their box names;
#  - by the keyboard through the Tab order: the NAACCR XML sample with a
#    review list, converted from the window, gives the command line's output,
#    report and review list; a run on a large generated file, opened from a
#    settings file and cancelled mid-run, leaves every file as it was.
# Usage: gui_end_to_end.sh PATH/TO/icdo3to2-gui PATH/TO/icdo3to2
# Exit status 77 (skipped) when Xvfb, xdotool or xprop is missing.
set -euo pipefail

gui=$(realpath "$1")
cli=$(realpath "$2")
source_dir=$(realpath "$(dirname "$0")/../..")
title='ICD-O-3 to ICD-O-2 File Conversion'

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
gui_pid=""
cleanup() {
  [ -z "$gui_pid" ] || kill "$gui_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

# Waits up to 30 seconds for the shell condition "$@" to hold.
wait_until() {
  local tries=300
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# --- Without a display -----------------------------------------------------
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" --help) ||
  fail "--help without a display exited $?"
grep -q '^Usage: icdo3to2-gui' <<<"$out" || fail "--help printed: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" --version) ||
  fail "--version without a display exited $?"
[[ "$out" =~ ^icdo3to2-gui\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $out"

for args in "a.cvt b.cvt" "--no-such-option"; do
  status=0
  # shellcheck disable=SC2086  # two words on purpose
  QT_QPA_PLATFORM=offscreen "$gui" $args >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "\"$args\" exited $status, not 2"
  grep -q 'icdo3to2-gui --help' "$work/err" || fail "\"$args\" said: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "\"$args\" printed on standard output"
done

# --- On a private X server -------------------------------------------------
for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap.sh installs it)"
done
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

# The window's current folder is cwd/; the settings file lies in jobs/ and
# names an input file in data/ by a name relative to cwd/.
mkdir "$work/cwd" "$work/jobs" "$work/data"
printf 'x\r\n' >"$work/data/in.txt"
printf '%s\n' '; written by hand' '[Conversion Information]' 'site column = 21' \
  'Input File Name = "../data/old.txt"' 'Output Length = 0x31' >"$work/jobs/start.cvt"

(cd "$work/cwd" && exec "$gui" ../jobs/start.cvt) >"$work/gui.log" 2>&1 &
gui_pid=$!

# Prints the id of the window titled exactly $1 once it is shown.
find_window() {
  local ids
  ids=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$") || return 1
  head -1 <<<"$ids"
}
# True once no window titled exactly $1 is shown.
closed() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# True while one of the program's pop-up menus is shown.
menu_open() {
  local id
  for id in $(xdotool search --onlyvisible --class icdo3to2-gui 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU && return 0
  done
  return 1
}
focus() { xdotool windowfocus --sync "$1"; }
file_has() { grep -qF -- "$2" "$1" 2>/dev/null; }

window=$(find_window "$title") || fail "no window: $(cat "$work/gui.log")"
[ -n "$window" ] || fail "no window: $(cat "$work/gui.log")"
icon=$(xprop -id "$window" _NET_WM_ICON)
grep -q 'Icon (' <<<"$icon" || fail "the window has no icon: $icon"

# File > Save (Ctrl+S) writes to the file named at start, in full form.
focus "$window"
xdotool key ctrl+s
wait_until file_has "$work/jobs/start.cvt" "Output Length = 49" ||
  fail "Save did not write the file opened at start: $(cat -A "$work/jobs/start.cvt")"
expected=$(printf '%s\r\n' '[Conversion Information]' 'Input File Name = ../data/old.txt' \
  'Output File Name = ' 'Report File Name = ' 'Site Column = 21' 'Hist Column = 0' \
  'Beh Column = 0' 'Input File Length = 0' 'ICDO2 Hist Column = 0' 'ICDO2 Beh Column = 0' \
  'Flags Column = 0' 'Output Length = 49' | od -c)
[ "$(od -c <"$work/jobs/start.cvt")" = "$expected" ] ||
  fail "saved file differs: $(cat -A "$work/jobs/start.cvt")"

# Browse for the input file (Tab from the input box to its button): the
# dialog opens in data/, where a bare name is found.
focus "$window"
xdotool key Tab space
dialog=$(find_window "Select Input File") || fail "no input dialog"
focus "$dialog"
xdotool type --delay 30 in.txt
xdotool key Return
wait_until closed "Select Input File" || fail "the input dialog did not close"
focus "$window"
xdotool key ctrl+s
wait_until file_has "$work/jobs/start.cvt" "Input File Name = $work/data/in.txt" ||
  fail "Browse did not open in data/: $(cat -A "$work/jobs/start.cvt")"

# File > Save As... opens in jobs/, the folder of the current settings file.
focus "$window"
xdotool key alt+f
wait_until menu_open || fail "the File menu did not open"
xdotool key a
dialog=$(find_window "Save Conversion Setting File As") || fail "no save dialog"
focus "$dialog"
xdotool type --delay 30 copy
xdotool key Return
wait_until test -s "$work/jobs/copy.cvt" || fail "Save As did not write jobs/copy.cvt"
wait_until closed "Save Conversion Setting File As" || fail "the save dialog did not close"
[ ! -e "$work/cwd/copy.cvt" ] || fail "Save As wrote into the current folder"

# File > Exit (Ctrl+Q) ends the program with status 0.
exit_window() {
  focus "$window"
  xdotool key ctrl+q
  wait_until bash -c "! kill -0 $gui_pid 2>/dev/null" || fail "the window did not close"
  local status=0
  wait "$gui_pid" || status=$?
  gui_pid=""
  [ "$status" -eq 0 ] || fail "icdo3to2-gui exited $status: $(cat "$work/gui.log")"
}
exit_window

# --- The registry formats, by the keyboard ----------------------------------
# xdotool types into the focused box; Tab moves on in the window's Tab order,
# which skips the column boxes once the format is not fixed-length records.
. "$source_dir/tests/app/registry_run_steps.sh"
mkdir "$work/xml"
cp "$source_dir/samples/sample.xml" "$work/xml/"
(cd "$work/xml" && exec "$gui") >"$work/gui.log" 2>&1 &
gui_pid=$!
window=$(find_window "$title") || fail "no window: $(cat "$work/gui.log")"
focus "$window"
xdotool type --delay 20 sample.xml
xdotool key --delay 30 Tab Tab Tab Tab Tab Tab
xdotool type --delay 20 sample-icdo2.xml
xdotool key --delay 30 Tab Tab Tab Tab Tab Tab
xdotool type --delay 20 sample-report.txt
# Report's Browse, the format list: Down to "NAACCR XML"; then the review list.
xdotool key --delay 30 Tab Tab Down Tab
xdotool type --delay 20 sample-review.csv
# Its Browse, the summary and its Browse, the check box, Run.
xdotool key --delay 30 Tab Tab Tab Tab Tab space
box=$(find_window Convert) || fail "no \"Convert\" box after the NAACCR XML run"
(cd "$work/xml" && "$cli" convert --format naaccr-xml --input sample.xml --output cli-icdo2.xml \
  --report cli-report.txt --review cli-review.csv --quiet) || fail "the command line failed"
for part in icdo2.xml report.txt review.csv; do
  cmp "$work/xml/sample-$part" "$work/xml/cli-$part" || fail "the window's $part differs"
done
focus "$box"
xdotool key Return
wait_until closed Convert || fail "the \"Convert\" box did not close"

# A run on a large file, opened from a settings file (File > Open), stopped
# by Cancel once it is under way: no box, and every file as it was.
make_large_xml "$source_dir/samples/sample.xml" "$work/xml/large.xml"
printf 'old output' >"$work/xml/large-icdo2.xml.gz"
printf 'old report' >"$work/xml/large-report.txt"
printf '%s\r\n' '[Conversion Information]' 'Input File Name = large.xml' \
  'Output File Name = large-icdo2.xml.gz' 'Report File Name = large-report.txt' \
  'File Format = auto' 'Review File Name = large-review.csv' >"$work/xml/large.cvt"
focus "$window"
xdotool key ctrl+o
dialog=$(find_window "Select Conversion Setting File") || fail "no File > Open dialog"
focus "$dialog"
xdotool type --delay 20 "$work/xml/large.cvt"
xdotool key Return
wait_until closed "Select Conversion Setting File" || fail "the File > Open dialog did not close"
# Run has the focus again; during the run Cancel has it.
focus "$window"
xdotool key space
wait_until run_under_way "$work/xml" || fail "the run on the large file did not start"
xdotool key space
wait_until run_gone "$work/xml" || fail "Cancel did not stop the run"
expect_files_as_they_were "$work/xml"
sleep 1
for caption in Convert 'Error!' "$title"; do
  [ "$caption" = "$title" ] || closed "$caption" || fail "a \"$caption\" box followed Cancel"
done
kill -0 "$gui_pid" 2>/dev/null || fail "Cancel during a run closed the window"
rm -f "$work/xml/large.xml"
exit_window
echo "PASSED"
