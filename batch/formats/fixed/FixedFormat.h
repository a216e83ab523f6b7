// TFixedFormat: the window's file format, fixed-length records whose columns
// the user names (TRecordLayout). Each output record is the input record
// with the ICD-O-2 histology, behaviour and (optionally) the conversion flags
// overlaid at their output columns, padded with zero bytes to the output
// length and ended by CR LF.
//
// Input records are input-length bytes each followed by CR LF (or, in files
// whose first record is followed by a lone LF, by LF); the last record may
// lack its line end, and trailing bytes that do not fill a record are
// ignored.
//
// Memory does not grow with the file: the conversion reads and writes
// through blocks of about 1 MiB (larger only for records larger than that),
// three on each side, and converts through constant lookup tables of about
// 550 KiB built once per process (TConvertLookup).
//
// Threads: on a machine with two or more processors it reads ahead and
// writes behind on two worker threads (BlockBuffers.h), so that the system's
// copies overlap the conversion; otherwise, and when no thread can be
// started, everything runs on the caller's thread. Conversion, progress
// reports and every error reach the caller on its own thread, and both ways
// give the same bytes, counts and errors.
#ifndef BATCH_FORMATS_FIXED_FIXEDFORMAT_H_
#define BATCH_FORMATS_FIXED_FIXEDFORMAT_H_

#include <cstdint>

#include "batch/formats/RecordFormat.h"
#include "batch/formats/fixed/RecordLayout.h"

// Where a record's identifier lies; a length of 0 means none.
struct TReviewId {
  int32_t offset = 0;  // from 0, inside the input record
  int32_t length = 0;
};

struct TConversionResult;

class TFixedFormat final : public TRecordFormat {
 public:
  // REQUIRES: `layout` passed the checks of CheckRecordLayout; the
  // identifier, when given, lies inside the input record.
  explicit TFixedFormat(const TRecordLayout& layout, const TReviewId& id = {})
      : layout_(layout), id_(id) {}

  // Throws ICDException, besides what TRecordFormat::Convert says: "Not
  // enough memory..." when the record buffers cannot be had, and for a
  // complete record not followed by its line end (naming the record number
  // and byte offset); that record is not written. After any error `output`
  // holds whole records, the first ones of the input, in order: all before a
  // bad line end, the blocks already handed on after other errors. Where
  // errors race, the one first in the order of the file wins: a failure to
  // write a block handed on before the error is thrown instead of it.
  // `input` is read to its end (or, after an error, at most a few blocks past
  // the failing record). `input` and `output` may be used on worker threads
  // during the call, one thread at a time each.
  //
  // How the loop is built, for those who extend it:
  // - Records whose line end and the two bytes after it are in the current
  //   input block are converted in one tight loop, each by one
  //   TConvertLookup::Find; the end of the input and a missing line end go
  //   one record at a time through the general step below it.
  // - Block boundaries: where the loop takes the next input block, progress
  //   is reported and a stop request honoured (Finish() on the writer leaves
  //   the output holding whole records and its written() count exact).
  // - Flagged records: the tight loop tests TConversionResult::outcome
  //   against the outcomes asked for (none unless WantsFlaggedRecords()) and
  //   calls RecordFlagged() out of line, so the others pay one predictable
  //   branch.
  // - Inputs of unknown size (pipes): TInputStream::Size() is 0 and blocks
  //   fill until the end of the input. They are read on the caller's
  //   thread: a read-ahead thread waiting on a pipe is only stopped once its
  //   read returns, which would keep a stopped run waiting.
  TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                            TRunObserver* progress) override;

  int64_t RecordsHandedOn() const override { return handed_on_; }
  bool HasRecordIds() const override { return id_.length > 0; }

 private:
  // Convert(), with or without counting each record's mapping; apart, so
  // that a run without a summary pays nothing for it.
  template <bool kWithTally>
  TConversionCounts ConvertRecords(TInputStream& input, TOutputStream& output,
                                   TRunObserver* progress);
  // Hands the record at `record` to RecordFlagged(); out of the tight loop.
  void Flag(const char* record, const TConversionResult& result, int64_t number, uint64_t offset,
            TRunObserver* progress) const;

  const TRecordLayout layout_;
  const TReviewId id_;
  int64_t handed_on_ = 0;
};

// The fixed format's run over open streams: ConvertStreams() with a
// TFixedFormat of `layout`.
TConversionCounts RunConversion(TInputStream& input, TOutputStream& output, TOutputStream& report,
                                const TRecordLayout& layout,
                                TRunObserver* progress = nullptr);

#endif  // BATCH_FORMATS_FIXED_FIXEDFORMAT_H_
