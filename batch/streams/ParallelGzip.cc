#include "batch/streams/ParallelGzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "zd/ICDException.h"

namespace {

constexpr char kModule[] = "Cwrapper";
// Deflate's window: the most a stretch can refer back to.
constexpr size_t kWindow = size_t{32} << 10;
// The gzip header zlib writes for TGzipOutputStream: no name, time 0, no
// extra flags (level 6), system unknown.
constexpr unsigned char kHeader[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
constexpr size_t kHeaderSize = sizeof kHeader;
// CRC32 and ISIZE, little-endian.
constexpr size_t kTrailerSize = 8;
// zlib counts in unsigned int and crc32_combine in long (32 bits on
// Windows).
constexpr size_t kMaxStretch = size_t{1} << 30;

[[noreturn]] void RaiseNoMemory() { RaiseICDException("Not enough memory to zip the output", kModule); }

void PutLittleEndian(uint32_t value, unsigned char* to) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

struct TParallelGzipOutputStream::Stretch {
  // Room for the dictionary, then the data.
  std::unique_ptr<unsigned char[]> in;
  size_t dictionary = 0;  // bytes right before data()
  size_t size = 0;        // bytes of data
  bool last = false;
  int64_t number = 0;     // of the stretches handed on, from 0
  // Room for the header, the compressed bytes (out_room), room for the
  // trailer.
  std::unique_ptr<unsigned char[]> out;
  size_t out_room = 0;
  size_t out_size = 0;
  uint32_t crc = 0;       // of the data
  bool done = false;      // compressed, or failed; guarded by mutex_ while handed on
  std::exception_ptr failure;

  unsigned char* data() { return in.get() + kWindow; }
  unsigned char* compressed() { return out.get() + kHeaderSize; }
};

TParallelGzipOutputStream::Deflater::~Deflater() {
  if (z != nullptr) deflateEnd(z.get());
}

TParallelGzipOutputStream::TParallelGzipOutputStream(TOutputStream& compressed,
                                                     bool flush_each_write, int threads,
                                                     TGzipStretches stretches)
    : compressed_(compressed),
      flush_each_write_(flush_each_write),
      threads_(static_cast<size_t>(std::max(threads, 1))),
      stretches_{std::clamp<size_t>(stretches.size, 1, kMaxStretch), stretches.fail_at} {
  try {
    window_.reserve(kWindow);
    free_.reserve(2 * threads_);
    all_.reserve(2 * threads_);
  } catch (const std::bad_alloc&) {
    RaiseNoMemory();
  }
}

TParallelGzipOutputStream::~TParallelGzipOutputStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TParallelGzipOutputStream::ThrowIfFailed() const {
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void TParallelGzipOutputStream::Write(const char* data, size_t n) {
  ThrowIfFailed();
  while (n > 0) {
    if (filling_ == nullptr) filling_ = Take();
    const size_t piece = std::min(n, stretches_.size - filling_->size);
    std::memcpy(filling_->data() + filling_->size, data, piece);
    filling_->size += piece;
    data += piece;
    n -= piece;
    if (filling_->size == stretches_.size) {
      Stretch* full = filling_;
      filling_ = nullptr;
      Submit(full, false);
    }
  }
  if (!flush_each_write_) {
    WriteFinished();
    return;
  }
  if (filling_ != nullptr && filling_->size > 0) {
    Stretch* part = filling_;
    filling_ = nullptr;
    Submit(part, false);
  }
  while (!handed_on_.empty()) WriteOldest();
}

void TParallelGzipOutputStream::Close() {
  ThrowIfFailed();
  Stretch* last = filling_ != nullptr ? filling_ : Take();
  filling_ = nullptr;
  Submit(last, true);
  while (!handed_on_.empty()) WriteOldest();
  compressed_.Close();
}

TParallelGzipOutputStream::Stretch* TParallelGzipOutputStream::Take() {
  if (free_.empty() && all_.size() < 2 * threads_) {
    try {
      auto s = std::make_unique<Stretch>();
      s->in.reset(new unsigned char[kWindow + stretches_.size]);
      // Left untouched (and so unmapped) beyond what the compressed bytes
      // take, which for text is a fraction of the room.
      s->out_room = deflateBound(nullptr, static_cast<uLong>(stretches_.size)) + 16;
      s->out.reset(new unsigned char[kHeaderSize + s->out_room + kTrailerSize]);
      all_.push_back(std::move(s));
      free_.push_back(all_.back().get());
    } catch (const std::bad_alloc&) {
      // Fewer stretches in flight; one will do.
      if (all_.empty()) RaiseNoMemory();
    }
  }
  while (free_.empty()) WriteOldest();
  Stretch* s = free_.back();
  free_.pop_back();
  s->dictionary = window_.size();
  std::memcpy(s->data() - s->dictionary, window_.data(), window_.size());
  s->size = 0;
  s->last = false;
  s->done = false;
  s->failure = nullptr;
  return s;
}

void TParallelGzipOutputStream::Submit(Stretch* s, bool last) {
  s->last = last;
  s->number = numbered_++;
  // The next stretch's dictionary: the last 32 KiB of the data so far, which
  // the dictionary and data of this one hold side by side.
  const size_t keep = std::min(kWindow, s->dictionary + s->size);
  const unsigned char* end = s->data() + s->size;
  window_.assign(end - keep, end);
  handed_on_.push_back(s);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A one-stretch output is compressed here: no thread for a small file.
    if (!(last && workers_.empty())) {
      queue_.push_back(s);
      if (idle_ == 0 && workers_.size() < threads_) {
        try {
          workers_.emplace_back(&TParallelGzipOutputStream::Work, this);
        } catch (const std::system_error&) {
          // The workers there are do the work; with none, this thread.
        }
      }
      if (!workers_.empty()) {
        work_.notify_one();
        return;
      }
      queue_.pop_back();
    }
  }
  std::exception_ptr failure;
  try {
    Compress(*s, own_);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  s->failure = failure;
  s->done = true;
}

void TParallelGzipOutputStream::WriteFinished() {
  while (!handed_on_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!handed_on_.front()->done) return;
    }
    WriteOldest();
  }
}

void TParallelGzipOutputStream::WriteOldest() {
  Stretch* s = handed_on_.front();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [s] { return s->done; });
  }
  handed_on_.pop_front();
  free_.push_back(s);  // reserved for all of them: cannot throw
  if (s->failure != nullptr) {
    failure_ = s->failure;
    std::rethrow_exception(failure_);
  }
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, s->crc, static_cast<z_off_t>(s->size)));
  total_ += s->size;
  unsigned char* begin = s->compressed();
  size_t n = s->out_size;
  if (!header_written_) {
    begin -= kHeaderSize;
    std::memcpy(begin, kHeader, kHeaderSize);
    n += kHeaderSize;
  }
  if (s->last) {
    PutLittleEndian(crc_, begin + n);
    PutLittleEndian(static_cast<uint32_t>(total_), begin + n + 4);
    n += kTrailerSize;
  }
  try {
    compressed_.Write(reinterpret_cast<const char*>(begin), n);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  header_written_ = true;
}

