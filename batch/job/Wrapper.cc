#include "batch/job/Wrapper.h"

#include "batch/formats/fixed/FixedFormat.h"
#include "zd/ICDException.h"
#include "batch/job/Run.h"

int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col, TRunObserver* progress,
                TConversionCounts* counts) {
  try {
    const TRecordLayout layout = ReadRecordLayout(in_length, out_length, site_col, hist_col,
                                                  beh_col, icd2_hist_col, icd2_beh_col, flags_col);
    TRunFiles files;
    files.input.name = input_file != nullptr ? input_file : "";
    files.output.name = output_file != nullptr ? output_file : "";
    files.report.name = report_file != nullptr ? report_file : "";
    TFixedFormat format(layout);
    const TConversionCounts result = ConvertFiles(files, format, progress);
    if (counts != nullptr) *counts = result;
    return 0;
  } catch (ICDException& e) {
    e.AddCallPath("Wrapper()", "Cwrapper");
    throw;
  }
}
