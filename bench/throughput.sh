#!/usr/bin/env bash
# Throughput of `icdo3to2 convert` against copying the same file.
#
#   bench/throughput.sh [--mix wide|narrow|both] [RECORDS]
#       (default: both mixes, 10000000 records of 100 bytes, about 1 GiB)
#
# Builds icdo3to2 (Release, folder build-bench) unless ICDO3TO2 names an
# executable, writes RECORDS made-up records of 100 bytes + CR LF to a
# temporary folder ($TMPDIR or /tmp, removed at the end), then times RUNS
# (default 9) rounds, each running these three one after the other:
#   cat IN > OUT
#   dd if=IN of=OUT bs=1M          (a copy through user space)
#   icdo3to2 convert ... --quiet   (ICD-O-2 fields and flags appended,
#                                   109-byte output records)
# and prints the median wall and CPU (user + system) time of each, the median
# of the round-by-round ratios convert/cat and convert/dd, and the largest
# peak resident memory of the conversion (/usr/bin/time). It does this for
# a tenth of the records and for all of them, so that memory can be seen not
# to grow with the file, and prints the load average before and after each
# size: other work on the machine changes the times most.
#
# Mixes of code triples:
#   narrow  the sample generator's 59 triples (samples/make-sample.sh), as in
#           a registry file of common codes
#   wide    50000 distinct triples (sites C000-C809 and a few invalid ones,
#           every histology 8000-9999, behaviours 0-9), each record drawn
#           uniformly from them
#
# GNU cat copies inside the kernel (copy_file_range); the conversion, like dd,
# must pass every byte through user space.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

usage() {
  echo "usage: bench/throughput.sh [--mix wide|narrow|both] [RECORDS]" >&2
  exit 2
}
mix=both
records=10000000
while [ $# -gt 0 ]; do
  case $1 in
    --mix) [ $# -ge 2 ] || usage; mix=$2; shift 2 ;;
    --mix=*) mix=${1#--mix=}; shift ;;
    [0-9]*) records=$1; shift ;;
    *) usage ;;
  esac
done
case $mix in wide|narrow|both) ;; *) usage ;; esac
runs=${RUNS:-9}

if [ ! -x /usr/bin/time ]; then
  echo "throughput: /usr/bin/time is missing (Debian package 'time'; scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
bench_icdo3to2

bench_tempdir throughput

# One block of records per mix; the input is that block repeated. The wide
# block is long enough (1000000 records) that its repetition cannot help any
# cache of recent triples.
make_block() {  # mix file
  if [ "$1" = narrow ]; then
    samples/make-sample.sh 10000 7 | awk '{ sub(/\r$/, ""); printf "%-100s\r\n", $0 }' >"$2"
    return
  fi
  awk -v distinct=50000 -v count=1000000 'BEGIN {
    srand(12)
    behaviours = "0123333369"
    n = 0
    while (n < distinct) {
      r = rand()
      if (r < 0.03) site = sprintf("D%03d", int(rand() * 1000))
      else if (r < 0.05) site = sprintf("C%03d", 810 + int(rand() * 190))
      else site = sprintf("%s%03d", rand() < 0.02 ? "c" : "C", int(rand() * 810))
      hist = sprintf("%04d", 8000 + int(rand() * 2000))
      if (rand() < 0.01) hist = sprintf("%04d", int(rand() * 8000))
      beh = substr(behaviours, 1 + int(rand() * 10), 1)
      if (rand() < 0.01) beh = substr("4578 ", 1 + int(rand() * 5), 1)
      triple = site hist beh
      if (!(triple in seen)) { seen[triple] = 1; pool[n++] = triple }
    }
    for (i = 1; i <= count; i++) {
      printf "%08d20240101%d%03d%s%d%-10s%-60s\r\n", i % 100000000, 1 + i % 2, 18 + i % 75,
             pool[int(rand() * distinct)], 1 + i % 4, "REG001", ""
    }
  }' >"$2"
}

make_input() {  # block records file
  local block=$1 n=$2 out=$3
  local per=$(( $(stat -c %s "$block") / 102 ))
  local full=$(( n / per )) rest=$(( n % per ))
  : >"$out"
  for ((i = 0; i < full; i++)); do cat "$block"; done >>"$out"
  head -c $(( rest * 102 )) "$block" >>"$out"
}

run_size() {  # mix block records
  local mix=$1 block=$2 n=$3 in=$tmp/in.txt
  make_input "$block" "$n" "$in"
  local bytes
  bytes=$(stat -c %s "$in")
  cat "$in" >/dev/null  # same warm page cache for all
  local load_before t c kb
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  : >"$tmp/rounds.txt"
  for ((r = 0; r < runs; r++)); do
    read -r t c kb < <(measure sh -c 'cat "$1" > "$2"' sh "$in" "$tmp/copy.txt")
    rm -f "$tmp/copy.txt"
    local copy=$t copy_cpu=$c
    read -r t c kb < <(measure dd if="$in" of="$tmp/copy.txt" bs=1M status=none)
    rm -f "$tmp/copy.txt"
    local dd=$t dd_cpu=$c
    read -r t c kb < <(measure "$ICDO3TO2" convert --quiet --input "$in" \
      --output "$tmp/out.txt" --report "$tmp/report.txt" --input-length 100 --output-length 109 \
      --site-col 21 --hist-col 25 --beh-col 29 --icdo2-hist-col 101 --icdo2-beh-col 105 \
      --flags-col 106)
    rm -f "$tmp/out.txt"
    echo "$copy $copy_cpu $dd $dd_cpu $t $c $kb" >>"$tmp/rounds.txt"
  done
  echo "$mix mix, $n records, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB in," \
       "medians of $runs rounds (wall s / cpu s):"
  echo "  load average before: $load_before"
  # Columns of rounds.txt: 1-2 cat, 3-4 dd, 5-6 convert, 7 peak KiB.
  awk '
    { for (i = 1; i <= 6; i++) v[i, NR] = $i
      rc[NR] = $1 > 0 ? $5 / $1 : 0; rcc[NR] = $2 > 0 ? $6 / $2 : 0
      rd[NR] = $3 > 0 ? $5 / $3 : 0; rdc[NR] = $4 > 0 ? $6 / $4 : 0
      if ($7 > kb) kb = $7 }
    function median(a, n,   i, j, t, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    }
    function col(c,   i, a) { for (i = 1; i <= NR; i++) a[i] = v[c, i]; return median(a, NR) }
    END {
      printf "  cat IN > OUT        %7.3f / %6.3f\n", col(1), col(2)
      printf "  dd bs=1M            %7.3f / %6.3f\n", col(3), col(4)
      printf "  icdo3to2 convert    %7.3f / %6.3f   peak memory %.1f MiB\n", col(5), col(6), kb / 1024
      printf "  ratio convert/cat   %7.2f / %6.2f\n", median(rc, NR), median(rcc, NR)
      printf "  ratio convert/dd    %7.2f / %6.2f\n", median(rd, NR), median(rdc, NR)
    }' "$tmp/rounds.txt"
  echo "  load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$in"
}

echo "icdo3to2: $ICDO3TO2"
echo "machine:  $(nproc) cores, $(uname -sr), temp folder $tmp"
for m in narrow wide; do
  [ "$mix" = both ] || [ "$mix" = "$m" ] || continue
  make_block "$m" "$tmp/block-$m.txt"
  run_size "$m" "$tmp/block-$m.txt" $(( records / 10 ))
  run_size "$m" "$tmp/block-$m.txt" "$records"
done
