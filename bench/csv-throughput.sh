#!/usr/bin/env bash
# Throughput and memory of `icdo3to2 convert --format csv` against copying the
# same file.
#
#   bench/csv-throughput.sh [--wide] [MB] [MEMORY_MB...]
#       (default: 40 MB timed; peak memory at 10 and 1024 MB)
#
# Builds icdo3to2 (Release, folder build-bench) unless ICDO3TO2 names an
# executable, writes a CSV file of about MB megabytes to a temporary folder
# ($TMPDIR or /tmp, removed at the end): the rows of
# samples/make-registry-samples.sh (12 fields, about 50 bytes a row, quoted
# comments now and then, ICD-O-2 fields filled for a fifth of the rows),
# repeated. With --wide each row also carries 60 fields of 8 characters (as a
# NAACCR export of many items does), about 590 bytes a row.
# Then it times RUNS (default 9) rounds, each running one after the other:
#   cat IN > OUT
#   icdo3to2 convert --format csv --input IN --output OUT --report R --quiet
# and prints the median wall and CPU (user + system) time of each, the median
# of the round-by-round ratios convert/cat, and the peak resident memory
# (/usr/bin/time). Then, for each MEMORY_MB, one run on a file of that size
# with its time and peak memory, so that memory can be seen not to grow with
# the file. It prints the load average before and after: other work on the
# machine changes the times most.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

wide=0
if [ "${1:-}" = "--wide" ]; then
  wide=1
  shift
fi
size_mb=${1:-40}
shift $(( $# > 0 ? 1 : 0 ))
memory_mbs=("$@")
[ ${#memory_mbs[@]} -gt 0 ] || memory_mbs=(10 1024)
runs=${RUNS:-9}

if [ ! -x /usr/bin/time ]; then
  echo "csv-throughput: /usr/bin/time is missing (Debian package 'time'; scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
bench_icdo3to2

bench_tempdir csv-throughput

# The header and a block of rows; a file is the header and the block
# repeated until it reaches its size.
per_block=$([ $wide -eq 1 ] && echo 10000 || echo 100000)
samples/make-registry-samples.sh csv "$per_block" 7 >"$tmp/sample.csv"
if [ $wide -eq 1 ]; then
  awk 'BEGIN { ORS = "" }
       { sub(/\r$/, "") }
       NR == 1 { for (i = 1; i <= 60; i++) $0 = $0 ",item" i; print $0 "\r\n"; next }
       { for (i = 1; i <= 60; i++) $0 = $0 sprintf(",%08d", (NR * 7 + i) % 100000000); print $0 "\r\n" }' \
    FS=, OFS=, "$tmp/sample.csv" >"$tmp/wide.csv"
  mv "$tmp/wide.csv" "$tmp/sample.csv"
fi
head -n 1 "$tmp/sample.csv" >"$tmp/header.csv"
tail -n +2 "$tmp/sample.csv" >"$tmp/block.csv"
rm "$tmp/sample.csv"

make_input() {  # megabytes file; sets rows
  local want=$(( $1 * 1000000 )) block
  block=$(stat -c %s "$tmp/block.csv")
  cp "$tmp/header.csv" "$2"
  local copies=$(( (want + block - 1) / block ))
  for ((i = 0; i < copies; i++)); do cat "$tmp/block.csv"; done >>"$2"
  rows=$(( copies * per_block ))
}

convert=("$ICDO3TO2" convert --format csv --quiet --output "$tmp/out.csv" --report "$tmp/report.txt"
  --input)

echo "icdo3to2: $ICDO3TO2"
echo "machine:  $(nproc) cores, $(uname -sr), temp folder $tmp"
in=$tmp/in.csv
make_input "$size_mb" "$in"
bytes=$(stat -c %s "$in")
cat "$in" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$tmp/rounds.txt"
for ((r = 0; r < runs; r++)); do
  read -r t c kb < <(measure sh -c 'cat "$1" > "$2"' sh "$in" "$tmp/copy.csv")
  rm -f "$tmp/copy.csv"
  copy=$t copy_cpu=$c
  read -r t c kb < <(measure "${convert[@]}" "$in")
  rm -f "$tmp/out.csv"
  echo "$copy $copy_cpu $t $c $kb" >>"$tmp/rounds.txt"
done
echo "csv$([ $wide -eq 1 ] && echo ' (wide)'), $rows rows," \
     "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB in, medians of $runs rounds (wall s / cpu s):"
awk '
  { for (i = 1; i <= 4; i++) v[i, NR] = $i
    rc[NR] = $1 > 0 ? $3 / $1 : 0; rcc[NR] = $2 > 0 ? $4 / $2 : 0
    if ($5 > kb) kb = $5 }
  function median(a, n,   i, j, t, s) {
    for (i = 1; i <= n; i++) s[i] = a[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
  }
  function col(c,   i, a) { for (i = 1; i <= NR; i++) a[i] = v[c, i]; return median(a, NR) }
  END {
    printf "  cat IN > OUT        %7.3f / %6.3f\n", col(1), col(2)
    printf "  icdo3to2 convert    %7.3f / %6.3f   peak memory %.1f MiB\n", col(3), col(4), kb / 1024
    printf "  ratio convert/cat   %7.2f / %6.2f\n", median(rc, NR), median(rcc, NR)
  }' "$tmp/rounds.txt"
rm -f "$in"

for mb in "${memory_mbs[@]}"; do
  make_input "$mb" "$in"
  cat "$in" >/dev/null
  read -r t c kb < <(measure "${convert[@]}" "$in")
  rm -f "$tmp/out.csv"
  echo "  $(awk -v b="$(stat -c %s "$in")" 'BEGIN { printf "%7.1f", b / 1048576 }') MiB in, $rows rows:" \
       "$t s wall, $c s cpu, peak memory $(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
  rm -f "$in"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