void TParallelGzipOutputStream::Compress(Stretch& s, Deflater& d) const {
  if (s.number == stretches_.fail_at) RaiseNoMemory();
  if (d.z == nullptr) {
    auto z = std::make_unique<z_stream_s>();
    // Raw deflate: the header and trailer are written once, around all.
    if (deflateInit2(z.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      RaiseNoMemory();
    }
    d.z = std::move(z);
  } else {
    deflateReset(d.z.get());
  }
  z_stream_s& z = *d.z;
  if (s.dictionary > 0) {
    deflateSetDictionary(&z, s.data() - s.dictionary, static_cast<uInt>(s.dictionary));
  }
  z.next_in = s.data();
  z.avail_in = static_cast<uInt>(s.size);
  // A sync flush ends the stretch on a byte boundary with the deflate stream
  // still open, so the next stretch's blocks follow it directly.
  const int flush = s.last ? Z_FINISH : Z_SYNC_FLUSH;
  s.out_size = 0;
  for (;;) {
    z.next_out = s.compressed() + s.out_size;
    z.avail_out = static_cast<uInt>(s.out_room - s.out_size);
    const int status = deflate(&z, flush);
    s.out_size = s.out_room - z.avail_out;
    if (status == Z_STREAM_ERROR) RaiseNoMemory();
    if (s.last ? status == Z_STREAM_END : z.avail_out > 0) break;
    // More than deflateBound promised: more room.
    const size_t room = s.out_room + s.out_room / 2;
    std::unique_ptr<unsigned char[]> more(new unsigned char[kHeaderSize + room + kTrailerSize]);
    std::memcpy(more.get() + kHeaderSize, s.compressed(), s.out_size);
    s.out = std::move(more);
    s.out_room = room;
  }
  s.crc = static_cast<uint32_t>(crc32(0, s.data(), static_cast<uInt>(s.size)));
}

void TParallelGzipOutputStream::Work() {
  Deflater deflater;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (stop_) return;
    Stretch* s = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      Compress(*s, deflater);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    s->failure = failure;
    s->done = true;
    done_.notify_all();
  }
}
