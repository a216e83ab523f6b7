// Wrapper (module "Cwrapper"): the batch conversion run. Converts every
// fixed-length record of an input file with TConvert, writes each record with
// the ICD-O-2 histology, behaviour and (optionally) the conversion flags
// overlaid to the output file, and ends with a nine-line results report.
//
// Wrapper() is the entry point the main window calls with its eleven texts.
// It reads and checks the record layout (RecordLayout.h) and runs
// ConvertFiles() (ConvertFiles.h), which the command line calls directly;
// that opens the files and hands the open streams to RunConversion(), which
// does the work and can be driven by tests with in-memory or failing streams.
//
// Errors are ICDExceptions: the engine's own (passed on), and those of module
// "Cwrapper" for a bad layout, a file that cannot be opened, read, written or
// closed, the output or report naming the input (or each other), and input
// records not followed by their line end. Output and report are replaced
// whole (ConvertFiles.h): on any error they are exactly as they were before
// the run (or absent, as they were). Only a failure between their two
// renames leaves the new output with the old report; its message says so.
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

#include "RecordLayout.h"

class TInputStream;
class TOutputStream;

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

// A record that needs hand review or was not converted, as a run hands it to
// TConversionProgress::RecordFlagged. The pointers are valid during the call.
struct TFlaggedRecord {
  int64_t number;         // from 1, in input order
  uint64_t offset;        // of the record's first byte in the input
  const char* record;     // the input record's input-length bytes
  const char* histology;  // the ICD-O-2 histology written, 4 bytes
  char behaviour;         // the ICD-O-2 behaviour written
  const char* flags;      // the 4 conversion flags
};

// Follows a run: progress reports, a way to stop it between blocks, and the
// records that need a person's eye. The main window passes none. Every hook
// may throw to end the run; the exception passes through unchanged.
class TConversionProgress {
 public:
  virtual ~TConversionProgress() = default;

  // Called after each block of input (about 1 MiB) and once at the end, with
  // the input bytes consumed so far, the input's size (0 when not known) and
  // the complete records read so far.
  virtual void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) = 0;

  // Asked after each block of input and once more before the report is
  // written. True stops the run there: the records converted so far are
  // handed on and the output closed, RecordsDone() is called, no report is
  // written, and an ICDException of level 1 (halted by the user) says how
  // many records the output holds.
  virtual bool StopRequested() { return false; }

  // Asked once at the start: whether RecordFlagged() is wanted. Without it
  // the run spends nothing on flagged records.
  virtual bool WantsFlaggedRecords() const { return false; }

  // Each record whose flags ask for hand review or whose histology is "9999",
  // in input order.
  virtual void RecordFlagged(const TFlaggedRecord& /*record*/) {}

  // Called once the output is closed, before the report is written, and when
  // the run stops early: nothing follows for RecordFlagged().
  virtual void RecordsDone() {}
};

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
// - Block boundaries: where the loop takes the next input block, progress is
//   reported and a stop request honoured (Finish() on the writer leaves the
//   output holding whole records and its written() count exact).
// - Flagged records: the tight loop tests TConversionResult::outcome against
//   the outcomes asked for (none unless WantsFlaggedRecords()) and calls
//   RecordFlagged() out of line, so the others pay one predictable branch.
// - Inputs of unknown size (pipes): TInputStream::Size() is 0 and blocks fill
//   until the end of the input. They are read on the caller's thread: a
//   read-ahead thread waiting on a pipe is only stopped once its read
//   returns, which would keep a stopped run waiting.
TConversionCounts RunConversion(TInputStream& input, TOutputStream& output, TOutputStream& report,
                                const TRecordLayout& layout,
                                TConversionProgress* progress = nullptr);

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
                TConversionProgress* progress = nullptr, TConversionCounts* counts = nullptr);

#endif  // BATCH_WRAPPER_H_
