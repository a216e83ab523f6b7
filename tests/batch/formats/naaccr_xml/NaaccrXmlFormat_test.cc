// TNaaccrXmlFormat: NAACCR XML documents converted through ConvertStreams()
// on in-memory streams and through ConvertFiles() on files: the codes and
// where they are written, the rule for existing ICD-O-2 codes, every byte
// not converted kept, the review list's rows, the counts, and each document
// refused with nothing touched.
#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/formats/ExistingCodes.h"
#include "zd/ICDException.h"
#include "batch/formats/naaccr_xml/NaaccrXmlReader.h"
#include "batch/job/Run.h"
#include "convert/TConvert.h"
#include "tests/batch/TestStreams.h"
#include "tests/faultloop.h"
#include "tests/testutil.h"

namespace {

using ::testing::HasSubstr;
using teststreams::StringInput;

// Output kept in memory; fails after `fail_after` bytes (keeping those that
// fit) and knows how many bytes its successful writes took.
class Sink final : public TOutputStream {
 public:
  // A write that does not fit keeps the part that does and then throws, as a disk filling up
  // would. With a limit of 10 and 8 bytes held, a write of 5 leaves 10 bytes in `bytes` while
  // `taken` stays at 8. The difference lets a test tell the complete writes from the torn one.
  void Write(const char* data, size_t n) override {
    if (bytes.size() + n > fail_after) {
      bytes.append(data, fail_after - bytes.size());
      RaiseICDException("Cannot write test stream: No space left on device", "Cwrapper");
    }
    bytes.append(data, n);
    taken = bytes.size();
  }
  // Does nothing, so the bytes stay readable after the run has closed its streams.
  void Close() override {}

  std::string bytes;
  size_t taken = 0;
  size_t fail_after = SIZE_MAX;
};

// A row of the review list as the run hands it on.
struct Row {
  int64_t number;
  uint64_t offset;
  std::string id, site, histology, behaviour, icd2_histology, icd2_behaviour, flags, note;
};

class Collect final : public TRunObserver {
 public:
  void Progress(uint64_t, uint64_t, int64_t) override {}
  // Counts the question before comparing, so a `stop_at` of 3 answers yes to the third call and to
  // no other. The default of -1 is not reached by a count that starts at 1.
  bool StopRequested() override { return ++stop_asks == stop_at; }
  // Asks the run to hand over flagged records; the tests of the review list depend on it.
  bool WantsFlaggedRecords() const override { return true; }
  void RecordFlagged(const TFlaggedRecord& r) override {
    // Copies every text, so the rows do not depend on the run's buffers once the call returns. The
    // flags are taken as exactly four characters, and a null note becomes an empty text so that
    // tests can compare it directly.
    rows.push_back(Row{r.number, r.offset, std::string(r.id), std::string(r.site),
                       std::string(r.histology), std::string(r.behaviour),
                       std::string(r.icd2_histology), std::string(r.icd2_behaviour),
                       std::string(r.flags, 4), r.note != nullptr ? r.note : ""});
  }

  std::vector<Row> rows;
  int stop_asks = 0;
  int stop_at = -1;  // the StopRequested() call that says yes
};

struct Result {
  std::string output;
  // Smaller than the output's size after a failed write, because the output also keeps the part of
  // that write that fitted.
  size_t taken = 0;  // bytes of the output's successful writes
  std::string report;
  TConversionCounts counts;
  std::vector<Row> rows;
  std::string error;  // empty on success
  int error_level = 0;
  int64_t handed_on = 0;
};

// `readers` readers read `input` in stretches of 64 KiB, so that documents of
// a few MiB take the several readers' path, as large ones do.
Result Convert(const std::string& input, bool replace = false, size_t fail_after = SIZE_MAX,
               int stop_at = -1, size_t chunk = SIZE_MAX, int readers = 3) {
  TNaaccrXmlFormat format(replace, readers);
  // The sizes are set by hand so that the number of readers does not depend on the machine running
  // the test. With stretches of 64 KiB, a document of 1 MiB already spans 16 of them.
  TReaderSizes sizes;
  sizes.share = 1;
  sizes.processors = readers;  // as many as asked for, however many the machine has
  sizes.stretch = size_t{64} << 10;
  format.SetReaderSizes(sizes);
  StringInput in(input, chunk);
  // Output and report go to separate sinks, and only the output can be made to fail. An empty
  // report after an error therefore shows that the run did not get as far as writing it.
  Sink out, report;
  out.fail_after = fail_after;
  Collect progress;
  progress.stop_at = stop_at;
  Result r;
  try {
    // The counts are assigned only on success; after an error they keep their initial values. The
    // other results are collected below the try block and are filled either way.
    r.counts = ConvertStreams(format, in, out, report, &progress);
  } catch (const ICDException& e) {
    r.error = e.GetErrorMessage();
    r.error_level = e.GetLevel();
    // Checked on every error, so each refusal, stop and failed write in these tests has to carry
    // this module name.
    EXPECT_STREQ(e.GetModuleName(), "Cwrapper");
  }
  r.output = out.bytes;
  r.taken = out.taken;
  r.report = report.bytes;
  r.rows = progress.rows;
  r.handed_on = format.RecordsHandedOn();
  return r;
}

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NaaccrData baseDictionaryUri=\"http://naaccr.org/naaccrxml/naaccr-dictionary-230.xml\" "
    "recordType=\"I\" specificationVersion=\"1.7\" xmlns=\"http://naaccr.org/naaccrxml\">\n";
const char kTail[] = "</NaaccrData>\n";

// `document` (which begins with kHead's XML declaration) declaring `encoding`.
std::string Declared(const std::string& encoding, const std::string& document) {
  // Replaces everything before the first line feed and keeps the line feed itself. The document
  // needs one, because substr() throws when the search finds nothing.
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" +
         document.substr(document.find('\n'));
}

// An Item line at the indentation of a Tumor's Items.
std::string Item(const std::string& id, const std::string& value) {
  // The value goes in as it is, without escaping, so that callers can pass character references,
  // CDATA sections and comments as well as plain text.
  return "            <Item naaccrId=\"" + id + "\">" + value + "</Item>\n";
}

// A document of one Patient (identifier 00000007) holding `tumors`.
std::string Document(const std::string& tumors) {
  return std::string(kHead) +
         "    <Patient>\n"
         "        <Item naaccrId=\"patientIdNumber\">00000007</Item>\n" +
         tumors + "    </Patient>\n" + kTail;
}

std::string Tumor(const std::string& items) {
  return "        <Tumor>\n" + items + "        </Tumor>\n";
}

// What TConvert::Convert makes of three code texts.
struct Converted {
  // The starting values matter: "9999" is what the tests read as not converted, and it has to be
  // there when the conversion writes no histology. The arrays leave room for the terminating null.
  char histology[5] = "9999";
  char behaviour[2] = "9";
  char flags[5] = "0000";
};
Converted ConvertTexts(const std::string& site, const std::string& histology,
                       const std::string& behaviour) {
  Converted c;
  // The return value is dropped here; callers look at the histology and the flags instead.
  TConvert::Convert(site.c_str(), histology.c_str(), behaviour.c_str(), c.histology, c.behaviour,
                    c.flags);
  return c;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one byte after each match, so overlapping matches would count too. The tags and
  // identifiers searched for in these tests do not overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- main paths ------------------------------------------------------------------

TEST(NaaccrXmlTest, ConvertsEachTumorAndWritesItsCodesAfterLaterality) {
  // The three Tumors take the three outcomes in turn: converted but in need of hand review,
  // converted without remark, and not converted because site, histology and behaviour are all
  // invalid.
  const std::string input =
      Document(Tumor(Item("tumorRecordNumber", "01") + Item("primarySite", "C181") +
                     Item("laterality", "0") + Item("histologicTypeIcdO3", "8240") +
                     Item("behaviorCodeIcdO3", "1")) +
               Tumor(Item("tumorRecordNumber", "02") + Item("primarySite", "C619") +
                     Item("laterality", "0") + Item("histologicTypeIcdO3", "8140") +
                     Item("behaviorCodeIcdO3", "3")) +
               Tumor(Item("tumorRecordNumber", "03") + Item("primarySite", "D999") +
                     Item("laterality", "0") + Item("histologicTypeIcdO3", "7000") +
                     Item("behaviorCodeIcdO3", "5")));
  const std::string expected = Document(
      Tumor(Item("tumorRecordNumber", "01") + Item("primarySite", "C181") +
            Item("laterality", "0") + Item("histologyIcdO2", "8240") + Item("behaviorIcdO2", "1") +
            Item("histologicTypeIcdO3", "8240") + Item("behaviorCodeIcdO3", "1")) +
      Tumor(Item("tumorRecordNumber", "02") + Item("primarySite", "C619") +
            Item("laterality", "0") + Item("histologyIcdO2", "8140") + Item("behaviorIcdO2", "3") +
            Item("histologicTypeIcdO3", "8140") + Item("behaviorCodeIcdO3", "3")) +
      // Not converted: no codes, and no Items for them.
      Tumor(Item("tumorRecordNumber", "03") + Item("primarySite", "D999") +
            Item("laterality", "0") + Item("histologicTypeIcdO3", "7000") +
            Item("behaviorCodeIcdO3", "5")));
  const Result r = Convert(input);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.counts.records_read, 3);
  EXPECT_EQ(r.counts.records_written, 3);
  EXPECT_EQ(r.counts.not_converted, 1);
  EXPECT_EQ(r.counts.hand_review, 1);
  EXPECT_EQ(r.counts.invalid_site, 1);
  EXPECT_EQ(r.counts.invalid_histology, 1);
  EXPECT_EQ(r.counts.invalid_behaviour, 1);
  // The report on the stream must be the text made from the very counts returned, so the two
  // cannot disagree.
  EXPECT_EQ(r.report, FormatReport(r.counts));
  EXPECT_EQ(r.handed_on, 3);

  // The review list: the Tumor for review and the one not converted.
  ASSERT_EQ(r.rows.size(), 2u);
  // A row's offset is that of the Tumor's start tag, not of the blanks that indent it. The third
  // tag is found by searching twice more, each time from one byte past the match before.
  const size_t first = input.find("<Tumor>");
  const size_t third = input.find("<Tumor>", input.find("<Tumor>", first + 1) + 1);
  EXPECT_EQ(r.rows[0].number, 1);
  EXPECT_EQ(r.rows[0].offset, first);
  EXPECT_EQ(r.rows[0].id, "00000007/01");
  // The codes are joined to check them at once: C181, 8240 and 1 make "C18182401".
  EXPECT_EQ(r.rows[0].site + r.rows[0].histology + r.rows[0].behaviour, "C18182401");
  EXPECT_EQ(r.rows[0].icd2_histology + r.rows[0].icd2_behaviour, "82401");
  EXPECT_EQ(r.rows[0].flags, "1000");
  EXPECT_EQ(r.rows[0].note, "");
  EXPECT_EQ(r.rows[1].number, 3);
  EXPECT_EQ(r.rows[1].offset, third);
  EXPECT_EQ(r.rows[1].id, "00000007/03");
  EXPECT_EQ(r.rows[1].icd2_histology + r.rows[1].icd2_behaviour, "") << "what the output holds";
  EXPECT_EQ(r.rows[1].flags, "0111");
}

TEST(NaaccrXmlTest, ADocumentWithoutTumorsIsCopiedAsItIs) {
  // Covers a root with nothing but a line end inside, a root that is a single empty-element tag,
  // and a Patient holding an identifier but no Tumor. The report is still written, with zero
  // records.
  for (const std::string& input :
       {std::string(kHead) + kTail,
        std::string("<NaaccrData xmlns='http://naaccr.org/naaccrxml'/>"), Document("")}) {
    const Result r = Convert(input);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.output, input);
    EXPECT_EQ(r.counts.records_read, 0);
    EXPECT_EQ(r.report, FormatReport(r.counts));
  }
}

