// CSV files: codes read from the header's fields as the code command reads
// them, results written to the ICD-O-2 fields (added when missing) under the
// rule for existing codes, every other byte kept, whatever the quoting and
// line ends; malformed files refused with their row and line.
#include "batch/formats/csv/CsvFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zd/ICDException.h"
#include "tests/batch/RecordingProgress.h"
#include "tests/batch/TestStreams.h"

using ::testing::HasSubstr;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

struct Outcome {
  TConversionCounts counts;
  std::string output;
  std::vector<std::string> flagged;
  std::string error;  // empty on success
  int level = 0;
  int64_t handed_on = 0;
};

// `readers` readers read `input` in stretches of `stretch` bytes, so that
// small files take the several readers' path, as large ones do.
Outcome Convert(const std::string& input, TCsvOptions options = {}, size_t chunk = SIZE_MAX,
                int stop_after_blocks = -1, int readers = 3, size_t stretch = 1024) {
  StringInput in(input, chunk);
  StringOutput out;
  testprogress::Recording progress;
  progress.stop_after_blocks = stop_after_blocks;
  TCsvFormat format(options, readers);
  TReaderSizes sizes;
  sizes.share = 1;
  sizes.processors = readers;  // as many as asked for, however many the machine has
  sizes.stretch = stretch;
  format.SetReaderSizes(sizes);
  Outcome o;
  try {
    o.counts = format.Convert(in, out, &progress);
    EXPECT_EQ(progress.last_done, input.size()) << "progress reaches the end";
    EXPECT_EQ(progress.last_records, o.counts.records_read);
    EXPECT_FALSE(progress.went_back);
  } catch (const ICDException& e) {
    o.error = e.GetErrorMessage();
    o.level = e.GetLevel();
  }
  o.output = out.data_;
  o.flagged = progress.flagged;
  o.handed_on = format.RecordsHandedOn();
  return o;
}

const char kHeader[] = "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3";
const char kAdded[] = ",histologyIcdO2,behaviorIcdO2";

