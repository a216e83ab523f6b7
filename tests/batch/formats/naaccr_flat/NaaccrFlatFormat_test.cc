// NAACCR flat records: codes found by record version, results in place
// under the rule for existing ICD-O-2 codes, every other byte kept, and the
// files refused with the record that makes them so.
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zd/ICDException.h"
#include "tests/batch/NaaccrRecords.h"
#include "tests/batch/RecordingProgress.h"
#include "convert/TConvert.h"
#include "tests/batch/TestStreams.h"

using ::testing::HasSubstr;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

// Holds what one run leaves behind, whether it succeeded or was refused. Because the output and
// the count of records handed on are there in both cases, a test can compare what was written
// before an error with the records ahead of it.
struct Outcome {
  TConversionCounts counts;
  std::string output;
  std::vector<std::string> flagged;
  std::string error;  // empty on success
  int level = 0;
  int64_t handed_on = 0;
};

// Each call makes its own streams, recorder and format object, so nothing carries over between
// runs. Only an ICDException becomes part of the outcome; an exception of another type leaves this
// function and fails the calling test.
Outcome Convert(const std::string& input, bool replace = false, size_t chunk = SIZE_MAX,
                int stop_after_blocks = -1) {
  StringInput in(input, chunk);
  StringOutput out;
  testprogress::Recording progress;
  progress.stop_after_blocks = stop_after_blocks;
  TNaaccrFlatFormat format(replace);
  Outcome o;
  try {
    o.counts = format.Convert(in, out, &progress);
    // Runs only when Convert() returns, since a throw leaves the try block first. Every successful
    // run in these tests thus also checks that progress ends at the input's full size, which
    // covers trailing line ends and, for an empty input, 0.
    EXPECT_EQ(progress.last_done, input.size()) << "progress reaches the end";
  } catch (const ICDException& e) {
    o.error = e.GetErrorMessage();
    o.level = e.GetLevel();
  }
  // Read after the try block so that a refused or stopped run fills them too. The counts differ:
  // their assignment does not take place when Convert() throws, so they keep their initial values.
  o.output = out.data_;
  o.flagged = progress.flagged;
  o.handed_on = format.RecordsHandedOn();
  return o;
}

// `record` with the 5 ICD-O-2 bytes of its version set to `icd2`.
naaccr::Record WithIcd2(naaccr::Record record, const std::string& icd2) {
  record.icd2 = icd2;
  return record;
}

// Runs each of three record versions with two line ends, with and without the last line end:
// twelve files in all. The expected file is built from the same records with only their ICD-O-2
// field changed, so comparing whole files shows a change to any other byte.
TEST(NaaccrFlatFormatTest, ConvertsEachLayoutInPlaceKeepingEveryOtherByte) {
  for (const std::string version : {"160", "120", "180"}) {
    for (const std::string line_end : {"\r\n", "\n"}) {
      for (bool last_line_end : {true, false}) {
        SCOPED_TRACE(version + (line_end.size() == 2 ? " CR LF" : " LF") +
                     (last_line_end ? "" : ", no final line end"));
        const std::vector<naaccr::Record> records = {
            {version, "C181", "8240", "1"},  // hand review
            {version, "C180", "8240", "1"},  // a site rule: 8241
            {version, "D999", "7000", "5"},  // invalid: not converted, no codes
            {version, "C619", "8140", "3"},
        };
        std::vector<naaccr::Record> expected_records = records;
        // Histology and behaviour stand together as five bytes: "82411" is histology 8241 with
        // behaviour 1. The empty text leaves the field of the record that is not converted blank.
        const char* const icd2[] = {"82401", "82411", "", "81403"};
        for (size_t i = 0; i < records.size(); ++i) expected_records[i].icd2 = icd2[i];

        const Outcome o = Convert(naaccr::File(records, line_end, last_line_end));
        ASSERT_EQ(o.error, "");
        EXPECT_TRUE(o.output == naaccr::File(expected_records, line_end, last_line_end));
        EXPECT_EQ(o.counts.records_read, 4);
        EXPECT_EQ(o.counts.records_written, 4);
        // The counts are not a partition of the records. The D999 record is counted as not
        // converted and again under invalid site, and it is still one of the four written.
        EXPECT_EQ(o.counts.not_converted, 1);
        EXPECT_EQ(o.counts.hand_review, 1);
        EXPECT_EQ(o.counts.invalid_site, 1);
        const size_t stride = naaccr::Make(records[0]).size() + line_end.size();
        // A row reads: record number, byte offset, identifier, the three codes read, the ICD-O-2
        // codes in the output, and four flags for hand review, site, histology and behaviour. The
        // third record starts after two records with their line ends, hence twice the stride. The
        // two records converted without a flag are not listed.
        EXPECT_EQ(o.flagged,
                  (std::vector<std::string>{"1@0 00000001/01 C181/8240/1 -> 8240/1 1000",
                                            "3@" + std::to_string(2 * stride) +
                                                " 00000001/01 D999/7000/5 ->     /  0111"}));
      }
    }
  }
}