// Codes are the Items' values, references resolved, read as every code text
// is: blanks around dropped, a code of another length (NAACCR's four-character
// site written "C18.1", a behaviour of two characters) invalid; a missing
// Item is an empty code.
TEST(NaaccrXmlTest, CodesAreReadFromTheItemsValuesAsCodeTextsAre) {
  // Each case gives the codes as written and as read. Spaces and tabs around a code are dropped,
  // whether typed or given as references, but a line feed is not: "\nC619" keeps it and has five
  // characters. Letter case is kept as well, as in "c619".
  const struct {
    const char* site;  // as written in the document; null: no Item
    const char* histology;
    const char* behaviour;
    const char* site_read;  // the codes as read (the review list's)
    const char* histology_read;
    const char* behaviour_read;
  } cases[] = {
      {"C181", "8240", "1", "C181", "8240", "1"},
      {"c619", "8140", "3", "c619", "8140", "3"},
      {"&#67;18&#x31;", "8&#50;40", "&#49;", "C181", "8240", "1"},
      {"<![CDATA[C619]]>", "<![CDATA[8140]]>", "<![CDATA[3]]>", "C619", "8140", "3"},
      {"C6<!-- a comment -->19", "8140", "3", "C619", "8140", "3"},
      {" C619", "8140", "3", "C619", "8140", "3"},
      {"C619 ", "8140 ", "3 ", "C619", "8140", "3"},
      {"\tC619\t", " 8140\t", "\t3", "C619", "8140", "3"},
      {"C619&#32;", "&#9;8140", "3", "C619", "8140", "3"},
      {"\nC619", "8140", "3", "\nC619", "8140", "3"},
      {"C18", "814", "", "C18", "814", ""},
      {"C1811", "81400", "31", "C1811", "81400", "31"},
      {"C181", "8240", "12", "C181", "8240", "12"},
      {"C18.1", "8240", "1", "C18.1", "8240", "1"},
      {" C18.1 ", "8140/3", "3", "C18.1", "8140/3", "3"},
      {"C1&amp;1", "8&lt;40", "&gt;", "C1&1", "8<40", ">"},
      {nullptr, "8140", "3", "", "8140", "3"},
      {"C619", nullptr, "3", "C619", "", "3"},
      {"C619", "8140", nullptr, "C619", "8140", ""},
      {nullptr, nullptr, nullptr, "", "", ""},
      {"", "", "", "", "", ""},
      {"C809", "8006", "3", "C809", "8006", "3"},
      {"C\xC3\xA9"
       "1",
       "8140", "3",
       "C\xC3\xA9"
       "1",
       "8140", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site_read) + "|" + c.histology_read + "|" + c.behaviour_read);
    std::string items = Item("tumorRecordNumber", "01");
    // A null leaves the Item out, while an empty text writes an empty Item. Both must read as an
    // empty code.
    if (c.site != nullptr) items += Item("primarySite", c.site);
    if (c.histology != nullptr) items += Item("histologicTypeIcdO3", c.histology);
    if (c.behaviour != nullptr) items += Item("behaviorCodeIcdO3", c.behaviour);
    const Result r = Convert(Document(Tumor(items)));
    ASSERT_EQ(r.error, "");
    // What TConvert gives for the codes as read.
    const std::string site = c.site_read;
    // A behaviour that is not one character long goes to the conversion as an empty text, which
    // stands for invalid. So "12" is expected to convert like "", while the review list still has
    // to show "12" as it was read.
    const bool one_character = std::strlen(c.behaviour_read) == 1;
    const Converted want =
        ConvertTexts(site, c.histology_read, one_character ? c.behaviour_read : "");
    // The expectation branches on what TConvert itself gives, so this test fixes how codes are
    // read and leaves the conversion's own rules to that class.
    if (std::strcmp(want.histology, "9999") == 0) {
      // The search text matches both ICD-O-2 identifiers but not the ones ending in IcdO3, which
      // the input does contain.
      EXPECT_EQ(Count(r.output, "IcdO2"), 0u) << "a Tumor not converted gets no codes";
      EXPECT_EQ(r.counts.not_converted, 1);
    } else {
      EXPECT_THAT(r.output, HasSubstr("<Item naaccrId=\"histologyIcdO2\">" +
                                      std::string(want.histology) + "</Item>"));
      EXPECT_THAT(r.output, HasSubstr("<Item naaccrId=\"behaviorIcdO2\">" +
                                      std::string(want.behaviour) + "</Item>"));
      EXPECT_EQ(r.counts.not_converted, 0);
    }
    // With a single Tumor each count is 0 or 1 and can be compared with its flag: hand review,
    // site, histology, behaviour, in that order.
    EXPECT_EQ(r.counts.hand_review, want.flags[0] == '1');
    EXPECT_EQ(r.counts.invalid_site, want.flags[1] == '1');
    EXPECT_EQ(r.counts.invalid_histology, want.flags[2] == '1');
    EXPECT_EQ(r.counts.invalid_behaviour, want.flags[3] == '1');
    // A Tumor converted without a flag gives no row, and then this loop checks nothing. Where
    // there is a row, it has to show the codes as read, not as passed to the conversion.
    for (const Row& row : r.rows) {
      EXPECT_EQ(row.flags, want.flags);
      EXPECT_EQ(row.site, c.site_read);
      EXPECT_EQ(row.histology, c.histology_read);
      EXPECT_EQ(row.behaviour, c.behaviour_read);
    }
  }
}

// --- where new Items go ------------------------------------------------------------

