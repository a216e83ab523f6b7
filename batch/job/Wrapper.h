// Wrapper (module "Cwrapper"): the batch conversion run as the main window
// calls it, with its eleven texts. Converts every fixed-length record of an
// input file with TConvert, writes each record with the ICD-O-2 histology,
// behaviour and (optionally) the conversion flags overlaid to the output
// file, and ends with a nine-line results report.
//
// It reads and checks the record layout (RecordLayout.h) and runs a
// conversion job (ConversionJob.h) of the fixed format on the three files.
// The window runs its jobs through WrapperRunJob(), so that its errors carry
// the same call path whatever the format.
//
// Errors are ICDExceptions: the engine's own (passed on), and those of module
// "Cwrapper" for a bad layout, a file that cannot be opened, read, written or
// closed, the output or report naming the input (or each other), and input
// records not followed by their line end. Output and report are replaced
// whole (Run.h): on any error they are exactly as they were before the run
// (or absent, as they were). Only a failure between their two renames leaves
// the new output with the old report; its message says so.
#ifndef BATCH_JOB_WRAPPER_H_
#define BATCH_JOB_WRAPPER_H_

#include <cstdint>

#include "batch/formats/RecordFormat.h"
#include "batch/job/ConversionJob.h"

// The batch run, with the eleven texts of the main window (flags column "0"
// when none): ReadRecordLayout(), then ConvertFiles() on the three named files
// (names are names here, "-" too). Checks the layout before opening any file.
// Returns 0.
// Throws ICDException; every one leaving here carries the call-path entry
// "Wrapper() of Cwrapper". `progress` may be null and must outlive the call.
// When `counts` is given, it receives the run's counts after a successful run.
int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col,
                TRunObserver* progress = nullptr, TConversionCounts* counts = nullptr);

// RunJob() for the window: every ICDException leaving here carries the
// call-path entry "Wrapper() of Cwrapper", as Wrapper()'s do.
TJobResult WrapperRunJob(const TConversionJob& job, TRunObserver* observer);

#endif  // BATCH_JOB_WRAPPER_H_