TEST(CsvFormatTest, ConvertsKeepingEveryOtherByteWhateverTheQuoting) {
  const std::string h = kHeader;
  const std::string a = kAdded;
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"CR LF", h + "\r\nC181,8240,1\r\nC180,8240,1\r\n",
       h + a + "\r\nC181,8240,1,8240,1\r\nC180,8240,1,8241,1\r\n"},
      {"LF", h + "\nC181,8240,1\nC180,8240,1\n",
       h + a + "\nC181,8240,1,8240,1\nC180,8240,1,8241,1\n"},
      {"no final line end", h + "\r\nC181,8240,1", h + a + "\r\nC181,8240,1,8240,1"},
      {"header only", h + "\r\n", h + a + "\r\n"},
      {"header only, no line end", h, h + a},
      {"line ends mixed, each kept", h + "\nC181,8240,1\r\nC619,8140,3\n",
       h + a + "\nC181,8240,1,8240,1\r\nC619,8140,3,8140,3\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + h + "\r\nC181,8240,1\r\n",
       "\xEF\xBB\xBF" + h + a + "\r\nC181,8240,1,8240,1\r\n"},
      {"quoted codes and quoted fields beside them",
       "id,note," + h + "\r\n\"7\",\"a,b\",\"C18.1\",\"8240\",\"1\"\r\n",
       "id,note," + h + a + "\r\n\"7\",\"a,b\",\"C18.1\",\"8240\",\"1\",8240,1\r\n"},
      {"quotes, delimiters and line ends inside a field",
       "note," + h + "\r\n\"say \"\"hi\"\", \r\nthen\nbye\r\",C619,8140,3\r\n",
       "note," + h + a + "\r\n\"say \"\"hi\"\", \r\nthen\nbye\r\",C619,8140,3,8140,3\r\n"},
      {"a quote inside an unquoted field is a character", "note," + h + "\nab\"c\"d,C619,8140,3\n",
       "note," + h + a + "\nab\"c\"d,C619,8140,3,8140,3\n"},
      {"a lone CR is a character", "note," + h + "\na\rb,C619,8140,3\n",
       "note," + h + a + "\na\rb,C619,8140,3,8140,3\n"},
      {"empty fields and a quoted empty last field",
       "x," + h + ",y\r\n,C619,8140,3,\"\"\r\n,,C619,,\r\n",
       "x," + h + ",y" + a + "\r\n,C619,8140,3,\"\",8140,3\r\n,,C619,,,,\r\n"},
      {"a quoted last field at the end of the input", "x," + h + "\r\n\"q\",C619,8140,3",
       "x," + h + a + "\r\n\"q\",C619,8140,3,8140,3"},
      {"fields in another order",
       "behaviorCodeIcdO3,histologicTypeIcdO3,primarySite\n3,8140,C619\n",
       "behaviorCodeIcdO3,histologicTypeIcdO3,primarySite" + a + "\n3,8140,C619,8140,3\n"},
      {"histology and behaviour in one field",
       "primarySite,histologicTypeIcdO3\nC181,8240/1\nC181,8240\n",
       "primarySite,histologicTypeIcdO3" + a + "\nC181,8240/1,8240,1\nC181,8240,,\n"},
      {"codes of the wrong length are invalid", h + "\nC1811,82401,12\nC181,824,1\n",
       h + a + "\nC1811,82401,12,,\nC181,824,1,,\n"},
      {"an ICD-O-2 histology field without its behaviour field",
       h + ",histologyIcdO2\nC619,8140,3,8000\nC619,8140,3,\n",
       h + ",histologyIcdO2,behaviorIcdO2\nC619,8140,3,8000,\nC619,8140,3,8140,3\n"},
      {"existing ICD-O-2 fields filled where blank, quoting of others kept",
       "histologyIcdO2," + h + ",behaviorIcdO2\n\"\",C619,8140,3,\" \"\n8000,C619,8140,3,3\n",
       "histologyIcdO2," + h + ",behaviorIcdO2\n8140,C619,8140,3,3\n8000,C619,8140,3,3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{3}}) {
      const Outcome o = Convert(c.input, {}, chunk);
      ASSERT_EQ(o.error, "");
      EXPECT_EQ(o.output, c.output);
      // Converting what a run wrote changes nothing more.
      EXPECT_EQ(Convert(o.output, {}, chunk).output, o.output);
    }
  }
}

TEST(CsvFormatTest, OptionsNameTheFieldsAndTheDelimiter) {
  TCsvOptions options;
  options.delimiter = ';';
  options.site_field = "site";
  options.histology_field = "morph";
  options.behaviour_field = "beh";
  options.icd2_histology_field = "h2";
  options.icd2_behaviour_field = "b;2";  // needs quotes in the header
  options.flags_fields = true;
  options.id_field = "id";
  const std::string input =
      "id;site;morph;beh;Invalid Site\r\nP1;C181;8240;1;x\r\nP2;D999;7000;5;\r\n";
  const Outcome o = Convert(input, options);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.output,
            "id;site;morph;beh;Invalid Site;h2;\"b;2\";Hand Review;Invalid Histology;Invalid "
            "Behaviour\r\n"
            "P1;C181;8240;1;0;8240;1;1;0;0\r\n"
            "P2;D999;7000;5;1;;;0;1;1\r\n");
  EXPECT_EQ(o.flagged,
            (std::vector<std::string>{
                "1@" + std::to_string(input.find("P1")) + " P1 C181/8240/1 -> 8240/1 1000",
                "2@" + std::to_string(input.find("P2")) + " P2 D999/7000/5 -> / 0111"}));

  options.delimiter = '\t';
  const Outcome tabs = Convert("id\tsite\tmorph\tbeh\nP1\tC181\t8240\t1\n", options);
  ASSERT_EQ(tabs.error, "");
  EXPECT_EQ(tabs.output,
            "id\tsite\tmorph\tbeh\th2\tb;2\tHand Review\tInvalid Site\tInvalid Histology\tInvalid "
            "Behaviour\nP1\tC181\t8240\t1\t8240\t1\t1\t0\t0\t0\n");

  // Only these three: a quote or a line end as the delimiter would make
  // every row mean something else.
  for (const char other : {'"', '\n', '\r', '|'}) {
    options.delimiter = other;
    EXPECT_EQ(Convert(input, options).error,
              "--delimiter is not a delimiter: choose TAB, ; or ,");
  }
}