TEST(NaaccrXmlTest, NewItemsGoAfterLateralityElseAfterTheSite) {
  // Written without any white space, because each case supplies its own. The new Items repeat what
  // stands in front of the Item they follow: in the second case laterality is indented by two tabs
  // where its neighbours have one, and the new Items get two. Items that follow each other
  // directly get nothing between them.
  const std::string h = "<Item naaccrId=\"histologyIcdO2\">8140</Item>";
  const std::string b = "<Item naaccrId=\"behaviorIcdO2\">3</Item>";
  const struct {
    const char* name;
    std::string tumor;
    std::string expected;
  } cases[] = {
      {"after laterality",
       "<Tumor>\n  <Item naaccrId=\"primarySite\">C619</Item>\n  <Item naaccrId=\"laterality\">1"
       "</Item>\n  <Item naaccrId=\"histologicTypeIcdO3\">8140</Item>\n  <Item "
       "naaccrId=\"behaviorCodeIcdO3\">3</Item>\n</Tumor>",
       "<Tumor>\n  <Item naaccrId=\"primarySite\">C619</Item>\n  <Item naaccrId=\"laterality\">1"
       "</Item>\n  " +
           h + "\n  " + b +
           "\n  <Item naaccrId=\"histologicTypeIcdO3\">8140</Item>\n"
           "  <Item naaccrId=\"behaviorCodeIcdO3\">3</Item>\n</Tumor>"},
      {"after laterality, also when it comes last",
       "<Tumor>\n\t<Item naaccrId=\"behaviorCodeIcdO3\">3</Item>\n\t<Item "
       "naaccrId=\"histologicTypeIcdO3\">8140</Item>\n\t<Item naaccrId=\"primarySite\">C619</Item>"
       "\n\t\t<Item naaccrId=\"laterality\"/>\n</Tumor>",
       "<Tumor>\n\t<Item naaccrId=\"behaviorCodeIcdO3\">3</Item>\n\t<Item "
       "naaccrId=\"histologicTypeIcdO3\">8140</Item>\n\t<Item naaccrId=\"primarySite\">C619</Item>"
       "\n\t\t<Item naaccrId=\"laterality\"/>\n\t\t" +
           h + "\n\t\t" + b + "\n</Tumor>"},
      {"after the site, CR LF",
       "<Tumor>\r\n    <Item naaccrId=\"primarySite\">C619</Item>\r\n    <Item "
       "naaccrId=\"histologicTypeIcdO3\">8140</Item>\r\n    <Item naaccrId=\"behaviorCodeIcdO3\">3"
       "</Item>\r\n</Tumor>",
       "<Tumor>\r\n    <Item naaccrId=\"primarySite\">C619</Item>\r\n    " + h + "\r\n    " + b +
           "\r\n    <Item naaccrId=\"histologicTypeIcdO3\">8140</Item>\r\n    <Item "
           "naaccrId=\"behaviorCodeIcdO3\">3</Item>\r\n</Tumor>"},
      // Without a site there is no conversion, and no Items are added.
      {"no site: nothing",
       "<Tumor>\n   <Item naaccrId=\"grade\">1</Item>\n\n   <Item "
       "naaccrId=\"histologicTypeIcdO3\">8140</Item>\n   <Item naaccrId=\"behaviorCodeIcdO3\">3"
       "</Item>\n</Tumor>",
       "<Tumor>\n   <Item naaccrId=\"grade\">1</Item>\n\n   <Item "
       "naaccrId=\"histologicTypeIcdO3\">8140</Item>\n   <Item naaccrId=\"behaviorCodeIcdO3\">3"
       "</Item>\n</Tumor>"},
      {"a Tumor without Items: nothing", "<Tumor>\n    <!-- none -->\n  </Tumor>",
       "<Tumor>\n    <!-- none -->\n  </Tumor>"},
      {"an empty-element Tumor: nothing", "<Tumor/>", "<Tumor/>"},
      {"Items on one line",
       "<Tumor><Item naaccrId=\"primarySite\">C619</Item><Item naaccrId=\"histologicTypeIcdO3\">"
       "8140</Item><Item naaccrId=\"behaviorCodeIcdO3\">3</Item></Tumor>",
       "<Tumor><Item naaccrId=\"primarySite\">C619</Item>" + h + b +
           "<Item naaccrId=\"histologicTypeIcdO3\">8140</Item><Item "
           "naaccrId=\"behaviorCodeIcdO3\">3</Item></Tumor>"},
      {"Items apart on one line",
       "<Tumor> <Item naaccrId=\"primarySite\">C619</Item> <Item naaccrId=\"histologicTypeIcdO3\">"
       "8140</Item> <Item naaccrId=\"behaviorCodeIcdO3\">3</Item> </Tumor>",
       "<Tumor> <Item naaccrId=\"primarySite\">C619</Item> " + h + " " + b +
           " <Item naaccrId=\"histologicTypeIcdO3\">8140</Item> <Item "
           "naaccrId=\"behaviorCodeIcdO3\">3</Item> </Tumor>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Head and tail have to come back unchanged around the Tumor, so the comparison covers the
    // whole document and not just the place of insertion.
    const std::string head = std::string(kHead) + "<Patient>\n";
    const std::string tail = "\n</Patient>\n" + std::string(kTail);
    const Result r = Convert(head + c.tumor + tail);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.output, head + c.expected + tail);
    EXPECT_EQ(r.counts.records_read, 1);
  }
}

TEST(NaaccrXmlTest, NewItemsTakeTheTumorsNamespacePrefix) {
  // Three spellings of the same namespace meet in one Tumor: prefix n on the Tumor, prefix t on
  // the site, and a default namespace on the behaviour. The new Items follow the site, yet take n
  // from the Tumor and not t from their neighbour.
  const std::string input =
      "<n:NaaccrData xmlns:n=\"http://naaccr.org/naaccrxml\"><n:Patient>\n"
      "<n:Tumor xmlns:t=\"http://naaccr.org/naaccrxml\">\n"
      "  <t:Item naaccrId=\"primarySite\">C619</t:Item>\n"
      "  <n:Item naaccrId=\"histologicTypeIcdO3\">8140</n:Item>\n"
      "  <Item xmlns=\"http://naaccr.org/naaccrxml\" naaccrId=\"behaviorCodeIcdO3\">3</Item>\n"
      "</n:Tumor></n:Patient></n:NaaccrData>";
  const Result r = Convert(input);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(
      r.output,
      "<n:NaaccrData xmlns:n=\"http://naaccr.org/naaccrxml\"><n:Patient>\n"
      "<n:Tumor xmlns:t=\"http://naaccr.org/naaccrxml\">\n"
      "  <t:Item naaccrId=\"primarySite\">C619</t:Item>\n"
      "  <n:Item naaccrId=\"histologyIcdO2\">8140</n:Item>\n"
      "  <n:Item naaccrId=\"behaviorIcdO2\">3</n:Item>\n"
      "  <n:Item naaccrId=\"histologicTypeIcdO3\">8140</n:Item>\n"
      "  <Item xmlns=\"http://naaccr.org/naaccrxml\" naaccrId=\"behaviorCodeIcdO3\">3</Item>\n"
      "</n:Tumor></n:Patient></n:NaaccrData>");
}

// --- existing ICD-O-2 codes ------------------------------------------------------

TEST(NaaccrXmlTest, ExistingCodesAreKeptUnlessBlankOrReplaced) {
  // The conversion of C619 8140/3 gives 8140/3.
  const std::string site = "    <Item naaccrId=\"primarySite\">C619</Item>\n";
  const std::string codes =
      "    <Item naaccrId=\"histologicTypeIcdO3\">8140</Item>\n"
      "    <Item naaccrId=\"behaviorCodeIcdO3\">3</Item>\n";
  // Builds a whole line with its indentation, so that the same helper serves for Items already
  // there and for new ones, which copy the indentation of the site above them.
  auto h = [](const std::string& value) {
    return "    <Item naaccrId=\"histologyIcdO2\">" + value + "</Item>\n";
  };
  auto b = [](const std::string& value) {
    return "    <Item naaccrId=\"behaviorIcdO2\">" + value + "</Item>\n";
  };
  // Blank means empty or made of spaces and tabs, and a pair that is all blank is filled. When one
  // code is filled and the other is blank or missing, nothing is written unless replacing, since a
  // mix of old and new codes could describe neither. A filled Item keeps its attributes and
  // quotes, while a replaced value loses what it held, comments included.
  const struct {
    const char* name;
    std::string icd2;  // the ICD-O-2 Items before
    bool replace;
    std::string expected;  // the ICD-O-2 Items after (with the new ones after the site)
    const char* reason;    // listed with this reason; null: not listed
  } cases[] = {
      {"missing: added", "", false, h("8140") + b("3"), nullptr},
      {"empty: written", h("") + b(""), false, h("8140") + b("3"), nullptr},
      {"blank: written", h("    ") + b("\t"), false, h("8140") + b("3"), nullptr},
      {"empty-element tags: written",
       "    <Item naaccrId=\"histologyIcdO2\" />\n    <Item naaccrId='behaviorIcdO2'/>\n", false,
       "    <Item naaccrId=\"histologyIcdO2\" >8140</Item>\n"
       "    <Item naaccrId='behaviorIcdO2'>3</Item>\n",
       nullptr},
      {"the same: kept", h("8140") + b("3"), false, h("8140") + b("3"), nullptr},
      {"the same with blanks around: kept", h(" 8140") + b("3\t"), false, h(" 8140") + b("3\t"),
       nullptr},
      {"other codes: kept and listed", h("8010") + b("2"), false, h("8010") + b("2"),
       kExistingCodesKept},
      {"half a pair: kept and listed", h("8010") + b(""), false, h("8010") + b(""),
       kIncompleteExistingCodes},
      {"only the histology Item: kept and listed", h("8140"), false, h("8140"),
       kIncompleteExistingCodes},
      {"only the behaviour, filled: kept and listed", b("3"), false, b("3"),
       kIncompleteExistingCodes},
      {"only the behaviour, blank: written, histology added", b(" "), false, h("8140") + b("3"),
       nullptr},
      {"other codes, replaced", h("8010") + b("2"), true, h("8140") + b("3"), nullptr},
      {"half a pair, replaced", h("") + b("2"), true, h("8140") + b("3"), nullptr},
      {"only the histology Item, replaced: the behaviour added after the site", h("8010"), true,
       b("3") + h("8140"), nullptr},
      {"other codes with attributes, replaced",
       "    <Item naaccrId=\"histologyIcdO2\" x='1'>8010<!-- old --></Item>\n" + b("2"), true,
       "    <Item naaccrId=\"histologyIcdO2\" x='1'>8140</Item>\n" + b("3"), nullptr},
      {"empty-element tags, replaced", "    <Item naaccrId=\"histologyIcdO2\"/>\n" + b("2"), true,
       "    <Item naaccrId=\"histologyIcdO2\">8140</Item>\n" + b("3"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = std::string(kHead) + "<Patient><Tumor>\n";
    const std::string tail = "</Tumor></Patient>\n" + std::string(kTail);
    // The ICD-O-2 Items stand between the site and the ICD-O-3 codes. A missing Item is added
    // directly after the site and so comes before the one already there: with only a histology
    // Item, the new behaviour precedes it.
    const Result r = Convert(head + site + c.icd2 + codes + tail, c.replace);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.output, head + site + c.expected + codes + tail);
    EXPECT_EQ(r.counts.records_read, 1);
    // A record whose existing codes are kept still counts as converted. Only the note tells that
    // the conversion's codes were not written.
    EXPECT_EQ(r.counts.not_converted, 0);
    ASSERT_EQ(r.rows.size(), c.reason != nullptr ? 1u : 0u);
    if (c.reason != nullptr) {
      EXPECT_EQ(r.rows[0].note, c.reason);
      // The flags stay at 0000 because the conversion found nothing wrong; the row is there for
      // its note alone. The identifier is empty because this document gives neither a patient nor
      // a tumor number.
      EXPECT_EQ(r.rows[0].flags, "0000");
      EXPECT_EQ(r.rows[0].id, "");
    }
  }
}

// A Tumor not converted gets no codes: blank Items stay blank, none are
// added, existing ones stay as they are, with --replace-icdo2 too.
TEST(NaaccrXmlTest, ATumorNotConvertedGetsNoCodes) {
  // Site and histology are those of a Tumor that converts elsewhere in these tests. Behaviour 7
  // alone makes this one fail, which gives the flags 0001.
  const std::string codes =
      "    <Item naaccrId=\"primarySite\">C619</Item>\n"
      "    <Item naaccrId=\"histologicTypeIcdO3\">8140</Item>\n"
      "    <Item naaccrId=\"behaviorCodeIcdO3\">7</Item>\n";
  // The reason still distinguishes what the Tumor holds: nothing or blanks give no note, a full
  // pair is noted as kept, and a histology alone as incomplete.
  const struct {
    std::string icd2;
    const char* reason;
  } cases[] = {
      {"", ""},
      {"    <Item naaccrId=\"histologyIcdO2\"></Item>\n    <Item naaccrId=\"behaviorIcdO2\"/>\n",
       ""},
      {"    <Item naaccrId=\"histologyIcdO2\">8140</Item>\n"
       "    <Item naaccrId=\"behaviorIcdO2\">3</Item>\n",
       kExistingCodesKept},
      {"    <Item naaccrId=\"histologyIcdO2\">8140</Item>\n", kIncompleteExistingCodes},
  };
  for (const auto& c : cases) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(c.icd2 + (replace ? " replace" : ""));
      const std::string input = Document("<Tumor>\n" + codes + c.icd2 + "</Tumor>\n");
      const Result r = Convert(input, replace);
      ASSERT_EQ(r.error, "");
      // Comparing with the input itself covers all the cases at once: no Item added, none filled
      // and none emptied, whether or not replacing was asked for.
      EXPECT_EQ(r.output, input);
      EXPECT_EQ(r.counts.not_converted, 1);
      EXPECT_EQ(r.counts.invalid_behaviour, 1);
      ASSERT_EQ(r.rows.size(), 1u);
      EXPECT_EQ(r.rows[0].flags, "0001");
      EXPECT_EQ(r.rows[0].note, c.reason);
    }
  }
}

