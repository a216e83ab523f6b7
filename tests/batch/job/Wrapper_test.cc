/*
 * Checks the conversion of fixed-length records at three levels: the layout texts, the run over
 * streams, and whole calls of Wrapper on real files. The stream tests feed strings to
 * RunConversion and compare output, report and counts with expected bytes, mostly a 20-byte record
 * from Rec() followed by nine bytes of fields and CR LF. The file tests work in a temporary folder
 * and look at what a finished or failed run leaves there. Streams and observer are fixture members
 * that keep their state between runs of one test, so a test with several runs resets what it
 * checks. The fault injector used at the end is shared state too and is cleared after each use.
 */
#include "batch/job/Wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/formats/fixed/FixedFormat.h"
#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types they use.
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "zd/ICDException.h"
#include "tests/batch/TestStreams.h"
#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

using ::testing::HasSubstr;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

// Records every call; can ask for flagged records and for a stop.
class RecordingProgress final : public TRunObserver {
 public:
  // Holds the texts as strings of its own, so a test can compare them after the run is over.
  struct Flagged {
    int64_t number;
    uint64_t offset;
    std::string record;  // its first 9 bytes: the codes
    std::string fields;
  };

  // The two vectors grow together: the same index in calls_ and records_ belongs to the same
  // report.
  void Progress(uint64_t done, uint64_t total, int64_t records) override {
    calls_.push_back({done, total});
    records_.push_back(records);
  }
  // The two ways of stopping exclude each other, and stop_when_done_ goes first. Otherwise the
  // count is raised before the comparison: with stop_after_calls_ 0 the first question is already
  // answered true, with 1 the second.
  bool StopRequested() override {
    if (stop_when_done_) return done_ > 0;
    return stop_after_calls_ >= 0 && ++asked_ > stop_after_calls_;
  }
  bool WantsFlaggedRecords() const override { return wants_flagged_; }
  void RecordFlagged(const TFlaggedRecord& r) override {
    // Joins the parts so that one comparison covers them: C181, 8240 and 1 become "C18182401", and
    // the new codes with their flags become "824011000". The flags are taken by length, as exactly
    // four bytes.
    flagged_.push_back(
        {r.number, r.offset,
         std::string(r.site) + std::string(r.histology) + std::string(r.behaviour),
         std::string(r.icd2_histology) + std::string(r.icd2_behaviour) + std::string(r.flags, 4)});
  }
  // Counts instead of setting a mark, so a test expecting 1 also notices a second call.
  void RecordsDone() override { ++done_; }

  std::vector<std::pair<uint64_t, uint64_t>> calls_;
  std::vector<int64_t> records_;
  std::vector<Flagged> flagged_;
  // Off by default, so a test has to ask for flagged records before it can expect them.
  bool wants_flagged_ = false;
  int stop_after_calls_ = -1;    // StopRequested() answers true after this many calls; -1: never
  bool stop_when_done_ = false;  // StopRequested() answers true once the records are done
  // Rises only while stop_after_calls_ is 0 or more, because the comparison before it ends the
  // expression early.
  int asked_ = 0;
  int done_ = 0;
};

// Builds the expected report from the seven counts in the order the report prints them. It uses
// the program's own FormatReport, so a comparison with it proves the counts but not the wording;
// the wording is pinned by the literal text in ReportOfThreeRecordsWithOneReviewIsByteExact.
std::string Report(int read, int written, int not_converted, int review, int site, int hist,
                   int beh) {
  TConversionCounts c;
  c.records_read = read;
  c.records_written = written;
  c.not_converted = not_converted;
  c.hand_review = review;
  c.invalid_site = site;
  c.invalid_histology = hist;
  c.invalid_behaviour = beh;
  return FormatReport(c);
}

// A 20-byte input record: site at 1, histology at 5, behaviour at 9.
std::string Rec(const std::string& site, const std::string& hist, const std::string& beh,
                const std::string& rest = "ABCDEFGHIJK") {
  std::string r = site + hist + beh + rest;
  // Cuts or pads to exactly 20 bytes, which the offsets in the tests rely on. The default rest
  // fills the record exactly (4 + 4 + 1 + 11); a shorter one such as "AB\nDE" gets six blanks
  // after it.
  r.resize(20, ' ');
  return r;
}

// Runs the conversion in memory. A test may change layout_, the observer or the failure settings
// of the streams first, then calls Run() or RunFails() and examines the members.
class RunTest : public ::testing::Test {
 protected:
  // The layout of the example: 20-byte records, fields appended at 21/25/26.
  void SetLayout(const char* in_len, const char* out_len, const char* site, const char* hist,
                 const char* beh, const char* hist2, const char* beh2, const char* flags) {
    // Goes through the real reader of the layout, so the columns are given counted from 1 and are
    // checked like those of a user.
    layout_ = ReadRecordLayout(in_len, out_len, site, hist, beh, hist2, beh2, flags);
  }

  // Converts `input`, handing it over at most `chunk` bytes per read; the default sets no limit.
  // The output and report are emptied first, but progress_ is not, so its lists and counters add
  // up over several runs.
  TConversionCounts Run(const std::string& input, size_t chunk = SIZE_MAX) {
    StringInput in(input, chunk);
    out_.Clear();
    report_.Clear();
    return RunConversion(in, out_, report_, layout_, &progress_);
  }

  // Runs expecting an ICDException whose message contains `text`.
  void RunFails(const std::string& input, const std::string& text) {
    StringInput in(input);
    // Clear() has to keep the failure settings of the stream, since tests set fail_after_ or
    // fail_close_ before they call this. Reset() is what they use to drop them.
    out_.Clear();
    report_.Clear();
    try {
      // No observer is passed, so these runs also cover RunConversion without one.
      RunConversion(in, out_, report_, layout_);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr(text));
      EXPECT_STREQ(e.GetModuleName(), "Cwrapper");
    }
  }

  // The fields follow the 20 input bytes without a gap: histology in columns 21 to 24, behaviour
  // in 25, flags in 26 to 29, which is the output length of 29.
  TRecordLayout layout_ = ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26");
  StringOutput out_;
  StringOutput report_;
  RecordingProgress progress_;
};

// Shows the two main results side by side. C181 with 8240/1 converts to 8240 and 1 with flags
// 1000, the first flag asking for review. D999 with 7000/5 cannot be converted and gets 9999, 9
// and flags 0111 for site, histology and behaviour.
TEST_F(RunTest, AppendsFieldsAndFlagsAfterTheRecord) {
  std::string in = Rec("C181", "8240", "1") + "\r\n" + Rec("D999", "7000", "5") + "\r\n";
  TConversionCounts counts = Run(in);
  EXPECT_EQ(out_.data_, Rec("C181", "8240", "1") + "824011000\r\n" + Rec("D999", "7000", "5") +
                            "999990111\r\n");
  EXPECT_EQ(counts.records_read, 2);
  EXPECT_EQ(report_.data_, Report(2, 2, 1, 1, 1, 1, 1));
  EXPECT_TRUE(out_.closed_);
  EXPECT_TRUE(report_.closed_);
}

