// Large-block reading and writing for the batch run. The system's copies of
// the input into memory and of the output back can take as long as the
// conversion itself; on a machine with processors to spare, each side runs on
// a thread of its own so that both overlap the conversion of the block between
// them. Otherwise everything happens on the caller's thread. Either way the
// caller sees the same bytes, the same errors and the same counts:
//
// - The streams are used only by the worker thread while one runs, and by the
//   caller's thread otherwise; a worker works a block at a time, so it stops at
//   a block boundary.
// - A worker's failure is kept and thrown on the caller's thread at the point
//   where it would have surfaced without the worker: a read failure once the
//   caller needs bytes past what was read, a write failure at the next hand-on
//   of a block (or at Finish). Blocks behind a failed write are not written.
// - A record counts as written only once the stream took its whole block.
#ifndef BATCH_STREAMS_BLOCKBUFFERS_H_
#define BATCH_STREAMS_BLOCKBUFFERS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TInputStream;
class TOutputStream;

// True when the machine has processors to spare for the worker threads.
bool BlockWorkersPay();

// Reads `input` front to back in blocks and keeps up to `keep` bytes (one
// record and its line end) contiguous in memory across block boundaries.
class TBlockReader {
 public:
  // `block` bytes are read at a time; `threaded` reads ahead on a thread.
  // Throws std::bad_alloc when the buffers cannot be had.
  TBlockReader(TInputStream& input, size_t block, size_t keep, bool threaded);
  TBlockReader(const TBlockReader&) = delete;
  TBlockReader& operator=(const TBlockReader&) = delete;
  // Stops the thread after the read it is in (if any).
  ~TBlockReader();

  // Makes `n` (<= keep) bytes available from Data() if the input still holds
  // them and returns how many are available; fewer only at the end. Throws
  // what the input threw when it failed before `n` bytes.
  size_t Ensure(size_t n);

  const char* Data() const { return current_->data.get() + pos_; }
  void Skip(size_t n) { pos_ += n; }

  // True once after each block taken from the input.
  bool TakeRefilled() {
    bool refilled = refilled_;
    refilled_ = false;
    return refilled;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;  // keep_ bytes of room, then block_ bytes read
    size_t size = 0;               // bytes read into the block
    std::exception_ptr failure;    // the input's error after `size` bytes
  };

  // Reads `block` full (or up to the end of the input, or an error).
  void Fill(Block* block);
  // The next block read, in the order of the input.
  Block* NextFilled();
  void ReadAhead();

  TInputStream& input_;
  const size_t block_;
  const size_t keep_;  // at least the `keep` asked for
  std::vector<Block> blocks_;
  Block* current_;
  size_t pos_;  // first unconsumed byte in current_->data
  size_t end_;  // one past the last byte in current_->data
  bool at_end_ = false;
  bool refilled_ = false;

  // Shared with the read-ahead thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block*> free_;    // for the thread to fill
  std::deque<Block*> filled_;  // for the caller, in input order
  bool stop_ = false;
  std::thread thread_;  // last, so that it starts after the rest is set up
};

// Collects whole output records into blocks and hands each full block to
// `output`, counting a record as written once its block went through.
//
// Blocks start zeroed and are always filled from their start, so when every
// record has the same length, each sits at the same place in every fill of a
// block, and bytes that no record writes stay zero.
class TBlockWriter {
 public:
  // Blocks of `capacity` bytes; `threaded` writes them on a thread.
  // Throws std::bad_alloc when the buffers cannot be had.
  TBlockWriter(TOutputStream& output, size_t capacity, bool threaded);
  TBlockWriter(const TBlockWriter&) = delete;
  TBlockWriter& operator=(const TBlockWriter&) = delete;
  // Writes the blocks already handed on (unless one failed) and stops the
  // thread; the block being filled is dropped.
  ~TBlockWriter();

  // Room for `n` bytes (<= capacity) from Space(), handing on the block first
  // if needed.
  void MakeRoom(size_t n) {
    if (capacity_ - current_->used < n) Flush();
  }
  char* Space() { return current_->data.get() + current_->used; }
  size_t Room() const { return capacity_ - current_->used; }
  // Takes `records` records of `bytes` bytes in all, filled in at Space().
  void Commit(size_t bytes, int64_t records) {
    current_->used += bytes;
    current_->records += records;
  }

  // Hands the records collected so far on to be written and starts a new
  // block. Throws the failure of this or an earlier block, once.
  void Flush();

  // Waits until every block handed on is written; throws a failure not
  // thrown yet.
  void Settle();

  // Flush() and Settle(): every record collected is written or has failed.
  void Finish() {
    Flush();
    Settle();
  }

  // Records whose block was written. Complete after Settle().
  int64_t written();

 private:
  struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
  };
  struct Block {
    std::unique_ptr<char, FreeBytes> data;  // from calloc
    size_t used = 0;
    int64_t records = 0;
  };

  // Writes `block` unless an earlier one failed, and counts its records.
  void Write(Block* block);
  // Throws the first failure unless thrown before. REQUIRES: mutex_ held, or
  // no thread.
  void RethrowFailure();
  void WriteBehind();

  TOutputStream& output_;
  const size_t capacity_;
  std::vector<Block> blocks_;
  Block* current_;  // being filled by the caller

  // Shared with the writing thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block*> full_;  // handed on, oldest first
  std::vector<Block*> free_;
  bool busy_ = false;  // the thread is writing a block
  bool stop_ = false;
  std::exception_ptr failure_;  // of the first block that failed
  bool failure_thrown_ = false;
  int64_t written_ = 0;
  std::thread thread_;  // last, so that it starts after the rest is set up
};

#endif  // BATCH_STREAMS_BLOCKBUFFERS_H_
