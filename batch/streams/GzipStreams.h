// gzip for the registry formats' files: a TInputStream that unzips another
// TInputStream, a TOutputStream that zips into another TOutputStream, and
// the progress hooks of a run over a gzip input (progress is counted in the
// compressed bytes, the only size known beforehand). zlib does the work.
//
// Memory is flat: each stream holds one buffer of compressed bytes and
// zlib's state (about 300 KiB in all), whatever the data expands to, so a
// gzip bomb takes time in proportion to what it expands to, never memory.
//
// Each stream is used by one thread at a time; TGzipInputStream's
// compressed_done() may be read from any thread.
#ifndef BATCH_STREAMS_GZIPSTREAMS_H_
#define BATCH_STREAMS_GZIPSTREAMS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"

struct z_stream_s;
struct gz_header_s;

// True when `name` ends in ".gz" (any case): the registry formats read or
// write such a file through gzip.
bool IsGzipName(const std::string& name);

// The unzipped bytes of a gzip file. Every member of a file of several
// (as `cat a.gz b.gz` makes) is read, in order; each member's CRC and length
// are checked.
class TGzipInputStream final : public TInputStream {
 public:
  // Reads the gzip data from `compressed` (owned). `shown` names the file in
  // messages: `input file "in.csv.gz"`. Throws ICDException "Not enough
  // memory ..." when zlib cannot start.
  TGzipInputStream(std::unique_ptr<TInputStream> compressed, std::string shown);
  ~TGzipInputStream() override;

  // Throws ICDException "Cannot read <shown>: ..." for data that is not
  // gzip, corrupt (a CRC or length that does not match included) or cut
  // short, with the byte offset in the compressed file where it was found,
  // and what the compressed stream throws.
  size_t Read(char* buffer, size_t n) override;

  // The unzipped size is not known beforehand.
  uint64_t Size() const override { return 0; }
  void CheckSize() const override { compressed_->CheckSize(); }

  // Compressed bytes unzipped so far, and the compressed file's size (0
  // when not known).
  uint64_t compressed_done() const { return done_.load(std::memory_order_relaxed); }
  uint64_t compressed_size() const { return compressed_->Size(); }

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

// Zips what it is given into `compressed` (borrowed; outlives this object)
// as one gzip member (no file name, time 0, so the same data always gives
// the same bytes).
class TGzipOutputStream final : public TOutputStream {
 public:
  // `flush_each_write`: every Write() hands `compressed` all it needs to
  // unzip everything written so far (for an output read as it is written,
  // a pipe or a device, whose message counts the records it received).
  // Throws ICDException "Not enough memory ..." when zlib cannot start.
  TGzipOutputStream(TOutputStream& compressed, bool flush_each_write);
  // Releases zlib's state; nothing more is written.
  ~TGzipOutputStream() override;

  // Throws what `compressed` throws.
  void Write(const char* data, size_t n) override;
  // Ends the gzip member, hands on its last bytes and closes `compressed`.
  void Close() override;

 private:
  // Deflates the pending input with `flush` and hands on every full buffer.
  void Deflate(int flush);

  TOutputStream& compressed_;
  const bool flush_each_write_;
  std::unique_ptr<z_stream_s> z_;
  std::unique_ptr<gz_header_s> header_;  // read by zlib until it wrote the header
  std::vector<unsigned char> out_;
};

// The gzip writers of a run's output files. Each writes into a stream it
// borrows: destroy this object before those streams.
class TGzipWriters {
 public:
  // `stream` itself, or a gzip writer over it (kept here) when `gzip`.
  TOutputStream& Over(TOutputStream& stream, bool gzip, bool flush_each_write);

 private:
  std::vector<std::unique_ptr<TGzipOutputStream>> writers_;
};

#endif  // BATCH_STREAMS_GZIPSTREAMS_H_