// Zero, an empty text and a negative number all switch the flags off. The output record stays 29
// bytes long, so the four bytes that no field covers must hold a fixed value and not leftovers: 20
// + 5 + 4 NUL bytes.
TEST_F(RunTest, WithoutFlagsColumnTheirBytesAreZero) {
  for (const char* flags : {"0", "", "-3"}) {
    SCOPED_TRACE(flags);
    // Needed because the loop runs the same stream several times.
    out_.Reset();
    SetLayout("20", "29", "1", "5", "9", "21", "25", flags);
    Run(Rec("C181", "8240", "1") + "\r\n");
    EXPECT_EQ(out_.data_, Rec("C181", "8240", "1") + "82401" + std::string(4, '\0') + "\r\n");
  }
}

// The new codes go to the columns of the old ones, so the record keeps its length and its other
// bytes. The chosen codes change visibly: 8150/1 becomes 8150/0, and 9590 becomes 9594.
TEST_F(RunTest, ReplacesCodesInPlace) {
  SetLayout("20", "20", "1", "5", "9", "5", "9", "0");
  Run(Rec("C000", "8150", "1") + "\r\n" + Rec("C710", "9590", "3") + "\r\n");
  EXPECT_EQ(out_.data_, Rec("C000", "8150", "0") + "\r\n" + Rec("C710", "9594", "3") + "\r\n");
}

TEST_F(RunTest, LaterFieldWinsWhereFieldsOverlap) {
  // Behaviour inside the histology, flags over both.
  SetLayout("20", "26", "1", "5", "9", "21", "22", "23");
  // The order of writing is histology, behaviour, flags. Columns 21 to 24 first get 8240,
  // behaviour 1 in column 22 makes it 8140, and the flags 1000 from column 23 on leave 81 followed
  // by 1000.
  Run(Rec("C181", "8240", "1") + "\r\n");
  EXPECT_EQ(out_.data_, Rec("C181", "8240", "1") + "811000\r\n");
}

TEST_F(RunTest, ShorterOutputRecordCutsTheInputRecord) {
  // The nine bytes of fields cover columns 1 to 9 of a 10-byte record, so only column 10 still
  // shows the input, the A that follows the behaviour code.
  SetLayout("20", "10", "1", "5", "9", "1", "5", "6");
  Run(Rec("C181", "8240", "1") + "\r\n" + Rec("C000", "8150", "1") + "\r\n");
  // No byte of the longer input record passes the line end.
  EXPECT_EQ(out_.data_, "824011000A\r\n815000000A\r\n");
}

// None of the inputs reaches 20 bytes, the last one missing it by a single byte. Such a rest is
// neither converted nor counted, and it is no error: the report is still written, with zeros.
TEST_F(RunTest, EmptyOrShortInputGivesEmptyOutputAndZeroReport) {
  for (const std::string& in :
       {std::string(), std::string("C181824"), Rec("C181", "8240", "1").substr(0, 19)}) {
    SCOPED_TRACE(in);
    out_.Reset();
    report_.Reset();
    Run(in);
    EXPECT_EQ(out_.data_, "");
    EXPECT_EQ(report_.data_, Report(0, 0, 0, 0, 0, 0, 0));
  }
}

// What follows the last full record must not change the result: no line end, half of one, a whole
// one, or a whole one with a rest shorter than a record, such as the single byte 0x1A. The output
// record gets its full CR LF in each case.
TEST_F(RunTest, LastRecordWithoutOrWithPartOfItsLineEndIsConverted) {
  const std::string first = Rec("C000", "8150", "1") + "\r\n";
  const std::string last = Rec("C181", "8240", "1");
  const std::string expected = Rec("C000", "8150", "1") + "815000000\r\n" + last + "824011000\r\n";
  for (const std::string& tail : {std::string(), std::string("\r"), std::string("\r\n"),
                                  std::string("\r\nC18182401"), std::string("\r\n\x1a")}) {
    // PrintToString makes the control characters of the tail visible in a failure message.
    SCOPED_TRACE(testing::PrintToString(tail));
    out_.Reset();
    TConversionCounts counts = Run(first + last + tail);
    EXPECT_EQ(out_.data_, expected);
    EXPECT_EQ(counts.records_read, 2);
    EXPECT_EQ(counts.records_written, 2);
  }
}

// An invalid code never drops a record: it is written with 9999 and 9 and with the flag of the
// code at fault. The first record raises all three flags, the second only histology, the third
// only behaviour, which gives 1 site, 2 histologies and 2 behaviours in the report.
TEST_F(RunTest, InvalidAndUnconvertibleCodesAreWrittenAndCounted) {
  TConversionCounts counts = Run(Rec("D999", "7000", "5") + "\r\n" + Rec("C000", "8006", "3") +
                                 "\r\n" + Rec("C000", "8006", "4") + "\r\n");
  EXPECT_EQ(out_.data_, Rec("D999", "7000", "5") + "999990111\r\n" + Rec("C000", "8006", "3") +
                            "999990010\r\n" + Rec("C000", "8006", "4") + "999990001\r\n");
  EXPECT_EQ(counts.not_converted, 3);
  EXPECT_EQ(report_.data_, Report(3, 3, 3, 0, 1, 2, 2));
}

TEST_F(RunTest, NulInsideAFieldEndsTheCodeEarly) {
  std::string rec = Rec("C181", "8240", "1");
  // Breaks the site after "C1", so only the site flag is raised although the histology and
  // behaviour are valid. The NUL itself is data and has to reach the output unchanged, which a
  // copy that treats the record as a C string would not manage.
  rec[2] = '\0';
  Run(rec + "\r\n");
  EXPECT_EQ(out_.data_, rec + "999990100\r\n");
}

// The only test that spells out the report, so a change to its wording, column widths or line ends
// shows here. C181 with 8240/1 is the one record for review.
TEST_F(RunTest, ReportOfThreeRecordsWithOneReviewIsByteExact) {
  Run(Rec("C000", "8150", "1") + "\r\n" + Rec("C181", "8240", "1") + "\r\n" +
      Rec("C509", "8500", "3") + "\r\n");
  EXPECT_EQ(report_.data_,
            "             Conversion Program Results\r\n"
            "Records read from input file:                   3\r\n"
            "Records written to converted file:              3\r\n"
            "Records not converted:                          0\r\n"
            "\r\n"
            "Hand review:                                    1\r\n"
            "ICD-O-3 Site code Out of Range:                 0\r\n"
            "Invalid ICD-O-3 Histology codes:                0\r\n"
            "Invalid ICD-O-3 Behavior codes:                 0\r\n");
}

// A record with its line end takes 22 bytes. Chunks of 21, 22 and 23 make the read border drift
// backwards, stay on the record border, or drift forwards, while 1 to 3 split codes and the CR LF
// pair.
TEST_F(RunTest, RecordsSplitAcrossReadsGiveTheSameOutput) {
  std::string in;
  for (int i = 0; i < 50; ++i)
    in += Rec(i % 2 ? "C181" : "C445", i % 3 ? "8240" : "9160", "1") + "\r\n";
  Run(in);
  const std::string whole = out_.data_;
  for (size_t chunk : {1, 2, 3, 21, 22, 23}) {
    SCOPED_TRACE(chunk);
    out_.Reset();
    Run(in, chunk);
    EXPECT_EQ(out_.data_, whole);
  }
}

