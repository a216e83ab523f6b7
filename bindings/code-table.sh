#!/usr/bin/env bash
# Writes what the command line's `code --explain` gives for every histology
# 8000-9999 with every behaviour 0-9, and for the histologies of the six site
# rules with every behaviour at every site the rules name (C181, C340-C349,
# C440-C449, C710-C719: each range's ends and the sites just outside it).
# The bindings' tests compare their conversion with it.
#
# Usage: bindings/code-table.sh ICDO3TO2 OUT.tsv
# OUT.tsv: one line a triple, tab-separated: site, histology, behaviour, the
# ICD-O-2 histology, behaviour and flags as `code` prints them, and the
# reasons (the lines of --explain after the first, joined with "; "; empty
# for "no flags set: converted without remarks").
set -euo pipefail
cli=$1
out=$2
sites=(C181 C180 C182 C340 C349 C339 C350 C440 C449 C439 C450 C710 C719 C709 C720)
work=$(mktemp -d "${TMPDIR:-/tmp}/icd-code-table.XXXXXX")
trap 'rm -rf "$work"' EXIT

{
  k=0
  for ((h = 8000; h <= 9999; h++)); do
    for b in 0 1 2 3 4 5 6 7 8 9; do
      echo "${sites[k % ${#sites[@]}]} $h $b"
      k=$((k + 1))
    done
  done
  for h in 8240 8245 8249 9133 9160 9590; do
    for b in 0 1 2 3 4 5 6 7 8 9; do
      for s in "${sites[@]}"; do echo "$s $h $b"; done
    done
  done
} >"$work/triples"

# One loop a processor, each over its share of the triples; each answer is
# preceded by its triple.
workers=$(nproc)
split -n "l/$workers" -d -a 3 "$work/triples" "$work/part."
for part in "$work"/part.*; do
  (
    while read -r s h b; do
      echo "> $s $h $b"
      "$cli" code "$s" "$h" "$b" --explain
    done <"$part" >"$part.out"
  ) &
done
wait
cat "$work"/part.*.out | awk '
  function flush() { if (triple != "") print triple "\t" result "\t" reasons }
  /^> / { flush(); triple = substr($0, 3); gsub(/ /, "\t", triple); result = ""; reasons = ""; next }
  result == "" { result = $0; next }
  $0 == "no flags set: converted without remarks" { next }
  { reasons = reasons == "" ? $0 : reasons "; " $0 }
  END { flush() }' >"$out"
lines=$(wc -l <"$out")
if [ "$lines" -ne "$(wc -l <"$work/triples")" ]; then
  echo "code-table.sh: $lines answers for $(wc -l <"$work/triples") triples" >&2
  exit 1
fi
