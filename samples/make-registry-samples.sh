#!/usr/bin/env bash
# Writes N made-up tumour records (default 300) in a registry format to
# standard output, with the code mix of samples/make-sample.sh:
#
#   samples/make-registry-samples.sh csv [N] [SEED]
#       CSV with a header row of NAACCR item names, CR LF line ends:
#         patientIdNumber,tumorRecordNumber,dateOfDiagnosis,sex,ageAtDiagnosis,
#         primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,grade,
#         histologyIcdO2,behaviorIcdO2,comment
#       Sites are written C509 or, now and then, C50.9. Tumours diagnosed
#       before 2001 carry ICD-O-2 codes of their own (the ICD-O-3 histology
#       and behaviour as coded then); the others leave those fields empty.
#       Some comments are quoted, with commas, quotes or a line end inside.
#
#   samples/make-registry-samples.sh naaccr-flat [N] [SEED]
#       NAACCR 18 flat records of type I, 4048 bytes each followed by CR LF:
#       record type (column 1), record version 180 (17-19), tumour record
#       number (40-41), patient ID number (42-49), primary site (554-557),
#       histology (564-567), behaviour (568) and, for tumours diagnosed
#       before 2001, ICD-O-2 histology and behaviour (559-563); every other
#       column blank.
#
# SEED (default 1) picks the mix. The bundled samples were made with:
#   samples/make-registry-samples.sh csv 300 1 >samples/sample.csv
#   samples/make-registry-samples.sh naaccr-flat 200 1 | gzip -n9 >samples/sample-naaccr.txt.gz
set -euo pipefail
usage() {
  echo "usage: samples/make-registry-samples.sh csv|naaccr-flat [N] [SEED]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
format=$1
case $format in csv|naaccr-flat) ;; *) usage ;; esac
count=${2:-300}
seed=${3:-1}
. "$(dirname "$0")/weighted-codes.sh"
exec awk -v weighted_codes="$weighted_codes" -v format="$format" -v count="$count" -v seed="$seed" 'BEGIN {
  srand(seed)
  n = split(weighted_codes, codes, "|")
  split("reviewed|\"reviewed, see pathology report\"|\"second opinion: \"\"likely primary\"\"\"|" \
        "\"outside diagnosis\r\nconfirmed locally\"|death certificate only", comments, "|")
  if (format == "csv") {
    printf "patientIdNumber,tumorRecordNumber,dateOfDiagnosis,sex,ageAtDiagnosis,primarySite," \
           "histologicTypeIcdO3,behaviorCodeIcdO3,grade,histologyIcdO2,behaviorIcdO2,comment\r\n"
  }
  blank = sprintf("%4048s", "")
  for (i = 1; i <= count; i++) {
    line = codes[int(rand() * n) + 1]
    site = substr(line, 1, 4); hist = substr(line, 6, 4); beh = substr(line, 11, 1)
    sub(/ +$/, "", site); sub(/ +$/, "", hist); sub(/ +$/, "", beh)
    year = 1995 + int(rand() * 29)
    date = sprintf("%04d%02d%02d", year, 1 + int(rand() * 12), 1 + int(rand() * 28))
    patient = sprintf("%08d", 20000 + int(i / 1.2))
    tumour = sprintf("%02d", 1 + i % 2)
    # Before 2001 the registry coded in ICD-O-2: mostly what ICD-O-3 later
    # gave, now and then another code.
    icd2_hist = ""; icd2_beh = ""
    if (year < 2001 && hist != "") {
      icd2_hist = rand() < 0.8 ? hist : "8000"
      icd2_beh = beh == "" ? "3" : beh
    }
    if (format == "csv") {
      if (length(site) == 4 && site ~ /^C[0-9]+$/ && rand() < 0.15) {
        site = substr(site, 1, 3) "." substr(site, 4, 1)
      }
      comment = rand() < 0.7 ? "" : comments[1 + int(rand() * 5)]
      printf "%s,%s,%s,%d,%d,%s,%s,%s,%d,%s,%s,%s\r\n", patient, tumour, date, \
             1 + int(rand() * 2), 18 + int(rand() * 75), site, hist, beh, 1 + int(rand() * 4), \
             icd2_hist, icd2_beh, comment
    } else {
      record = "I" substr(blank, 2, 15) "180" substr(blank, 20, 20) tumour patient \
               substr(blank, 50, 504) sprintf("%-4s", site) " " sprintf("%-4s", icd2_hist) \
               sprintf("%-1s", icd2_beh) sprintf("%-4s", hist) sprintf("%-1s", beh) \
               substr(blank, 569)
      printf "%s\r\n", record
    }
  }
}'