TEST(NaaccrFlatFormatTest, ExistingCodesAreKeptUnlessReplacing) {
  // C619 8140/3 converts to 8140/3.
  naaccr::Record base{"180", "C619", "8140", "3"};
  // Gives each record its own patient identifier, so that a listed row can be traced to the case
  // it came from.
  auto with = [&](const std::string& icd2, const std::string& patient) {
    naaccr::Record r = WithIcd2(base, icd2);
    r.patient = patient;
    return r;
  };
  naaccr::Record invalid = with("", "P6");  // not converted
  invalid.site = "D999";
  naaccr::Record invalid_kept = invalid;
  invalid_kept.icd2 = "80003";
  invalid_kept.patient = "P7";
  const std::vector<naaccr::Record> records = {
      with("", "P1"),       // blank: written
      with("81403", "P2"),  // the conversion's codes: kept, not listed
      with("80003", "P3"),  // other codes: kept and listed
      with("8140 ", "P4"),  // half a pair: kept as it is, listed
      with("    3", "P5"),  // the other half
      invalid,              // no codes to write: blank stays blank
      invalid_kept,         // nor over codes it has
  };
  const std::string input = naaccr::File(records);
  const size_t stride = naaccr::kLength18 + 2;
  // Takes record numbers from 1, as the rows do. With 4048 bytes and CR LF a record takes 4050, so
  // record 3 starts at 2 * 4050 = 8100.
  auto at = [&](int record) { return std::to_string((record - 1) * stride); };

  const Outcome kept = Convert(input);
  ASSERT_EQ(kept.error, "");
  std::vector<naaccr::Record> expected = records;
  expected[0] = with("81403", "P1");
  EXPECT_TRUE(kept.output == naaccr::File(expected));
  // After the arrow stands what the output holds, not what the conversion gave: P3 shows its own
  // 8000/3 although C619 8140/3 converts to 8140/3. P6 has no note because it holds no codes to
  // keep, while P7 has both an invalid site flag and a note.
  EXPECT_EQ(
      kept.flagged,
      (std::vector<std::string>{
          "3@" + at(3) + " P3/01 C619/8140/3 -> 8000/3 0000 [existing ICD-O-2 codes kept]",
          "4@" + at(4) + " P4/01 C619/8140/3 -> 8140/  0000 [incomplete existing ICD-O-2 codes]",
          "5@" + at(5) + " P5/01 C619/8140/3 ->     /3 0000 [incomplete existing ICD-O-2 codes]",
          "6@" + at(6) + " P6/01 D999/8140/3 ->     /  0100",
          "7@" + at(7) + " P7/01 D999/8140/3 -> 8000/3 0100 [existing ICD-O-2 codes kept]"}));
  EXPECT_EQ(kept.counts.records_written, 7);
  EXPECT_EQ(kept.counts.not_converted, 2);
  EXPECT_EQ(kept.counts.invalid_site, 2);

  const Outcome replaced = Convert(input, true);
  ASSERT_EQ(replaced.error, "");
  // Only the first five records have a conversion to write. The last two stay as they are in
  // `expected`, and replacing does not blank the codes of a record that gives none.
  for (int i = 0; i < 5; ++i) expected[i] = with("81403", records[i].patient);
  EXPECT_TRUE(replaced.output == naaccr::File(expected))
      << "replaced where converted; a record not converted keeps what it has";
  EXPECT_EQ(replaced.flagged,
            (std::vector<std::string>{
                "6@" + at(6) + " P6/01 D999/8140/3 ->     /  0100",
                "7@" + at(7) + " P7/01 D999/8140/3 -> 8000/3 0100 [existing ICD-O-2 codes kept]"}));
}

