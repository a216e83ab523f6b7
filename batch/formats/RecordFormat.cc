#include "batch/formats/RecordFormat.h"

#include <cinttypes>
#include <cstdio>

#include "batch/streams/BatchStreams.h"
#include "zd/ICDException.h"

namespace {

constexpr char kModule[] = "Cwrapper";

}  // namespace

void RaiseStopped(int64_t records_written) {
  try {
    RaiseICDException("Stopped on request: the output holds the first %" PRId64
                      " records and is incomplete; no report was written",
                      kModule, records_written);
  } catch (ICDException& e) {
    e.SetLevel(1);  // halted by the user
    throw;
  }
}

TConversionCounts ConvertStreams(TRecordFormat& format, TInputStream& input, TOutputStream& output,
                                 TOutputStream& report, TRunObserver* progress) {
  return ConvertStreams(format, input, output, &report, progress, std::string());
}

TConversionCounts ConvertStreams(TRecordFormat& format, TInputStream& input, TOutputStream& output,
                                 TOutputStream* report, TRunObserver* progress,
                                 const std::string& report_head) {
  TConversionCounts counts;
  try {
    counts = format.Convert(input, output, progress);
  } catch (const ICDException& e) {
    // A stop hands on what was converted: the output is closed and the
    // hooks hear that no record follows.
    if (e.GetLevel() == 1 && progress != nullptr) {
      output.Close();
      progress->RecordsDone();
    }
    throw;
  }
  output.Close();
  if (progress != nullptr) {
    progress->RecordsDone();
    // A request that came with the end of the input (as when the program
    // feeding a pipe was stopped with this one) leaves no report either.
    if (progress->StopRequested()) RaiseStopped(counts.records_written);
  }
  if (report != nullptr) {
    const std::string text = report_head + FormatReport(counts);
    report->Write(text.data(), text.size());
    report->Close();
  }
  return counts;
}
