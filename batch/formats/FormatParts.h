// Pieces the registry formats' block loops share (NaaccrFlatFormat.h,
// CsvFormat.h): the tally of conversion outcomes that becomes the counts,
// an output of records of any length over a TBlockWriter, and the block
// boundary where progress is reported and a stop request honoured.
#ifndef BATCH_FORMATS_FORMATPARTS_H_
#define BATCH_FORMATS_FORMATPARTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "batch/streams/BlockBuffers.h"
#include "batch/outputs/MappingSummary.h"
#include "batch/formats/RecordFormat.h"
#include "convert/TConvertLookup.h"

// Counts records by outcome (one increment each) and adds them up at the end;
// also by mapping into `mappings` (borrowed; null: not), for a summary.
class TOutcomeTally {
 public:
  explicit TOutcomeTally(TMappingTally* mappings) : mappings_(mappings) {}
  void Add(const TConversionResult& result) {
    ++outcomes_[result.outcome];
    if (mappings_ != nullptr) mappings_->Add(result);
  }
  // The seven counts, with `records_read` and `records_written` as given.
  TConversionCounts Counts(int64_t records_read, int64_t records_written) const;

 private:
  TMappingTally* const mappings_;
  int64_t outcomes_[TConvertLookup::kOutcomes] = {};
};

// The outcomes a run hands to RecordFlagged(): not converted or for hand
// review when `progress` wants flagged records, none otherwise.
unsigned FlaggedOutcomes(TRunObserver* progress);

// However a conversion ends, the records its output took are known: on its
// way out this stores `writer`'s count of records written (exact once the
// writer settled, which every way out does first) into `*count`. Both
// borrowed.
class TKeepRecordsWritten {
 public:
  TKeepRecordsWritten(TBlockWriter& writer, int64_t* count)
      : writer_(writer), count_(count) {}
  TKeepRecordsWritten(const TKeepRecordsWritten&) = delete;
  TKeepRecordsWritten& operator=(const TKeepRecordsWritten&) = delete;
  ~TKeepRecordsWritten() { *count_ = writer_.written(); }

 private:
  TBlockWriter& writer_;
  int64_t* const count_;
};

// Appends `n` bytes to `writer`'s blocks, across as many as they need.
// Throws what a block's write threw.
void PutAcrossBlocks(TBlockWriter& writer, const char* data, size_t n);

// Records of any length written through `writer` (borrowed): a record's
// bytes may span blocks; it counts as written once the block holding its
// last byte was.
class TRecordWriter {
 public:
  explicit TRecordWriter(TBlockWriter& writer) : writer_(writer) {}

  // Appends `n` bytes of the current record. Throws what a block's write
  // threw.
  void Put(const char* data, size_t n) {
    if (n == 0) return;  // `data` may be null then, which memcpy must not see
    if (n <= writer_.Room()) {
      std::memcpy(writer_.Space(), data, n);
      writer_.Commit(n, 0);
      return;
    }
    PutAcrossBlocks(writer_, data, n);
  }
  void Put(char c) { Put(&c, 1); }
  // Ends the current record.
  void EndRecord() { writer_.Commit(0, 1); }

 private:
  TBlockWriter& writer_;
};

// Adds records counted by outcome (TConvertLookup's outcome bits, `outcomes`
// indexed by outcome) into the flag and "not converted" counts of `counts`.
void AddOutcomeCounts(const int64_t (&outcomes)[TConvertLookup::kOutcomes],
                      TConversionCounts* counts);

// The block boundary of a run: when `progress` is given, a stop request
// ends the run (the records collected so far are handed on through
// `writer` first) and progress is reported at most once per MiB of input.
class TBlockBoundary {
 public:
  TBlockBoundary(TRunObserver* progress, uint64_t total)
      : progress_(progress), total_(total) {}

  // Call where a new block of input was taken: at `offset` input bytes,
  // after `records` records. Throws the stop (RaiseStopped) when asked, once
  // `settle` has handed on what the format still holds for the output.
  template <typename Settle>
  void Reached(uint64_t offset, int64_t records, TBlockWriter& writer, Settle settle) {
    if (progress_ == nullptr) return;
    if (progress_->StopRequested()) {
      settle();
      writer.Finish();
      RaiseStopped(writer.written());
    }
    Report(offset, records);
  }
  void Reached(uint64_t offset, int64_t records, TBlockWriter& writer) {
    Reached(offset, records, writer, [] {});
  }
  // The final report, at the end of the input.
  void Finish(uint64_t offset, int64_t records) {
    if (progress_ != nullptr) progress_->Progress(offset, total_, records);
  }

 private:
  void Report(uint64_t offset, int64_t records);

  TRunObserver* const progress_;
  const uint64_t total_;
  bool reported_ = false;
  uint64_t reported_at_ = 0;
};

#endif  // BATCH_FORMATS_FORMATPARTS_H_
