// Pieces the registry formats' block loops share (NaaccrFlatFormat.h,
// CsvFormat.h, NaaccrXmlFormat.h): the tally of conversion outcomes that
// becomes the counts, an output of records of any length over a
// TBlockWriter, the block boundary where progress is reported and a stop
// request honoured, and what the formats read by several readers at once
// share: how many readers, their worker threads, and the output a reader
// keeps until it is handed on.
#ifndef BATCH_FORMATS_FORMATPARTS_H_
#define BATCH_FORMATS_FORMATPARTS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// --- several readers ------------------------------------------------------------
//
// NAACCR XML and CSV are read by several readers at once on a machine with
// processors to spare: the input is cut into stretches at places that may be
// the start of a record (a Patient's start tag, a line's start), and each
// stretch is read by a reader of its own on a worker thread. A stretch's
// work is kept only once the reader before it is found to have ended exactly
// at a record's start there; otherwise that reader reads the stretch again.
// So the output, the counts, the review list and every error are those of
// one reader reading the whole input.

// How the input is shared among readers. Tests make both small, so that
// inputs of a few KiB or MiB take the several readers' path.
struct TReaderSizes {
  uint64_t share = uint64_t{8} << 20;  // the least input worth a reader of its own
  size_t stretch = size_t{512} << 10;  // what a reader reads at a time
};

// The readers for an input of `size` bytes (0: not known): as many as
// `threads` (0: as many as the machine has processors), at most one for each
// `sizes.share` bytes and at most kMaxReaders, at least 1. 1 means the input
// is read in order on the caller's thread.
constexpr int kMaxReaders = 64;
int ReaderCount(int threads, uint64_t size, const TReaderSizes& sizes);

// Worker threads that run jobs the caller posts; each job has a ticket the
// caller waits on.
class TWorkerPool {
 public:
  // A job's state; belongs to the caller, who must not touch what the job
  // works on until Done() or Wait().
  class TTicket {
    friend class TWorkerPool;
    bool done_ = true;
    std::exception_ptr failure_;
  };

  TWorkerPool() = default;
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;
  // Lets the jobs running end, drops those not started and stops the
  // threads.
  ~TWorkerPool();

  // Starts `threads` threads; false when not one could be had.
  bool Start(int threads);
  bool started() const { return !threads_.empty(); }

  // Runs `job` on a worker thread, jobs in the order posted.
  void Post(TTicket* ticket, std::function<void()> job);
  // Whether the ticket's job has ended.
  bool Done(const TTicket& ticket);
  // Waits until the ticket's job has ended; throws what it threw.
  void Wait(TTicket* ticket);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable ended_;
  std::deque<std::pair<TTicket*, std::function<void()>>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// A record for the review list as a reader keeps it until its output is
// handed on: TFlaggedRecord with its texts held. `number` counts among the
// records of the reader's stretch.
struct TKeptRecord {
  explicit TKeptRecord(const TFlaggedRecord& record);
  // The record as handed on, numbered after `records_before` others.
  TFlaggedRecord Flagged(int64_t records_before) const;

  int64_t number;
  uint64_t offset;
  std::string id, site, histology, behaviour, icd2_histology, icd2_behaviour;
  char flags[4];
  const char* note;
  TCodeBytes codes;
  bool has_codes;
};

// What a reader made of its stretch, kept until it is handed on: the output
// bytes, where each record ends in them, the records for the review list,
// the outcomes and (for a summary) each record's result.
class TStretchOutput {
 public:
  // `keep_results`: keep each record's result for the run's summary.
  explicit TStretchOutput(bool keep_results) : keep_results_(keep_results) {}

  std::string& bytes() { return bytes_; }
  const std::string& bytes() const { return bytes_; }
  // Ends a record at the end of bytes(), with the outcome it had.
  void EndRecord(const TConversionResult& result) {
    ends_.push_back(bytes_.size());
    ++outcomes_[result.outcome];
    if (keep_results_) results_.push_back(&result);
  }
  void Keep(const TFlaggedRecord& record) { kept_.emplace_back(record); }
  int64_t records() const { return static_cast<int64_t>(ends_.size()); }
  void Clear();

  // Hands everything on: the bytes to `writer`, each record whole in one
  // block of `capacity` bytes where it fits (so that a block ends between
  // records); the records kept to `progress`, numbered after
  // `records_before` others; the results to `tally` (may be null); the
  // outcomes into `counts`. Then clears. Throws what a block's write threw.
  void HandOn(TBlockWriter& writer, size_t capacity, TRunObserver* progress,
              int64_t records_before, TMappingTally* tally, TConversionCounts* counts);

 private:
  const bool keep_results_;
  std::string bytes_;
  std::vector<size_t> ends_;
  std::vector<TKeptRecord> kept_;
  int64_t outcomes_[TConvertLookup::kOutcomes] = {};
  std::vector<const TConversionResult*> results_;
};

#endif  // BATCH_FORMATS_FORMATPARTS_H_
