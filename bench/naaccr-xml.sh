#!/usr/bin/env bash
# Throughput and memory of a NAACCR XML run against a streaming XML parse of
# the same file that writes nothing.
#
#   bench/naaccr-xml.sh [MB...]      (default: 10 100 1000)
#
# Builds icdo3to2 (Release, folder build-bench) unless ICDO3TO2 names an
# executable, writes a NAACCR XML document of
# about MB megabytes with samples/make-naaccr-xml.sh to a temporary folder
# ($TMPDIR or /tmp, removed at the end), then times RUNS (default 9) rounds,
# each running these two one after the other:
#   xmllint --stream --noout IN             (libxml2's streaming reader)
#   icdo3to2 convert --format naaccr-xml --input IN --output OUT
#                    --report REPORT --quiet
# and prints the median wall and CPU (user + system) time of each, the median
# of the round-by-round ratios icdo3to2/xmllint, and the largest peak resident
# memory of each (/usr/bin/time), with the load average before and after:
# other work on the machine changes the times most. Then it times the refusal
# of hostile documents (a billion laughs, an attribute, a comment and a Tumor
# of just over 16 MiB, elements nested a million deep), each of which must
# leave the output as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000)
for mb in "${sizes[@]}"; do
  [[ "$mb" =~ ^[0-9]+$ ]] || { echo "usage: bench/naaccr-xml.sh [MB...]" >&2; exit 2; }
done
runs=${RUNS:-9}

for tool in /usr/bin/time xmllint; do
  if ! command -v "$tool" >/dev/null; then
    echo "naaccr-xml: $tool is missing (Debian packages 'time' and 'libxml2-utils';" \
         "scripts/bootstrap.sh installs them)" >&2
    exit 1
  fi
done
bench_icdo3to2
# convert IN OUT REPORT: the run being measured.
convert() {
  "$ICDO3TO2" convert --format naaccr-xml --input "$1" --output "$2" --report "$3" --quiet
}
export -f convert
export ICDO3TO2

bench_tempdir naaccr-xml

run_size() {  # megabytes
  local in=$tmp/in.xml
  # The sample generator's tumours take about 800 bytes each.
  samples/make-naaccr-xml.sh $(( $1 * 1250 )) 7 >"$in"
  local bytes
  bytes=$(stat -c %s "$in")
  cat "$in" >/dev/null  # same warm page cache for both
  local load_before t c kb
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  : >"$tmp/rounds.txt"
  for ((r = 0; r < runs; r++)); do
    read -r t c kb < <(measure xmllint --stream --noout "$in")
    local lint=$t lint_cpu=$c lint_kb=$kb
    read -r t c kb < <(measure bash -c 'convert "$@"' convert "$in" "$tmp/out.xml" "$tmp/report.txt")
    rm -f "$tmp/out.xml"
    echo "$lint $lint_cpu $lint_kb $t $c $kb" >>"$tmp/rounds.txt"
  done
  echo "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1000000 }') MB of NAACCR XML," \
       "$(grep -c '<Tumor>' "$in") tumours, medians of $runs rounds (wall s / cpu s):"
  echo "  load average before: $load_before"
  # Columns of rounds.txt: 1-3 xmllint, 4-6 convert.
  awk '
    { for (i = 1; i <= 6; i++) v[i, NR] = $i
      r[NR] = $1 > 0 ? $4 / $1 : 0; rc[NR] = $2 > 0 ? $5 / $2 : 0
      if ($3 > lkb) lkb = $3; if ($6 > kb) kb = $6 }
    function median(a, n,   i, j, t, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    }
    function col(c,   i, a) { for (i = 1; i <= NR; i++) a[i] = v[c, i]; return median(a, NR) }
    END {
      printf "  xmllint --stream --noout %7.3f / %6.3f   peak memory %.1f MiB\n", col(1), col(2), lkb / 1024
      printf "  icdo3to2 convert         %7.3f / %6.3f   peak memory %.1f MiB\n", col(4), col(5), kb / 1024
      printf "  ratio icdo3to2/xmllint   %7.2f / %6.2f\n", median(r, NR), median(rc, NR)
    }' "$tmp/rounds.txt"
  echo "  load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$in"
}

# Hostile documents: each must be refused at once, leaving the output as it
# was. Prints the wall time of each refusal (median of RUNS) and its message.
hostile() {
  local head='<?xml version="1.0"?>'$'\n''<NaaccrData xmlns="http://naaccr.org/naaccrxml">'
  local big=$(( 16 * 1024 * 1024 + 1 ))
  {
    printf '<?xml version="1.0"?>\n<!DOCTYPE NaaccrData [\n <!ENTITY a "aaaaaaaaaa">\n'
    local prev=a
    for e in b c d e f g h i j; do
      printf ' <!ENTITY %s "%s">\n' "$e" "$(printf "&$prev;%.0s" 1 2 3 4 5 6 7 8 9 10)"
      prev=$e
    done
    printf ']>\n<NaaccrData xmlns="http://naaccr.org/naaccrxml">&j;</NaaccrData>\n'
  } >"$tmp/laughs.xml"
  { echo "$head"; printf '<Patient x="'; head -c $big /dev/zero | tr '\0' a; printf '"/></NaaccrData>\n'; } \
    >"$tmp/attribute.xml"
  { echo "$head"; printf '<!--'; head -c $big /dev/zero | tr '\0' a; printf -- '--></NaaccrData>\n'; } \
    >"$tmp/comment.xml"
  { echo "$head"; printf '<Patient><Tumor><Item naaccrId="text">';
    head -c $big /dev/zero | tr '\0' a; printf '</Item></Tumor></Patient></NaaccrData>\n'; } \
    >"$tmp/tumour.xml"
  { echo "$head"; printf '<x:e xmlns:x="urn:x">';
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "<x:e>" }'; } >"$tmp/nesting.xml"
  echo "hostile documents, wall seconds of the refusal (median of $runs), and the message:"
  local f t c kb
  for f in laughs attribute comment tumour nesting; do
    : >"$tmp/times.txt"
    for ((r = 0; r < runs; r++)); do
      echo earlier >"$tmp/out.xml"
      read -r t c kb < <(measure bash -c 'convert "$1" "$2" "$3" 2>"$4"; [ $? -eq 1 ]' bash \
        "$tmp/$f.xml" "$tmp/out.xml" "$tmp/report.txt" "$tmp/message.txt")
      [ "$(cat "$tmp/out.xml")" = earlier ] || { echo "  $f: the output was touched" >&2; exit 1; }
      echo "$t $kb" >>"$tmp/times.txt"
    done
    printf '  %-10s %6.3f s  peak memory %5.1f MiB  %s\n' "$f" \
      "$(sort -n "$tmp/times.txt" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
      "$(awk '$2 > kb { kb = $2 } END { print kb / 1024 }' "$tmp/times.txt")" \
      "$(head -1 "$tmp/message.txt")"
    rm -f "$tmp/$f.xml"
  done
}

echo "icdo3to2: $ICDO3TO2"
echo "machine: $(nproc) cores, $(uname -sr), temp folder $tmp"
for mb in "${sizes[@]}"; do run_size "$mb"; done
hostile
