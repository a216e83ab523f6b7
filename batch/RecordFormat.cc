#include "RecordFormat.h"

#include <cinttypes>
#include <cstdio>

#include "BatchStreams.h"
#include "ICDException.h"

namespace {

constexpr char kModule[] = "Cwrapper";

}  // namespace

std::string FormatReport(const TConversionCounts& counts) {
  struct Line {
    const char* label;
    int64_t count;
  };
  const Line lines[] = {
      {"Records read from input file:", counts.records_read},
      {"Records written to converted file:", counts.records_written},
      {"Records not converted:", counts.not_converted},
      {nullptr, 0},
      {"Hand review:", counts.hand_review},
      {"ICD-O-3 Site code Out of Range:", counts.invalid_site},
      {"Invalid ICD-O-3 Histology codes:", counts.invalid_histology},
      {"Invalid ICD-O-3 Behavior codes:", counts.invalid_behaviour},
  };
  std::string text = "             Conversion Program Results\r\n";
  for (const Line& line : lines) {
    if (line.label != nullptr) {
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "%-39s%10" PRId64, line.label, line.count);
      text += buffer;
    }
    text += "\r\n";
  }
  return text;
}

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
                                 TOutputStream& report, TConversionProgress* progress) {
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
  const std::string text = FormatReport(counts);
  report.Write(text.data(), text.size());
  report.Close();
  return counts;
}
