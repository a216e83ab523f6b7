// Wrapper (module "Cwrapper"): the batch conversion run. Converts every
// fixed-length record of an input file with TConvert, writes each record with
// the ICD-O-2 histology, behaviour and (optionally) the conversion flags
// overlaid to the output file, and ends with a nine-line results report.
//
// Wrapper() is the entry point the main window and the command line call with
// their eleven texts. It reads and checks the record layout, opens the three
// files and hands the open streams to RunConversion(), which does the work and
// can be driven by tests with in-memory or failing streams.
//
// Errors are ICDExceptions: the engine's own (passed on), and those of module
// "Cwrapper" for a bad layout, a file that cannot be opened, read, written or
// closed, the output or report naming the input (or each other), and input
// records not followed by their line end. On any error the files are closed,
// the output holds the records written so far and the report is empty.
//
// Input records are input-length bytes each followed by CR LF (or, in files
// whose first record is followed by a lone LF, by LF); the last record may lack
// its line end, and trailing bytes that do not fill a record are ignored.
// Output records are exactly output-length bytes followed by CR LF.
//
// Memory does not grow with the file: the run reads and writes through blocks
// of about 1 MiB (larger only for records larger than that), three on each
// side, and converts through constant lookup tables of about 550 KiB built
// once per process (TConvertLookup).
//
// Threads: on a machine with two or more processors the run reads ahead and
// writes behind on two worker threads (BlockBuffers.h), so that the system's
// copies overlap the conversion; otherwise, and when no thread can be
// started, everything runs on the caller's thread. Conversion, progress
// reports and every error reach the caller on its own thread, and both ways
// give the same bytes, counts and errors. Separate runs share only the
// constant tables.
#ifndef BATCH_WRAPPER_H_
#define BATCH_WRAPPER_H_

#include <cstdint>
#include <string>

class TInputStream;
class TOutputStream;

// A run's record layout: lengths in bytes, field offsets counted from 0.
struct TRecordLayout {
  int32_t input_length = 0;
  int32_t output_length = 0;
  int32_t site_offset = 0;            // 4 bytes in the input record
  int32_t histology_offset = 0;       // 4 bytes in the input record
  int32_t behaviour_offset = 0;       // 1 byte in the input record
  int32_t icd2_histology_offset = 0;  // 4 bytes in the output record
  int32_t icd2_behaviour_offset = 0;  // 1 byte in the output record
  int32_t flags_offset = -1;          // 4 bytes in the output record; below 0: not written
};

// The seven counts of a run, in the order of the results report.
struct TConversionCounts {
  int64_t records_read = 0;       // complete input records read
  int64_t records_written = 0;    // output records handed on to the system successfully
  int64_t not_converted = 0;      // ICD-O-2 histology "9999"
  int64_t hand_review = 0;        // flag [0]
  int64_t invalid_site = 0;       // flag [1]
  int64_t invalid_histology = 0;  // flag [2]
  int64_t invalid_behaviour = 0;  // flag [3]
};

// Receives progress reports during a run. The main window passes none.
class TConversionProgress {
 public:
  virtual ~TConversionProgress() = default;
  // Called after each block of input (about 1 MiB) and once at the end, with
  // the input bytes consumed so far and the input's size (0 when not known).
  // May throw to stop the run; the exception passes through unchanged.
  virtual void Progress(uint64_t bytes_done, uint64_t bytes_total) = 0;
};

// The longest input or output record a run accepts, line end not counted:
// far above any registry layout, yet a typo such as an extra digit is caught
// before it writes gigabytes per record.
constexpr int32_t kMaxRecordLength = int32_t{1} << 20;

// Reads the eight layout texts as decimal numbers (leading white space, an
// optional sign, then digits up to the first other character; no digits is
// 0), turns the 1-based columns into offsets, and checks that the input
// record length and output record length are from 1 to kMaxRecordLength and
// that every field lies wholly inside its record (a flags column of 0 or less
// means no flags). Throws ICDException (module
// "Cwrapper") naming the first wrong entry and the range it must be in.
// Null texts read as empty.
TRecordLayout ReadRecordLayout(const char* in_length, const char* out_length, const char* site_col,
                               const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                               const char* icd2_beh_col, const char* flags_col);

// The nine CR LF lines of the results report: the title, counts 0 to 2, an
// empty line, counts 3 to 6, each count line its label padded to 39
// characters and the count right-aligned in 10.
std::string FormatReport(const TConversionCounts& counts);

// Converts every record of `input` into `output`, then closes `output`, writes
// the report to `report` and closes it. Returns the counts. `input` is read to
// its end (or, after an error, at most a few blocks past the failing record)
// and not closed. `progress` may be null; all arguments are borrowed and must
// outlive the call. `input` and `output` may be used on worker threads during
// the call, one thread at a time each.
// REQUIRES: `layout` passed the checks of ReadRecordLayout.
// Throws ICDException: from the streams, from TConvert, "Not enough memory..."
// when the record buffers cannot be had, and for a complete record not
// followed by its line end (naming the record number and byte offset); that
// record is not written, and nothing is written to `report`. After any error
// `output` holds whole records, the first ones of the input, in order: all
// before a bad line end, the blocks already handed on after other errors.
// Where errors race, the one first in the order of the file wins: a failure
// to write a block handed on before the error is thrown instead of it.
//
// How the loop is built, for those who extend it:
// - Records whose line end and the two bytes after it are in the current
//   input block are converted in one tight loop, each by one
//   TConvertLookup::Find; the end of the input and a missing line end go one
//   record at a time through the general step below it.
// - Block boundaries: the point where the loop takes the next input block
//   (where progress is reported) is the place to stop early; calling
//   Finish() on the writer there leaves the output holding whole records and
//   its written() count exact.
// - Per-record work for some records only (a list of records to review, or of
//   those not converted): test TConversionResult::outcome in the tight loop
//   and call out of line for the records that need it, so that the others pay
//   one predictable branch.
// - Inputs of unknown size (pipes): TInputStream::Size() is 0 and blocks fill
//   until the end of the input. A read-ahead thread waiting on a pipe is only
//   stopped once its read returns, so read such inputs on the caller's thread
//   (TBlockReader's `threaded` false) if a run must be able to give up early.
TConversionCounts RunConversion(TInputStream& input, TOutputStream& output, TOutputStream& report,
                                const TRecordLayout& layout,
                                TConversionProgress* progress = nullptr);

// The batch run, with the eleven texts of the main window (flags column "0"
// when none). Checks the layout before opening any file; opens the input for
// reading (a folder is refused), refuses an output or report that is the
// input file, or a report that is the output file, before creating anything;
// then opens and locks the output (see TOutputFile), asks once more whether
// the report is that file (links to files not yet there resolve only now),
// opens and locks the report, and only then empties both. A failure up to
// there leaves existing files as they were and removes an output it created.
// Then runs RunConversion() and closes all three. Returns 0.
// Throws ICDException; every one leaving here carries the call-path entry
// "Wrapper() of Cwrapper". `progress` may be null and must outlive the call.
// When `counts` is given, it receives the run's counts after a successful run.
int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col,
                TConversionProgress* progress = nullptr, TConversionCounts* counts = nullptr);

#endif  // BATCH_WRAPPER_H_