TEST(NaaccrFlatFormatTest, RefusesFilesItCannotReadAsNaaccrRecords) {
  // Records that already hold their codes: the output is the input.
  const naaccr::Record good{"180", "C619", "8140", "3", "81403"};
  naaccr::Record v160 = good;
  v160.version = "160";
  // Gives the record of version 160 the length of the others, so that its version is all that sets
  // it apart and the refusal cannot come from its length.
  v160.length = naaccr::kLength18;
  naaccr::Record v170 = good;
  v170.version = "170";
  naaccr::Record short_one = good;
  // One byte too few or too many moves the line end away from where the first record puts it.
  // Record 2 starts at 4050, so its CR LF is due at 4050 + 4048 = 8098, the offset both messages
  // name.
  short_one.length = naaccr::kLength18 - 1;
  naaccr::Record long_one = good;
  long_one.length = naaccr::kLength18 + 1;
  naaccr::Record too_short = good;
  // One column short of 568, where the behaviour code stands, which makes this the longest record
  // that still has to be refused for its length.
  too_short.length = 567;
  const std::string one = naaccr::Make(good) + "\r\n";
  const struct {
    const char* name;
    std::string input;
    const char* message;
    int records_kept;
  } cases[] = {
      {"a version without a layout", naaccr::File({v170, good}),
       "Input record 1 has NAACCR record version \"170\" (columns 17-19), which is none of 120, "
       "121, 122, 130, 140, 150, 160, 180; convert a file of another layout with --format fixed "
       "and its columns",
       0},
      {"a record of another version", naaccr::File({good, good, v160}),
       "Input record 3 has NAACCR record version \"160\" (columns 17-19) where record 1 has "
       "\"180\"",
       2},
      {"a shorter record", naaccr::File({good, short_one, good}),
       "Input record 2 is not followed by its line end (CR LF) at byte offset 8098; every record "
       "has the length of the first (4048 bytes)",
       1},
      {"a longer record", naaccr::File({good, long_one}),
       "Input record 2 is not followed by its line end (CR LF) at byte offset 8098", 1},
      {"CR alone as every line end", naaccr::File({good, good, good}, "\r"),
       "Input record 1 is not followed by its line end at byte offset 4048: a CR alone is there, "
       "which ends no NAACCR flat record (LF or CR LF do)",
       0},
      {"an LF in a CR LF file", one + naaccr::Make(good) + "\n" + one,
       "Input record 2 is not followed by its line end (CR LF)", 1},
      {"a last record cut short", one + one + naaccr::Make(good).substr(0, 100),
       "Input record 3 at byte offset 8100 is cut short: the file ends after 100 of its 4048 "
       "bytes",
       2},
      {"an empty line between records", one + "\r\n" + one,
       "Input record 2 at byte offset 4050 is an empty line; empty lines may follow the last "
       "record only",
       1},
      {"empty lines, then a record", one + "\n\r\n\n" + one,
       "Input record 2 at byte offset 4050 is an empty line", 1},
      {"a CR alone after the last record", one + "\r\n\r",
       "Input record 2 at byte offset 4050 is an empty line", 1},
      {"no line end in the first MiB", std::string((1 << 20) + 100, 'I'),
       "Input record 1 has no line end within its first 1048576 bytes", 0},
      {"shorter than the last code column", naaccr::File({too_short}),
       "Input record 1 is 567 bytes long, shorter than the last code column of NAACCR record "
       "version 180 (NAACCR 18: behaviour in column 568)",
       0},
      {"too short for a version", "I 160\r\n",
       "Input record 1 is 5 bytes long, too short for a NAACCR record (its record version is in "
       "columns 17-19)",
       0},
      {"a version of control bytes", std::string(16, ' ') + "\x01\x02\x03" + "\r\n",
       "record version \"???\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same refusal has to come from one large read and from reads of 1000 bytes, which end
    // inside records of 4048 bytes.
    for (size_t chunk : {SIZE_MAX, size_t{1000}}) {
      const Outcome o = Convert(c.input, false, chunk);
      EXPECT_THAT(o.error, HasSubstr(c.message));
      // Works for every case because the records ahead of the fault are copies of `good` with CR
      // LF: two records kept means the first 2 * 4050 bytes. Where record 1 is refused the output
      // must be empty.
      EXPECT_TRUE(o.output == c.input.substr(0, c.records_kept * one.size()))
          << "the output holds the records before, as they were";
      EXPECT_EQ(o.handed_on, c.records_kept);
    }
  }
}

// Empty lines after the last record, as editors leave them, are copied as
// they are and are no record.
TEST(NaaccrFlatFormatTest, LineEndsAfterTheLastRecordAreCopied) {
  const naaccr::Record good{"180", "C619", "8140", "3"};
  const std::string records = naaccr::File({good, good});
  const std::string converted = naaccr::File({WithIcd2(good, "81403"), WithIcd2(good, "81403")});
  const std::string lf_records = naaccr::File({good, good}, "\n");
  const std::string lf_converted =
      naaccr::File({WithIcd2(good, "81403"), WithIcd2(good, "81403")}, "\n");
  const struct {
    const char* name;
    std::string input, output;
  } cases[] = {
      {"an empty line", records + "\r\n", converted + "\r\n"},
      {"several", records + "\r\n\r\n\r\n", converted + "\r\n\r\n\r\n"},
      {"LF after CR LF records", records + "\n\n", converted + "\n\n"},
      {"LF records", lf_records + "\n", lf_converted + "\n"},
      {"mixed", lf_records + "\r\n\n\r\n", lf_converted + "\r\n\n\r\n"},
      {"more than a record's length of them", lf_records + std::string(10000, '\n'),
       lf_converted + std::string(10000, '\n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With reads of one byte the format cannot know, on meeting an empty line, whether a record
    // still follows. The line ends must come out the same however late that is settled.
    for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{1000}}) {
      const Outcome o = Convert(c.input, false, chunk);
      ASSERT_EQ(o.error, "");
      EXPECT_TRUE(o.output == c.output);
      // Even 10000 trailing LF bytes, more than two records' worth, add nothing to the counts.
      EXPECT_EQ(o.counts.records_read, 2);
      EXPECT_EQ(o.counts.records_written, 2);
    }
  }
}

TEST(NaaccrFlatFormatTest, EmptyInputGivesNoRecords) {
  // No first record means no version or length to learn, and this is still a success rather than a
  // refusal.
  const Outcome o = Convert("");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.counts.records_read, 0);
}

