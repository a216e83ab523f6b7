#!/usr/bin/env bash
# NAACCR XML and CSV read by several readers: each against its baseline on
# the same file, at the default thread count, with --threads 2, with
# --threads 2 on two processors only (taskset -c 0,1) and with --threads 1.
#
#   bench/readers.sh [MB...]      (default: 100 1000)
#
# Builds icdo3to2 (Release, folder build-bench) unless ICDO3TO2 names an
# executable. For each size it writes, to a temporary folder ($TMPDIR or
# /tmp, removed at the end), a NAACCR XML document of about MB megabytes
# (samples/make-naaccr-xml.sh) and a CSV file of as many (the rows of
# samples/make-registry-samples.sh csv, repeated), converts each once with
# --threads 1 for the output every other run must give byte for byte, then
# times RUNS (default 5) rounds, each running one after the other:
#   xmllint --stream --noout IN.xml        (the XML baseline: parses, writes nothing)
#   icdo3to2 convert --format naaccr-xml --input IN.xml --output OUT ... [threads]
#   cat IN.csv > OUT                       (the CSV baseline)
#   icdo3to2 convert --format csv --input IN.csv --output OUT ... [threads]
# for each of the four thread settings, and prints the median wall and CPU
# (user + system) time of each, the median of the round-by-round ratios to
# the baseline of the same round, and the largest peak resident memory, with
# the load average before and after: other work on the machine changes the
# times most.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
for mb in "${sizes[@]}"; do
  [[ "$mb" =~ ^[0-9]+$ ]] || { echo "usage: bench/readers.sh [MB...]" >&2; exit 2; }
done
runs=${RUNS:-5}

for tool in /usr/bin/time xmllint taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "readers: $tool is missing (Debian packages 'time', 'libxml2-utils' and" \
         "'util-linux'; scripts/bootstrap.sh installs them)" >&2
    exit 1
  fi
done
bench_icdo3to2
bench_tempdir readers

# The thread settings: a name, then the words before and after the command.
settings=("default||" "threads-2||--threads 2" "taskset-0,1-threads-2|taskset -c 0,1|--threads 2"
          "threads-1||--threads 1")

# convert FORMAT IN OUT [WORDS...]: one run (WORDS before: a prefix command).
convert() {
  local format=$1 in=$2 out=$3 before=$4 after=$5
  # shellcheck disable=SC2086
  $before "$ICDO3TO2" convert --format "$format" --input "$in" --output "$out" \
    --report "$tmp/report.txt" --quiet $after
}
export -f convert
export ICDO3TO2 tmp

make_inputs() {  # megabytes
  # The sample generator's tumours take about 800 bytes each.
  samples/make-naaccr-xml.sh $(( $1 * 1250 )) 7 >"$tmp/in.xml"
  samples/make-registry-samples.sh csv 100000 7 >"$tmp/sample.csv"
  head -n 1 "$tmp/sample.csv" >"$tmp/in.csv"
  tail -n +2 "$tmp/sample.csv" >"$tmp/block.csv"
  local block copies
  block=$(stat -c %s "$tmp/block.csv")
  copies=$(( ($1 * 1000000 + block - 1) / block ))
  for ((i = 0; i < copies; i++)); do cat "$tmp/block.csv"; done >>"$tmp/in.csv"
  rm -f "$tmp/sample.csv" "$tmp/block.csv"
}

# run_format FORMAT EXT BASELINE...: the rounds for one format.
run_format() {
  local format=$1 ext=$2
  shift 2
  local in=$tmp/in.$ext
  convert "$format" "$in" "$tmp/reference.$ext" "" "--threads 1"
  : >"$tmp/rounds.txt"
  local r s name before after t c kb line
  for ((r = 0; r < runs; r++)); do
    read -r t c kb < <(measure "$@")
    line="$t $c $kb"
    rm -f "$tmp/copy.$ext"
    for s in "${settings[@]}"; do
      IFS='|' read -r name before after <<<"$s"
      read -r t c kb < <(measure bash -c 'convert "$@"' convert "$format" "$in" "$tmp/out.$ext" \
        "$before" "$after")
      cmp -s "$tmp/out.$ext" "$tmp/reference.$ext" ||
        { echo "readers: $format $name: the output differs from --threads 1's" >&2; exit 1; }
      rm -f "$tmp/out.$ext"
      line="$line $t $c $kb"
    done
    echo "$line" >>"$tmp/rounds.txt"
  done
  rm -f "$tmp/reference.$ext"
  local names=""
  for s in "${settings[@]}"; do names="$names ${s%%|*}"; done
  awk -v names="$names" -v base="$format" '
    { for (i = 1; i <= NF; i++) v[i, NR] = $i
      for (i = 4; i <= NF; i += 3) { r[i, NR] = $1 > 0 ? $i / $1 : 0; rc[i, NR] = $2 > 0 ? $(i + 1) / $2 : 0
                                     if ($(i + 2) > kb[i]) kb[i] = $(i + 2) }
      if ($3 > kb[1]) kb[1] = $3; cols = NF }
    function median(a, n,   i, j, t, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    }
    function col(c,   i, a) { for (i = 1; i <= NR; i++) a[i] = v[c, i]; return median(a, NR) }
    function ratio(m, c,   i, a) { for (i = 1; i <= NR; i++) a[i] = m[c, i]; return median(a, NR) }
    END {
      split(names, n, " ")
      printf "  %-30s %7.3f / %6.3f                  peak %6.1f MiB\n", \
        base == "csv" ? "cat IN > OUT" : "xmllint --stream --noout", col(1), col(2), kb[1] / 1024
      for (i = 4; i <= cols; i += 3) {
        printf "  %-30s %7.3f / %6.3f   ratio %5.2f / %5.2f   peak %6.1f MiB\n", \
          n[(i - 1) / 3], col(i), col(i + 1), ratio(r, i), ratio(rc, i), kb[i] / 1024
      }
    }' "$tmp/rounds.txt"
}

echo "icdo3to2: $ICDO3TO2"
echo "machine: $(nproc) processors, $(uname -sr), temp folder $tmp"
for mb in "${sizes[@]}"; do
  make_inputs "$mb"
  cat "$tmp/in.xml" "$tmp/in.csv" >/dev/null  # the same warm page cache for every run
  echo "$mb MB: NAACCR XML $(stat -c %s "$tmp/in.xml") bytes, CSV $(stat -c %s "$tmp/in.csv")" \
       "bytes; medians of $runs rounds (wall s / cpu s), ratios to the baseline:"
  echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo " naaccr-xml"
  run_format naaccr-xml xml xmllint --stream --noout "$tmp/in.xml"
  echo " csv"
  run_format csv csv sh -c 'cat "$1" > "$2"' sh "$tmp/in.csv" "$tmp/copy.csv"
  echo "  load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$tmp/in.xml" "$tmp/in.csv"
done
