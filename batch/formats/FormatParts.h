// Pieces the registry formats' block loops share (NaaccrFlatFormat.h,
// CsvFormat.h, NaaccrXmlFormat.h): the tally of conversion outcomes that
// becomes the counts, an output of records of any length over a
// TBlockWriter, the block boundary where progress is reported and a stop
// request honoured, and what the formats read by several readers at once
// share: how many readers, their worker threads, and the output a reader
// keeps until it is handed on.
#ifndef BATCH_FORMATS_FORMATPARTS_H_
#define BATCH_FORMATS_FORMATPARTS_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// How the input is shared among readers. Tests make the share and the
// stretch small, so that inputs of a few KiB or MiB take the several readers'
// path, and count on as many processors as readers they ask for.
struct TReaderSizes {
  uint64_t share = uint64_t{4} << 20;  // the least input worth a reader of its own
  size_t stretch = size_t{512} << 10;  // what a reader reads at a time
  int processors = 0;                  // those to count on; 0: the machine's
};

// The readers for an input of `size` bytes (0: not known): one for each
// processor the machine has, at most `threads` (0: no more), at most one for
// each `sizes.share` bytes and at most kMaxReaders, at least 1. 1 means the
// input is read in order on the caller's thread.
// Each reader holds about 1.3 MiB: 16 keep a run with gzip output (whose
// compressors are capped too, TGzipWriters) under 64 MB on any machine,
// while the readers still outrun the gzip input's one inflating thread.
constexpr int kMaxReaders = 16;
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

  // Starts `threads` threads, as many as can be had.
  void Start(int threads);

  // Runs `job` on a worker thread, jobs in the order posted (`first`: before
  // those waiting); on the caller's thread, before it returns, when no
  // thread could be had.
  void Post(TTicket* ticket, std::function<void()> job, bool first = false);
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

// Input bytes a reader holds: from an offset of the input on, appended at the
// back, let go of at the front. Unlike std::string, room is added without
// filling it, so that the input is read straight into it.
class TStretchBytes {
 public:
  // Holds nothing; the next byte is the input's at `at`.
  void Reset(uint64_t at) {
    size_ = 0;
    at_ = at;
  }
  uint64_t begin() const { return at_; }
  uint64_t end() const { return at_ + size_; }
  size_t size() const { return size_; }
  // The byte at input offset `offset`, held.
  const char* At(uint64_t offset) const { return data_.get() + (offset - at_); }

  // Room for `n` more bytes at the back; Added() takes those written there.
  // Throws std::bad_alloc.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(std::max(2 * capacity_, size_ + n));
    return data_.get() + size_;
  }
  void Added(size_t n) { size_ += n; }
  void Append(const char* bytes, size_t n);
  // Room for `n` bytes in all, taken at once, so that the bytes never move
  // to grow (the system hands out memory as it is touched).
  void Reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  // Lets go of the bytes from `offset` on.
  void TruncateAt(uint64_t offset) { size_ = static_cast<size_t>(offset - at_); }
  // Holding nothing, gives back room of more than `most` bytes.
  void Trim(size_t most) {
    if (size_ == 0 && capacity_ > most) {
      data_.reset();
      capacity_ = 0;
    }
  }
  // Lets go of the bytes before `offset` once they are half of those held,
  // so that the bytes kept move seldom.
  void DropBefore(uint64_t offset);

 private:
  void Grow(size_t capacity);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  uint64_t at_ = 0;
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

  void Append(const char* bytes, size_t n) { bytes_.Append(bytes, n); }
  void Append(std::string_view bytes) { bytes_.Append(bytes.data(), bytes.size()); }
  // Room for `n` bytes more; Added() takes those written there.
  char* Room(size_t n) { return bytes_.Room(n); }
  void Added(size_t n) { bytes_.Added(n); }
  void Reserve(size_t n) { bytes_.Reserve(n); }
  void Trim(size_t most) { bytes_.Trim(most); }
  size_t size() const { return bytes_.size(); }
  // Ends a record at the end of the bytes, with the outcome it had.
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
  TStretchBytes bytes_;  // from offset 0
  std::vector<size_t> ends_;
  std::vector<TKeptRecord> kept_;
  int64_t outcomes_[TConvertLookup::kOutcomes] = {};
  std::vector<const TConversionResult*> results_;
};

// While lanes read stretches, the input is read in pieces of this size (or a
// stretch's, when smaller), so that a lane holds little more than its
// stretch.
constexpr size_t kStretchRead = size_t{256} << 10;

