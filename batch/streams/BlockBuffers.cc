#include "batch/streams/BlockBuffers.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "batch/streams/BatchStreams.h"
#include "zd/os/ZdOsSystem.h"

namespace {

// Blocks of each side while a thread works it: one with the caller, the rest
// with the thread or waiting between the two.
constexpr int kThreadedBlocks = 3;
// The bytes read go behind room for the bytes kept, rounded up to this so
// that the system copies into aligned memory.
constexpr size_t kAlignment = 64;

}  // namespace

bool BlockWorkersPay() { return ZdOsProcessorCount() >= 2; }

// --- TBlockReader --------------------------------------------------------------

TBlockReader::TBlockReader(TInputStream& input, size_t block, size_t keep, bool threaded)
    : input_(input),
      block_(block),
      keep_((keep + kAlignment - 1) / kAlignment * kAlignment),
      blocks_(threaded ? kThreadedBlocks : 1) {
  for (Block& b : blocks_) b.data.reset(new char[keep_ + block_]);
  current_ = &blocks_[0];
  pos_ = end_ = keep_;
  if (!threaded) return;
  for (size_t i = 1; i < blocks_.size(); ++i) free_.push_back(&blocks_[i]);
  try {
    thread_ = std::thread(&TBlockReader::ReadAhead, this);
  } catch (const std::system_error&) {
    // Read on the caller's thread instead, into the first block only.
    free_.clear();
  }
}

TBlockReader::~TBlockReader() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

size_t TBlockReader::Ensure(size_t n) {
  while (end_ - pos_ < n) {
    // The bytes before a failure are used up first, as if read one by one.
    if (current_->failure != nullptr) std::rethrow_exception(current_->failure);
    if (at_end_) break;
    const size_t left = end_ - pos_;
    Block* next;
    if (thread_.joinable()) {
      next = NextFilled();
      std::memcpy(next->data.get() + keep_ - left, current_->data.get() + pos_, left);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(current_);
      }
      changed_.notify_all();
    } else {
      next = current_;
      std::memmove(next->data.get() + keep_ - left, current_->data.get() + pos_, left);
      Fill(next);
    }
    current_ = next;
    pos_ = keep_ - left;
    end_ = keep_ + next->size;
    at_end_ = next->size < block_;
    refilled_ = true;
  }
  return end_ - pos_;
}

void TBlockReader::Fill(Block* block) {
  block->size = 0;
  block->failure = nullptr;
  char* const data = block->data.get() + keep_;
  try {
    while (block->size < block_) {
      const size_t got = input_.Read(data + block->size, block_ - block->size);
      if (got == 0) break;
      block->size += got;
    }
  } catch (...) {
    block->failure = std::current_exception();
  }
}

TBlockReader::Block* TBlockReader::NextFilled() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !filled_.empty(); });
  Block* block = filled_.front();
  filled_.pop_front();
  return block;
}

void TBlockReader::ReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
    if (stop_) return;
    Block* block = free_.front();
    free_.pop_front();
    lock.unlock();
    Fill(block);
    lock.lock();
    filled_.push_back(block);
    changed_.notify_all();
    // Nothing follows the end of the input or a failure.
    if (block->size < block_) return;
  }
}

// --- TBlockWriter --------------------------------------------------------------

TBlockWriter::TBlockWriter(TOutputStream& output, size_t capacity, bool threaded)
    : output_(output), capacity_(capacity), blocks_(threaded ? kThreadedBlocks : 1) {
  // calloc hands out large blocks as fresh zero pages, so memory is only
  // touched where records are written.
  for (Block& b : blocks_) {
    b.data.reset(static_cast<char*>(std::calloc(capacity_, 1)));
    if (b.data == nullptr) throw std::bad_alloc();
  }
  current_ = &blocks_[0];
  if (!threaded) return;
  for (size_t i = 1; i < blocks_.size(); ++i) free_.push_back(&blocks_[i]);
  try {
    thread_ = std::thread(&TBlockWriter::WriteBehind, this);
  } catch (const std::system_error&) {
    // Written on the caller's thread instead.
  }
}

TBlockWriter::~TBlockWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TBlockWriter::Flush() {
  if (!thread_.joinable()) {
    if (current_->used > 0) Write(current_);
    current_->used = 0;
    current_->records = 0;
    RethrowFailure();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  RethrowFailure();
  if (current_->used == 0) return;
  full_.push_back(current_);
  changed_.notify_all();
  changed_.wait(lock, [this] { return !free_.empty(); });
  current_ = free_.back();
  free_.pop_back();
  current_->used = 0;
  current_->records = 0;
}

void TBlockWriter::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return full_.empty() && !busy_; });
  RethrowFailure();
}

int64_t TBlockWriter::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void TBlockWriter::Write(Block* block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ != nullptr) return;
  }
  std::exception_ptr failure;
  try {
    output_.Write(block->data.get(), block->used);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure != nullptr) {
    failure_ = failure;
  } else {
    written_ += block->records;
  }
}

void TBlockWriter::RethrowFailure() {
  if (failure_ == nullptr || failure_thrown_) return;
  failure_thrown_ = true;
  std::rethrow_exception(failure_);
}

void TBlockWriter::WriteBehind() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
    // Blocks handed on before the stop are still written.
    if (full_.empty()) return;
    Block* block = full_.front();
    full_.pop_front();
    busy_ = true;
    lock.unlock();
    Write(block);
    lock.lock();
    busy_ = false;
    free_.push_back(block);
    changed_.notify_all();
  }
}
