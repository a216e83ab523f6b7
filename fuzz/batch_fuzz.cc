// The batch run (RunConversion) on in-memory streams. The input's last bytes
// choose the layout (through ReadRecordLayout, so refused layouts are tried
// too), the size of the pieces the input is read in, and whether the output
// fails after some bytes; the bytes before them are the input file.
//
// An independent reading of the input (line ends, records, TConvert for each
// code triple) predicts the run. On success the output is exactly the
// predicted records, records x (output length + 2) bytes, and the counts and
// the report agree with a count of the predicted flags. On an error no report
// is written and the output holds only whole records of the prediction: all
// before a record not followed by its line end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "batch/streams/BatchStreams.h"
#include "batch/formats/fixed/FixedFormat.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PieceInput.h"
#include "zd/ICDException.h"
#include "convert/TConvert.h"
#include "batch/job/Wrapper.h"

namespace {

using fuzz::PieceInput;

class MemoryOutput final : public TOutputStream {
 public:
  explicit MemoryOutput(size_t fail_after) : fail_after_(fail_after) {}
  void Write(const char* data, size_t n) override {
    FUZZ_CHECK(!closed, "write after close");
    if (bytes.size() + n > fail_after_) {
      bytes.append(data, fail_after_ - bytes.size());
      RaiseICDException("Cannot write fuzz stream: No space left on device", "Cwrapper");
    }
    bytes.append(data, n);
  }
  void Close() override {
    FUZZ_CHECK(!closed, "closed twice");
    closed = true;
  }

  std::string bytes;
  bool closed = false;

 private:
  const size_t fail_after_;
};

class CheckedProgress final : public TRunObserver {
 public:
  void Progress(uint64_t done, uint64_t total, int64_t records) override {
    FUZZ_CHECK(done >= last_ && done <= total, "progress moves forward within the input");
    FUZZ_CHECK(records >= last_records_, "records done never fall");
    last_ = done;
    last_records_ = records;
  }
  bool WantsFlaggedRecords() const override { return true; }
  void RecordFlagged(const TFlaggedRecord& record) override {
    FUZZ_CHECK(record.number > last_flagged_, "flagged records come in input order");
    FUZZ_CHECK(record.flags[0] == '1' || record.icd2_histology == "9999",
               "only records for review or not converted are flagged");
    last_flagged_ = record.number;
    ++flagged;
  }

  int64_t flagged = 0;