// A lone LF is accepted as line end of the input, yet the output is written with CR LF. The rest
// "C1" is too short for a record and is dropped.
TEST_F(RunTest, FilesWithLinuxLineEndsAreAccepted) {
  TConversionCounts counts =
      Run(Rec("C000", "8150", "1") + "\n" + Rec("C181", "8240", "1") + "\n" + "C1");
  EXPECT_EQ(out_.data_, Rec("C000", "8150", "1") + "815000000\r\n" + Rec("C181", "8240", "1") +
                            "824011000\r\n");
  EXPECT_EQ(counts.records_read, 2);
}

// Only the bytes after the first record tell its line end: an LF byte inside
// a record of a CR LF file is data.
TEST_F(RunTest, LineFeedInsideARecordIsData) {
  // Nine bytes of codes, five with the LF in the middle, and six blanks as padding: the LF is byte
  // 12 of the record, well before the real line end.
  const std::string first = Rec("C181", "8240", "1", "AB\nDE");
  TConversionCounts counts = Run(first + "\r\n" + Rec("C000", "8150", "1") + "\r\n");
  EXPECT_EQ(out_.data_, first + "824011000\r\n" + Rec("C000", "8150", "1") + "815000000\r\n");
  EXPECT_EQ(counts.records_read, 2);
}

// One input that must stop the run. The message gives the number of the bad record counted from 1
// and the offset, counted from 0, of the byte where its line end should begin.
struct BadLineEndCase {
  const char* name;
  std::string input;
  const char* in_length;
  std::string message;    // part of the error text
  size_t records_before;  // output records written before the bad one
};

// The offsets follow from the line lengths. With CR LF, record 3 begins at 44 and should end at
// 64; with LF, record 2 begins at 21 and should end at 41. The line end named in the message must
// be that of the file, even when the wrong record length hides it.
TEST_F(RunTest, RecordNotFollowedByItsLineEndStopsTheRun) {
  const std::string good = Rec("C000", "8150", "1");
  const BadLineEndCase cases[] = {
      // A CR LF file read with a record length one too large: the CR becomes
      // part of the record and the LF must not pass as a Linux line end.
      {"one too long", good + "\r\n" + good + "\r\n", "21",
       "Input record 1 is not followed by its line end (CR LF) at byte offset 21", 0},
      {"one too short", good + "\r\n" + good + "\r\n", "19",
       "Input record 1 is not followed by its line end (CR LF) at byte offset 19", 0},
      {"third line longer", good + "\r\n" + good + "\r\n" + good + "X\r\n" + good + "\r\n", "20",
       "Input record 3 is not followed by its line end (CR LF) at byte offset 64", 2},
      {"CR LF after LF", good + "\n" + good + "\r\n", "20",
       "Input record 2 is not followed by its line end (LF) at byte offset 41", 1},
      // An LF file read with a wrong length is told about its own line end.
      {"LF, one too short", good + "\n" + good + "\n", "19",
       "Input record 1 is not followed by its line end (LF) at byte offset 19", 0},
      {"LF, one too long", good + "\n" + good + "\n", "21",
       "Input record 1 is not followed by its line end (LF) at byte offset 21", 0},
      {"lone CR inside", good + "\r\n" + good + "\rX", "20", "Input record 2", 1},
      // The CR LF file of a record length one too large, with an LF inside
      // the first record that a search for the first line end would take.
      {"one too long, LF inside", "C00\n" + good.substr(4) + "\r\n" + good + "\r\n", "21",
       "Input record 1 is not followed by its line end (CR LF) at byte offset 21", 0},
  };
  for (const BadLineEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    out_.Reset();
    report_.Reset();
    // The output length stays 29 for each input length, which keeps the record size of 31 used
    // below valid.
    SetLayout(c.in_length, "29", "1", "5", "9", "21", "25", "26");
    RunFails(c.input, c.message);
    // An output record is 29 bytes with CR LF after it, so a remainder would mean that a record
    // was cut in the middle.
    EXPECT_EQ(out_.data_.size() % 31, 0u);
    EXPECT_EQ(out_.data_.size() / 31, c.records_before) << "buffered records are still written";
    EXPECT_EQ(report_.data_, "");
  }
}

// The input asks for 100000 * 31 = 3100000 bytes of output, so the limit of 1000 is hit long
// before the end. The error must come through as an exception, and no report may claim records
// that were not stored.
TEST_F(RunTest, WriteFailureRaisesAndLeavesReportEmpty) {
  std::string in;
  for (int i = 0; i < 100000; ++i) in += Rec("C181", "8240", "1") + "\r\n";
  out_.fail_after_ = 1000;
  RunFails(in, "No space left on device");
  EXPECT_EQ(report_.data_, "");
}

// A stream may report a lost write only when it is closed. The output therefore has to be closed
// before the report is written, or the report would confirm an output that failed.
TEST_F(RunTest, CloseFailureRaisesBeforeTheReport) {
  out_.fail_close_ = true;
  RunFails(Rec("C181", "8240", "1") + "\r\n", "Cannot close test stream");
  EXPECT_EQ(report_.data_, "");
}

// The report's own write and close are checked like those of the output.
TEST_F(RunTest, ReportWriteFailureRaises) {
  report_.fail_after_ = 10;
  RunFails(Rec("C181", "8240", "1") + "\r\n", "No space left");
  // Drops the write limit set above; otherwise the second run would fail on writing again and
  // never reach the close.
  report_.Reset();
  report_.fail_close_ = true;
  out_.Reset();
  RunFails(Rec("C181", "8240", "1") + "\r\n", "Cannot close test stream");
}

// The last report must have done equal to total, here 44 bytes, so that a progress display ends at
// 100 percent. RecordsDone() is called exactly once.
TEST_F(RunTest, ProgressEndsAtTheInputSize) {
  std::string in = Rec("C181", "8240", "1") + "\r\n" + Rec("C181", "8240", "1") + "\r\n";
  Run(in);
  ASSERT_FALSE(progress_.calls_.empty());
  EXPECT_EQ(progress_.calls_.back().first, in.size());
  EXPECT_EQ(progress_.calls_.back().second, in.size());
  EXPECT_EQ(progress_.records_.back(), 2);
  EXPECT_EQ(progress_.done_, 1);
}

