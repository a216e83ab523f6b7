#!/usr/bin/env bash
# Throughput of `icdo3to2 convert` against copying the same file.
#
#   bench/throughput.sh [RECORDS]        (default 10000000, about 1 GiB)
#
# Builds icdo3to2 (Release, folder build-bench), writes RECORDS made-up
# records of 100 bytes + CR LF to a temporary folder ($TMPDIR or /tmp), then
# times, best of RUNS (default 5) each, alternating:
#   copy:     cat IN > OUT
#   convert:  icdo3to2 convert ... --quiet   (ICD-O-2 fields and flags appended,
#                                             109-byte output records)
#   dd:       dd if=IN of=OUT bs=1M            (a copy through user space)
# and prints wall and CPU (user + system) times, the ratios and the peak
# resident memory of the conversion (/usr/bin/time -v), for the full file and
# for a tenth of it, so that memory can be seen not to grow with the file.
# GNU cat copies inside the kernel (copy_file_range); the conversion, like dd,
# must pass every byte through user space. The load average is printed with
# each size because other work on the machine changes the times most.
# Set ICDO3TO2 to time an already built executable instead.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-10000000}
runs=${RUNS:-5}
block=10000

if [ ! -x /usr/bin/time ]; then
  echo "throughput: /usr/bin/time is missing (Debian package 'time'; scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
if [ -z "${ICDO3TO2:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DICD_BUILD_TESTS=OFF \
    -DICD_BUILD_GUI=OFF >/dev/null
  cmake --build build-bench --target icdo3to2 >/dev/null
  ICDO3TO2=$PWD/build-bench/cli/icdo3to2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/icd-throughput.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A block of varied records widened to 100 bytes, repeated.
samples/make-sample.sh "$block" 7 |
  awk '{ sub(/\r$/, ""); printf "%-100s\r\n", $0 }' >"$tmp/block.txt"
make_input() {  # records file
  local n=$1 out=$2 full=$(( $1 / block )) rest=$(( $1 % block ))
  : >"$out"
  for ((i = 0; i < full; i++)); do cat "$tmp/block.txt"; done >>"$out"
  head -c $(( rest * 102 )) "$tmp/block.txt" >>"$out"
}

# Prints "SECONDS CPU KB" (wall clock, user + system time, peak resident
# set) of one command.
measure() {
  sync  # earlier runs' dirty pages must not be written back during this one
  /usr/bin/time -v "$@" 2>"$tmp/time.txt" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /User time|System time/ { cpu += $2 }
    /Maximum resident set size/ { kb = $2 }
    END { printf "%.3f %.3f %d\n", s, cpu, kb }' "$tmp/time.txt"
}

# min A B
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

run_size() {  # records
  local n=$1 in=$tmp/in.txt
  make_input "$n" "$in"
  local bytes
  bytes=$(stat -c %s "$in")
  cat "$in" >/dev/null  # same warm page cache for both
  local copy="" copy_cpu="" dd="" dd_cpu="" conv="" conv_cpu="" conv_kb=0 t c kb
  for ((r = 0; r < runs; r++)); do
    read -r t c kb < <(measure sh -c 'cat "$1" > "$2"' sh "$in" "$tmp/copy.txt")
    rm -f "$tmp/copy.txt"
    copy=$(min "$copy" "$t"); copy_cpu=$(min "$copy_cpu" "$c")
    read -r t c kb < <(measure dd if="$in" of="$tmp/copy.txt" bs=1M status=none)
    rm -f "$tmp/copy.txt"
    dd=$(min "$dd" "$t"); dd_cpu=$(min "$dd_cpu" "$c")
    read -r t c kb < <(measure "$ICDO3TO2" convert --quiet --input "$in" \
      --output "$tmp/out.txt" --report "$tmp/report.txt" --input-length 100 --output-length 109 \
      --site-col 21 --hist-col 25 --beh-col 29 --icdo2-hist-col 101 --icdo2-beh-col 105 \
      --flags-col 106)
    rm -f "$tmp/out.txt"
    conv=$(min "$conv" "$t"); conv_cpu=$(min "$conv_cpu" "$c")
    [ "$kb" -gt "$conv_kb" ] && conv_kb=$kb
  done
  awk -v n="$n" -v runs="$runs" -v bytes="$bytes" -v copy="$copy" -v copy_cpu="$copy_cpu" -v dd="$dd" \
      -v dd_cpu="$dd_cpu" -v conv="$conv" -v conv_cpu="$conv_cpu" -v kb="$conv_kb" 'BEGIN {
    printf "%d records, %.1f MiB in, best of %d runs (wall s / cpu s):\n", n, bytes / 1048576, runs
    printf "  cat IN > OUT        %7.3f / %6.3f\n", copy, copy_cpu
    printf "  dd bs=1M            %7.3f / %6.3f\n", dd, dd_cpu
    printf "  icdo3to2 convert    %7.3f / %6.3f   peak memory %.1f MiB\n", conv, conv_cpu, kb / 1024
    printf "  ratio convert/cat   %7s / %6s\n", ratio(conv, copy), ratio(conv_cpu, copy_cpu)
    printf "  ratio convert/dd    %7s / %6s\n", ratio(conv, dd), ratio(conv_cpu, dd_cpu)
  }
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }'
  echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$in"
}

echo "icdo3to2: $ICDO3TO2"
echo "machine:  $(nproc) cores, $(uname -sr), temp folder $tmp"
run_size $(( records / 10 ))
run_size "$records"
