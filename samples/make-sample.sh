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
exec awk -v count="$count" -v seed="$seed" 'BEGIN {
  srand(seed)
  # site hist beh, weighted by repetition.
  n = split("C509 8500 3|C509 8500 3|C509 8500 3|C619 8140 3|C619 8140 3|C180 8140 3|" \
            "C187 8140 3|C349 8070 3|C349 8070 3|C341 8140 3|C449 8720 3|C449 8090 3|" \
            "C679 8120 3|C739 8260 3|C541 8380 3|C162 8144 3|C250 8500 3|C421 9732 3|" \
            "C779 9680 3|C649 8312 3|C569 8441 3|C443 8070 2|C539 8077 2|C504 8520 2|" \
            "C181 8240 1|C180 8240 1|C181 8245 1|C170 8245 1|C181 8249 3|C340 9133 3|" \
            "C350 9133 3|C445 9160 0|C450 9160 0|C710 9590 3|C720 9590 3|C000 8402 3|" \
            "C000 8402 0|C000 8150 1|C250 8150 1|C421 9831 1|C421 9950 3|C569 8442 1|" \
            "C809 8000 3|c619 8140 3|C809 9989 3|C421 9961 3|C719 9400 6|C509 8500 9|" \
            "D999 7000 5|C810 8140 3|C18A 8140 3|C180 8006 3|C180 800A 3|C180 7999 3|" \
            "C180 8140 4|C180 8140 8|     8140 3|C180      3|C180 8140  ", codes, "|")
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
