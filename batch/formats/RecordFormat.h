// What every file format of a batch run shares: the hooks that follow a run
// (progress, stop requests, records for the review list), and TRecordFormat,
// the one piece a format supplies: the conversion of a whole input into an
// output, a block at a time, with the shared lookup tables (TConvertLookup).
// The counts and the flagged records a format hands out are outputs/Results.h.
//
// Everything else of a run (files, locks, replacing, the report, the review
// list, what a stop or failure leaves) is the same for every format and lives
// in Run.h; the fixed-length records of the window are TFixedFormat
// (FixedFormat.h).
#ifndef BATCH_FORMATS_RECORDFORMAT_H_
#define BATCH_FORMATS_RECORDFORMAT_H_

#include <cstdint>
#include <string>

#include "batch/outputs/Results.h"

// The longest record a run accepts, line end not counted: far above any
// registry layout, yet a typo such as an extra digit is caught before it
// writes gigabytes per record.
constexpr int32_t kMaxRecordLength = int32_t{1} << 20;

class TInputStream;
class TMappingTally;
class TOutputStream;

// Follows a run: progress reports, a way to stop it between blocks, and the
// records that need a person's eye. The main window passes none. Every hook
// may throw to end the run; the exception passes through unchanged.
class TRunObserver {
 public:
  virtual ~TRunObserver() = default;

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

// One file format: converts a whole input into its output. A format object
// serves one run; its settings (columns, field names) are given when it is
// made.
class TRecordFormat {
 public:
  TRecordFormat() = default;
  TRecordFormat(const TRecordFormat&) = delete;
  TRecordFormat& operator=(const TRecordFormat&) = delete;
  virtual ~TRecordFormat() = default;

  // Converts every record of `input` into `output` and hands every byte on
  // to `output` (without closing it). Returns the counts; records_written
  // counts the records whose bytes `output` took. `progress` may be null;
  // when given, Progress() and StopRequested() are called after each block
  // of input (a stop: RaiseStopped() once the records converted so far are
  // handed on), and RecordFlagged() for each record that needs it, in input
  // order. Throws ICDException: from the streams, for input that is not of
  // the format (naming the record and where it lies), and for the stop.
  virtual TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                                    TRunObserver* progress) = 0;

  // The records whose bytes `output` has taken so far; also after Convert()
  // threw. What a streamed output that failed or stopped holds.
  virtual int64_t RecordsHandedOn() const = 0;

  // Whether the review list has an identifier column (TFlaggedRecord::id).
  virtual bool HasRecordIds() const { return false; }

  // Has Convert() count every record's mapping into `tally` (borrowed; must
  // outlive Convert()), for the run's summary; null counts nothing.
  void SetTally(TMappingTally* tally) { tally_ = tally; }

 protected:
  TMappingTally* tally_ = nullptr;  // see SetTally()
};

// Converts `input` into `output` with `format`, then closes `output`, writes
// `report_head` and the results report to `report` (none when null) and
// closes it; the core of every run, over streams already open. Returns the
// counts. `progress` may be null; all arguments are borrowed and must outlive
// the call.
// Throws ICDException: what `format` throws (nothing is written to `report`
// then), and a stop request that came with the end of the input (no report
// either).
TConversionCounts ConvertStreams(TRecordFormat& format, TInputStream& input, TOutputStream& output,
                                 TOutputStream* report, TRunObserver* progress,
                                 const std::string& report_head);
// The same with a report and no head.
TConversionCounts ConvertStreams(TRecordFormat& format, TInputStream& input, TOutputStream& output,
                                 TOutputStream& report, TRunObserver* progress);

// Raises the ICDException of a run stopped on request (level 1, halted by
// the user): "Stopped on request: the output holds the first N records and
// is incomplete; no report was written".
[[noreturn]] void RaiseStopped(int64_t records_written);

#endif  // BATCH_FORMATS_RECORDFORMAT_H_
