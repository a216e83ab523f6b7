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
build/cli/icdo3to2 convert --settings samples/sample.cvt
echo "Converted records: out/sample-icdo2.txt   Report: out/sample-report.txt"
