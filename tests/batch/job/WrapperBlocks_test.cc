// The batch run over inputs of many blocks, on the single-threaded path and on
// the path with worker threads: the output must be what converting record by
// record with TConvert gives, and every error rule must hold on both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "batch/formats/fixed/FixedFormat.h"
#include "zd/ICDException.h"
#include "convert/TConvert.h"
#include "tests/batch/TestStreams.h"
#include "batch/job/Wrapper.h"

#ifdef __linux__
#include <sched.h>
#endif

using ::testing::HasSubstr;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

// Runs `run` once as the machine allows and once allowed on one processor
// only, where the run takes its single-threaded path. Where the processors
// cannot be chosen, runs it once.
template <typename Run>
void OnEveryPath(Run run) {
  {
    SCOPED_TRACE("as many processors as the machine has");
    run();
  }
#ifdef __linux__
  cpu_set_t all;
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  {
    SCOPED_TRACE("one processor");
    run();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
#endif
}

// Records of `length` bytes with codes at offsets 0 (site), 4 (histology) and
// 8 (behaviour), drawn from valid, unconvertible, site-rule and broken codes;
// the other bytes count the record.
std::vector<std::string> MakeRecords(size_t count, size_t length) {
  const char* const sites[] = {"C181", "C000", "C340", "C445", "C715",
                               "c809", "C810", "D999", "C18A", "C\0\0\0"};
  const char* const histologies[] = {"8240", "8245", "8249", "9133", "9160", "9590",   "8150",
                                     "8402", "8006", "9999", "7999", "800A", "8\0\0\0"};
  const char behaviours[] = {'0', '1', '2', '3', '6', '9', '4', 'x', '\0'};
  std::mt19937 random(7);
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i) {
    std::string r(length, ' ');
    std::memcpy(&r[0], sites[random() % 10], 4);
    std::memcpy(&r[4], histologies[random() % 13], 4);
    r[8] = behaviours[random() % 9];
    const std::string number = std::to_string(i);
    for (size_t k = 9; k < length; ++k) r[k] = number[k % number.size()];
    records.push_back(r);
  }
  return records;
}

// TConvert's outputs for the codes of `record`.
struct Outputs {
  char histology[5] = "9999";
  char behaviour[2] = "9";
  char flags[5] = "0000";
};

Outputs ConvertRecord(const std::string& record, const TRecordLayout& l) {
  char site[5] = {}, histology[5] = {}, behaviour[2] = {};
  std::memcpy(site, record.data() + l.site_offset, 4);
  std::memcpy(histology, record.data() + l.histology_offset, 4);
  behaviour[0] = record[l.behaviour_offset];
  Outputs o;
  TConvert::Convert(site, histology, behaviour, o.histology, o.behaviour, o.flags);
  return o;
}

// What the run must write for `record`, made the plain way: the record cut
// or padded with zero bytes, the fields overlaid in order, CR LF.
std::string Expected(const std::string& record, const TRecordLayout& l, const Outputs& o) {
  std::string out = record;
  out.resize(l.output_length, '\0');
  out.replace(l.icd2_histology_offset, 4, o.histology);
  out.replace(l.icd2_behaviour_offset, 1, o.behaviour);
  if (l.flags_offset >= 0) out.replace(l.flags_offset, 4, o.flags);
  return out + "\r\n";
}

struct LayoutCase {
  const char* name;
  const char* in_length;
  const char* out_length;
  const char* flags;
  const char* icd2_hist;
  const char* icd2_beh;
};