// Record numbers count from 1 and offsets from 0. At 22 bytes per record, records 2, 3 and 5 begin
// at 22, 44 and 88. Records for review and records not converted are both handed on, the good ones
// are not.
TEST_F(RunTest, FlaggedRecordsAreHandedOnInOrderWithTheirPlace) {
  // Good, review, not converted, good, and a review record at the very end
  // without its line end (converted on the general path).
  const std::string in = Rec("C000", "8150", "1") + "\r\n" + Rec("C181", "8240", "1") + "\r\n" +
                         Rec("D999", "7000", "5") + "\r\n" + Rec("C000", "8150", "1") + "\r\n" +
                         Rec("C000", "8402", "3");
  progress_.wants_flagged_ = true;
  // The second round reads 7 bytes at a time, so each record is put together from several reads;
  // number, offset and texts must come out the same.
  for (size_t chunk : {SIZE_MAX, size_t{7}}) {
    SCOPED_TRACE(chunk);
    // progress_ is kept from run to run, so the records of the round before would be counted
    // again.
    progress_.flagged_.clear();
    Run(in, chunk);
    // Stops the test on a wrong count, because the loop below would index past the end of a
    // shorter list.
    ASSERT_EQ(progress_.flagged_.size(), 3u);
    const RecordingProgress::Flagged expected[] = {{2, 22, "C18182401", "824011000"},
                                                   {3, 44, "D99970005", "999990111"},
                                                   {5, 88, "C00084023", "840031000"}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(progress_.flagged_[i].number, expected[i].number);
      EXPECT_EQ(progress_.flagged_[i].offset, expected[i].offset);
      EXPECT_EQ(progress_.flagged_[i].record, expected[i].record);
      EXPECT_EQ(progress_.flagged_[i].fields, expected[i].fields);
    }
  }
  // The observer is still passed but no longer asks, so the codes that gave three entries above
  // must now give none.
  progress_.wants_flagged_ = false;
  progress_.flagged_.clear();
  Run(in);
  EXPECT_TRUE(progress_.flagged_.empty()) << "handed on without being asked for";
}

// Stopping is reported as an exception whose message counts the records already written, so it has
// to agree with the output. Besides that, the output must be closed, RecordsDone() called once and
// the report left empty, wherever the stop falls.
TEST_F(RunTest, StopRequestEndsTheRunBetweenBlocksWithoutAReport) {
  std::string in;
  for (int i = 0; i < 150000; ++i) in += Rec("C181", "8240", "1") + "\r\n";  // about 3 MiB
  // Stops after the first block, before any, or at the end, before the
  // report (-1).
  for (int blocks : {1, 0, -1}) {
    SCOPED_TRACE(blocks);
    // A fresh observer sets asked_ and done_ back to 0; both would otherwise carry over and move
    // the stop to another place.
    progress_ = RecordingProgress();
    progress_.stop_after_calls_ = blocks;
    // For -1 the counting is off and the observer answers true only after RecordsDone(), which
    // puts the stop between the last record and the report.
    progress_.stop_when_done_ = blocks < 0;
    StringInput input(in);
    out_.Clear();
    report_.Clear();
    try {
      RunConversion(input, out_, report_, layout_, &progress_);
      ADD_FAILURE() << "not stopped";
    } catch (const ICDException& e) {
      // The level tells a stop apart from its text alone, so a caller need not compare the
      // message.
      EXPECT_EQ(e.GetLevel(), 1);
      const size_t records = out_.data_.size() / 31;
      EXPECT_EQ(out_.data_.size(), records * 31) << "only whole records";
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                "Stopped on request: the output holds the first " + std::to_string(records) +
                    " records and is incomplete; no report was written");
      if (blocks == 0) {
        EXPECT_EQ(records, 0u);
      } else if (blocks == 1) {
        // Both limits matter: something was written before the stop, and the stop came before the
        // end of the input.
        EXPECT_GT(records, 0u);
        EXPECT_LT(records, 150000u);
      } else {
        EXPECT_EQ(records, 150000u);
      }
    }
    EXPECT_TRUE(out_.closed_);
    EXPECT_EQ(progress_.done_, 1);
    EXPECT_EQ(report_.data_, "");
  }
}

// Streams more than 4 GiB of records without holding them, to check that
// positions past 32 bits are counted right.
class SyntheticInput final : public TInputStream {
 public:
  // Repeats `record` `records` times and spoils the line end of record number `bad_record`,
  // counted from 1; 0 spoils none. The record must end in CR LF, since the position computed is
  // its size less 2, the place of the CR. UINT64_MAX lies beyond any position read.
  SyntheticInput(std::string record, uint64_t records, uint64_t bad_record)
      : record_(std::move(record)),
        total_(record_.size() * records),
        bad_at_(bad_record == 0 ? UINT64_MAX
                                : record_.size() * (bad_record - 1) + record_.size() - 2) {}
  // Fills the buffer from any position, also from the middle of a record, and returns 0 once all
  // is given out. The minimum is taken in 64 bits, since the bytes left may exceed 32 bits.
  size_t Read(char* buffer, size_t n) override {
    size_t count = static_cast<size_t>(std::min<uint64_t>(n, total_ - pos_));
    for (size_t i = 0; i < count;) {
      // Finds the place within the pattern; the piece copied ends at the record's end or when the
      // request is filled, whichever comes first.
      size_t in_record = static_cast<size_t>((pos_ + i) % record_.size());
      size_t piece = std::min(count - i, record_.size() - in_record);
      std::memcpy(buffer + i, record_.data() + in_record, piece);
      i += piece;
    }
    // Overwrites the copy in the caller's buffer, since record_ is the pattern of all records. The
    // test is needed because most reads do not contain the position.
    if (bad_at_ >= pos_ && bad_at_ < pos_ + count) buffer[bad_at_ - pos_] = 'X';
    pos_ += count;
    return count;
  }

 private:
  // Must stay declared before total_ and bad_at_: members are initialized in order of declaration,
  // and both are computed from its size after the constructor's argument has been moved from.
  const std::string record_;
  const uint64_t total_;
  const uint64_t bad_at_;  // position of a CR replaced by 'X'
  uint64_t pos_ = 0;
};

// Counts the bytes and drops them, so that the size of the output can be checked without keeping
// it.
class CountingOutput final : public TOutputStream {
 public:
  void Write(const char*, size_t n) override { bytes_ += n; }
  void Close() override {}
  uint64_t bytes_ = 0;
};

// Uses the longest record allowed, which passes 4 GiB with few records. The output is cut to 10
// bytes, nine of them fields, so 4100 records give only 4100 * 12 = 49200 bytes.
TEST(RunLargeTest, InputOver4GiB) {
  const int32_t length = kMaxRecordLength;
  std::string record(length, 'x');
  std::memcpy(record.data(), "C18182401", 9);
  record += "\r\n";
  const uint64_t records = 4100;  // 4100 * (1 MiB + 2) > 4 GiB
  // The first length must be the text of kMaxRecordLength, because the records above are built
  // with that size.
  const TRecordLayout layout = ReadRecordLayout("1048576", "10", "1", "5", "9", "1", "5", "6");
  {
    SyntheticInput in(record, records, 0);
    CountingOutput out;
    StringOutput report;
    TConversionCounts counts = RunConversion(in, out, report, layout);
    EXPECT_EQ(counts.records_read, 4100);
    EXPECT_EQ(counts.records_written, 4100);
    EXPECT_EQ(out.bytes_, 4100u * 12);
  }
  {
    // The error's offset is past 4 GiB.
    SyntheticInput in(record, records, 4097);
    CountingOutput out;
    StringOutput report;
    try {
      RunConversion(in, out, report, layout);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      // The length is widened before the multiplication, so the expected offset is itself computed
      // in 64 bits.
      EXPECT_THAT(e.GetErrorMessage(),
                  HasSubstr("Input record 4097 is not followed by its line end (CR LF) at byte "
                            "offset " +
                            std::to_string(4096 * (uint64_t{length} + 2) + length)));
    }
  }
}