TEST(CsvFormatTest, ExistingCodesAreKeptUnlessReplacing) {
  const std::string header = "n," + std::string(kHeader) + ",histologyIcdO2,behaviorIcdO2\n";
  // C619 8140/3 converts to 8140/3.
  const std::string input = header +
                            "1,C619,8140,3,,\n"          // blank: written
                            "2,C619,8140,3,8140,3\n"     // the same: kept, not listed
                            "3,C619,8140,3,8000,3\n"     // other: kept and listed
                            "4,C619,8140,3,8140,\n"      // half a pair: kept as it is
                            "5,C619,8140,3,\" \",3\n"    // the other half
                            "6,D999,8140,3,8140,3\n"     // not converted: kept, listed
                            "7,D999,8140,3,,\n"          // not converted: stays blank
                            "8,C619,8140,3, 8140 ,3\n";  // blanks around do not count
  TCsvOptions options;
  options.id_field = "n";
  const Outcome kept = Convert(input, options);
  ASSERT_EQ(kept.error, "");
  EXPECT_EQ(kept.output, header +
                             "1,C619,8140,3,8140,3\n"
                             "2,C619,8140,3,8140,3\n"
                             "3,C619,8140,3,8000,3\n"
                             "4,C619,8140,3,8140,\n"
                             "5,C619,8140,3,\" \",3\n"
                             "6,D999,8140,3,8140,3\n"
                             "7,D999,8140,3,,\n"
                             "8,C619,8140,3, 8140 ,3\n");
  auto at = [&](const char* row) { return std::to_string(input.find(row) + 1); };
  EXPECT_EQ(
      kept.flagged,
      (std::vector<std::string>{
          "3@" + at("\n3,") + " 3 C619/8140/3 -> 8000/3 0000 [existing ICD-O-2 codes kept]",
          "4@" + at("\n4,") + " 4 C619/8140/3 -> 8140/ 0000 [incomplete existing ICD-O-2 codes]",
          "5@" + at("\n5,") + " 5 C619/8140/3 ->  /3 0000 [incomplete existing ICD-O-2 codes]",
          "6@" + at("\n6,") + " 6 D999/8140/3 -> 8140/3 0100 [existing ICD-O-2 codes kept]",
          "7@" + at("\n7,") + " 7 D999/8140/3 -> / 0100"}));
  EXPECT_EQ(kept.counts.not_converted, 2) << "counted as usual";

  options.replace_icdo2 = true;
  const Outcome replaced = Convert(input, options);
  ASSERT_EQ(replaced.error, "");
  EXPECT_EQ(replaced.output, header +
                                 "1,C619,8140,3,8140,3\n"
                                 "2,C619,8140,3,8140,3\n"
                                 "3,C619,8140,3,8140,3\n"
                                 "4,C619,8140,3,8140,3\n"
                                 "5,C619,8140,3,8140,3\n"
                                 "6,D999,8140,3,8140,3\n"
                                 "7,D999,8140,3,,\n"
                                 "8,C619,8140,3,8140,3\n")
      << "replaced where converted; a record not converted keeps what it has";
  EXPECT_EQ(replaced.flagged,
            (std::vector<std::string>{
                "6@" + at("\n6,") + " 6 D999/8140/3 -> 8140/3 0100 [existing ICD-O-2 codes kept]",
                "7@" + at("\n7,") + " 7 D999/8140/3 -> / 0100"}))
      << "only the records not converted";

  // Flags are no codes: written for every record, converted or not.
  options.flags_fields = true;
  options.replace_icdo2 = false;
  const Outcome flags = Convert(header + "7,D999,8140,3,,\n", options);
  ASSERT_EQ(flags.error, "");
  EXPECT_EQ(flags.output, "n," + std::string(kHeader) +
                              ",histologyIcdO2,behaviorIcdO2,Hand Review,Invalid Site,Invalid "
                              "Histology,Invalid Behaviour\n7,D999,8140,3,,,0,1,0,0\n");
}

