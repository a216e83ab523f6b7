#include "batch/job/Wrapper.h"

#include "batch/formats/fixed/RecordLayout.h"
#include "zd/ICDException.h"

TJobResult WrapperRunJob(const TConversionJob& job, TRunObserver* observer) {
  try {
    return RunJob(job, observer);
  } catch (ICDException& e) {
    e.AddCallPath("Wrapper()", "Cwrapper");
    throw;
  }
}

int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col, TRunObserver* progress,
                TConversionCounts* counts) {
  TConversionJob job;
  try {
    // The layout is checked before any file is opened, in the window's words.
    ReadRecordLayout(in_length, out_length, site_col, hist_col, beh_col, icd2_hist_col,
                     icd2_beh_col, flags_col);
    const char* const texts[kLayoutEntries] = {in_length, out_length,    site_col,
                                               hist_col,  beh_col,       icd2_hist_col,
                                               icd2_beh_col, flags_col};
    for (int i = 0; i < kLayoutEntries; ++i) job.layout.values[i] = ReadLayoutNumber(texts[i]);
  } catch (ICDException& e) {
    e.AddCallPath("Wrapper()", "Cwrapper");
    throw;
  }
  // Names are names here, "-" too; and all three are always given.
  job.input.name = input_file != nullptr ? input_file : "";
  job.output.name = output_file != nullptr ? output_file : "";
  job.report.name = report_file != nullptr ? report_file : "";
  const TJobResult result = WrapperRunJob(job, progress);
  if (!result.done) {
    // A stop is an error object of its own level for the window's callers.
    try {
      RaiseICDException("%s", "Cwrapper", result.message.c_str());
    } catch (ICDException& e) {
      e.SetLevel(1);
      e.AddCallPath("Wrapper()", "Cwrapper");
      throw;
    }
  }
  if (counts != nullptr) *counts = result.counts;
  return 0;
}