TEST(RunBlocksTest, OutputAndCountsAreThoseOfConvertingRecordByRecord) {
  const LayoutCase layouts[] = {
      {"fields appended", "100", "109", "106", "101", "105"},
      {"no flags, zero bytes behind", "100", "120", "0", "101", "105"},
      {"in place", "100", "100", "0", "5", "9"},
      {"output shorter", "100", "40", "31", "1", "5"},
      {"short records", "9", "18", "15", "10", "14"},
  };
  for (const LayoutCase& c : layouts) {
    SCOPED_TRACE(c.name);
    const TRecordLayout layout = ReadRecordLayout(c.in_length, c.out_length, "1", "5", "9",
                                                  c.icd2_hist, c.icd2_beh, c.flags);
    // A few MiB, so that many blocks pass through every buffer.
    const std::vector<std::string> records =
        MakeRecords((size_t{3} << 20) / (layout.input_length + 2) + 77, layout.input_length);
    for (const char* line_end : {"\r\n", "\n"}) {
      SCOPED_TRACE(line_end[0] == '\r' ? "CR LF" : "LF");
      std::string input, expected;
      TConversionCounts want;
      for (const std::string& r : records) {
        input += r + line_end;
        const Outputs o = ConvertRecord(r, layout);
        expected += Expected(r, layout, o);
        want.records_read++;
        want.not_converted += std::strcmp(o.histology, "9999") == 0;
        want.hand_review += o.flags[0] == '1';
        want.invalid_site += o.flags[1] == '1';
        want.invalid_histology += o.flags[2] == '1';
        want.invalid_behaviour += o.flags[3] == '1';
      }
      OnEveryPath([&] {
        StringInput in(input, 65536 + 3);
        StringOutput out, report;
        const TConversionCounts got = RunConversion(in, out, report, layout);
        EXPECT_TRUE(out.data_ == expected) << "output differs";
        EXPECT_EQ(got.records_read, want.records_read);
        EXPECT_EQ(got.records_written, want.records_read);
        EXPECT_EQ(got.not_converted, want.not_converted);
        EXPECT_EQ(got.hand_review, want.hand_review);
        EXPECT_EQ(got.invalid_site, want.invalid_site);
        EXPECT_EQ(got.invalid_histology, want.invalid_histology);
        EXPECT_EQ(got.invalid_behaviour, want.invalid_behaviour);
      });
    }
  }
}

// 20-byte records with the fields appended: 31 output bytes a record.
const TRecordLayout kLayout = ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26");

std::string ManyRecords(size_t count) {
  std::string input;
  for (const std::string& r : MakeRecords(count, 20)) input += r + "\r\n";
  return input;
}

std::string Converted(const std::string& input) {
  StringInput in(input);
  StringOutput out, report;
  RunConversion(in, out, report, kLayout);
  return out.data_;
}

TEST(RunBlocksTest, BadLineEndDeepInTheFileKeepsEveryRecordBeforeIt) {
  std::string input = ManyRecords(200000);
  const size_t bad = 150000;  // 1-based record number, 3 MiB in
  input[(bad - 1) * 22 + 20] = 'X';
  const std::string whole = Converted(ManyRecords(200000));
  OnEveryPath([&] {
    StringInput in(input);
    StringOutput out, report;
    try {
      RunConversion(in, out, report, kLayout);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr("Input record 150000 is not followed"));
    }
    EXPECT_TRUE(out.data_ == whole.substr(0, (bad - 1) * 31)) << "not the records before it";
    EXPECT_EQ(report.data_, "");
  });
}

TEST(RunBlocksTest, WriteFailureStopsTheRunWithWholeBlocksWritten) {
  const std::string input = ManyRecords(200000);
  const std::string whole = Converted(input);
  OnEveryPath([&] {
    StringInput in(input);
    StringOutput out, report;
    out.fail_after_ = 2500000;
    try {
      RunConversion(in, out, report, kLayout);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr("No space left on device"));
    }
    EXPECT_TRUE(out.data_ == whole.substr(0, out.data_.size()));
    EXPECT_EQ(report.data_, "");
    EXPECT_FALSE(out.closed_);
  });
}

TEST(RunBlocksTest, ReadFailureAfterManyBlocksLeavesWholeRecords) {
  const std::string input = ManyRecords(200000);
  const std::string whole = Converted(input);
  OnEveryPath([&] {
    StringInput in(input, SIZE_MAX, /*fail_at_end=*/true);
    StringOutput out, report;
    try {
      RunConversion(in, out, report, kLayout);
      ADD_FAILURE() << "no error";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr("Input/output error"));
    }
    EXPECT_EQ(out.data_.size() % 31, 0u);
    EXPECT_TRUE(out.data_ == whole.substr(0, out.data_.size()));
    EXPECT_EQ(report.data_, "");
  });
}

// Stops the run from its progress report, as a user's cancel would.
class StopAfter final : public TRunObserver {
 public:
  explicit StopAfter(int calls) : calls_(calls) {}
  void Progress(uint64_t, uint64_t, int64_t) override {
    if (--calls_ == 0) RaiseICDException("Stopped", "Cwrapper");
  }

 private:
  int calls_;
};

TEST(RunBlocksTest, StopFromProgressLeavesWholeRecords) {
  const std::string input = ManyRecords(200000);
  const std::string whole = Converted(input);
  OnEveryPath([&] {
    StringInput in(input);
    StringOutput out, report;
    StopAfter stop(3);
    EXPECT_THROW(RunConversion(in, out, report, kLayout, &stop), ICDException);
    EXPECT_EQ(out.data_.size() % 31, 0u);
    EXPECT_TRUE(out.data_ == whole.substr(0, out.data_.size()));
    EXPECT_EQ(report.data_, "");
  });
}

}  // namespace