 private:
  uint64_t last_ = 0;
  int64_t last_records_ = 0;
  int64_t last_flagged_ = 0;
};

struct Prediction {
  std::string output;
  TConversionCounts counts;
  bool fails = false;   // a record is not followed by its line end
  int64_t flagged = 0;  // records for review or not converted
};

// The run as the file format describes it, one record at a time.
Prediction Predict(const std::string& input, const TRecordLayout& layout) {
  const size_t in = static_cast<size_t>(layout.input_length);
  const size_t out = static_cast<size_t>(layout.output_length);
  Prediction p;
  bool lf = false;  // a first record followed by a lone LF: LF-ended file
  if (input.size() > in) lf = input[in] == '\n' && input[in - 1] != '\r';
  for (size_t at = 0; input.size() - at >= in;) {
    const char* record = input.data() + at;
    const size_t after = input.size() - at - in;
    const std::string end = input.substr(at + in, lf ? 1 : 2);
    const std::string wanted = std::string(lf ? "\n" : "\r\n").substr(0, end.size());
    if (end != wanted) {
      p.fails = true;
      break;
    }
    char site[5] = {}, histology[5] = {}, behaviour[2] = {};
    std::memcpy(site, record + layout.site_offset, 4);
    std::memcpy(histology, record + layout.histology_offset, 4);
    behaviour[0] = record[layout.behaviour_offset];
    char out_histology[5] = "9999", out_behaviour[2] = "9", flags[5] = "0000";
    TConvert::Convert(site, histology, behaviour, out_histology, out_behaviour, flags);

    std::string line(out, '\0');
    line.replace(0, std::min(in, out), record, std::min(in, out));
    line.replace(static_cast<size_t>(layout.icd2_histology_offset), 4, out_histology);
    line[static_cast<size_t>(layout.icd2_behaviour_offset)] = out_behaviour[0];
    if (layout.flags_offset >= 0) line.replace(static_cast<size_t>(layout.flags_offset), 4, flags);
    p.output += line + "\r\n";

    ++p.counts.records_read;
    ++p.counts.records_written;
    p.counts.not_converted += std::strcmp(out_histology, "9999") == 0;
    p.counts.hand_review += flags[0] == '1';
    p.counts.invalid_site += flags[1] == '1';
    p.counts.invalid_histology += flags[2] == '1';
    p.counts.invalid_behaviour += flags[3] == '1';
    p.flagged += flags[0] == '1' || std::strcmp(out_histology, "9999") == 0;
    at += in + std::min(after, lf ? size_t{1} : size_t{2});
  }
  return p;
}

bool SameCounts(const TConversionCounts& a, const TConversionCounts& b) {
  return a.records_read == b.records_read && a.records_written == b.records_written &&
         a.not_converted == b.not_converted && a.hand_review == b.hand_review &&
         a.invalid_site == b.invalid_site && a.invalid_histology == b.invalid_histology &&
         a.invalid_behaviour == b.invalid_behaviour;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // Columns and lengths a little beyond the records, so that the layout
  // check is tried as well.
  auto number = [&provider](int low, int high) {
    return std::to_string(provider.ConsumeIntegralInRange<int>(low, high));
  };
  const std::string in_length = number(-1, 96);
  const std::string out_length = number(-1, 96);
  const std::string site = number(0, 100), hist = number(0, 100), beh = number(0, 100);
  const std::string icd2_hist = number(0, 100), icd2_beh = number(0, 100);
  const std::string flags = number(-1, 100);
  const size_t piece = provider.ConsumeIntegralInRange<size_t>(1, 300);
  const bool output_fails = provider.ConsumeBool();
  const size_t fail_after = provider.ConsumeIntegralInRange<size_t>(0, 4000);
  const std::string input = provider.ConsumeRemainingBytesAsString();

  TRecordLayout layout;
  try {
    layout = ReadRecordLayout(in_length.c_str(), out_length.c_str(), site.c_str(), hist.c_str(),
                              beh.c_str(), icd2_hist.c_str(), icd2_beh.c_str(), flags.c_str());
  } catch (const ICDException&) {
    return 0;  // refused layout
  }
  const Prediction expected = Predict(input, layout);
  const size_t stride = static_cast<size_t>(layout.output_length) + 2;

  PieceInput in(input, piece);
  MemoryOutput output(output_fails ? fail_after : SIZE_MAX);
  MemoryOutput report(SIZE_MAX);
  CheckedProgress progress;
  TConversionCounts counts;
  bool failed = false;
  try {
    counts = RunConversion(in, output, report, layout, &progress);
  } catch (const ICDException&) {
    failed = true;
  }

  if (!failed) {
    FUZZ_CHECK(!expected.fails, "a record without its line end was accepted");
    FUZZ_CHECK(!output_fails || fail_after >= expected.output.size(), "a failed write went unseen");
    FUZZ_CHECK(output.bytes.size() == static_cast<size_t>(counts.records_written) * stride,
               "output is records x (output length + 2) bytes");
    FUZZ_CHECK(output.bytes == expected.output, "output records are the predicted ones");
    FUZZ_CHECK(SameCounts(counts, expected.counts), "counts agree with a count of the flags");
    FUZZ_CHECK(progress.flagged == expected.flagged, "every record for review is handed on once");
    FUZZ_CHECK(output.closed && report.closed, "both outputs closed");
    FUZZ_CHECK(report.bytes == FormatReport(counts), "the report of the counts");
  } else {
    FUZZ_CHECK(expected.fails || (output_fails && fail_after < expected.output.size()),
               "the run failed where nothing was wrong");
    FUZZ_CHECK(report.bytes.empty(), "no report after an error");
    FUZZ_CHECK(expected.output.compare(0, output.bytes.size(), output.bytes) == 0,
               "output is a prefix of the predicted records");
    if (!output_fails) {
      FUZZ_CHECK(output.bytes == expected.output,
                 "output holds every record before the one without its line end");
    }
  }
  return 0;
}