// The texts are passed on in the order of the parameters of ReadRecordLayout.
struct LayoutCase {
  std::vector<const char*> texts;  // in, out, site, hist, beh, hist2, beh2, flags
  const char* message;             // nullptr: accepted
};

// A column is valid if the whole field fits: a 4-byte field in 20 bytes may start at 17 at most,
// and in 29 bytes at 26. The second case sits on these limits and also shows that a leading blank,
// a plus sign and text after the digits are accepted.
TEST(ReadRecordLayoutTest, ChecksEveryFieldLiesInsideItsRecord) {
  // With an input length of 3 the allowed range for a 4-byte field would be empty, so that case
  // has a message of its own naming the length needed. The texts with very many digits check that
  // a huge number is refused and does not wrap into the valid range; it is compared and printed in
  // more than 32 bits.
  const LayoutCase cases[] = {
      {{"20", "29", "1", "5", "9", "21", "25", "26"}, nullptr},
      {{" 20", "+29", "17", "17abc", "20", "26", "29", "0"}, nullptr},
      {{"20", "29", "1", "5", "9", "21", "25", ""}, nullptr},
      {{"20", "29", "1", "5", "9", "21", "25", "-1"}, nullptr},
      {{"0", "29", "1", "5", "9", "21", "25", "26"},
       "Length of Input Record is 0; it must be at least 1"},
      {{"abc", "29", "1", "5", "9", "21", "25", "26"}, "Length of Input Record is 0"},
      {{"20", "29", "18", "5", "9", "21", "25", "26"},
       "ICD-O-3 Topology Start Column is 18; it must be from 1 to 17 so that its 4 characters lie "
       "within the input record of 20 bytes"},
      {{"20", "29", "0", "5", "9", "21", "25", "26"}, "ICD-O-3 Topology Start Column is 0"},
      {{"20", "29", "1", "-4", "9", "21", "25", "26"}, "ICD-O-3 Histology Start Column is -4"},
      {{"20", "29", "1", "5", "21", "21", "25", "26"},
       "ICD-O-3 Behavior Column is 21; it must be from 1 to 20 so that its 1 character lie"},
      {{"3", "29", "1", "1", "1", "21", "25", "26"},
       "ICD-O-3 Topology Start Column is 1, but its 4 characters do not fit in an input record of "
       "3 bytes (Length of Input Record must be at least 4)"},
      {{"20", "", "1", "5", "9", "21", "25", "26"},
       "Length of Output Record is 0; it must be at least 1"},
      {{"20", "29", "1", "5", "9", "27", "25", "26"},
       "ICD-O-2 Histology Start Column is 27; it must be from 1 to 26"},
      {{"20", "29", "1", "5", "9", "21", "30", "26"},
       "ICD-O-2 Behavior Column is 30; it must be from 1 to 29"},
      {{"20", "29", "1", "5", "9", "21", "25", "27"},
       "Conversion Flags Start Column is 27; it must be from 1 to 26"},
      // Lengths up to 1 MiB; beyond, a typo is refused before it fills the disk.
      {{"1048576", "1048576", "1", "5", "9", "1048572", "1048576", "1048573"}, nullptr},
      {{"1048577", "29", "1", "5", "9", "21", "25", "26"},
       "Length of Input Record is 1048577; it must be at most 1048576 bytes"},
      {{"20", "99999999999", "1", "5", "9", "21", "25", "26"},
       "Length of Output Record is 99999999999; it must be at most 1048576 bytes"},
      {{"99999999999999999999999", "29", "1", "5", "9", "21", "25", "26"},
       "Length of Input Record is 922337203685477571; it must be at most 1048576 bytes"},
      {{"-99999999999", "29", "1", "5", "9", "21", "25", "26"},
       "Length of Input Record is -99999999999; it must be at least 1"},
      {{"20", "29", "1", "5", "9", "21", "25", "99999999999"},
       "Conversion Flags Start Column is 99999999999; it must be from 1 to 26"},
  };
  for (const LayoutCase& c : cases) {
    const auto& t = c.texts;
    // Copies the pointers into strings, because printing the pointers themselves would add their
    // addresses to the message.
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(t.begin(), t.end())));
    try {
      ReadRecordLayout(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
      // Reached only when nothing was thrown, so a case with a message fails here.
      EXPECT_EQ(c.message, nullptr) << "accepted";
    } catch (const ICDException& e) {
      // Has to be an ASSERT: the substring matcher below cannot be built from a null message.
      ASSERT_NE(c.message, nullptr) << e.GetErrorMessage();
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr(c.message));
      EXPECT_STREQ(e.GetModuleName(), "Cwrapper");
    }
  }
}

// Columns count from 1 and offsets from 0, so each value is one less than its text: "\t2x" gives 1
// and "+6" gives 5. Lengths are kept as they are. An offset of -1 for the flags means that none
// are written.
TEST(ReadRecordLayoutTest, ReadsColumnsAsOffsets) {
  TRecordLayout l = ReadRecordLayout(" 20", "29", "\t2x", "+6", "9", "21", "25", "26");
  EXPECT_EQ(l.input_length, 20);
  EXPECT_EQ(l.output_length, 29);
  EXPECT_EQ(l.site_offset, 1);
  EXPECT_EQ(l.histology_offset, 5);
  EXPECT_EQ(l.behaviour_offset, 8);
  EXPECT_EQ(l.icd2_histology_offset, 20);
  EXPECT_EQ(l.icd2_behaviour_offset, 24);
  EXPECT_EQ(l.flags_offset, 25);
  EXPECT_EQ(ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "0").flags_offset, -1);
}

// Wrapper over real files.
class WrapperTest : public ::testing::Test {
 protected:
  // Each test starts with a fresh folder that holds only in.txt with two records, one for review
  // and one not convertible.
  void SetUp() override {
    input_ = dir_.File("in.txt");
    testutil::WriteFile(input_, kInput);
  }

  // Calls Wrapper with the usual columns and no observer. Only the input length can be varied,
  // which is enough to provoke a layout error.
  int Call(const std::string& in, const std::string& out, const std::string& report,
           const char* in_length = "20") {
    return Wrapper(in.c_str(), out.c_str(), report.c_str(), in_length, "29", "1", "5", "9", "21",
                   "25", "26");
  }

  // Expects a failing call whose message contains `text`, with the Wrapper
  // entry in the call path and the input left as it was.
  void CallFails(const std::string& in, const std::string& out, const std::string& report,
                 const std::string& text, const char* in_length = "20") {
    try {
      Call(in, out, report, in_length);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr(text));
      EXPECT_THAT(e.GetCallPath(), ::testing::EndsWith("Wrapper() of Cwrapper"));
    }
    // Compares with kInput, so this helper suits only tests that leave the input file at its
    // initial content. Tests that write another input catch the exception themselves.
    EXPECT_EQ(testutil::ReadFile(input_), kInput) << "input changed";
  }

  // The names in the test's folder.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    // Lists the folder itself and does not go into folders below it; temporary files left beside
    // the output would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Is set before SetUp() runs, and serves both as the content of the file and as the reference
  // for it afterwards.
  const std::string kInput = Rec("C181", "8240", "1") + "\r\n" + Rec("D999", "7000", "5") + "\r\n";
  testutil::TempDir dir_;
  std::string input_;
};

