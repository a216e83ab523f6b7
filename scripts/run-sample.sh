#!/usr/bin/env bash
# Builds the command line and converts the bundled sample into out/,
# printing the results report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

# Same build folder and type as scripts/test.sh, so neither undoes the other.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target icdo3to2 >/dev/null

mkdir -p out
# samples/sample.cvt holds the layout, as the window would save it: records of
# 40 bytes with site at 21, histology at 25, behaviour at 29; each output record
# is the input record with the ICD-O-2 histology, behaviour and the four
# conversion flags appended (49 bytes). Its file names are relative to the
# repository's root.
# The review list (records that need hand review or were not converted, each
# with its record number from columns 1-8) and the summary (one row per
# mapping the run applied) are kept in samples/ for people to look at; this
# run makes them anew.
build/cli/icdo3to2 convert --settings samples/sample.cvt \
  --review samples/sample-review.csv --id-col 1 --id-length 8 \
  --summary samples/sample-summary.csv
echo "Converted records: out/sample-icdo2.txt   Report: out/sample-report.txt"
echo "Review list: samples/sample-review.csv   Summary: samples/sample-summary.csv"
