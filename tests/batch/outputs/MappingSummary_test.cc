// The summary of a run: one row per distinct mapping, in a fixed order.
#include "batch/outputs/MappingSummary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/formats/csv/CsvFormat.h"
#include "batch/formats/fixed/FixedFormat.h"
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"
#include "tests/batch/NaaccrRecords.h"
#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"
#include "tests/batch/TestStreams.h"

namespace {

// Each expected row below needs eleven comma-separated fields in this order. The Site field stays
// empty where the site played no part in the mapping, as in "8140,3,,8140,3,...".
const char kHeader[] =
    "ICD-O-3 Histology,ICD-O-3 Behaviour,Site,ICD-O-2 Histology,ICD-O-2 Behaviour,Hand Review,"
    "Invalid Site,Invalid Histology,Invalid Behaviour,Rules,Records\r\n";

// `times` is how often the same codes are looked up and tallied, standing for that many records.
struct Triple {
  const char* site;
  const char* histology;
  char behaviour;
  int times;
};

// Feeds lookup results straight into the tally, with no format or stream between, so a failure
// here lies in the lookup, the grouping or the order of rows.
std::string Summary(const std::vector<Triple>& triples) {
  TMappingTally tally;
  for (const Triple& t : triples) {
    for (int i = 0; i < t.times; ++i) {
      tally.Add(TConvertLookup::Get().Find(t.site, t.histology, t.behaviour));
    }
  }
  return tally.FormatSummary();
}

TEST(MappingSummaryTest, EmptyRunGivesTheHeaderOnly) { EXPECT_EQ(Summary({}), kHeader); }

// Rows are keyed by mapping, not by input codes: 8140/3 at C000 (twice) and at C500 (once) is one
// row of 3, while 8240/1 splits by site into C181 (1) and the rest (C180 and C182, 2).
TEST(MappingSummaryTest, OneRowPerMappingMostFrequentFirst) {
  const std::string summary = Summary({
      {"C000", "8140", '3', 2},
      {"C500", "8140", '3', 1},  // another site, the same mapping
      {"C181", "8240", '1', 1},
      {"C180", "8240", '1', 1},
      {"C182", "8240", '1', 1},  // not C181 as well
      {"C340", "9133", '3', 1},
      {"C000", "8150", '1', 3},
      {"C000", "8006", '3', 1},  // no equivalent: one row per code
      {"D999", "7000", '5', 1},  // invalid: one row per combination of flags
      {"D000", "8000", '5', 1},
      {"C000", "80A0", '3', 1},
  });
  // Rows run by falling count, 3, 3, 2 and then 1s. Equal counts follow the ICD-O-3 codes: 8140
  // before 8150, then 8006, 8240, 9133. Rows of invalid codes leave those columns empty and end
  // the list, here in the order of their flags 0010, 0101, 0111. The counts add up to the 14
  // lookups.
  EXPECT_EQ(summary,
            std::string(kHeader) +
                "8140,3,,8140,3,0,0,0,0,,3\r\n"
                "8150,1,,8150,0,0,0,0,0,behaviour substitution: 8150/1 becomes 8150/0,3\r\n"
                "8240,1,not C181,8241,1,0,0,0,0,site rule 1: 8240/1 outside the appendix (not "
                "C181) becomes 8241,2\r\n"
                "8006,3,,9999,9,0,0,1,0,no ICD-O-2 equivalent,1\r\n"
                "8240,1,C181,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) stays "
                "8240 and needs review,1\r\n"
                "9133,3,C340\u2013C349,9134,1,1,0,0,0,site rule 4: 9133/3 of the lung "
                "(C340\u2013C349) becomes 9134/1 and needs review,1\r\n"
                ",,,9999,9,0,0,1,0,invalid histology,1\r\n"
                ",,,9999,9,0,1,0,1,invalid site; invalid behaviour,1\r\n"
                ",,,9999,9,0,1,1,1,invalid site; invalid histology; invalid behaviour,1\r\n");
}

// Every format counts each record it converts, as its codes were read
// (C18.1 in a CSV is C181).
TEST(MappingSummaryTest, TheRegistryFormatsCountEveryRecord) {
  // One expected text serves all three formats, so their inputs must hold the same three tumours:
  // C000 and C509 share the 8140/3 row, C181 has its own.
  const std::string summary =
      std::string(kHeader) +
      "8140,3,,8140,3,0,0,0,0,,2\r\n"
      "8240,1,C181,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) stays "
      "8240 and needs review,1\r\n";
  // The inner braces matter: with parentheses in both places this line would declare a function
  // instead of a variable.
  TCsvFormat csv{TCsvOptions{}};
  TNaaccrFlatFormat flat(false);
  TNaaccrXmlFormat xml(false);
  // The leading std::string makes every + a string concatenation; two plain literals or char
  // pointers cannot be added.
  auto tumor = [](const char* site, const char* histology, const char* behaviour) {
    return std::string("<Tumor><Item naaccrId=\"primarySite\">") + site +
           "</Item><Item naaccrId=\"histologicTypeIcdO3\">" + histology +
           "</Item><Item naaccrId=\"behaviorCodeIcdO3\">" + behaviour + "</Item></Tumor>";
  };
  // `format` is a reference to the base type, so one loop drives all three formats; the objects
  // above must outlive this table.
  const struct {
    const char* name;
    TRecordFormat& format;
    std::string input;
  } cases[] = {
      {"csv", csv,
       "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\nC000,8140,3\r\nC50.9,8140,3\r\n"
       "C18.1,8240,1\r\n"},
      {"naaccr-xml", xml,
       "<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\"><Patient>" + tumor("C000", "8140", "3") +
           tumor("C509", "8140", "3") + tumor("C181", "8240", "1") + "</Patient></NaaccrData>"},
      {"naaccr-flat", flat,
       naaccr::File({{"180", "C000", "8140", "3"},
                     {"180", "C509", "8140", "3"},
                     {"180", "C181", "8240", "1"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    teststreams::StringInput in(c.input);
    teststreams::StringOutput out, report;
    // A fresh tally for each format, or the counts of one case would add to those of the next.
    TMappingTally tally;
    // The format gets the tally's address, so this comes before the conversion and the tally must
    // live until it is done.
    c.format.SetTally(&tally);
    ConvertStreams(c.format, in, out, report, nullptr);
    EXPECT_EQ(tally.FormatSummary(), summary);
  }
}

TEST(MappingSummaryTest, TheFixedFormatCountsEveryRecord) {
  // Nine bytes a record, line end not counted: site in bytes 0 to 3, histology 4 to 7, behaviour
  // 8. The ICD-O-2 codes have the same offsets as the ICD-O-3 ones, so they take their place in
  // the output.
  TRecordLayout layout;
  layout.input_length = 9;
  layout.output_length = 9;
  layout.histology_offset = 4;
  layout.behaviour_offset = 8;
  layout.icd2_histology_offset = 4;
  layout.icd2_behaviour_offset = 8;
  // Pieces of at most 7 bytes are shorter than a 9-byte record, so no record arrives in a single
  // read.
  teststreams::StringInput in("C00081403\r\nC00081403\r\nC18182401\r\n", 7);
  teststreams::StringOutput out, report;
  TFixedFormat format(layout);
  TMappingTally tally;
  format.SetTally(&tally);
  ConvertStreams(format, in, out, report, nullptr);
  EXPECT_EQ(tally.FormatSummary(),
            std::string(kHeader) +
                "8140,3,,8140,3,0,0,0,0,,2\r\n"
                "8240,1,C181,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) stays "
                "8240 and needs review,1\r\n");
}

}  // namespace