// Also checks the return value: success is 0, while failures arrive as exceptions.
TEST_F(WrapperTest, ConvertsFilesByteExact) {
  EXPECT_EQ(Call(input_, dir_.File("out.txt"), dir_.File("report.txt")), 0);
  EXPECT_EQ(
      testutil::ReadFile(dir_.File("out.txt")),
      Rec("C181", "8240", "1") + "824011000\r\n" + Rec("D999", "7000", "5") + "999990111\r\n");
  EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), Report(2, 2, 1, 1, 1, 1, 1));
}

// Existing files are replaced whole: their permissions stay, a link stays a
// link to the file replaced, and nothing else is left in the folder.
TEST_F(WrapperTest, ReplacesExistingOutputAndReport) {
  SKIP_ON_WINDOWS("needs symbolic links and permission bits");
  namespace fs = std::filesystem;
  // Much longer than the new content, so any tail left of the old file would show in the size: two
  // output records take 2 * 31 = 62 bytes.
  testutil::WriteFile(dir_.File("out.txt"), std::string(5000, 'o'));
  fs::permissions(dir_.File("out.txt"), fs::perms(0640));
  fs::create_directory(dir_.File("kept"));
  testutil::WriteFile(dir_.File("kept/report.txt"), std::string(5000, 'r'));
  // The two files get different modes, neither the usual 0644, so that a mode taken from the wrong
  // file or from a default is noticed.
  fs::permissions(dir_.File("kept/report.txt"), fs::perms(0604));
  fs::create_symlink("kept/report.txt", dir_.File("report-link.txt"));
  EXPECT_EQ(Call(input_, dir_.File("out.txt"), dir_.File("report-link.txt")), 0);
  EXPECT_EQ(testutil::ReadFile(dir_.File("out.txt")).size(), 62u);
  EXPECT_EQ(fs::status(dir_.File("out.txt")).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(dir_.File("report-link.txt")));
  EXPECT_EQ(testutil::ReadFile(dir_.File("kept/report.txt")), Report(2, 2, 1, 1, 1, 1, 1));
  EXPECT_EQ(fs::status(dir_.File("kept/report.txt")).permissions(), fs::perms(0604));
  EXPECT_EQ(Entries(), (std::set<std::string>{"in.txt", "out.txt", "kept", "report-link.txt"}));

  // A new file gets the permissions of any new file, not those of a private
  // temporary one.
  const mode_t mask = umask(022);
  EXPECT_EQ(Call(input_, dir_.File("new.txt"), dir_.File("kept/new-report.txt")), 0);
  umask(mask);
  EXPECT_EQ(fs::status(dir_.File("new.txt")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir_.File("kept/new-report.txt")).permissions(), fs::perms(0644));
}

// Replacing another user's file keeps its owner and group, not only its
// permission bits: root replacing a user's private output must not leave it
// root's (and out of the user's reach).
TEST_F(WrapperTest, ReplacedFilesKeepTheirOwnerAndGroup) {
#ifdef _WIN32
  // Windows: the access list of the replaced file, here one of its own
  // (protected from the folder's) that lets only its owner in.
  auto access_list = [](const std::string& path) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    DWORD size = 0;
    // The first call passes no buffer and is made only to learn the size needed.
    GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    if (size == 0 || !GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                       size, &size)) {
      return std::wstring();
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
      return std::wstring();
    }
    // The text is copied before it is freed, since the conversion function allocates it and leaves
    // freeing it to the caller.
    std::wstring result = text;
    LocalFree(text);
    return result;
  };
  const std::string out = dir_.File("out.txt");
  testutil::WriteFile(out, "a user's file");
  PSECURITY_DESCRIPTOR own = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)",
                                                                   SDDL_REVISION_1, &own, nullptr));
  // The result is kept and checked only after LocalFree, because a failing ASSERT leaves the test
  // at once and the descriptor would not be freed.
  const bool set = SetFileSecurityW(std::filesystem::u8path(out).wstring().c_str(),
                                    DACL_SECURITY_INFORMATION, own);
  LocalFree(own);
  ASSERT_TRUE(set);
  const std::wstring before = access_list(out);
  // Rules out that two failed readings, both empty, compare as equal further down.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Call(input_, out, dir_.File("report.txt")), 0);
  // Without this check the test would also pass if the file had not been replaced at all.
  EXPECT_NE(testutil::ReadFile(out), "a user's file");
  EXPECT_EQ(access_list(out), before);
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  // The numbers need not belong to existing accounts, as chown takes any id. They differ from each
  // other, so an exchange of owner and group would be noticed.
  const uid_t owner = 12345;
  const gid_t group = 12346;
  for (const char* name : {"out.txt", "report.txt"}) {
    const std::string path = dir_.File(name);
    testutil::WriteFile(path, "a user's file");
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  EXPECT_EQ(Call(input_, dir_.File("out.txt"), dir_.File("report.txt")), 0);
  for (const char* name : {"out.txt", "report.txt"}) {
    SCOPED_TRACE(name);
    struct stat info;
    ASSERT_EQ(stat(dir_.File(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    // The mask removes the file type, which st_mode holds along with the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(testutil::ReadFile(dir_.File(name)), "a user's file");
  }
#endif
}

// Neither the output nor the report may exist afterwards: a mistyped input name must not leave
// empty files behind.
TEST_F(WrapperTest, MissingInputNamesFileAndReason) {
  CallFails(
      dir_.File("none.txt"), dir_.File("out.txt"), dir_.File("report.txt"),
      "Cannot open input file \"" + dir_.File("none.txt") + "\": " + testutil::NoSuchFileText());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("report.txt")));
}

TEST_F(WrapperTest, OutputThatCannotBeCreatedNamesFileAndReason) {
  CallFails(input_, dir_.File("no/such/dir/out.txt"), dir_.File("report.txt"),
            "Cannot create output file \"" + dir_.File("no/such/dir/out.txt") +
                "\": " + testutil::NoSuchFolderText());
  // Here the report path is the folder itself, which exists but cannot be written as a file.
  CallFails(input_, dir_.File("out.txt"), dir_.path().string(),
            "Cannot create report file \"" + dir_.path().string() + "\": Is a directory");
}

// The input does not exist either, yet the message is about the layout. This shows that the layout
// is checked before the input is opened.
TEST_F(WrapperTest, LayoutErrorOpensNoFile) {
  CallFails(dir_.File("none.txt"), dir_.File("out.txt"), dir_.File("report.txt"),
            "Length of Input Record is 0", "abc");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
}

// The same file can be reached under different names, so comparing the texts of the paths is not
// enough. The hard link is the clearest case: both names are equally real, and only the identity
// of the file shows that they are one.
TEST_F(WrapperTest, RefusesOutputOrReportThatIsTheInput) {
  std::filesystem::create_directory(dir_.File("sub"));
  std::filesystem::create_hard_link(input_, dir_.File("hard.txt"));
  std::vector<std::string> spellings = {input_, dir_.File("sub/../in.txt"), dir_.File("hard.txt"),
                                        dir_.File("./in.txt")};
#ifndef _WIN32
  std::filesystem::create_symlink(input_, dir_.File("soft.txt"));
  spellings.push_back(dir_.File("soft.txt"));
#endif
  // Each spelling is tried both as output and as report. The refusal has to come before anything
  // is written, or the input would be lost.
  for (const std::string& same : spellings) {
    SCOPED_TRACE(same);
    CallFails(input_, same, dir_.File("report.txt"),
              "Output file \"" + same + "\" is the input file");
    CallFails(input_, dir_.File("out.txt"), same, "Report file \"" + same + "\" is the input file");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
  }
}

// While the output does not exist it has no identity to compare, so the paths have to be resolved
// instead. The folder "sub" is not created here, and the spelling through it is refused all the
// same.
TEST_F(WrapperTest, RefusesReportThatIsTheOutputEvenBeforeItExists) {
  CallFails(input_, dir_.File("out.txt"), dir_.File("sub/../out.txt"), "is the output file");
  CallFails(input_, dir_.File("out.txt"), dir_.File("./out.txt"), "is the output file");
#ifdef _WIN32
  CallFails(input_, dir_.File("out.txt"), dir_.File("OUT.TXT"), "is the output file");
#endif
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
  // From here on the output exists, and its content shows that the refusal leaves it alone.
  testutil::WriteFile(dir_.File("out.txt"), "keep");
  SKIP_ON_WINDOWS("symbolic links need rights a Windows user seldom has");
  std::filesystem::create_symlink(dir_.File("out.txt"), dir_.File("link.txt"));
  CallFails(input_, dir_.File("out.txt"), dir_.File("link.txt"), "is the output file");
  EXPECT_EQ(testutil::ReadFile(dir_.File("out.txt")), "keep");
  // Links to a file not there yet, and a ".." after a linked folder, lead
  // where the system takes them.
  std::filesystem::create_symlink(dir_.File("new.txt"), dir_.File("new-link.txt"));
  // The link points to a file not there yet, but writing through it would create new.txt, the
  // output itself.
  CallFails(input_, dir_.File("new.txt"), dir_.File("new-link.txt"), "is the output file");
  // Since b-link leads to a/b, its parent is a, and b-link/../new.txt means a/new.txt. Merely
  // striking out "b-link/.." from the text would give new.txt in the upper folder and miss the
  // match.
  std::filesystem::create_directories(dir_.File("a/b"));
  std::filesystem::create_directory_symlink(dir_.File("a/b"), dir_.File("b-link"));
  CallFails(input_, dir_.File("a/new.txt"), dir_.File("b-link/../new.txt"), "is the output file");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("new.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("a/new.txt")));
}

// A device cannot be replaced: it gets the records as they come, and the
// message says how many it received.
TEST_F(WrapperTest, DiskFullOnADeviceRaisesAndLeavesTheReportAsItWas) {
  SKIP_ON_WINDOWS("needs /dev/full");
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testutil::WriteFile(dir_.File("report.txt"), "earlier report");
  // Writes to this device fail with "No space left on device", so not one record arrives and the
  // message says 0.
  CallFails(input_, "/dev/full", dir_.File("report.txt"),
            "Cannot write output file \"/dev/full\": No space left on device; output file "
            "\"/dev/full\" received the first 0 records and is incomplete");
  EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), "earlier report");
  // Now the output succeeds and the report fails. The output must not stay behind, which means it
  // takes its final name only if the report could be written as well.
  CallFails(input_, dir_.File("out.txt"), "/dev/full",
            "Cannot write report file \"/dev/full\": No space left on device");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt"))) << "not there before";
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "never renamed over";
  EXPECT_EQ(Entries(), (std::set<std::string>{"in.txt", "report.txt"}));
}

