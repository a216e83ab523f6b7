#!/usr/bin/env bash
# Throughput and memory of a NAACCR XML run from gzip to gzip, with the
# output compressed on 1, 2 and the default number of threads, against
# unzipping and zipping the same file with gzip and pigz.
#
#   bench/gzip-output.sh [MB]      (default: 1000)
#
# Builds icdo3to2 (Release, folder build-bench) unless ICDO3TO2 names an
# executable, writes a NAACCR XML document of about MB megabytes with
# samples/make-naaccr-xml.sh and gzips it (gzip -6) into a temporary folder
# ($TMPDIR or /tmp, removed at the end), then times RUNS (default 5) rounds,
# each running these one after the other:
#   gzip -dc IN | pigz -6 >OUT      the same bytes zipped again, no conversion
#   icdo3to2 convert --format naaccr-xml --input IN --output OUT.gz
#                    --report REPORT --quiet
#                                   with 1 and 2 compressor threads and the default
#   the same with OUT not zipped    what zipping the output adds
# and the pigz pipeline and the runs with 1 and the default number of threads
# again pinned to two processors (taskset -c 0,1), as on a machine of two.
# The runs' compressor threads are given with --threads (none: one per
# processor). It prints the median wall and CPU (user + system) time of each,
# the largest peak resident memory (/usr/bin/time) and the size of the
# output, with the load average before and after: other work on the machine
# changes the times most. Every output is checked with `gzip -t`, and every
# converted one unzips to the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

mb=${1:-1000}
[[ "$mb" =~ ^[0-9]+$ ]] || { echo "usage: bench/gzip-output.sh [MB]" >&2; exit 2; }
runs=${RUNS:-5}

if ! command -v pigz >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "gzip-output: installing pigz (Debian package 'pigz')" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq pigz >/dev/null
  else
    echo "gzip-output: pigz is missing (Debian package 'pigz': apt-get install pigz)" >&2
    exit 1
  fi
fi
for tool in /usr/bin/time taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "gzip-output: $tool is missing (Debian packages 'time' and 'util-linux')" >&2
    exit 1
  fi
done
bench_icdo3to2
export ICDO3TO2

bench_tempdir gzip-output
in=$tmp/in.xml.gz
# The sample generator's tumours take about 800 bytes each.
samples/make-naaccr-xml.sh $(( mb * 1250 )) 7 | gzip -6 >"$in"
plain_bytes=$(gzip -dc "$in" | wc -c)

# convert THREADS OUT: the run being measured; THREADS "" leaves the default.
convert() {
  local threads=()
  [ -z "$1" ] || threads=(--threads "$1")
  "$ICDO3TO2" convert --format naaccr-xml --input "$IN" --output "$2" --report "$TMP/report.txt" \
    --quiet "${threads[@]}"
}
export -f convert
export IN=$in TMP=$tmp

# Each case's name, and its command, run by bash -c with the output file as $1.
names=(
  'gzip -dc | pigz -6'
  'icdo3to2, 1 thread'
  'icdo3to2, 2 threads'
  'icdo3to2, default threads'
  'icdo3to2, output not zipped'
  'taskset -c 0,1: gzip -dc | pigz -6'
  'taskset -c 0,1: icdo3to2, 1 thread'
  'taskset -c 0,1: icdo3to2, default'
)
commands=(
  'gzip -dc "$IN" | pigz -6 >"$1"'
  'convert 1 "$1"'
  'convert 2 "$1"'
  'convert "" "$1"'
  'convert "" "$1"'
  'taskset -c 0,1 bash -c '\''gzip -dc "$IN" | pigz -6'\'' >"$1"'
  'taskset -c 0,1 bash -c '\''convert 1 "$1"'\'' bash "$1"'
  'taskset -c 0,1 bash -c '\''convert "" "$1"'\'' bash "$1"'
)
out_name() {  # case index
  case "$1" in 4) echo "$tmp/out$1.xml" ;; *) echo "$tmp/out$1.xml.gz" ;; esac
}

cat "$in" >/dev/null  # a warm page cache for every case
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$tmp/rounds.txt"
for ((r = 0; r < runs; r++)); do
  for i in "${!names[@]}"; do
    out=$(out_name "$i")
    rm -f "$out"
    read -r t c kb < <(measure bash -c "${commands[$i]}" bash "$out")
    echo "$i $t $c $kb $(stat -c %s "$out")" >>"$tmp/rounds.txt"
  done
done

# The outputs of the last round: valid gzip, all the same document.
expected=$(cat "$(out_name 4)" | sha256sum)
for i in "${!names[@]}"; do
  out=$(out_name "$i")
  [ "$i" -eq 4 ] && continue
  gzip -t "$out" || { echo "gzip-output: ${names[$i]}: gzip -t failed" >&2; exit 1; }
  if [ "$i" -eq 0 ] || [ "$i" -eq 5 ]; then continue; fi  # pigz: the input's bytes
  [ "$(gzip -dc "$out" | sha256sum)" = "$expected" ] ||
    { echo "gzip-output: ${names[$i]}: unzips to other bytes" >&2; exit 1; }
done

echo "icdo3to2: $ICDO3TO2"
echo "machine: $(nproc) cores, $(uname -sr), temp folder $tmp"
echo "$(awk -v b="$plain_bytes" 'BEGIN { printf "%.1f", b / 1000000 }') MB of NAACCR XML" \
     "($(stat -c %s "$in") bytes gzipped), medians of $runs rounds:"
echo "  load average before: $load_before"
for i in "${!names[@]}"; do
  awk -v i="$i" -v name="${names[$i]}" '
    $1 == i { n++; t[n] = $2; c[n] = $3; if ($4 > kb) kb = $4; size = $5 }
    function median(a, n,   i, j, x, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { x = s[j]; s[j] = s[j - 1]; s[j - 1] = x }
      return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    }
    END { printf "  %-36s %7.3f s wall %7.3f s CPU   peak %6.1f MiB   output %d bytes\n",
                 name, median(t, n), median(c, n), kb / 1024, size }' "$tmp/rounds.txt"
done
echo "  load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