TEST(NaaccrXmlTest, AKeptRecordForReviewListsTheCodesItKeeps) {
  // C181 8240/1 needs review and converts to 8240/1.
  const std::string input = Document(Tumor(
      Item("primarySite", "C181") + Item("histologyIcdO2", "8000") + Item("behaviorIcdO2", "1") +
      Item("histologicTypeIcdO3", "8240") + Item("behaviorCodeIcdO3", "1")));
  // The row has two causes here, the flag for hand review and the note about kept codes, and must
  // still appear only once.
  const Result r = Convert(input);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.output, input);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].flags, "1000");
  // Shows 8000/1, which the output holds, and not the 8240/1 that the conversion gave. Someone
  // working through the list sees what is in the file.
  EXPECT_EQ(r.rows[0].icd2_histology + "/" + r.rows[0].icd2_behaviour, "8000/1");
  EXPECT_EQ(r.rows[0].note, kExistingCodesKept);
  // A patient identifier without a tumor number keeps the slash, which tells it apart from an
  // empty identifier.
  EXPECT_EQ(r.rows[0].id, "00000007/");
  EXPECT_EQ(r.counts.hand_review, 1);
}

TEST(NaaccrXmlTest, TheIdentifierNamesThePatientAndTheTumorWhereTheyAreGiven) {
  // An invalid site with no other code keeps each of these Tumors from being converted, so all
  // five are listed and their identifiers can be read from the rows.
  const std::string codes = Item("primarySite", "D999");
  const std::string input = std::string(kHead) +
                            "<Patient><Item naaccrId=\"patientIdNumber\"> 12 </Item>"
                            "<Tumor>" +
                            Item("tumorRecordNumber", "01") + codes +
                            "</Tumor>"
                            "<Tumor>" +
                            codes +
                            "</Tumor></Patient>"
                            "<Patient><Tumor>" +
                            Item("tumorRecordNumber", "&#48;2") + codes +
                            "</Tumor>"
                            "<Item naaccrId=\"patientIdNumber\">late</Item><Tumor>" +
                            codes +
                            "</Tumor></Patient>"
                            "<Patient><Tumor>" +
                            codes + "</Tumor></Patient>" + kTail;
  const Result r = Convert(input);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.rows.size(), 5u);
  // Blanks around a patient identifier are kept, unlike those around a code. The second Patient's
  // number comes after its first Tumor, so that Tumor gets "/02" and only the next one "late/".
  // The third Patient has no number and must not inherit the one before, so its Tumor has an empty
  // identifier.
  EXPECT_EQ(r.rows[0].id, " 12 /01");
  EXPECT_EQ(r.rows[1].id, " 12 /");
  EXPECT_EQ(r.rows[2].id, "/02");
  EXPECT_EQ(r.rows[3].id, "late/");
  EXPECT_EQ(r.rows[4].id, "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.rows[i].number, i + 1);
}

// --- every byte not converted is kept ----------------------------------------------

// Every kind of XML construct, with the one Tumor that gets codes.
std::string EveryConstruct(const char* line_end) {
  // Holds several things that only look like records: a Tumor tag in a comment, an element named
  // Tumor in another namespace, and an Item tag inside a CDATA section. The codes themselves are
  // spread over a reference and a CDATA section and read as C181 8240/1.
  std::string text =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone=\"yes\"?>\n"
      "<!-- before the root: <Tumor> -->\n"
      "<?registry export=\"1\"?>\n"
      "<n:NaaccrData xmlns:n=\"http://naaccr.org/naaccrxml\" xmlns:x='urn:example:extension'\n"
      "    baseDictionaryUri='http://naaccr.org/naaccrxml/naaccr-dictionary-230.xml'"
      " recordType=\"I\"  >\n"
      "  <x:Header when=\"2024\">free &amp; text<x:deep a='1' b=\"2\"/>\xC3\xA9</x:Header>\n"
      "  <n:Item naaccrId=\"registryId\">&#48;&#x30;12 &lt;&gt; &quot;&apos;</n:Item>\n"
      "  <n:Patient>\n"
      "    <n:Item naaccrId=\"patientIdNumber\"><![CDATA[P<1>]]></n:Item>\n"
      "    <x:Note><!-- an extension --><x:Tumor>not a record</x:Tumor></x:Note>\n"
      "    <n:Tumor x:attribute='v' >\n"
      "      <n:Item naaccrId=\"dateOfDiagnosis\"/>\n"
      "      <n:Item naaccrId='primarySite'>C18&#49;</n:Item><!-- site -->\n"
      "      <x:Extension>text<?pi inside?><![CDATA[ <Item> ]]></x:Extension>\n"
      "      <n:Item naaccrId=\"laterality\" >0</n:Item   >\n"
      "      <n:Item naaccrId=\"histologicTypeIcdO3\"><![CDATA[8240]]></n:Item>\n"
      "      <n:Item naaccrId=\"behaviorCodeIcdO3\">1</n:Item>\n"
      "      <n:Item naaccrId=\"text\">a&#10;b \"q\" 'a' &apos; &#x1F600; "
      "\xF0\x9F\x98\x80</n:Item>\n"
      "    </n:Tumor>\n"
      "  </n:Patient>\n"
      "</n:NaaccrData>\n"
      "<!-- after the root -->";
  std::string out;
  // Only the line feeds of the text are exchanged, so the two documents differ in nothing but
  // their line ends.
  for (char c : text) {
    if (c == '\n') {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(NaaccrXmlTest, EveryOtherByteIsKeptWhateverTheConstructs) {
  for (const char* line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end[0] == '\r' ? "CR LF" : "LF");
    const std::string input = EveryConstruct(line_end);
    // The laterality Item has blanks inside both of its tags, so the place of insertion has to
    // come from where the end tag really ends and not from an assumed length.
    const std::string laterality = "<n:Item naaccrId=\"laterality\" >0</n:Item   >";
    std::string expected = input;
    // One insertion into a copy of the input is the whole expected difference. The new lines use
    // the document's own line end and the six spaces in front of laterality.
    expected.insert(expected.find(laterality) + laterality.size(),
                    std::string(line_end) +
                        "      <n:Item naaccrId=\"histologyIcdO2\">8240</n:Item>" + line_end +
                        "      <n:Item naaccrId=\"behaviorIcdO2\">1</n:Item>");
    const Result r = Convert(input);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.counts.records_read, 1);
    ASSERT_EQ(r.rows.size(), 1u);  // 8240/1 needs review
    // The identifier is the text of a CDATA section, with its angle brackets as plain characters.
    EXPECT_EQ(r.rows[0].id, "P<1>/");
    EXPECT_EQ(r.rows[0].site, "C181");
    // Counted in the document's own bytes: the byte-order mark and each CR of a CR LF are
    // included.
    EXPECT_EQ(r.rows[0].offset, input.find("<n:Tumor x:"));

    // Converting again changes nothing: the codes are there.
    const Result again = Convert(r.output);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.output, r.output);
  }
}