// Spreadsheets export blank rows as ",,,,": such rows, and empty lines, are
// no records. They are copied as they are and counted nowhere.
TEST(CsvFormatTest, RowsOfEmptyFieldsAreCopiedAndCountedNowhere) {
  const std::string header = "id," + std::string(kHeader) + "\r\n";
  const std::string input = header +
                            "P1,C619,8140,3\r\n"
                            ",,,\r\n"
                            "\r\n"
                            "\"\",\"\",,\"\"\r\n"
                            ",\r\n"
                            "P2,D999,8140,3\r\n"
                            ",,,\n"
                            ",,,";
  TCsvOptions options;
  options.id_field = "id";
  options.flags_fields = true;
  for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{5}}) {
    const Outcome o = Convert(input, options, chunk);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.output, "id," + std::string(kHeader) + kAdded +
                            ",Hand Review,Invalid Site,Invalid Histology,Invalid Behaviour\r\n"
                            "P1,C619,8140,3,8140,3,0,0,0,0\r\n"
                            ",,,\r\n"
                            "\r\n"
                            "\"\",\"\",,\"\"\r\n"
                            ",\r\n"
                            "P2,D999,8140,3,,,0,1,0,0\r\n"
                            ",,,\n"
                            ",,,");
    EXPECT_EQ(o.counts.records_read, 2);
    EXPECT_EQ(o.counts.records_written, 2);
    EXPECT_EQ(o.counts.not_converted, 1);
    EXPECT_EQ(o.counts.invalid_site, 1);
    EXPECT_EQ(o.counts.invalid_histology, 0);
    EXPECT_EQ(o.flagged, (std::vector<std::string>{"2@" + std::to_string(input.find("P2")) +
                                                   " P2 D999/8140/3 -> / 0100"}));
  }
  // Rows after them are named by their number among the records and their line.
  EXPECT_THAT(Convert(header + ",,,\r\n\r\nP1,C619\r\n").error,
              HasSubstr("Row 1 (line 4) has 2 fields where the header has 4"));
}

