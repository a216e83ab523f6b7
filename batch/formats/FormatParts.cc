/*
 * Turns the work of several threads into one ordered output. Input is read in pieces, pool jobs
 * work on them, and each job's output stays buffered until HandOn() copies it to the shared
 * writer. The pool's one mutex guards the job queue, the stop flag and, once threads run, the
 * tickets. The buffers have no lock of their own, so a ticket must have ended before its job's
 * data is touched.
 */
#include "batch/formats/FormatParts.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "batch/streams/BatchStreams.h"
#include "zd/os/ZdOsSystem.h"

namespace {

// Progress is reported at most once a MiB of input (and at the end).
constexpr uint64_t kProgressStep = uint64_t{1} << 20;

}  // namespace

// An outcome is both an index and a set of bits, so one record can raise several counts: three
// records with the not-converted and invalid-site bits add 3 to each. The counts overlap and do
// not sum to the records read.
void AddOutcomeCounts(const int64_t (&outcomes)[TConvertLookup::kOutcomes],
                      TConversionCounts* counts) {
  for (unsigned outcome = 0; outcome < TConvertLookup::kOutcomes; ++outcome) {
    const int64_t n = outcomes[outcome];
    if (outcome & TConvertLookup::kOutcomeNotConverted) counts->not_converted += n;
    if (outcome & TConvertLookup::kOutcomeReview) counts->hand_review += n;
    if (outcome & TConvertLookup::kOutcomeInvalidSite) counts->invalid_site += n;
    if (outcome & TConvertLookup::kOutcomeInvalidHistology) counts->invalid_histology += n;
    if (outcome & TConvertLookup::kOutcomeInvalidBehaviour) counts->invalid_behaviour += n;
  }
}

TConversionCounts TOutcomeTally::Counts(int64_t records_read, int64_t records_written) const {
  TConversionCounts counts;
  counts.records_read = records_read;
  counts.records_written = records_written;
  AddOutcomeCounts(outcomes_, &counts);
  return counts;
}

unsigned FlaggedOutcomes(TRunObserver* progress) {
  return progress != nullptr && progress->WantsFlaggedRecords()
             ? TConvertLookup::kOutcomeNotConverted | TConvertLookup::kOutcomeReview
             : 0;
}

// Commits bytes with no record, so the caller ends the record itself. With 4 bytes of room, 10
// bytes go in as 4, then 6 after a flush, if the new block has room for them.
void PutAcrossBlocks(TBlockWriter& writer, const char* data, size_t n) {
  while (n > 0) {
    if (writer.Room() == 0) writer.Flush();
    const size_t piece = std::min(n, writer.Room());
    std::memcpy(writer.Space(), data, piece);
    writer.Commit(piece, 0);
    data += piece;
    n -= piece;
  }
}

void TBlockBoundary::Report(uint64_t offset, int64_t records) {
  // The step is measured from the last report. Offsets must not go down, since the unsigned
  // difference would wrap and force a report.
  if (!reported_ || offset - reported_at_ >= kProgressStep) {
    progress_->Progress(offset, total_, records);
    reported_ = true;
    reported_at_ = offset;
  }
}

int ReaderCount(int threads, uint64_t size, const TReaderSizes& sizes) {
  uint64_t readers = static_cast<uint64_t>(sizes.processors > 0 ? sizes.processors
                                                                 : ZdOsProcessorCount());
  if (threads > 0) readers = std::min(readers, static_cast<uint64_t>(threads));
  // With a 4 MiB share, 10 MiB allows 2 readers; 3 MiB gives 0, which the clamp below raises to 1.
  if (size > 0 && sizes.share > 0) readers = std::min(readers, size / sizes.share);
  return static_cast<int>(std::clamp<uint64_t>(readers, 1, kMaxReaders));
}

// --- TWorkerPool -----------------------------------------------------------------

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that a worker about to sleep cannot miss it.
    stop_ = true;
  }
  posted_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TWorkerPool::Start(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&TWorkerPool::Work, this);
    } catch (const std::system_error&) {
      // Fewer threads will do; with none, Post() runs each job itself.
      break;
    }
  }
}

void TWorkerPool::Post(TTicket* ticket, std::function<void()> job, bool first) {
  if (threads_.empty()) {
    // The job runs right here, so a later Wait() returns at once or throws the failure kept below.
    ticket->done_ = true;
    ticket->failure_ = nullptr;
    try {
      job();
    } catch (...) {
      ticket->failure_ = std::current_exception();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before a worker can see the job; done later, it could wipe out the mark of a job
    // already ended.
    ticket->done_ = false;
    ticket->failure_ = nullptr;
    if (first) {
      jobs_.emplace_front(ticket, std::move(job));
    } else {
      jobs_.emplace_back(ticket, std::move(job));
    }
  }
  posted_.notify_one();
}

bool TWorkerPool::Done(const TTicket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticket.done_;
}

void TWorkerPool::Wait(TTicket* ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [ticket] { return ticket->done_; });
  // The exchange clears the failure, so a second Wait() on the same ticket does not throw it
  // again.
  if (ticket->failure_ != nullptr) std::rethrow_exception(std::exchange(ticket->failure_, nullptr));
}

void TWorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // Tested before the queue is looked at, so jobs still waiting are dropped at a stop.
    if (stop_) return;
    auto [ticket, job] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    job = nullptr;  // what it holds goes before the caller hears of the end
    lock.lock();
    ticket->done_ = true;
    ticket->failure_ = failure;
    // All waiters share this condition and may want different tickets, so each must wake and check
    // its own.
    ended_.notify_all();
  }
}

// --- what a reader keeps -----------------------------------------------------------

TKeptRecord::TKeptRecord(const TFlaggedRecord& record)
    : number(record.number),
      offset(record.offset),
      id(record.id),
      site(record.site),
      histology(record.histology),
      behaviour(record.behaviour),
      icd2_histology(record.icd2_histology),
      icd2_behaviour(record.icd2_behaviour),
      note(record.note),
      codes(record.looked_up != nullptr ? *record.looked_up : TCodeBytes()),
      has_codes(record.looked_up != nullptr) {
  std::memcpy(flags, record.flags, 4);
}

// Record 3 of a stretch after 1000 others becomes 1003. The result points at this object's codes,
// so it must not outlive it.
TFlaggedRecord TKeptRecord::Flagged(int64_t records_before) const {
  return TFlaggedRecord{records_before + number, offset,        id,
                        site,                    histology,     behaviour,
                        icd2_histology,          icd2_behaviour, flags,
                        note,                    has_codes ? &codes : nullptr};
}

void TStretchOutput::Clear() {
  bytes_.Reset(0);
  ends_.clear();
  kept_.clear();
  results_.clear();
  std::fill(std::begin(outcomes_), std::end(outcomes_), 0);
}

// Ends are running offsets into the kept bytes. With blocks of 100, room for 30 and ends at 20, 50
// and 200, the first record goes in, the second waits for a flush, and the third, 150 long, is
// split.
void TStretchOutput::HandOn(TBlockWriter& writer, size_t capacity, TRunObserver* progress,
                            int64_t records_before, TMappingTally* tally,
                            TConversionCounts* counts) {
  size_t from = 0;
  for (size_t i = 0; i < ends_.size();) {
    // The records that fit in the block whole go in at once.
    const size_t room_end = from + writer.Room();
    size_t j = i;
    while (j < ends_.size() && ends_[j] <= room_end) ++j;
    if (j > i) {
      const size_t n = ends_[j - 1] - from;
      std::memcpy(writer.Space(), bytes_.At(from), n);
      writer.Commit(n, static_cast<int64_t>(j - i));
      from = ends_[j - 1];
      i = j;
      continue;
    }
    // The next one goes whole into a block of its own where it fits, else
    // across blocks.
    const size_t n = ends_[i] - from;
    if (n <= capacity) {
      // Goes round again with an empty block, which must offer `capacity` bytes or the loop would
      // not end.
      writer.Flush();
      continue;
    }
    PutAcrossBlocks(writer, bytes_.At(from), n);
    writer.Commit(0, 1);
    from = ends_[i++];
  }
  // Bytes after the last record's end are passed on without counting as a record.
  PutAcrossBlocks(writer, bytes_.At(from), bytes_.size() - from);
  for (const TKeptRecord& record : kept_) progress->RecordFlagged(record.Flagged(records_before));
  if (tally != nullptr) {
    for (const TConversionResult* result : results_) tally->Add(*result);
  }
  AddOutcomeCounts(outcomes_, counts);
  Clear();
}

// --- the bytes and the input of readers of stretches -------------------------------

void TStretchBytes::Grow(size_t capacity) {
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void TStretchBytes::Append(const char* bytes, size_t n) {
  if (n == 0) return;
  // Room() may move the buffer, so `bytes` must not point into it.
  std::memcpy(Room(n), bytes, n);
  size_ += n;
}

void TStretchBytes::DropBefore(uint64_t offset) {
  const size_t n = static_cast<size_t>(offset - at_);
  // Of 101 bytes held, dropping 49 does nothing and dropping 50 moves 51. Those ranges overlap,
  // hence memmove, and begin() may stay below `offset`.
  if (n == 0 || n < size_ / 2) return;
  std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
  at_ = offset;
}

TStretchInput::TStretchInput(TInputStream& input, TRunObserver* progress, size_t block)
    : input_(input), total_(input.Size()), block_(block), boundary_(progress, total_) {}

size_t TStretchInput::ReadNow(TStretchBytes& bytes, size_t most) {
  // What a read asks past the size an input had when opened: a little.
  constexpr size_t kSmallRead = size_t{4} << 10;
  size_t want = total_ == 0        ? most
                : total_ > read_ ? static_cast<size_t>(std::min<uint64_t>(most, total_ - read_ + 1))
                                 : std::min(most, kSmallRead);
  // With blocks of 4096 and 4000 bytes read, at most 96 are asked for. The remainder is less than
  // a block, so this cut never makes the request zero, which would look like the end.
  want = std::min(want, static_cast<size_t>(block_ - read_ % block_));
  const size_t got = input_.Read(bytes.Room(want), want);
  bytes.Added(got);
  read_ += got;
  if (got == 0) ended_ = true;
  return got;
}
