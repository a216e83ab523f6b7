#!/usr/bin/env bash
# Writes a made-up NAACCR XML document of N tumours (default 300) to standard
# output: patients of one to three tumours each, items indented by four spaces
# per level, LF line ends. Each tumour carries the codes of the fixed-record
# sample (samples/make-sample.sh): common valid cases, ones that need hand
# review, behaviour substitutions, site rules and invalid codes; a blank code
# is a missing Item. Tumours diagnosed before 2001 already hold ICD-O-2 codes
# (histologyIcdO2, behaviorIcdO2), mostly the ICD-O-3 ones, some of them
# differing from what the conversion gives. SEED (default 1) picks the mix.
# samples/sample.xml was made with:  samples/make-naaccr-xml.sh 300 1
set -euo pipefail
count=${1:-300}
seed=${2:-1}
. "$(dirname "$0")/weighted-codes.sh"
exec awk -v weighted_codes="$weighted_codes" -v count="$count" -v seed="$seed" 'BEGIN {
  srand(seed)
  n = split(weighted_codes, codes, "|")
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<NaaccrData baseDictionaryUri=\"http://naaccr.org/naaccrxml/naaccr-dictionary-230.xml\"" \
        " recordType=\"I\" specificationVersion=\"1.7\" xmlns=\"http://naaccr.org/naaccrxml\">"
  print "    <Item naaccrId=\"registryId\">0000012345</Item>"
  print "    <Item naaccrId=\"fileCreatedDate\">2024-06-30</Item>"
  tumour = 0
  patient = 0
  while (tumour < count) {
    patient++
    tumours = 1 + int(rand() * 3)
    if (tumours > count - tumour) tumours = count - tumour
    print "    <Patient>"
    printf "        <Item naaccrId=\"patientIdNumber\">%08d</Item>\n", patient
    printf "        <Item naaccrId=\"sex\">%d</Item>\n", 1 + int(rand() * 2)
    printf "        <Item naaccrId=\"dateOfBirth\">%04d%02d%02d</Item>\n", 1920 + int(rand() * 60), \
           1 + int(rand() * 12), 1 + int(rand() * 28)
    printf "        <Item naaccrId=\"race1\">%02d</Item>\n", 1 + int(rand() * 3)
    print "        <Item naaccrId=\"nameLast\">SAMPLE</Item>"
    for (t = 1; t <= tumours; t++) {
      tumour++
      line = codes[int(rand() * n) + 1]
      site = substr(line, 1, 4); hist = substr(line, 6, 4); beh = substr(line, 11, 1)
      year = 1995 + int(rand() * 30)
      print "        <Tumor>"
      printf "            <Item naaccrId=\"tumorRecordNumber\">%02d</Item>\n", t
      printf "            <Item naaccrId=\"dateOfDiagnosis\">%04d%02d%02d</Item>\n", year, \
             1 + int(rand() * 12), 1 + int(rand() * 28)
      printf "            <Item naaccrId=\"sequenceNumberCentral\">%02d</Item>\n", t - 1
      if (site != "    ") printf "            <Item naaccrId=\"primarySite\">%s</Item>\n", site
      printf "            <Item naaccrId=\"laterality\">%d</Item>\n", int(rand() * 3)
      if (year < 2001) {
        # Codes given at diagnosis, in ICD-O-2; now and then not what the
        # conversion of the ICD-O-3 codes gives.
        h2 = hist == "    " ? "9999" : hist
        b2 = beh == " " ? "9" : beh
        if (rand() < 0.2) h2 = "8010"
        printf "            <Item naaccrId=\"histologyIcdO2\">%s</Item>\n", h2
        printf "            <Item naaccrId=\"behaviorIcdO2\">%s</Item>\n", b2
      }
      if (hist != "    ") printf "            <Item naaccrId=\"histologicTypeIcdO3\">%s</Item>\n", hist
      if (beh != " ") printf "            <Item naaccrId=\"behaviorCodeIcdO3\">%s</Item>\n", beh
      printf "            <Item naaccrId=\"grade\">%d</Item>\n", 1 + int(rand() * 4)
      printf "            <Item naaccrId=\"diagnosticConfirmation\">%d</Item>\n", 1 + int(rand() * 8)
      printf "            <Item naaccrId=\"dateOfLastContact\">%04d%02d%02d</Item>\n", 2024, \
             1 + int(rand() * 6), 1 + int(rand() * 28)
      printf "            <Item naaccrId=\"vitalStatus\">%d</Item>\n", int(rand() * 2)
      print "        </Tumor>"
    }
    print "    </Patient>"
  }
  print "</NaaccrData>"
}'
