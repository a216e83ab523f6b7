// The review list: its CSV form, the text of its fields and the reasons.
#include "batch/outputs/ReviewList.h"
#include "convert/TConvertLookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "convert/FlagReasons.h"

namespace {

// Keeps the output in memory and remembers whether it was closed, so that a test can check both.
class StringOutput final : public TOutputStream {
 public:
  // Appends by length, so zero bytes in the data would be kept too.
  void Write(const char* data, size_t n) override { data_.append(data, n); }
  void Close() override { closed_ = true; }
  std::string data_;
  bool closed_ = false;
};

// The columns without an identifier; with one, an ID column stands third, after Byte Offset.
const char kHeader[] =
    "Record,Byte Offset,ICD-O-3 Site,ICD-O-3 Histology,ICD-O-3 Behaviour,ICD-O-2 Histology,"
    "ICD-O-2 Behaviour,Hand Review,Invalid Site,Invalid Histology,Invalid Behaviour,Reason\r\n";

// A flagged record of 20 bytes: site at 1, histology at 5, behaviour at 9, an
// identifier at 11 (8 bytes).
TFlaggedRecord Flagged(int64_t number, uint64_t offset, const std::string& record,
                       const char* histology, const char* behaviour, const char* flags) {
  // The pieces are views into the caller's string, not copies, so that string must live until the
  // rows are written. Offsets here count from 0: the identifier at place 11 is bytes 10 to 17.
  std::string_view bytes(record);
  return TFlaggedRecord{number,
                        offset,
                        bytes.substr(10, 8),
                        bytes.substr(0, 4),
                        bytes.substr(4, 4),
                        bytes.substr(8, 1),
                        histology,
                        behaviour,
                        flags};
}

// Runs a whole list and, in every test that uses it, also checks that Finish closes the output and
// that rows() counts the records without the header, so 0 for an empty run.
std::string Rows(const std::vector<TFlaggedRecord>& records, bool with_id = false) {
  StringOutput out;
  TReviewList list(out, with_id);
  for (const TFlaggedRecord& r : records) list.Add(r);
  list.Finish();
  EXPECT_TRUE(out.closed_);
  EXPECT_EQ(list.rows(), static_cast<int64_t>(records.size()));
  return out.data_;
}

TEST(ReviewListTest, EmptyRunGivesTheHeaderOnly) { EXPECT_EQ(Rows({}), kHeader); }

// The four digits of the flags fill the columns Hand Review, Invalid Site, Invalid Histology and
// Invalid Behaviour in that order: "0111" becomes 0,1,1,1.
TEST(ReviewListTest, RowsGiveThePlaceCodesFlagsAndReasons) {
  const std::string review = "C18182401 P-0001   ";
  const std::string invalid = "D99970005 P-0002   ";
  const std::string rows = Rows(
      {Flagged(2, 22, review, "8240", "1", "1000"), Flagged(3, 44, invalid, "9999", "9", "0111")});
  // The second reason is quoted because its list of behaviour codes contains commas; the first has
  // none and stays bare. Several reasons share the one field, joined by "; ".
  EXPECT_EQ(rows, std::string(kHeader) +
                      "2,22,C181,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix "
                      "(C181) stays 8240 and needs review\r\n"
                      "3,44,D999,7000,5,9999,9,0,1,1,1,\"invalid site: D999 is not an ICD-O-3 "
                      "topography code (C000 to C809); invalid histology: 7000 is not an ICD-O-3 "
                      "histology code (8000 to 9999); invalid behaviour: 5 is not an ICD-O-3 "
                      "behaviour code (0, 1, 2, 3, 6 or 9)\"\r\n");
}

TEST(ReviewListTest, AFormatsNoteFollowsTheFlagReasons) {
  const std::string kept = "C18182401 P-0003   ";
  TFlaggedRecord with_flag = Flagged(4, 66, kept, "8240", "1", "1000");
  with_flag.note = "existing ICD-O-2 codes kept";
  const std::string plain = "C00081403 P-0004   ";
  // With flags "0000" and no rule applied there is no flag reason, so the note stands alone,
  // without a leading "; ". The list writes the record all the same: it does not filter by flags.
  TFlaggedRecord note_only = Flagged(5, 88, plain, "8140", "3", "0000");
  note_only.note = "existing ICD-O-2 codes kept";
  EXPECT_EQ(Rows({with_flag, note_only}),
            std::string(kHeader) +
                "4,66,C181,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) "
                "stays 8240 and needs review; existing ICD-O-2 codes kept\r\n"
                "5,88,C000,8140,3,8140,3,0,0,0,0,existing ICD-O-2 codes kept\r\n");
}

// A format that read "C18.1" looked up "C181": the rules are those of what
// was looked up, the sentences on invalid codes name the codes as read.
TEST(ReviewListTest, ReasonsFollowTheCodesTheConversionLookedUp) {
  // Code bytes have fixed widths, 4, 4 and 1, and no terminating zero.
  const TCodeBytes appendix = {{'C', '1', '8', '1'}, {'8', '2', '4', '0'}, '1'};
  // The six characters of C18111 do not fit the four site bytes, which are zero here; the reason
  // must therefore take its text from the code as read.
  const TCodeBytes too_long = {{'\0', '\0', '\0', '\0'}, {'8', '1', '4', '0'}, '3'};
  TFlaggedRecord dotted{1, 0, {}, "C18.1", "8240", "1", "8240", "1", "1000"};
  // Only a pointer is stored, so `appendix` must outlive the call to Rows.
  dotted.looked_up = &appendix;
  TFlaggedRecord invalid{2, 9, {}, "C18111", "8140", "3", "9999", "9", "0100"};
  invalid.looked_up = &too_long;
  // The first row shows both sources: the site column keeps C18.1 as read, while the rule names
  // C181 as looked up.
  EXPECT_EQ(Rows({dotted, invalid}),
            std::string(kHeader) +
                "1,0,C18.1,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) "
                "stays 8240 and needs review\r\n"
                "2,9,C18111,8140,3,9999,9,0,1,0,0,invalid site: C18111 is not an ICD-O-3 "
                "topography code (C000 to C809)\r\n");
}

TEST(ReviewListTest, IdentifierColumnAndFieldText) {
  // Bytes that form valid UTF-8 pass unchanged; otherwise each is taken as Latin-1, so E9 becomes
  // C3 A9. In the broken case C3 announces a second byte that "(" cannot be, so C3 itself is
  // converted, to C3 83. The case with a zero byte gives its length, 3, since a plain literal
  // would end at the zero.
  const struct {
    const char* name;
    std::string id;        // the 8 identifier bytes
    std::string expected;  // the ID field as written
  } cases[] = {
      {"blanks around dropped", "  P-01  ", "P-01"},
      {"comma quoted", "P,01    ", "\"P,01\""},
      {"quote doubled", "P\"01    ", "\"P\"\"01\""},
      {"Latin-1 byte as UTF-8", "M\xE9ller  ", "M\xC3\xA9ller"},
      {"UTF-8 kept", "M\xC3\xA9ller ", "M\xC3\xA9ller"},
      {"broken UTF-8 read as Latin-1", "\xC3(      ", "\xC3\x83("},
      {"control bytes shown as U+FFFD", std::string("P\0\x01", 3) + "     ",
       "P\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string record = "C00084020 " + c.id + "  ";
    // Guards the table: 10 bytes of codes and blank, 8 of identifier and 2 blanks. An `id` of
    // another length would shift what Flagged cuts out.
    ASSERT_EQ(record.size(), 20u);
    const std::string rows = Rows({Flagged(1, 0, record, "8402", "0", "1000")}, true);
    // The + 2 steps over the line end, so this is where the first data row starts.
    const size_t header_end = rows.find("\r\n") + 2;
    EXPECT_EQ(rows.substr(0, header_end),
              "Record,Byte Offset,ID,ICD-O-3 Site,ICD-O-3 Histology,ICD-O-3 Behaviour,"
              "ICD-O-2 Histology,ICD-O-2 Behaviour,Hand Review,Invalid Site,Invalid Histology,"
              "Invalid Behaviour,Reason\r\n");
    // Compares "1,0," (4 characters), the ID and the comma after it, 9 characters for P-01.
    // Including that comma proves that the field ends there, with no blanks left over.
    EXPECT_EQ(rows.substr(header_end, 4 + c.expected.size() + 1), "1,0," + c.expected + ",");
  }
}

TEST(FlagReasonsTest, TellsEachFlagInWords) {
  using ::testing::ElementsAre;
  EXPECT_TRUE(FlagReasons("C000", "8140", "3", "0000").empty());
  // A substitution is told even though no flag is set: the reason comes from the codes, not from
  // the flags.
  EXPECT_THAT(FlagReasons("C000", "8150", "1", "0000"),
              ElementsAre("behaviour substitution: 8150/1 becomes 8150/0"));
  // 8006 lies within 8000 to 9999, so the same flag gets another sentence than a code outside that
  // range, such as 800 below.
  EXPECT_THAT(FlagReasons("C000", "8006", "3", "0010"),
              ElementsAre("invalid histology: 8006 has no ICD-O-2 equivalent"));
  // Each flag gives its own entry, in the order of the flags, and an empty code is shown as
  // "(empty)" so that the sentence still names something.
  EXPECT_THAT(FlagReasons("", "800", "", "0111"),
              ElementsAre("invalid site: (empty) is not an ICD-O-3 topography code (C000 to C809)",
                          "invalid histology: 800 is not an ICD-O-3 histology code (8000 to 9999)",
                          "invalid behaviour: (empty) is not an ICD-O-3 behaviour code (0, 1, 2, "
                          "3, 6 or 9)"));
}

}  // namespace
