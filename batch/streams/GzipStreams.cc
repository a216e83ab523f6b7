/*
 * Unzips and zips byte streams by stacking on other streams, holding only fixed buffers and zlib's
 * state. When reading, TInflater pulls compressed bytes into in_ and inflates them straight into
 * the buffer it is given; TGzipInputStream calls it directly or lets a TBlockReader drive it from
 * a worker thread. When writing, Write() deflates through out_ into the stream below, and Close()
 * has to come last because only it ends the member. TGzipWriters picks the single-threaded or the
 * parallel writer and keeps it alive.
 */
#include "batch/streams/GzipStreams.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "batch/streams/ParallelGzip.h"
#include "zd/ICDException.h"
#include "zd/os/ZdOsSystem.h"

namespace {

constexpr char kModule[] = "Cwrapper";
// Compressed bytes read or written at a time.
constexpr size_t kBufferSize = size_t{256} << 10;
// zlib counts in unsigned int; larger requests go in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;
// gzip only (no zlib or raw deflate data), with the largest window.
constexpr int kGzipWindowBits = 15 + 16;
// Unzipped bytes a block of the read-ahead.
constexpr size_t kAheadBlock = size_t{1} << 20;

}  // namespace

// Looks at the last three characters only, so ".gz" alone counts and "a.gz.txt" does not. The
// length check keeps `end` inside the name.
bool IsGzipName(const std::string& name) {
  if (name.size() < 3) return false;
  const char* end = name.data() + name.size() - 3;
  return end[0] == '.' && (end[1] == 'g' || end[1] == 'G') && (end[2] == 'z' || end[2] == 'Z');
}

// --- TGzipInputStream ---------------------------------------------------------

// The unzipping itself, on whichever thread reads.
class TGzipInputStream::TInflater final : public TInputStream {
 public:
  TInflater(std::unique_ptr<TInputStream> compressed, std::string shown);
  ~TInflater() override;

  size_t Read(char* buffer, size_t n) override;
  void CheckSize() const override { compressed_->CheckSize(); }

  // Relaxed order is enough: the count is a progress figure, and no other data is read on the
  // strength of it.
  uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  uint64_t size() const { return compressed_->Size(); }
  const std::string& shown() const { return shown_; }

 private:
  [[noreturn]] void Fail(const std::string& why) const;

  std::unique_ptr<TInputStream> compressed_;
  const std::string shown_;
  std::unique_ptr<z_stream_s> z_;
  std::vector<unsigned char> in_;  // compressed bytes read, not yet unzipped
  uint64_t read_ = 0;              // compressed bytes read from compressed_
  std::atomic<uint64_t> done_{0};  // compressed bytes unzipped
  int64_t members_ = 0;            // members unzipped whole
  uint64_t member_start_ = 0;      // compressed offset of the member being unzipped
  bool at_end_ = false;            // compressed_ has no more bytes
  bool between_members_ = false;   // a member ended; another may follow
  bool finished_ = false;          // the last member ended with the input
};

TGzipInputStream::TInflater::TInflater(std::unique_ptr<TInputStream> compressed, std::string shown)
    : compressed_(std::move(compressed)), shown_(std::move(shown)), z_(new z_stream_s()) {
  in_.resize(kBufferSize);
  if (inflateInit2(z_.get(), kGzipWindowBits) != Z_OK) {
    z_.reset();
    RaiseICDException("Not enough memory to unzip %s", kModule, shown_.c_str());
  }
}

TGzipInputStream::TInflater::~TInflater() {
  if (z_ != nullptr) inflateEnd(z_.get());
}

void TGzipInputStream::TInflater::Fail(const std::string& why) const {
  RaiseICDException("Cannot read %s: %s", kModule, shown_.c_str(), why.c_str());
}