// Header names are matched exactly, else without regard to the case of
// their letters; blanks around a code are not part of it.
TEST(CsvFormatTest, NamesOfAnyCaseAndBlanksAroundCodes) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"every name in another case",
       "PrimarySite,HISTOLOGICTYPEICDO3,behaviorcodeicdo3,HistologyIcdO2,BEHAVIORICDO2\r\n"
       "C619,8140,3,,\r\n",
       "PrimarySite,HISTOLOGICTYPEICDO3,behaviorcodeicdo3,HistologyIcdO2,BEHAVIORICDO2\r\n"
       "C619,8140,3,8140,3\r\n"},
      {"the exact name first",
       "primarysite,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\nD999,C619,8140,3\n",
       "primarysite,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3" + std::string(kAdded) +
           "\nD999,C619,8140,3,8140,3\n"},
      {"blanks around codes",
       std::string(kHeader) + "\n C18.1 ,\t8240 , 1\n\" C619\",\"8140 \",\" 3 \"\n",
       std::string(kHeader) + kAdded +
           "\n C18.1 ,\t8240 , 1,8240,1\n\" C619\",\"8140 \",\" 3 \",8140,3\n"},
      {"blanks around both codes in one field",
       "primarySite,histologicTypeIcdO3\nC181, 8240 / 1 \n",
       "primarySite,histologicTypeIcdO3" + std::string(kAdded) + "\nC181, 8240 / 1 ,8240,1\n"},
      {"blanks inside a code are part of it", std::string(kHeader) + "\nC 181,8240,1\n",
       std::string(kHeader) + kAdded + "\nC 181,8240,1,,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Convert(c.input);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.output, c.output);
  }
  // The review list shows the codes as read, blanks dropped.
  TCsvOptions flags;
  flags.flags_fields = true;
  const std::string reviewed =
      "primarysite,Histologictypeicdo3,BehaviorCodeIcdO3,hand review\n C181 ,8240,\t1,x\n";
  const Outcome review = Convert(reviewed, flags);
  ASSERT_EQ(review.error, "");
  EXPECT_EQ(
      review.output,
      "primarysite,Histologictypeicdo3,BehaviorCodeIcdO3,hand review" + std::string(kAdded) +
          ",Invalid Site,Invalid Histology,Invalid Behaviour\n C181 ,8240,\t1,1,8240,1,0,0,0\n");
  EXPECT_EQ(review.flagged,
            (std::vector<std::string>{"1@" + std::to_string(reviewed.find('\n') + 1) +
                                      "  C181/8240/1 -> 8240/1 1000"}));

  // Two fields that match only but for case cannot be told apart.
  EXPECT_THAT(Convert("PrimarySite,PRIMARYSITE,histologicTypeIcdO3\n").error,
              HasSubstr("The header row has the fields \"PrimarySite\" and \"PRIMARYSITE\" "
                        "(fields 1 and 2), both \"primarySite\" but for letter case: which one "
                        "is meant cannot be told"));
  TCsvOptions two;
  two.site_field = "Site";
  two.histology_field = "SITE";
  EXPECT_THAT(Convert("site,x\n", two).error,
              HasSubstr("--site-field and --hist-field both name the field \"site\" but for "
                        "letter case"));
}

TEST(CsvFormatTest, RefusesWhatCannotBeReadAsTheHeaderSays) {
  const std::string h = std::string(kHeader) + "\r\n";
  const std::string good = "C619,8140,3\r\n";
  TCsvOptions named_behaviour;
  named_behaviour.behaviour_field = "beh";
  named_behaviour.behaviour_field_named = true;
  TCsvOptions id;
  id.id_field = "patient";
  TCsvOptions same;
  same.icd2_histology_field = "primarySite";
  const struct {
    const char* name;
    std::string input;
    TCsvOptions options;
    const char* message;
    std::string kept;  // the output left
  } cases[] = {
      {"no site field",
       "site,histologicTypeIcdO3\r\n",
       {},
       "The header row has no field \"primarySite\" (--site-field names another)",
       ""},
      {"no histology field",
       "primarySite,hist\r\n",
       {},
       "The header row has no field \"histologicTypeIcdO3\" (--hist-field names another)",
       ""},
      {"the wrong delimiter",
       "primarySite;histologicTypeIcdO3\r\n",
       {},
       "; it is one field: is the delimiter right (--delimiter)?",
       ""},
      {"a behaviour field named but missing", h, named_behaviour,
       "The header row has no field \"beh\" (--beh-field names another)", ""},
      {"an identifier field named but missing", h, id,
       "The header row has no field \"patient\" (--id-field names another)", ""},
      {"a field twice",
       "primarySite,primarySite,histologicTypeIcdO3\r\n",
       {},
       "The header row has the field \"primarySite\" twice (fields 1 and 2)",
       ""},
      {"two roles, one field", h, same,
       "--site-field and --icdo2-hist-field both name the field \"primarySite\"", ""},
      {"a row of fewer fields",
       h + good + "C619,8140\r\n" + good,
       {},
       "Row 2 (line 3) has 2 fields where the header has 3",
       h.substr(0, h.size() - 2) + kAdded + "\r\nC619,8140,3,8140,3\r\n"},
      {"a row of more fields after a field of several lines",
       "note," + h + "\"a\r\nb\nc\",C619,8140,3\r\nx,C619,8140,3,9\r\n",
       {},
       "Row 2 (line 5) has 5 fields where the header has 4",
       "note," + h.substr(0, h.size() - 2) + kAdded + "\r\n\"a\r\nb\nc\",C619,8140,3,8140,3\r\n"},
      {"a row of fields not all empty, too few",
       h + good + ",,\r\n" + ", \r\n",
       {},
       "Row 2 (line 4) has 2 fields where the header has 3",
       h.substr(0, h.size() - 2) + kAdded + "\r\nC619,8140,3,8140,3\r\n,,\r\n"},
      {"a character after a closing quote",
       h + "\"C619\"x,8140,3\r\n",
       {},
       "Row 1 (line 2): a quoted field has 'x' after its closing quote at byte offset 57, where "
       "only a delimiter or a line end may follow",
       h.substr(0, h.size() - 2) + kAdded + "\r\n"},
      {"a CR alone after a closing quote",
       h + "\"C619\"\r,8140,3\r\n",
       {},
       "Row 1 (line 2): a quoted field has byte 13 after its closing quote",
       ""},
      {"a quote open at the end",
       h + "C619,\"8140,3\r\n",
       {},
       "Row 1 (line 2): a quoted field is still open at the end of the input",
       ""},
      {"an empty input", "", {}, "The input is empty: a CSV file begins with a header row", ""},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {}, "The input is empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {SIZE_MAX, size_t{2}}) {
      const Outcome o = Convert(c.input, c.options, chunk);
      EXPECT_THAT(o.error, HasSubstr(c.message));
      if (!c.kept.empty()) {
        EXPECT_EQ(o.output, c.kept);
      }
      EXPECT_EQ(o.counts.records_written, 0);
    }
  }
}