// Input is parsed as it comes: a read that ends at any byte (a CR LF split, a
// tag, a reference, a code split) changes nothing.
TEST(NaaccrXmlTest, ReadsEndingAnywhereChangeNothing) {
  // Holds a character reference, an empty-element tag, CR LF line ends and a histology split
  // between plain text and a CDATA section, so short reads end inside each of them.
  const std::string tumor =
      "        <Tumor>\r\n"
      "            <Item naaccrId=\"primarySite\">C&#49;81</Item>\r\n"
      "            <Item naaccrId=\"laterality\"/>\r\n"
      "            <Item naaccrId=\"histologicTypeIcdO3\">82<![CDATA[40]]></Item>\r\n"
      "            <Item naaccrId=\"behaviorCodeIcdO3\">1</Item>\r\n"
      "        </Tumor>\r\n";
  for (const std::string& input :
       {Document(tumor + tumor + tumor), EveryConstruct("\r\n"), EveryConstruct("\n")}) {
    const Result whole = Convert(input);
    ASSERT_EQ(whole.error, "");
    // Makes sure there is something to compare; two runs that both found no record would agree
    // without showing much.
    ASSERT_GE(whole.counts.records_read, 1);
    // The small sizes, most of them prime, move the ends of the reads through the document, so
    // that they fall at differing places in the repeated Tumors. A size of 1 ends a read after
    // every single byte.
    for (size_t chunk : {1, 2, 3, 4, 5, 7, 11, 13, 64, 1000}) {
      SCOPED_TRACE(chunk);
      const Result r = Convert(input, false, SIZE_MAX, -1, chunk);
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.output, whole.output);
      EXPECT_EQ(r.counts.records_read, whole.counts.records_read);
      EXPECT_EQ(r.counts.hand_review, whole.counts.hand_review);
      EXPECT_EQ(r.rows.size(), whole.rows.size());
    }
  }
}

// Found by fuzzing: expat names the fault of an ill-formed document by what
// it has been given, but refuses it however its bytes arrive.
TEST(NaaccrXmlTest, AnIllFormedDocumentIsRefusedHoweverItArrives) {
  // The root closes on the first line and text follows on the next, which no well-formed document
  // may have.
  const std::string input =
      "\xEF\xBB\xBF<!-- c --><n:NaaccrData xmlns:n=\"http://naaccr.org/naaccrxml\"/>\n"
      "  crxml\" x=\"\"/>\n<n:Patient/>";
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    const Result r = Convert(input, false, SIZE_MAX, -1, chunk);
    // Only the common beginning of the message is compared, because the reason after it may depend
    // on how the bytes were divided.
    EXPECT_THAT(r.error, HasSubstr("The input is not well-formed XML: "));
    EXPECT_EQ(r.report, "");
  }
}

// Found by fuzzing: a document's first bytes arriving one by one must tell
// its encoding as they do together.
TEST(NaaccrXmlTest, TheEncodingIsToldFromTheFirstBytesHoweverTheyArrive) {
  for (const std::string& start :
       {std::string("\xFF\xFE<\0"), std::string("\xFE\xFF\0<"), std::string("<\0N\0"),
        std::string("\0<\0N"), std::string("<\0\0\0"), std::string("\xEF\xBB\xBF<")}) {
    const std::string input = start + "aaccrData xmlns='http://naaccr.org/naaccrxml'/>";
    // The error of a single whole read serves as the yardstick, whatever its text is. Reads of
    // one, two and three bytes have to end in that same text.
    const Result whole = Convert(input);
    for (size_t chunk : {1, 2, 3}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(Convert(input, false, SIZE_MAX, -1, chunk).error, whole.error);
    }
  }
}

// Single-byte encodings are read, and every byte of the document is copied
// as it was: only the ASCII Items the run adds are new. Encoding names match
// whatever their letter case.
TEST(NaaccrXmlTest, SingleByteEncodingsAreReadAndCopiedByteForByte) {
  // The review list gets identifiers in UTF-8 whatever the document uses. Byte FC in ISO-8859-1
  // becomes the two bytes C3 BC, and byte 80 in windows-1252, the euro sign, becomes the three
  // bytes E2 82 AC.
  const struct {
    const char* encoding;
    std::string text;  // non-ASCII bytes in that encoding
    std::string patient;
    std::string patient_utf8;  // the identifier as the review list gets it
  } cases[] = {
      {"ISO-8859-1", "M\xFCller, \xE9t\xE9 \xA0\xFF", "M\xFC", "M\xC3\xBC"},
      {"iso-8859-1", "\xC0\xE7\x85", "\xD8", "\xC3\x98"},
      {"windows-1252", "\x80 \x9F \x8A\xE9 \x93quoted\x94", "\x80", "\xE2\x82\xAC"},
      {"WINDOWS-1252", "\x8E\x9E \xFF", "\x9C", "\xC5\x93"},
      {"us-ascii", "plain", "7", "7"},
      {"ASCII", "plain", "7", "7"},
      {"utf-8", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                             "\"?>\n<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\">\n";
    const std::string patient = "<Patient>\n<Item naaccrId=\"patientIdNumber\">" + c.patient +
                                "</Item>\n<Item naaccrId=\"nameLast\">" + c.text + "</Item>\n";
    const std::string site = "<Item naaccrId=\"primarySite\">C181</Item>";
    // Repeats the non-ASCII text after the place of insertion, in an Item and in a comment, so
    // that bytes are checked on both sides of the added Items.
    const std::string rest =
        "\n<Item naaccrId=\"histologicTypeIcdO3\">8240</Item>\n"
        "<Item naaccrId=\"behaviorCodeIcdO3\">1</Item>\n"
        "<Item naaccrId=\"text\">" +
        c.text + "</Item>\n</Tumor>\n" + "<!-- " + c.text + " -->\n</Patient>\n</NaaccrData>\n";
    const std::string input = head + patient + "<Tumor>\n" + site + rest;
    const std::string expected = head + patient + "<Tumor>\n" + site +
                                 "\n<Item naaccrId=\"histologyIcdO2\">8240</Item>"
                                 "\n<Item naaccrId=\"behaviorIcdO2\">1</Item>" +
                                 rest;
    for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}}) {
      const Result r = Convert(input, false, SIZE_MAX, -1, chunk);
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.output, expected);
      ASSERT_EQ(r.rows.size(), 1u);  // 8240/1 needs review
      EXPECT_EQ(r.rows[0].id, c.patient_utf8 + "/");
      // The offset counts bytes of the document, not of its UTF-8 form. The identifier and the
      // name ahead of the Tumor would otherwise move it, as byte 80 takes one byte here and three
      // in UTF-8.
      EXPECT_EQ(r.rows[0].offset, input.find("<Tumor>"));
    }
  }
}

// windows-1252 has no characters for five bytes: refused, as a byte that is
// not UTF-8 is in a UTF-8 document.
TEST(NaaccrXmlTest, TheBytesWindows1252LeavesUndefinedAreRefused) {
  for (const char byte : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    // Going through unsigned char prints 129 for byte 81 where a plain char could be negative.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(byte)));
    const std::string input = Declared("windows-1252", Document(""));
    std::string bad = input;
    bad.insert(bad.find("00000007"), 1, byte);
    // The same document without the byte must be read, which shows that the refusal comes from the
    // byte and not from the declared encoding.
    EXPECT_EQ(Convert(input).error, "");
    EXPECT_THAT(Convert(bad).error,
                HasSubstr("is not well-formed XML: not well-formed (invalid token) (line 4"));
  }
}

TEST(NaaccrXmlTest, ATumorOfNearly16MiBIsConverted) {
  const std::string filler = "<Item naaccrId=\"text\">" + std::string(1000, 'x') + "</Item>\n";
  // The loop below stops adding once less than 2000 bytes are left. A filler is about 1030 bytes,
  // so it can pass that mark by no more than its own length, which leaves over 900 bytes for the
  // two code Items and the Tumor's tags. The site comes first and the other codes last, so the new
  // Items belong far ahead of the codes that decide them.
  std::string items = Item("primarySite", "C619");
  while (items.size() < (size_t{16} << 20) - 2000) items += filler;
  items += Item("histologicTypeIcdO3", "8140") + Item("behaviorCodeIcdO3", "3");
  const Result r = Convert(Document(Tumor(items)));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.counts.records_read, 1);
  EXPECT_EQ(Count(r.output, "<Item naaccrId=\"histologyIcdO2\">8140</Item>"), 1u);
}

// --- large documents ----------------------------------------------------------

// One Patient of a large document; `i` varies its Tumors, codes and layout.
std::string LargePatient(size_t i) {
  // A mix of outcomes: codes that convert, one pair for hand review and one that is invalid
  // throughout, so large documents have flagged rows spread over their whole length.
  static const char* const kCodes[][3] = {
      {"C619", "8140", "3"}, {"C181", "8240", "1"}, {"D999", "7000", "5"},
      {"C509", "8500", "3"}, {"C000", "8402", "0"}, {"C180", "8006", "3"},
  };
  std::string patient =
      i % 5 == 0 ? "    <Patient id='" + std::to_string(i) + "'>\n" : "    <Patient>\n";
  patient += "        <Item naaccrId=\"patientIdNumber\">" + std::to_string(i) + "</Item>\n";
  // Gives one to three Tumors. For i = 35 that is 35 % 3 + 1 = 3, with the codes at 5, 0 and 1;
  // the Patient also gets an id attribute, as 35 is a multiple of 5, and existing codes, as it is
  // a multiple of 7.
  for (size_t t = 0; t <= i % 3; ++t) {
    const char* const* c = kCodes[(i + t) % 6];
    std::string items = Item("tumorRecordNumber", std::to_string(t + 1)) +
                        Item("primarySite", c[0]) + Item("laterality", "0");
    if (i % 7 == 0) items += Item("histologyIcdO2", "8010") + Item("behaviorIcdO2", "3");
    // The text grows with i up to 399 bytes, which keeps Patients from having one size, so the
    // ends of stretches fall at differing places within them.
    items += Item("histologicTypeIcdO3", c[1]) + Item("behaviorCodeIcdO3", c[2]) +
             Item("text", std::string(i % 400, 'z'));
    patient += Tumor(items);
  }
  if (i % 11 == 0) patient += "        <!-- not a restart point: <Patient> -->\n";
  patient += "    </Patient>\n";
  // This comment stands between Patients, directly under the root, and holds a Patient tag that
  // must not be taken for the start of one.
  if (i % 13 == 0) patient += "    <!-- <Patient>\n    -->\n";
  return patient;
}

