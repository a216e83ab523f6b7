#!/usr/bin/env bash
# Writes N made-up registry records (default 300) to standard output, each
# 40 bytes followed by CR LF:
#   columns  1-8  record number      17     sex (1/2)
#            9-16 diagnosis date     18-20  age
#           21-24 ICD-O-3 site       25-28  ICD-O-3 histology
#           29    ICD-O-3 behaviour  30     grade
#           31-40 registry code, blank padded
# The codes mix common valid cases with ones that need hand review, behaviour
# substitutions, site rules and invalid codes. SEED (default 1) picks the mix.
# samples/sample.txt was made with:  samples/make-sample.sh 300 1
set -euo pipefail
count=${1:-300}
seed=${2:-1}
. "$(dirname "$0")/weighted-codes.sh"
exec awk -v weighted_codes="$weighted_codes" -v count="$count" -v seed="$seed" 'BEGIN {
  srand(seed)
  n = split(weighted_codes, codes, "|")
  for (i = 1; i <= count; i++) {
    line = codes[int(rand() * n) + 1]
    year = 2000 + int(rand() * 24)
    month = 1 + int(rand() * 12)
    day = 1 + int(rand() * 28)
    printf "%08d%04d%02d%02d%d%03d%-4.4s%-4.4s%-1.1s%d%-10s\r\n", i, year, month, day, \
           1 + int(rand() * 2), 18 + int(rand() * 75), substr(line, 1, 4), \
           substr(line, 6, 4), substr(line, 11, 1), 1 + int(rand() * 4), \
           sprintf("REG%03d", 1 + int(rand() * 12))
  }
}'