// The second record is followed by "xx" where its line end should be, so the run fails after one
// good record. Even that record must not appear in the output file.
TEST_F(WrapperTest, BadLineEndLeavesOutputAndReportAsTheyWere) {
  testutil::WriteFile(input_,
                      Rec("C181", "8240", "1") + "\r\n" + Rec("C181", "8240", "1") + "xx\r\n");
  // The round without files comes first, since the second one creates the files and could no
  // longer show that nothing is left behind.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output and report" : "new output and report");
    if (existing) {
      testutil::WriteFile(dir_.File("out.txt"), "earlier records");
      testutil::WriteFile(dir_.File("report.txt"), "earlier report");
    }
    try {
      Call(input_, dir_.File("out.txt"), dir_.File("report.txt"));
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr("Input record 2 is not followed by its line end"));
      EXPECT_STREQ(e.GetCallPath(), "Wrapper() of Cwrapper");
    }
    if (existing) {
      EXPECT_EQ(testutil::ReadFile(dir_.File("out.txt")), "earlier records");
      EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), "earlier report");
    } else {
      EXPECT_EQ(Entries(), std::set<std::string>{"in.txt"}) << "nothing left behind";
    }
  }
}

TEST_F(WrapperTest, UnreadableInputNamesTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "needs permission bits";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  chmod(input_.c_str(), 0);
  CallFails(input_, dir_.File("out.txt"), dir_.File("report.txt"), "Permission denied");
  chmod(input_.c_str(), 0644);
#endif
}

// On some systems a folder can be opened and fails only when it is read. The check therefore has
// to come before the output and report are touched, both when they exist and when they do not.
TEST_F(WrapperTest, InputThatIsAFolderIsRefusedBeforeAnyFileIsTouched) {
  testutil::WriteFile(dir_.File("out.txt"), "earlier records");
  testutil::WriteFile(dir_.File("report.txt"), "earlier report");
  try {
    Call(dir_.path().string(), dir_.File("out.txt"), dir_.File("report.txt"));
    ADD_FAILURE() << "no error";
  } catch (const ICDException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()),
              "Cannot read input file \"" + dir_.path().string() + "\": Is a directory");
  }
  EXPECT_EQ(testutil::ReadFile(dir_.File("out.txt")), "earlier records");
  EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), "earlier report");
  // Second half of the test: with neither file there, the failed call must not create them.
  std::filesystem::remove(dir_.File("report.txt"));
  EXPECT_THROW(Call(dir_.path().string(), dir_.File("new.txt"), dir_.File("report.txt")),
               ICDException);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("new.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("report.txt")));
}

// Calls `change` once, when the run reports its first block.
class ChangeAtFirstBlock final : public TRunObserver {
 public:
  explicit ChangeAtFirstBlock(std::function<void()> change) : change_(std::move(change)) {}
  void Progress(uint64_t, uint64_t, int64_t) override {
    // Empties change_ before the call, so later progress reports find nothing to do. Calling an
    // empty std::function would throw, hence the test.
    if (change_) std::exchange(change_, nullptr)();
  }

 private:
  std::function<void()> change_;
};