// A document of several MiB, read in pairs of stretches where the machine
// has processors to spare, gives what its Patients give a few at a time.
TEST(NaaccrXmlTest, ALargeDocumentGivesWhatItsPatientsGiveAFewAtATime) {
  // Both texts grow together: the input from the groups' own bytes, the expected output from what
  // each group gives when converted alone.
  std::string input = kHead, expected = kHead;
  std::vector<Row> rows;
  int64_t records = 0;
  // In groups small enough to be read by one reader.
  for (size_t i = 0; input.size() < (size_t{7} << 20); i += 64) {
    std::string patient;
    for (size_t k = i; k < i + 64; ++k) patient += LargePatient(k);
    const Result alone = Convert(std::string(kHead) + patient + kTail);
    ASSERT_EQ(alone.error, "");
    // Cuts the head and tail off the group's output, leaving the converted Patients to be joined
    // under a single root.
    expected += alone.output.substr(std::strlen(kHead),
                                    alone.output.size() - std::strlen(kHead) - std::strlen(kTail));
    for (Row row : alone.rows) {
      // Numbers move up by the records of the groups before. An offset from the small document
      // already counts its head, so the head's length is taken off again: for the first group the
      // input is just the head and the shift is 0.
      row.number += records;
      row.offset += input.size() - std::strlen(kHead);
      rows.push_back(row);
    }
    // Records and input are brought up to date only after the rows, which need their values from
    // before this group.
    records += alone.counts.records_read;
    input += patient;
  }
  input += kTail;
  expected += kTail;
  for (size_t chunk : {SIZE_MAX, size_t{65536}, size_t{999999}}) {
    SCOPED_TRACE(chunk);
    const Result r = Convert(input, false, SIZE_MAX, -1, chunk);
    ASSERT_EQ(r.error, "");
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print texts of several MiB when
    // they differ.
    EXPECT_TRUE(r.output == expected) << "the output differs from the Patients' own";
    EXPECT_EQ(r.counts.records_read, records);
    EXPECT_EQ(r.counts.records_written, records);
    EXPECT_EQ(r.handed_on, records);
    ASSERT_EQ(r.rows.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(r.rows[k].number, rows[k].number) << k;
      ASSERT_EQ(r.rows[k].offset, rows[k].offset) << k;
      ASSERT_EQ(r.rows[k].id, rows[k].id) << k;
      ASSERT_EQ(r.rows[k].icd2_histology, rows[k].icd2_histology) << k;
      ASSERT_EQ(r.rows[k].note, rows[k].note) << k;
    }
  }
}

// A large windows-1252 document, read in pairs of stretches where the
// machine has processors to spare, gives what the same document gives with
// ASCII bytes in place of the others.
TEST(NaaccrXmlTest, ALargeSingleByteDocumentGivesWhatAnAsciiOneGives) {
  std::string ascii = Declared("windows-1252", kHead);
  for (size_t i = 0; ascii.size() < (size_t{6} << 20); ++i) ascii += LargePatient(i);
  ascii += kTail;
  std::string other = ascii;
  // The letter z occurs in these documents only in the text Items, so exchanging it leaves tags,
  // codes and identifiers alone. Byte E9 is a letter in windows-1252 and a single byte like the z
  // it replaces.
  for (char& c : other) {
    if (c == 'z') c = '\xE9';
  }
  const Result a = Convert(ascii);
  const Result b = Convert(other);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  std::string back = b.output;
  for (char& c : back) {
    if (c == '\xE9') c = 'z';
  }
  EXPECT_TRUE(back == a.output);
  EXPECT_EQ(b.counts.records_read, a.counts.records_read);
  ASSERT_EQ(b.rows.size(), a.rows.size());
  // One byte stands for one byte in the two inputs, so the offsets must be equal. An offset
  // counted in UTF-8 would drift, because E9 takes two bytes there.
  for (size_t k = 0; k < a.rows.size(); ++k) ASSERT_EQ(b.rows[k].offset, a.rows[k].offset) << k;
}

// An error anywhere in a large document names the place a reader from the
// document's start would name.
TEST(NaaccrXmlTest, AnErrorInALargeDocumentNamesItsPlace) {
  std::string body;
  for (size_t i = 0; body.size() < (size_t{6} << 20); ++i) body += LargePatient(i);
  // The entity is not declared, which makes the line ill-formed at a fixed column, since the line
  // is the same wherever it is put.
  const std::string bad = "\t<Item naaccrId=\"x\">&nbsp;</Item>";
  // Where the same line stands in a small document gives the column.
  const Result small = Convert(std::string(kHead) + bad + "\n" + kTail);
  // Takes the end of the small document's message, from the column on, as the expectation for the
  // large ones. Only the line number then has to be worked out for each place.
  const size_t column_at = small.error.find(", column ");
  ASSERT_NE(column_at, std::string::npos) << small.error;
  const std::string column = small.error.substr(column_at);
  for (size_t at : {size_t{100}, size_t{1} << 20, size_t{5} << 19, size_t{3} << 20, size_t{9} << 19,
                    size_t{5} << 20}) {
    // The error goes on a line of its own before a Patient.
    size_t line_start = body.find("    <Patient", at);
    ASSERT_NE(line_start, std::string::npos);
    const std::string input = std::string(kHead) + body.substr(0, line_start) + bad + "\n" +
                              body.substr(line_start) + kTail;
    // Counts the line feeds before the added line; with lines numbered from 1, that line is the
    // next one.
    const size_t lines = static_cast<size_t>(
        std::count(input.begin(), input.begin() + std::strlen(kHead) + line_start, '\n'));
    const Result r = Convert(input);
    EXPECT_THAT(r.error, HasSubstr("undefined entity (line " + std::to_string(lines + 1) + column))
        << at;
    EXPECT_EQ(r.report, "");
  }
}

// --- several readers ---------------------------------------------------------------

void ExpectSame(const Result& r, const Result& one) {
  // Compares error, output, report, counts and rows, so a run that fails has to fail with the same
  // words and after the same records. Errors are compared even when both are empty.
  EXPECT_EQ(r.error, one.error);
  EXPECT_TRUE(r.output == one.output) << "the output differs from one reader's";
  EXPECT_EQ(r.report, one.report);
  EXPECT_EQ(r.handed_on, one.handed_on);
  EXPECT_EQ(r.counts.records_read, one.counts.records_read);
  EXPECT_EQ(r.counts.records_written, one.counts.records_written);
  EXPECT_EQ(r.counts.not_converted, one.counts.not_converted);
  EXPECT_EQ(r.counts.hand_review, one.counts.hand_review);
  EXPECT_EQ(r.counts.invalid_site, one.counts.invalid_site);
  EXPECT_EQ(r.counts.invalid_histology, one.counts.invalid_histology);
  EXPECT_EQ(r.counts.invalid_behaviour, one.counts.invalid_behaviour);
  // Stops here when the numbers of rows differ, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(r.rows.size(), one.rows.size());
  for (size_t k = 0; k < r.rows.size(); ++k) {
    const Row& a = r.rows[k];
    const Row& b = one.rows[k];
    ASSERT_TRUE(a.number == b.number && a.offset == b.offset && a.id == b.id && a.site == b.site &&
                a.histology == b.histology && a.behaviour == b.behaviour &&
                a.icd2_histology == b.icd2_histology && a.icd2_behaviour == b.icd2_behaviour &&
                a.flags == b.flags && a.note == b.note)
        << "review row " << k;
  }
}

// Patients whose bytes hold places that look like restart points and are
// not: a Patient's start tag in a comment under the root and inside a
// Patient, in a CDATA section under the root and in an Item, and in a
// comment inside a Tumor.
std::string DecoyPatients(size_t bytes) {
  std::string patients;
  for (size_t i = 0; patients.size() < bytes; ++i) {
    std::string patient = LargePatient(i);
    // Four of every nine Patients get a decoy, and the others stay as LargePatient() makes them. A
    // reader that starts at a decoy would begin inside a comment or a CDATA section, where the tag
    // is only text.
    switch (i % 9) {
      case 1:
        patient += "<![CDATA[\n    <Patient>\n]]>\n";
        break;
      case 3:
        // Goes in front of the first Tumor's end tag, inside the Tumor.
        patient.insert(patient.find("</Tumor>"), "<!-- <Patient>\n -->");
        break;
      case 5:
        // Goes in front of the Patient's first Item, its identifier, so the decoy stands on a line
        // of its own with the same indentation as a real Patient tag.
        patient.insert(patient.find("        <Item"),
                       "        <Item naaccrId=\"note\"><![CDATA[\n    <Patient x='1'>]]></Item>\n");
        break;
      case 7:
        patient = "    <!--\n    <Patient>\n    -->\n" + patient;
        break;
    }
    patients += patient;
  }
  return patients;
}