// Returns as soon as one inflate() call has produced bytes, so short reads are normal. It keeps
// looping while nothing came out (a gzip header or an empty member yields no bytes), because a
// return of 0 tells the caller that the input has ended.
size_t TGzipInputStream::TInflater::Read(char* buffer, size_t n) {
  if (n == 0 || finished_) return 0;
  z_stream_s& z = *z_;
  const auto want = static_cast<uInt>(std::min(n, kMaxPiece));
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = want;
  while (z.avail_out == want) {
    if (z.avail_in == 0 && !at_end_) {
      const size_t got = compressed_->Read(reinterpret_cast<char*>(in_.data()), in_.size());
      at_end_ = got == 0;
      read_ += got;
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(got);
    }
    if (between_members_) {
      if (z.avail_in == 0) {
        if (!at_end_) continue;
        finished_ = true;
        break;
      }
      // More bytes after a member: the next member (cat a.gz b.gz).
      inflateReset(&z);
      // read_ counts up to the end of in_, so taking off the unread rest gives the file offset.
      // With 262144 bytes read and 1000 of them left, the member starts at 261144.
      member_start_ = read_ - z.avail_in;
      between_members_ = false;
    }
    // A refill was tried above, so no input here means the file ended while a member was still
    // open. A clean end has already left the loop through finished_.
    if (z.avail_in == 0) {
      if (read_ == 0) Fail("the file is empty, so it holds no gzip data");
      Fail("the gzip data is cut short: the file ends inside a compressed member (" +
           std::to_string(read_) + " bytes); is the file complete?");
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    const uint64_t at = read_ - z.avail_in;
    done_.store(at, std::memory_order_relaxed);
    if (status == Z_STREAM_END) {
      between_members_ = true;
      ++members_;
    } else if (status == Z_MEM_ERROR) {
      // Z_BUF_ERROR only says that inflate() could not move on; with the input used up, the next
      // pass reads more instead of failing.
      RaiseICDException("Not enough memory to unzip %s", kModule, shown_.c_str());
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) {
      // zlib reports a missing gzip signature only through this text. members_ then tells a file
      // that was never gzip from one with other bytes, zero padding included, after a whole
      // member.
      const bool not_gzip = z.msg != nullptr && std::strcmp(z.msg, "incorrect header check") == 0;
      if (not_gzip && members_ == 0) Fail("it is not gzip data, though its name ends in .gz");
      if (not_gzip) {
        Fail("the bytes at byte offset " + std::to_string(member_start_) +
             " are not gzip data (they follow the gzip data)");
      }
      Fail("the gzip data is corrupt at byte offset " + std::to_string(at) + " (" +
           (z.msg != nullptr ? z.msg : "zlib error") + ")");
    }
  }
  return want - z.avail_out;
}

TGzipInputStream::TGzipInputStream(std::unique_ptr<TInputStream> compressed, std::string shown,
                                   bool read_ahead)
    : inflater_(std::make_unique<TInflater>(std::move(compressed), std::move(shown))),
      // Only a file of known size: a pipe (a named pipe called *.gz) is read
      // on the reader's thread, so that a stop never waits for its next bytes.
      read_ahead_(read_ahead && inflater_->size() > 0) {}

// Defined here because deleting inflater_ needs the complete TInflater. ahead_ is destroyed first
// and joins the worker, which may still be using inflater_.
TGzipInputStream::~TGzipInputStream() = default;

size_t TGzipInputStream::Read(char* buffer, size_t n) {
  if (!read_ahead_) return inflater_->Read(buffer, n);
  if (n == 0) return 0;
  if (ahead_ == nullptr) {
    try {
      ahead_ = std::make_unique<TBlockReader>(*inflater_, kAheadBlock, 1, true);
    } catch (const std::bad_alloc&) {
      RaiseICDException("Not enough memory to unzip %s", kModule, inflater_->shown().c_str());
    }
  }
  // Asks for one byte only, so it waits for a new block just when the current one is used up. With
  // 10 bytes left and n = 4096 it returns 10; a stored failure is thrown once those are consumed.
  const size_t got = std::min(n, ahead_->Ensure(1));
  std::memcpy(buffer, ahead_->Data(), got);
  ahead_->Skip(got);
  return got;
}

void TGzipInputStream::CheckSize() const { inflater_->CheckSize(); }

uint64_t TGzipInputStream::compressed_done() const { return inflater_->done(); }

uint64_t TGzipInputStream::compressed_size() const { return inflater_->size(); }

// --- TGzipOutputStream --------------------------------------------------------

TGzipOutputStream::TGzipOutputStream(TOutputStream& compressed, bool flush_each_write)
    : compressed_(compressed),
      flush_each_write_(flush_each_write),
      z_(new z_stream_s()),
      header_(new gz_header_s()) {
  out_.resize(kBufferSize);
  if (deflateInit2(z_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    z_.reset();
    RaiseICDException("Not enough memory to zip the output", kModule);
  }
  // No name and time 0 already; the system byte says "unknown" rather than
  // the building system, so every platform writes the same bytes.
  header_->os = 255;
  deflateSetHeader(z_.get(), header_.get());
}

TGzipOutputStream::~TGzipOutputStream() {
  if (z_ != nullptr) deflateEnd(z_.get());
}

// A full buffer may mean that zlib holds more, so deflate() is called again with the same flush
// until it leaves room. For 600 KiB of output the buffers carry 256, 256 and 88 KiB. On return all
// of next_in is consumed, so Write() keeps no pointer to the caller's data.
void TGzipOutputStream::Deflate(int flush) {
  z_stream_s& z = *z_;
  int status;
  do {
    z.next_out = out_.data();
    z.avail_out = static_cast<uInt>(out_.size());
    status = deflate(&z, flush);
    const size_t have = out_.size() - z.avail_out;
    if (have > 0) compressed_.Write(reinterpret_cast<const char*>(out_.data()), have);
  } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

void TGzipOutputStream::Write(const char* data, size_t n) {
  while (n > 0) {
    const size_t piece = std::min(n, kMaxPiece);
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_->avail_in = static_cast<uInt>(piece);
    Deflate(flush_each_write_ ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    data += piece;
    n -= piece;
  }
}

// Without any Write() before it, this still produces a valid gzip member with no data. The
// destructor does not do this work, so a stream dropped unclosed leaves its member cut short.
void TGzipOutputStream::Close() {
  z_->next_in = nullptr;
  z_->avail_in = 0;
  Deflate(Z_FINISH);
  compressed_.Close();
}

// --- TGzipWriters ------------------------------------------------------------

TGzipWriters::TGzipWriters(int threads)
    : threads_(std::min(threads > 0 ? threads : ZdOsProcessorCount(), kMostCompressors)) {}

// A thread count of 0 on a 16-processor machine becomes 6 and gives the parallel writer; on a
// single processor it becomes 1. The returned reference stays good as writers_ grows, since the
// vector moves only the pointers.
TOutputStream& TGzipWriters::Over(TOutputStream& stream, bool gzip, bool flush_each_write) {
  if (!gzip) return stream;
  if (threads_ == 1) {
    writers_.push_back(std::make_unique<TGzipOutputStream>(stream, flush_each_write));
  } else {
    writers_.push_back(
        std::make_unique<TParallelGzipOutputStream>(stream, flush_each_write, threads_));
  }
  return *writers_.back();
}