TEST(CsvFormatTest, CapsTheRowAndTheHeader) {
  // A quote left open swallows the rest of the file; the cap stops it.
  const std::string h = std::string(kHeader) + "\n";
  std::string open = h + "C619,8140,3\n\"" + std::string(kMaxCsvRowBytes + (2 << 20), 'x');
  const Outcome o = Convert(open, {}, 100000);
  EXPECT_THAT(o.error, HasSubstr("Row 2 (line 3) is longer than 16 MiB"));
  EXPECT_EQ(o.handed_on, 1);

  std::string wide = "primarySite,histologicTypeIcdO3";
  for (size_t i = 0; i < kMaxCsvFields; ++i) wide += ",";
  EXPECT_THAT(Convert(wide + "\n").error, HasSubstr("The header row has more than 65536 fields"));
}

// Rows of many fields of a byte or none, sixteen delimiters in sixteen
// bytes, quotes inside fields among them: every field found where it is,
// and rows of more fields than the header counted whole.
TEST(CsvFormatTest, DenseRowsOfManyShortFields) {
  std::string names, fields, empties;
  for (int i = 0; i < 70; ++i) {
    names += "f" + std::to_string(i) + ",";
    fields += i % 7 == 3 ? "x\"," : "x,";
    empties += ",";
  }
  const std::string header = names + kHeader;
  const std::string row = fields + "C619,8140,3";
  const std::string input = header + "\n" + row + "\n" + empties + "C18.1,8240,1\n";
  for (int readers : {1, 3}) {
    SCOPED_TRACE(readers);
    const Outcome o = Convert(input, {}, SIZE_MAX, -1, readers);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.output, header + kAdded + "\n" + row + ",8140,3\n" + empties +
                            "C18.1,8240,1,8240,1\n");
    EXPECT_EQ(o.counts.records_read, 2);

    const Outcome wide = Convert(input + fields + fields + "C619,8140,3\n", {}, SIZE_MAX, -1,
                                 readers);
    EXPECT_THAT(wide.error, HasSubstr("Row 3 (line 4) has 143 fields where the header has 73"));
  }
}