// Thousands of records across blocks, read in odd pieces: each record's
// ICD-O-2 bytes are what TConvert gives for its codes.
TEST(NaaccrFlatFormatTest, ManyRecordsAcrossBlocksAgreeWithTConvert) {
  const char* const codes[][3] = {{"C181", "8240", "1"}, {"C509", "8500", "3"},
                                  {"C180", "8006", "3"}, {"C421", "9950", "3"},
                                  {"C000", "8150", "1"}, {"C18A", "8140", "3"}};
  std::vector<naaccr::Record> records, expected;
  for (int i = 0; i < 1500; ++i) {
    const auto& c = codes[i % 6];
    naaccr::Record r{"160", c[0], c[1], c[2]};
    r.patient = std::to_string(10000000 + i);
    records.push_back(r);
    // The buffers have room for four digits, one digit and four flags, each with its terminating
    // null. A return value of 1 means no conversion, in which case the expected field stays blank
    // instead of taking these starting values.
    char histology[5] = "9999", behaviour[2] = "9", flags[5] = "0000";
    // A record not converted gets no codes.
    if (TConvert::Convert(c[0], c[1], c[2], histology, behaviour, flags) != 1) {
      r.icd2 = std::string(histology) + behaviour;
    }
    expected.push_back(r);
  }
  const std::string input = naaccr::File(records, "\n");
  const Outcome o = Convert(input, false, 7777);
  ASSERT_EQ(o.error, "");
  EXPECT_TRUE(o.output == naaccr::File(expected, "\n"));
  EXPECT_EQ(o.counts.records_written, 1500);

  // Stopped after the first block: whole records, the first ones, and the
  // stop's own error.
  const Outcome stopped = Convert(input, false, SIZE_MAX, 1);
  EXPECT_EQ(stopped.level, 1);
  EXPECT_THAT(stopped.error, HasSubstr("Stopped on request"));
  const size_t stride = naaccr::kLength16 + 1;
  // Ties three things together: the output ends at a record's end, holds no record that was not
  // counted, and lacks none that was. The two bounds below make sure the stop fell inside the
  // file, as 0 or 1500 records would prove little.
  EXPECT_EQ(stopped.output.size(), stopped.handed_on * stride);
  EXPECT_GT(stopped.handed_on, 0);
  EXPECT_LT(stopped.handed_on, 1500);
  EXPECT_TRUE(stopped.output == o.output.substr(0, stopped.output.size()));
}

}  // namespace
