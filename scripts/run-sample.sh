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
# Records of 40 bytes: site at 21, histology at 25, behaviour at 29. Each output
# record is the input record with the ICD-O-2 histology, behaviour and the four
# conversion flags appended (49 bytes).
build/cli/icdo3to2 convert \
  --input samples/sample.txt --output out/sample-icdo2.txt --report out/sample-report.txt \
  --input-length 40 --output-length 49 \
  --site-col 21 --hist-col 25 --beh-col 29 \
  --icdo2-hist-col 41 --icdo2-beh-col 45 --flags-col 46
echo "Converted records: out/sample-icdo2.txt   Report: out/sample-report.txt"