// Rows across block boundaries, long rows gathered whole, odd read sizes,
// and a stop between blocks.
TEST(CsvFormatTest, LongRowsAndManyRowsAcrossBlocks) {
  const std::string h = "note," + std::string(kHeader) + "\r\n";
  std::string input = h, expected = "note," + std::string(kHeader) + kAdded + "\r\n";
  for (int i = 0; i < 40000; ++i) {
    // Every 5000th row holds a quoted field of 300 KiB over several lines.
    const std::string note =
        i % 5000 == 7 ? "\"" + std::string(300 << 10, 'n') + "\r\n\"\"\"" : "r" + std::to_string(i);
    input += note + ",C619,8140,3\r\n";
    expected += note + ",C619,8140,3,8140,3\r\n";
  }
  for (size_t chunk : {SIZE_MAX, size_t{65521}}) {
    const Outcome o = Convert(input, {}, chunk);
    ASSERT_EQ(o.error, "");
    EXPECT_TRUE(o.output == expected);
    EXPECT_EQ(o.counts.records_written, 40000);
  }
  // One reader stops after its second block; several readers after many
  // reads of a stretch each.
  for (const int readers : {1, 3}) {
    SCOPED_TRACE(readers);
    const Outcome stopped = Convert(input, {}, SIZE_MAX, readers == 1 ? 2 : 400, readers);
    EXPECT_EQ(stopped.level, 1);
    EXPECT_GT(stopped.handed_on, 0);
    EXPECT_LT(stopped.handed_on, 40000);
    EXPECT_TRUE(expected.compare(0, stopped.output.size(), stopped.output) == 0);
    EXPECT_EQ(stopped.output.back(), '\n') << "whole rows only";
  }
}

// --- several readers ---------------------------------------------------------------

void ExpectSame(const Outcome& o, const Outcome& one) {
  EXPECT_EQ(o.error, one.error);
  EXPECT_TRUE(o.output == one.output) << "the output differs from one reader's";
  EXPECT_EQ(o.handed_on, one.handed_on);
  EXPECT_EQ(o.counts.records_read, one.counts.records_read);
  EXPECT_EQ(o.counts.records_written, one.counts.records_written);
  EXPECT_EQ(o.counts.not_converted, one.counts.not_converted);
  EXPECT_EQ(o.counts.hand_review, one.counts.hand_review);
  EXPECT_EQ(o.counts.invalid_site, one.counts.invalid_site);
  EXPECT_EQ(o.counts.invalid_histology, one.counts.invalid_histology);
  EXPECT_EQ(o.counts.invalid_behaviour, one.counts.invalid_behaviour);
  EXPECT_TRUE(o.flagged == one.flagged) << "the review list differs from one reader's";
}

// Rows of every kind, `bytes` of them: codes converted, for review and
// invalid, ICD-O-2 codes of their own, rows of empty fields, and quoted
// fields with line ends inside, short ones and ones longer than a stretch,
// so that stretches begin inside them.
std::vector<std::string> ManyRows(size_t bytes) {
  static const char* const kCodes[] = {"C619,8140,3", "C181,8240,1", "D999,7000,5",
                                       "C50.9,8500,3", "\"C000\",8402,0", "C180,8006,3"};
  std::vector<std::string> rows;
  for (size_t i = 0, size = 0; size < bytes; ++i) {
    std::string note = "n" + std::to_string(i);
    if (i % 7 == 3) note = "\"two\r\nlines, \"\"quoted\"\"\n\"";
    if (i % 97 == 50) {
      note = "\"" + std::string(1500 + i % 800, 'q') + "\n" + std::string(900, 'r') + "\n\"";
    }
    rows.push_back(i % 31 == 0 ? ",,,,\r\n"
                               : std::to_string(i) + "," + note + "," + kCodes[i % 6] +
                                     (i % 11 == 0 ? ",8000,3" : ",,") +
                                     (i % 5 == 0 ? "\n" : "\r\n"));
    size += rows.back().size();
  }
  return rows;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row;
  return text;
}