// A reader's stretch as handed to a worker thread: up to where it reads,
// whether that is the end of the input, and how the reading went. A lane
// (the class a format reads stretches with) derives from it.
class TStretchJob {
 public:
  TWorkerPool::TTicket ticket;
  void SetStretch(uint64_t to, bool last) {
    to_ = to;
    last_ = last;
  }
  uint64_t to() const { return to_; }
  bool last() const { return last_; }
  // False when the reader refused the input (or threw) there.
  bool ok() const { return ok_; }
  void SetOk(bool ok) { ok_ = ok; }

 private:
  uint64_t to_ = 0;
  bool last_ = false;
  bool ok_ = true;
};

// The lanes of an input read by several readers: each reads one stretch
// after another; those handed to worker threads wait in input order until
// their work is handed on. `Lane` derives from TStretchJob and has
// ReadStretch(), which reads up to to() on a worker thread and sets ok().
template <class Lane>
class TLanes {
 public:
  explicit TLanes(int readers) : readers_(readers) {}

  int readers() const { return readers_; }
  // A lane not in use, made by `make()` while fewer than the readers and two
  // more exist; null when all are in use.
  template <class Make>
  Lane* Take(Make make) {
    if (free_.empty()) {
      if (lanes_.size() >= static_cast<size_t>(readers_) + 2) return nullptr;
      lanes_.push_back(make());
      return lanes_.back().get();
    }
    Lane* lane = free_.back();
    free_.pop_back();
    return lane;
  }
  void Release(Lane* lane) { free_.push_back(lane); }

  // Hands `lane` to a worker thread to read up to `to`. The threads start
  // with the first lane: small inputs need none.
  void Post(Lane* lane, uint64_t to, bool last) {
    if (!started_) {
      started_ = true;
      pool_.Start(readers_);
    }
    lane->SetStretch(to, last);
    queue_.push_back(lane);
    pool_.Post(&lane->ticket, [lane] { lane->ReadStretch(); });
  }

  // The lanes handed out and not yet handed on, in input order.
  bool empty() const { return queue_.empty(); }
  Lane* first() const { return queue_.front(); }
  // The lane after the first, or null.
  Lane* second() const { return queue_.size() > 1 ? queue_[1] : nullptr; }
  bool FirstDone() { return pool_.Done(first()->ticket); }
  // Waits for the first lane's reading; throws what it threw.
  void WaitFirst() { pool_.Wait(&first()->ticket); }
  // Takes the first lane out of the line, once its reading has ended.
  Lane* PopFirst() {
    Lane* lane = queue_.front();
    queue_.pop_front();
    return lane;
  }
  // Puts a lane back at the front: its reading has ended.
  void PushFirst(Lane* lane) { queue_.push_front(lane); }
  // Puts a lane back at the front, to read on up to `to` on a worker thread
  // before the lanes handed out after it.
  void PostFirst(Lane* lane, uint64_t to, bool last) {
    lane->SetStretch(to, last);
    queue_.push_front(lane);
    pool_.Post(&lane->ticket, [lane] { lane->ReadStretch(); }, true);
  }

 private:
  const int readers_;
  bool started_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<Lane*> free_;
  std::deque<Lane*> queue_;
  TWorkerPool pool_;  // last, so that its threads end before the lanes go
};

// The input of a format read by several readers, read on the caller's thread
// into the lanes: in pieces that end at the input's block boundaries (where
// one reader reading it a block at a time has them), with progress reported
// and a stop request honoured before each read.
class TStretchInput {
 public:
  // `block`: the size of the blocks one reader reads.
  TStretchInput(TInputStream& input, TRunObserver* progress, size_t block);

  // Reads once into `bytes`: at most `most`, up to the next block boundary,
  // from an input of known size no more than is left and a byte (to see its
  // end), so that a small input takes little memory. First reports progress
  // with the `records` handed on and, at a stop request, runs `settle` (which
  // hands on what is settled) and throws the stop. Returns the bytes read; 0
  // at the end of the input (ended() from then on).
  template <class Settle>
  size_t Read(TStretchBytes& bytes, size_t most, int64_t records, TBlockWriter& writer,
              Settle settle) {
    boundary_.Reached(read_, records, writer, settle);
    return ReadNow(bytes, most);
  }
  bool ended() const { return ended_; }
  // The final progress report.
  void Finish(int64_t records) { boundary_.Finish(read_, records); }

 private:
  size_t ReadNow(TStretchBytes& bytes, size_t most);

  TInputStream& input_;
  const uint64_t total_;
  const size_t block_;
  TBlockBoundary boundary_;
  uint64_t read_ = 0;
  bool ended_ = false;
};

#endif  // BATCH_FORMATS_FORMATPARTS_H_