// Documents of a few MiB read by 2, 3 and 7 readers give what one reader
// gives: where the places cut are restart points and where they are not (so
// that the reader before reads on), through a comment holding nothing but
// Patient start tags (the rest read by one reader), and through a Patient
// larger than the stretches (no place to cut for a while).
TEST(NaaccrXmlTest, SeveralReadersGiveWhatOneReaderGives) {
  // At 600 KiB it spans more than nine stretches of 64 KiB, and each place to cut that is found
  // inside it is false.
  std::string long_comment = "    <!--";
  while (long_comment.size() < (size_t{600} << 10)) long_comment += "\n    <Patient>";
  long_comment += "\n    -->\n";
  std::string large_patient = "    <Patient>\n";
  // Grows past 400 KiB, more than six stretches, with Tumors alone. The behaviour runs through all
  // ten digits, so the Tumors do not all have the same outcome.
  for (size_t i = 0; large_patient.size() < (size_t{400} << 10); ++i) {
    large_patient += Tumor(Item("primarySite", "C619") + Item("histologicTypeIcdO3", "8140") +
                           Item("behaviorCodeIcdO3", std::to_string(i % 10)));
  }
  large_patient += "    </Patient>\n";
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"decoys", std::string(kHead) + DecoyPatients(size_t{3} << 20) + kTail},
      {"a long comment of Patient tags",
       std::string(kHead) + DecoyPatients(size_t{1} << 20) + long_comment +
           DecoyPatients(size_t{1} << 20) + kTail},
      {"a large Patient", std::string(kHead) + DecoyPatients(size_t{1} << 20) + large_patient +
                              DecoyPatients(size_t{1} << 20) + kTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run with one reader is the yardstick for the others. It must succeed and find more than
    // 1000 records, or agreement between the runs would say little.
    const Result one = Convert(c.input, false, SIZE_MAX, -1, SIZE_MAX, 1);
    ASSERT_EQ(one.error, "");
    ASSERT_GT(one.counts.records_read, 1000);
    for (const int readers : {2, 3, 7}) {
      // Reads of 12345 bytes are much shorter than a stretch and do not divide it evenly, so a
      // stretch is put together from several reads.
      for (const size_t chunk : {SIZE_MAX, size_t{12345}}) {
        SCOPED_TRACE(testing::Message() << readers << " readers, reads of " << chunk);
        ExpectSame(Convert(c.input, false, SIZE_MAX, -1, chunk, readers), one);
      }
    }
  }
}

// An error before, at or after a place where a stretch begins is the error
// one reader finds, at the same place, with the same output and review list
// before it: an undefined entity, a Tumor outside a Patient, and a Patient
// inside a Tumor (at a place cut that is then no restart point).
TEST(NaaccrXmlTest, SeveralReadersRefuseWhatOneReaderRefuses) {
  const std::string body = DecoyPatients(size_t{1} << 20);
  const std::string bad_tumor =
      Tumor(Item("primarySite", "C619") + Item("histologicTypeIcdO3", "8140") +
            Item("behaviorCodeIcdO3", "3"));
  // The third text splits a Tumor 17 bytes before its end, which is just its last line: eight
  // spaces, the end tag and a line feed. A Patient tag with the indentation of a real one then
  // opens inside the Tumor, where a reader starting at that tag alone would see nothing wrong.
  const std::string errors[] = {
      "\t<Item naaccrId=\"x\">&nbsp;</Item>\n",
      bad_tumor,
      "    <Patient>\n" + bad_tumor.substr(0, bad_tumor.size() - 17) +
          "    <Patient>\n" + bad_tumor.substr(bad_tumor.size() - 17) + "    </Patient>\n",
  };
  const char* const messages[] = {"undefined entity", "has a Tumor outside a Patient",
                                  "has a Patient outside NaaccrData"};
  for (size_t e = 0; e < 3; ++e) {
    for (const size_t stretch : {size_t{2}, size_t{5}, size_t{9}}) {
      for (const long shift : {-300L, 0L, 300L}) {
        // Shifting by 16 gives multiples of 64 KiB, the size of a stretch: 5 stands for 327680.
        // The shifts of 300 bytes start the search a little before and after such a place, and the
        // error goes in front of the next real Patient.
        const size_t at = body.find("    <Patient", (stretch << 16) + shift);
        ASSERT_NE(at, std::string::npos);
        const std::string input =
            std::string(kHead) + body.substr(0, at) + errors[e] + body.substr(at) + kTail;
        SCOPED_TRACE(testing::Message() << messages[e] << " at " << at);
        const Result one = Convert(input, false, SIZE_MAX, -1, SIZE_MAX, 1);
        ASSERT_THAT(one.error, HasSubstr(messages[e]));
        // Asks for rows ahead of the error, so that the comparison also covers the review list up
        // to the refusal.
        ASSERT_GT(one.rows.size(), 10u);
        for (const int readers : {2, 3, 7}) {
          SCOPED_TRACE(testing::Message() << readers << " readers");
          ExpectSame(Convert(input, false, SIZE_MAX, -1, SIZE_MAX, readers), one);
        }
      }
    }
  }
}

// --- stops and failures ---------------------------------------------------------

TEST(NaaccrXmlTest, AStopOrAFailedWriteLeavesWholeTumorsCounted) {
  std::string input = kHead;
  for (size_t i = 0; input.size() < (size_t{7} << 20); ++i) input += LargePatient(i);
  input += kTail;
  const Result full = Convert(input);
  ASSERT_EQ(full.error, "");
  // The output must be larger than the 2.5 MiB at which the write fails further down, or that
  // failure would not happen.
  ASSERT_GT(full.output.size(), size_t{4} << 20);
  EXPECT_GT(full.handed_on, 0);

  // Stopped at the third block: the Tumors converted so far, each whole.
  const Result stopped = Convert(input, false, SIZE_MAX, 3);
  EXPECT_THAT(stopped.error, HasSubstr("Stopped on request"));
  EXPECT_EQ(stopped.error_level, 1);
  EXPECT_EQ(stopped.report, "");
  // The stopped output must be a beginning of the full one, not merely contain the same Tumors.
  EXPECT_EQ(full.output.compare(0, stopped.output.size(), stopped.output), 0);
  EXPECT_GT(stopped.handed_on, 0);
  // Start and end tags are counted apart: equal numbers show that no Tumor was cut, and the end
  // tags must agree with the number handed on. Counting works because the comments in these
  // Patients do not mention Tumors.
  EXPECT_EQ(static_cast<int64_t>(Count(stopped.output, "</Tumor>")), stopped.handed_on);
  EXPECT_EQ(Count(stopped.output, "<Tumor>"), Count(stopped.output, "</Tumor>"));
  // The message names the same number, so whoever reads it knows how many records the output
  // holds.
  EXPECT_THAT(stopped.error, HasSubstr(std::to_string(stopped.handed_on) + " records"));

  // A write that fails: the Tumors of the blocks written before count.
  const Result failed = Convert(input, false, (size_t{5} << 20) / 2);
  EXPECT_THAT(failed.error, HasSubstr("No space left on device"));
  EXPECT_EQ(failed.report, "");
  EXPECT_EQ(full.output.compare(0, failed.output.size(), failed.output), 0);
  // Leaves out the part of the failed write that fitted. Its Tumors may be in the output, but they
  // are not counted as handed on.
  const std::string taken = failed.output.substr(0, failed.taken);
  EXPECT_GT(failed.handed_on, 0);
  EXPECT_EQ(static_cast<int64_t>(Count(taken, "</Tumor>")), failed.handed_on);
  EXPECT_EQ(Count(taken, "<Tumor>"), Count(taken, "</Tumor>"));
}

// --- refusals ----------------------------------------------------------------------

struct Refusal {
  const char* name;
  std::string input;
  const char* message;  // a part of the message
};

// The root and the wrapping element add two levels, so a depth of 63 nests 65 deep. The wrapper's
// tag has 21 characters and each inner tag 5, so the 63rd starts in column 21 + 62 * 5 + 1 = 332,
// the column the message gives.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<x:e>";
    close += "</x:e>";
  }
  return std::string(kHead) + "<x:w xmlns:x='urn:x'>" + open + close + "</x:w>" + kTail;
}

