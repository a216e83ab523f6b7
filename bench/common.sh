# What the timing scripts of bench/ share; sourced by them from the
# repository's root.

# Sets ICDO3TO2 to a Release build of the command line (folder build-bench)
# unless it already names an executable.
bench_icdo3to2() {
  if [ -z "${ICDO3TO2:-}" ]; then
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DICD_BUILD_TESTS=OFF \
      -DICD_BUILD_GUI=OFF >/dev/null
    cmake --build build-bench --target icdo3to2 >/dev/null
    ICDO3TO2=$PWD/build-bench/cli/icdo3to2
  fi
}

# Sets tmp to a new folder under $TMPDIR (or /tmp) named after $1, removed
# when the script exits.
bench_tempdir() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/icd-$1.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}

# Prints "SECONDS CPU KB" (wall clock, user + system time, peak resident
# set) of one command. Bash's `time` gives milliseconds; /usr/bin/time only
# adds the peak memory.
measure() {
  sync  # earlier runs' dirty pages must not be written back during this one
  local TIMEFORMAT='%3R %3U %3S'
  { time /usr/bin/time -f %M -o "$tmp/peak.txt" "$@" >/dev/null; } 2>"$tmp/time.txt"
  awk -v kb="$(tail -1 "$tmp/peak.txt")" '{ printf "%.3f %.3f %d\n", $1, $2 + $3, kb }' \
    "$tmp/time.txt"
}