// The input is 500000 * 22 = 11000000 bytes. Both directions count as errors: a shorter file has
// lost records, and a longer one may still be being written. The message has to give the size at
// the start and the size now.
TEST_F(WrapperTest, InputThatChangesSizeDuringTheRunIsAnError) {
  std::string records;
  // About 10 MiB: more than the run reads ahead before its first progress
  // report, where the file is changed.
  for (int i = 0; i < 500000; ++i) records += Rec("C181", "8240", "1") + "\r\n";
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* detail;
  } cases[] = {
      // Cut short while a block is being read, a read may also give bytes
      // that are no records: the message still names the cause.
      {"shortened",
       [](const std::string& path) {
         // 1500000 is no multiple of 22, so the file now ends in the middle of a record.
         std::filesystem::resize_file(std::filesystem::u8path(path), 1500000);
       },
       "1500000 now)"},
      {"grown",
       [&](const std::string& path) {
         // The temporary stream is closed at the end of the statement, so the 22 bytes are in the
         // file before the run goes on: 11000000 + 22 = 11000022.
         std::ofstream(path, std::ios::app | std::ios::binary)
             << Rec("C000", "8150", "1") << "\r\n";
       },
       "11000022 now)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the case before has changed its size.
    testutil::WriteFile(input_, records);
    testutil::WriteFile(dir_.File("report.txt"), "earlier report");
    // The observer acts inside the call of Wrapper, on the same thread, so the change comes at a
    // fixed point and the test needs no timing.
    ChangeAtFirstBlock progress([&] { c.change(input_); });
    try {
      Wrapper(input_.c_str(), dir_.File("out.txt").c_str(), dir_.File("report.txt").c_str(), "20",
              "29", "1", "5", "9", "21", "25", "26", &progress);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(),
                  HasSubstr("Cannot read input file \"" + input_ +
                            "\": the input file changed size during the run (11000000 bytes when "
                            "the run began, "));
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr(c.detail));
    }
    EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), "earlier report")
        << "the report is left as it was";
  }
}

// Another program holding a lock on the output or the report: the run fails
// at once and changes neither file.
TEST_F(WrapperTest, FileLockedByAnotherWriterIsLeftAlone) {
  const std::string out = dir_.File("out.txt");
  const std::string report = dir_.File("report.txt");
  // The test process plays the other program, so this works only with locks that conflict between
  // two opens within one process, not with locks owned by the process as a whole.
  for (const std::string& locked : {out, report}) {
    SCOPED_TRACE(locked);
    testutil::WriteFile(out, "other run's records");
    testutil::WriteFile(report, "other run's report");
    ZdOsOpenMode mode;
    mode.write = true;
    const int holder = ZdOsOpenFile(locked.c_str(), mode);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ZdOsLockRange(holder, true, 0, 0, false), ZdOsLockResult::kGranted);
    const std::string role = locked == out ? "output" : "report";
    CallFails(input_, out, report,
              "Cannot lock " + role + " file \"" + locked + "\": it is in use by another program");
    EXPECT_EQ(testutil::ReadFile(out), "other run's records");
    EXPECT_EQ(testutil::ReadFile(report), "other run's report");
    // Closing the file gives up the lock, which the next round needs in order to lock the other
    // file.
    ZdOsCloseFile(holder);
  }
  // An output this run created is removed again when the report is in use.
  std::filesystem::remove(out);
  const int holder = ZdOsOpenFile(report.c_str(), ZdOsOpenMode{true});
  ASSERT_EQ(ZdOsLockRange(holder, true, 0, 0, false), ZdOsLockResult::kGranted);
  CallFails(input_, out, report, "it is in use by another program");
  EXPECT_FALSE(std::filesystem::exists(out));
  ZdOsCloseFile(holder);
  // Once the lock is gone the run goes ahead.
  EXPECT_EQ(Call(input_, out, report), 0);
  EXPECT_EQ(testutil::ReadFile(report), Report(2, 2, 1, 1, 1, 1, 1));
}

// Another program that puts a new file in place of the output between the
// run's open and its lock: the lock must be on the file now under the name,
// or it guards nothing. The injector acts as that program before each lock
// call of the hold in turn.
TEST_F(WrapperTest, OutputReplacedWhileBeingHeldIsHeldUnderItsName) {
  SKIP_ON_WINDOWS("a file held open cannot be replaced there");
  const std::string out = dir_.File("out.txt");
  testutil::WriteFile(out, "earlier records");
  ZdOsFaultClear();
  // A trial run to find out how many lock calls one hold makes. The returned object is not kept,
  // so the hold ends with this statement.
  TOutputFile::Open(out, "output file");
  const int64_t locks = ZdOsFaultCallCount(ZdOsCall::kLock);
  ASSERT_GT(locks, 0);
  // Tries the exchange before each of these lock calls in turn, so no gap between open and lock
  // goes untested, even if the number of calls changes.
  for (int64_t n = 1; n <= locks; ++n) {
    SCOPED_TRACE("before lock call " + std::to_string(n));
    testutil::WriteFile(out, "earlier records");
    ZdOsFaultActBefore(ZdOsCall::kLock, n, [&] {
      testutil::WriteFile(dir_.File("other.tmp"), "another program's file");
      // Renaming puts a different file under the name in one step. Whoever opened the name earlier
      // still has the old file, and a lock on that keeps nobody out.
      std::filesystem::rename(dir_.File("other.tmp"), out);
    });
    // Has to live until the lock attempt below, since the hold ends with the object.
    std::unique_ptr<TOutputFile> held = TOutputFile::Open(out, "output file");
    // Proves that the exchange really took place; without it the check below would pass for the
    // wrong reason.
    EXPECT_TRUE(ZdOsFaultFired());
    ZdOsFaultClear();
    ZdOsOpenMode mode;
    mode.write = true;
    const int other = ZdOsOpenFile(out.c_str(), mode);
    ASSERT_GE(other, 0);
    // Opens the name afresh like any other program would. The answer must be busy, which shows
    // that the lock is on the file now there and not on the one replaced.
    EXPECT_EQ(ZdOsLockRange(other, true, 0, 0, false), ZdOsLockResult::kBusy)
        << "the file under the name is not held";
    ZdOsCloseFile(other);
  }

  // The same for the lock file, which alone guards an output not there yet:
  // a run that ends removes its lock file, maybe just after this one opened
  // it. A second run must still find the output held.
  const std::string missing = dir_.File("new.txt");
  // The name is built from the same prefix function the program uses, so the test removes the very
  // file that the hold relies on.
  const std::string lock_file = dir_.File(TOutputFile::ScratchPrefix(missing) + "lock");
  ZdOsFaultActBefore(ZdOsCall::kLock, 1, [&] { std::filesystem::remove(lock_file); });
  // Kept alive to the end of the test, so that the second Open() below meets a hold still in
  // force.
  std::unique_ptr<TOutputFile> held = TOutputFile::Open(missing, "output file");
  EXPECT_TRUE(ZdOsFaultFired());
  ZdOsFaultClear();
  try {
    // If the first hold had stayed on the removed lock file, this call would create a new one,
    // lock it and succeed.
    TOutputFile::Open(missing, "output file");
    ADD_FAILURE() << "a second run holds the output as well";
  } catch (const ICDException& e) {
    EXPECT_THAT(e.GetErrorMessage(), HasSubstr("it is in use by another program"));
  }
}

}  // namespace