std::vector<Refusal> Refusals() {
  // Begins with a Patient tag of nine characters, which the misspelt Patient case cuts off to put
  // its own in front.
  const std::string tumor = "<Patient><Tumor>" + Item("primarySite", "C619") + "</Tumor></Patient>";
  // One byte past the limit, for use as attribute, comment, instruction, Item value and text, so
  // that each of these meets the limit by itself.
  const std::string big(TNaaccrXmlReader::kLimit + 1, 'a');
  std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE NaaccrData [\n <!ENTITY a \"aaaaaaaaaa\">\n";
  // Nine entities, each ten times the one before: a is 10 characters, b is 100 and j would be 10
  // to the 10th. The refusal has to come from the declaration, before anything is expanded.
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(" <!ENTITY ") + c + " \"";
    // The difference of two characters is an int, and the cast turns it back into the letter
    // before: b refers to a.
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\">&j;</NaaccrData>\n";
  std::string utf16, utf16be;
  // Writes each ASCII character as two bytes, with the zero byte second for little-endian and
  // first for big-endian.
  for (char c : std::string("<NaaccrData xmlns='http://naaccr.org/naaccrxml'/>")) {
    utf16 += c;
    utf16 += '\0';
    utf16be += '\0';
    utf16be += c;
  }
  return {
      {"mismatched tags", std::string(kHead) + "<Patient>\n</Tumor>\n" + kTail,
       "is not well-formed XML: mismatched tag (line 4, column 3)"},
      {"truncated", (std::string(kHead) + tumor).substr(0, std::string(kHead).size() + 40),
       "is not well-formed XML"},
      {"empty", "", "is not well-formed XML: no element found (line 1, column 1)"},
      {"text after the root", std::string(kHead) + kTail + "x",
       "is not well-formed XML: junk after document element (line 4, column 1)"},
      {"an undefined entity", std::string(kHead) + "&nbsp;" + kTail, "undefined entity"},
      {"another root", "<NaaccrDocument xmlns='http://naaccr.org/naaccrxml'/>",
       "its root element is not NaaccrData in the namespace http://naaccr.org/naaccrxml "
       "(line 1, column 1)"},
      {"a root without namespace", "<NaaccrData/>", "is not a NAACCR XML document"},
      {"a root of another namespace", "<NaaccrData xmlns='http://naaccr.org/naaccrxml/'/>",
       "is not a NAACCR XML document"},
      {"a billion laughs", laughs, "has a document type declaration"},
      {"an external entity",
       "<!DOCTYPE NaaccrData SYSTEM \"file:///etc/passwd\">\n<NaaccrData "
       "xmlns='http://naaccr.org/naaccrxml'/>",
       "has a document type declaration"},
      {"a document type without declarations",
       "<?xml version='1.0'?>\n<!DOCTYPE NaaccrData>\n<NaaccrData "
       "xmlns='http://naaccr.org/naaccrxml'/>",
       "has a document type declaration"},
      {"nesting 65 deep", Nested(63),
       "nests elements more than 64 deep, deeper than this program reads (line 3, column 332)"},
      {"nesting a million deep", Nested(1000000), "nests elements more than 64 deep"},
      {"a UTF-16 byte-order mark", "\xFF\xFE" + utf16, "is not in UTF-8"},
      {"UTF-16 big-endian", "\xFE\xFF" + utf16be, "is not in UTF-8"},
      {"UTF-16 without a byte-order mark", utf16, "is not in UTF-8"},
      {"Shift_JIS declared",
       "<?xml version='1.0' encoding='Shift_JIS'?>\n<NaaccrData "
       "xmlns='http://naaccr.org/naaccrxml'/>",
       "declares the encoding \"Shift_JIS\"; NAACCR XML is read in UTF-8, ISO-8859-1, "
       "windows-1252 or US-ASCII only: save the file as UTF-8 (line 1, column "},
      {"UTF-16 declared", "<?xml version='1.0' encoding='UTF-16'?><NaaccrData/>",
       "declares the encoding \"UTF-16\""},
      {"a byte that is not UTF-8", std::string(kHead) + "\xE9" + kTail, "is not well-formed XML"},
      {"a huge attribute", std::string(kHead) + "<Patient x='" + big + "'/>" + kTail,
       "has a tag larger than 16 MiB, the most this program reads"},
      {"a huge comment", std::string(kHead) + "<!--" + big + "-->" + kTail, "larger than 16 MiB"},
      {"a huge comment before the root", "<!--" + big + "-->" + kHead + kTail,
       "larger than 16 MiB"},
      {"a huge processing instruction", std::string(kHead) + "<?p " + big + "?>" + kTail,
       "larger than 16 MiB"},
      {"a huge Tumor",
       std::string(kHead) + "<Patient>\n<Tumor>" + Item("text", big) + "</Tumor></Patient>" + kTail,
       "has a Tumor larger than 16 MiB, the most this program holds of one Tumor (line 4)"},
      {"a huge Tumor of small Items",
       [] {
         // No single Item is large here, so the limit has to be applied to the Tumor as a whole
         // while its Items add up.
         std::string items;
         while (items.size() <= TNaaccrXmlReader::kLimit) items += Item("text", "1");
         return Document(Tumor(items));
       }(),
       "has a Tumor larger than 16 MiB"},
      {"a huge patient identifier",
       std::string(kHead) + "<Patient><Item naaccrId='patientIdNumber'>" + big + "</Item>" +
           "</Patient>" + kTail,
       "has an Item value larger than 16 MiB"},
      {"a Tumor outside a Patient", std::string(kHead) + "<Tumor/>" + kTail,
       "has a Tumor outside a Patient (line 3, column 1)"},
      {"a Tumor inside a Tumor", Document("<Tumor><Tumor/></Tumor>"),
       "has a Tumor outside a Patient"},
      {"a Patient inside a Patient", Document("<Patient/>"), "has a Patient outside NaaccrData"},
      {"two sites", Document(Tumor(Item("primarySite", "C619") + Item("primarySite", "C619"))),
       "has a second Item \"primarySite\" in one Tumor"},
      {"an element inside a code",
       Document(Tumor("<Item naaccrId='histologicTypeIcdO3'>8<x:b xmlns:x='urn:x'/>140</Item>")),
       "has an element inside the Item \"histologicTypeIcdO3\""},
      // Elements NAACCR XML does not have, and Tumors and Patients where it
      // does not have them: their records would not be read.
      {"a misspelt Patient", std::string(kHead) + "<Patien>" + tumor.substr(9) + kTail,
       "has the element \"Patien\" in the NAACCR namespace, which NAACCR XML does not have (its "
       "elements are NaaccrData, Patient, Tumor and Item): what it holds would not be read (line "
       "3, column 1)"},
      {"a misspelt Tumor", Document("<Tumour>" + Item("primarySite", "C619") + "</Tumour>"),
       "has the element \"Tumour\" in the NAACCR namespace"},
      {"an element of the NAACCR namespace inside an extension",
       Document(Tumor("<x:e xmlns:x='urn:x'><Note/></x:e>")), "has the element \"Note\""},
      {"a Tumor in an extension",
       Document("<x:Group xmlns:x='urn:x'>" + Tumor(Item("primarySite", "C619")) + "</x:Group>"),
       "has a Tumor inside the element \"Group\" (namespace urn:x), where its record would not be "
       "read: a Tumor stands directly inside a Patient (line 5, column 34)"},
      {"a Tumor in an extension of no namespace",
       "<n:NaaccrData xmlns:n='http://naaccr.org/naaccrxml'><n:Patient><Group><n:Tumor/></Group>"
       "</n:Patient></n:NaaccrData>",
       "has a Tumor inside the element \"Group\" (no namespace)"},
      {"a Tumor inside an Item", Document("<Item naaccrId='x'><Tumor/></Item>"),
       "has a Tumor inside the element \"Item\""},
      {"a Patient in an extension",
       std::string(kHead) + "<x:G xmlns:x='urn:x'><Patient/></x:G>" + kTail,
       "has a Patient inside the element \"G\" (namespace urn:x), where its records would not be "
       "read: a Patient stands directly inside NaaccrData"},
      {"a Tumor without its prefix",
       "<n:NaaccrData xmlns:n='http://naaccr.org/naaccrxml'><n:Patient><Tumor/></n:Patient>"
       "</n:NaaccrData>",
       "has the element \"Tumor\" in no namespace, where NAACCR XML has it in the namespace "
       "http://naaccr.org/naaccrxml: is its prefix missing?"},
      {"a NaaccrData inside the root", std::string(kHead) + "<NaaccrData/>" + kTail,
       "has a NaaccrData inside the element \"NaaccrData\"; NaaccrData is the root element only"},
      {"a byte windows-1252 leaves undefined",
       "<?xml version='1.0' encoding='windows-1252'?>\n<NaaccrData "
       "xmlns='http://naaccr.org/naaccrxml'><Item naaccrId='x'>\x81</Item></NaaccrData>",
       "is not well-formed XML"},
      {"a byte above 127 in ASCII",
       "<?xml version='1.0' encoding='US-ASCII'?>\n<NaaccrData "
       "xmlns='http://naaccr.org/naaccrxml'><Item naaccrId='x'>\xE9</Item></NaaccrData>",
       "is not well-formed XML"},
  };
}

// A refused document leaves output and report as they were, and is refused
// early: before reading far past the place refused.
TEST(NaaccrXmlTest, RefusedDocumentsTouchNothing) {
  testutil::TempDir dir;
  TRunFiles files;
  files.input.name = dir.File("in.xml");
  files.output.name = dir.File("out.xml");
  files.report.name = dir.File("report.txt");
  files.review.name = dir.File("review.csv");
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.name);
    // All three files are written anew for each case, so nothing an earlier case did can make a
    // later one pass or fail.
    testutil::WriteFile(files.input.name, c.input);
    testutil::WriteFile(files.output.name, "earlier output");
    testutil::WriteFile(files.report.name, "earlier report");
    std::string error;
    // If the conversion were to succeed, the error would stay empty and the check of the message
    // below would fail, so no separate check for a throw is needed.
    try {
      TNaaccrXmlFormat format(false);
      ConvertFiles(files, format);
    } catch (const ICDException& e) {
      error = e.GetErrorMessage();
    }
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_EQ(testutil::ReadFile(files.output.name), "earlier output");
    EXPECT_EQ(testutil::ReadFile(files.report.name), "earlier report");
    // No review file exists beforehand, unlike the output and the report, so here leaving things
    // untouched means that none appears.
    EXPECT_FALSE(std::filesystem::exists(files.review.name));
    // Input, output and report make three entries. A temporary file that was not removed would be
    // a fourth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3)
        << "a file left behind";
  }
}

TEST(NaaccrXmlTest, NestingOf64IsRead) {
  // With the root and the wrapper this is 64 levels, the deepest that is read; one more is refused
  // above. There is no Tumor in it, so it comes out as it went in.
  const Result r = Convert(Nested(62));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, Nested(62));
}

// On streams: no report, and the output holds nothing of a Tumor not
// converted.
TEST(NaaccrXmlTest, ARefusalHandsOnOnlyWhatCameBefore) {
  const std::string good = Tumor(Item("primarySite", "C619") + Item("histologicTypeIcdO3", "8140") +
                                 Item("behaviorCodeIcdO3", "3"));
  // The third Tumor is refused for the Patient inside it, after two that convert. The good Tumor
  // behind it must not appear, as nothing is read on after a refusal.
  const std::string input = Document(good + good + "<Tumor><Patient/></Tumor>" + good);
  const Result r = Convert(input);
  EXPECT_THAT(r.error, HasSubstr("has a Patient outside NaaccrData"));
  EXPECT_EQ(r.report, "");
  EXPECT_EQ(r.handed_on, 2);
  EXPECT_EQ(Count(r.output, "</Tumor>"), 2u);
  // Each converted Tumor has this Item once, so two of them show that both earlier Tumors were
  // written with their codes and nothing of the refused one's.
  EXPECT_EQ(Count(r.output, "histologyIcdO2"), 2u);
  // Compares the first 20 bytes only, to show that the output starts with the document's own head.
  // Further on, the added Items make output and input differ.
  EXPECT_EQ(input.compare(0, 20, r.output, 0, 20), 0);
}

}  // namespace