const char kManyHeader[] =
    "\xEF\xBB\xBFid,note,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,histologyIcdO2,"
    "behaviorIcdO2\r\n";

TCsvOptions ManyOptions() {
  TCsvOptions options;
  options.flags_fields = true;
  options.id_field = "id";
  return options;
}

// A file of a few hundred KiB read by 2, 3 and 7 readers gives what one
// reader gives, output, counts, review list, however the input arrives,
// with stretches that begin after a line end inside a quoted field.
TEST(CsvFormatTest, SeveralReadersGiveWhatOneReaderGives) {
  const std::string input = kManyHeader + Joined(ManyRows(size_t{600} << 10));
  const Outcome one = Convert(input, ManyOptions(), SIZE_MAX, -1, 1);
  ASSERT_EQ(one.error, "");
  ASSERT_GT(one.counts.records_read, 5000);
  ASSERT_GT(one.flagged.size(), 1000u);
  for (const int readers : {2, 3, 7}) {
    for (const size_t chunk : {SIZE_MAX, size_t{777}}) {
      SCOPED_TRACE(testing::Message() << readers << " readers, reads of " << chunk);
      ExpectSame(Convert(input, ManyOptions(), chunk, -1, readers), one);
    }
  }
}

// Found by fuzzing: a header longer than a stretch, with a line end inside a
// quoted field, is read whole before the first stretch is cut, whatever the
// stretch's size.
TEST(CsvFormatTest, AHeaderLongerThanAStretchIsReadWhole) {
  const std::string input =
      "\"note\nmore\",primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\nx,C619,8140,3\r\n"
      "\"y\n\",C181,8240,1\r\n";
  const Outcome one = Convert(input, {}, SIZE_MAX, -1, 1);
  ASSERT_EQ(one.error, "");
  for (const size_t stretch : {1, 4, 8, 30, 70}) {
    for (const size_t chunk : {SIZE_MAX, size_t{3}}) {
      SCOPED_TRACE(testing::Message() << "stretch " << stretch << ", reads of " << chunk);
      ExpectSame(Convert(input, {}, chunk, -1, 3, stretch), one);
    }
  }
}

// An error before, at or after the place where a stretch begins is the error
// one reader finds, with its row and line, and the same output and review
// list before it: a row of another number of fields, a quoted field with
// something after its closing quote, a quoted field left open that swallows
// the rows after it up to a quote.
TEST(CsvFormatTest, SeveralReadersRefuseWhatOneReaderRefuses) {
  const std::vector<std::string> rows = ManyRows(size_t{40} << 10);
  const struct {
    std::string row;
    const char* message;
  } errors[] = {
      {"1,2,C619,8140\r\n", " fields where the header has 7"},
      {"1,\"a\"b,C619,8140,3,,\r\n", "after its closing quote"},
      // Open across the rows after it, up to a quote in one of them.
      {"1,\"open\r\n", "after its closing quote"},
  };
  for (const auto& e : errors) {
    for (const size_t stretch : {size_t{5}, size_t{13}, size_t{29}}) {
      for (const long shift : {-60L, 0L, 60L}) {
        // The bad row goes before the first row that begins there.
        std::string input = kManyHeader;
        size_t at = 0;
        for (const std::string& row : rows) {
          if (at == 0 && input.size() >= (stretch << 10) + shift) {
            at = input.size();
            input += e.row;
          }
          input += row;
        }
        SCOPED_TRACE(testing::Message() << e.message << " at " << at);
        const Outcome one = Convert(input, ManyOptions(), SIZE_MAX, -1, 1);
        ASSERT_THAT(one.error, HasSubstr(e.message));
        ASSERT_THAT(one.error, HasSubstr(" (line "));
        for (const int readers : {2, 3, 7}) {
          SCOPED_TRACE(testing::Message() << readers << " readers");
          ExpectSame(Convert(input, ManyOptions(), SIZE_MAX, -1, readers), one);
        }
      }
    }
  }
}

}  // namespace
