// TConversionJob: one conversion, as every front end describes it (the
// command line, the window, the settings files, the Python module, the R
// package, the page in the browser): which file, in which format, converted
// into which files, with which options. A job is a plain value; CheckJob()
// says everything wrong with it at once, as structured problems that each
// front end words in its own terms, and RunJob() runs it: over named files
// (locks, replacing whole, what a stop or failure leaves: Run.h) or over
// streams the caller opened (no files, no locks).
//
// Thread safety: a job is a value; RunJob() may run several jobs at once on
// different threads, as long as they name different files.
#ifndef BATCH_JOB_CONVERSIONJOB_H_
#define BATCH_JOB_CONVERSIONJOB_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats/RecordFormat.h"
#include "batch/formats/csv/CsvFormat.h"
#include "batch/formats/fixed/RecordLayout.h"
#include "batch/job/Run.h"
#include "batch/outputs/Results.h"

class TInputStream;
class TOutputStream;

// The formats a job names. kAuto finds the format from the input's first
// bytes (FormatDetection.h).
enum class TJobFormat { kFixed, kNaaccrXml, kNaaccrFlat, kCsv, kAuto };

// "fixed", "naaccr-xml", "naaccr-flat", "csv", "auto": the command line's and
// the settings files' names.
const char* JobFormatName(TJobFormat format);
// The format of `name` (one of the names above); false when there is none.
bool ParseJobFormat(const std::string& name, TJobFormat* format);
// "fixed-length records", "NAACCR XML", "NAACCR flat records", "CSV",
// "found in the file": the format in a sentence.
const char* JobFormatTitle(TJobFormat format);

// The fixed format's layout as given: the eight numbers indexed by
// TLayoutEntry (columns from 1, lengths in bytes, a flags column of 0 or less
// for none), kept as given so that a problem can name the value the user
// typed; CheckJob() derives the TRecordLayout. And the review list's
// identifier column (0: none).
struct TFixedLayout {
  int64_t values[kLayoutEntries] = {};
  int64_t id_col = 0;
  int64_t id_length = 0;
};

// One conversion.
struct TConversionJob {
  TJobFormat format = TJobFormat::kFixed;
  // The files. A file with no name that is not standard is not given; only
  // the input, the output and (for a fixed job) the layout must be. `gzip`
  // is found by the run: an input by its first bytes (registry formats and
  // kAuto, never a standard stream), an output of a registry format by its
  // name ending in ".gz".
  TRunFile input, output;
  TRunFile report;   // not given: no report file (the counts come back)
  TRunFile review;   // the review list (ReviewList.h); not given: none
  TRunFile summary;  // the summary (MappingSummary.h); not given: none
  // Files the caller names beside these (a settings file read or saved),
  // checked against the files the run writes like its own.
  std::vector<TNamedFile> others;

  TFixedLayout layout;  // fixed (and kAuto when the input is fixed records)
  TCsvOptions csv;      // csv (and kAuto); its replace_icdo2 is ignored
  bool replace_icdo2 = false;  // registry formats: write over existing codes
  // Readers and compressors the run may use at once; 0: as many as the
  // machine has processors (ZdOsProcessorCount), 1: one of each.
  int threads = 0;
};

// What a problem is about: the entry the front end shows or names.
enum class TJobEntry {
  kInput,
  kOutput,
  kReport,
  kReview,
  kSummary,
  kLayout,  // an entry of TFixedLayout::values; TJobProblem::layout says which
  kIdColumn,
  kCsvField,   // a CSV field option; TJobProblem::csv_roles says which
  kFormat,
  kReplaceIcdo2,
};

// The CSV options that name fields, for problems about them.
enum class TCsvRole {
  kSite,
  kHistology,
  kBehaviour,
  kIcd2Histology,
  kIcd2Behaviour,
  kFlags,  // the four flag fields (flags_fields)
  kId,
};

enum class TJobProblemKind {
  kMissing,          // `entry` must be given (input, output; a fixed job's layout)
  kLayout,           // `layout` does not fit
  kIdColumn,         // the identifier column: `id_text` says how it does not fit
  kIdWithoutReview,  // an identifier column or field without a review list
  kStandardTwice,    // `entries` would all be standard output
  kCsvSameField,     // `csv_roles` (two) name one field, `text`
  kCsvEmptyField,    // `csv_roles` (one) names no field
  kReplaceFixed,     // replace_icdo2 with the fixed format, which always writes its columns
};

struct TJobProblem {
  TJobProblemKind kind;
  TJobEntry entry;
  TLayoutProblem layout = {};          // kLayout
  std::vector<TJobEntry> entries;      // kStandardTwice: the files, in job order
  std::vector<TCsvRole> csv_roles;     // kCsvSameField, kCsvEmptyField
  std::string text;                    // kCsvSameField: the field's name; kIdColumn: the reason
};

// Every problem of `job` that needs no file: what is missing, a layout that
// does not fit, two files on standard output, CSV options that contradict
// each other. Empty when the job can run. Looks at no file.
std::vector<TJobProblem> CheckJob(const TConversionJob& job);

// The problem in the library's own words, naming entries by the window's
// labels where it has them ("Length of Input Record must be from 1 to
// 1048576; it is 0"): what RunJob() raises for a job that CheckJob() refuses.
std::string DescribeJobProblem(const TJobProblem& problem);

// How a run ended, when it did not fail.
struct TJobResult {
  // False: the run stopped (a stop request, or the reader of a streamed
  // output went away) and every file named is as it was; `message` says
  // what was left. True: it finished and `counts` hold its counts.
  bool done = false;
  bool reader_gone = false;  // stopped because a streamed output's reader went away
  std::string message;       // when stopped: "Stopped on request: ..."
  TConversionCounts counts;
  TJobFormat format = TJobFormat::kFixed;  // the format run (kAuto resolved)
  bool format_found = false;               // kAuto: found in the file
};

// The results report of a finished run, as the run wrote it: the nine lines
// of FormatReport(), after "Format: <title> (found in the file)" and CR LF
// when the format was found in the file.
std::string JobReport(const TJobResult& result);

// Runs `job` over its files: checks it (a problem raises ICDException with
// DescribeJobProblem(), module "Cwrapper"), finds the format for kAuto, and
// runs it as Run.h describes (locks, new files beside the targets, the four
// renames). `observer` may be null and must outlive the call; it follows the
// run (progress, stop request, flagged records). A stop ends the run with a
// result that is not done; every failure throws ICDException.
TJobResult RunJob(const TConversionJob& job, TRunObserver* observer);

// The streams of a run over open streams; null where the job writes none.
struct TJobStreams {
  TInputStream* input = nullptr;
  TOutputStream* output = nullptr;
  TOutputStream* report = nullptr;
  TOutputStream* review = nullptr;
  TOutputStream* summary = nullptr;
};

// Runs `job` over `streams` instead of its files (whose names only decide
// gzip: an input by its first bytes, outputs whose name ends in ".gz" are
// written through gzip): no locks, no files made or replaced, every stream
// closed by the run when it succeeds. For front ends without files of
// their own (the page in the browser, tests). Throws and stops as RunJob().
TJobResult RunJobOnStreams(const TConversionJob& job, const TJobStreams& streams,
                           TRunObserver* observer);

#endif  // BATCH_JOB_CONVERSIONJOB_H_
