// gzip for the registry formats' files: a TInputStream that unzips another
// TInputStream, a TOutputStream that zips into another TOutputStream (and
// one that zips on worker threads, ParallelGzip.h), and the gzip writers of
// a run. zlib does the work.
//
// Memory is flat: each stream holds a few buffers and zlib's state, whatever
// the data expands to, so a gzip bomb takes time in proportion to what it
// expands to, never memory.
//
// Each stream is used by one thread at a time; TGzipInputStream's
// compressed_done() may be read from any thread.
#ifndef BATCH_STREAMS_GZIPSTREAMS_H_
#define BATCH_STREAMS_GZIPSTREAMS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"

struct z_stream_s;
struct gz_header_s;

// True when `name` ends in ".gz" (any case): the registry formats read or
// write such a file through gzip.
bool IsGzipName(const std::string& name);

// The unzipped bytes of a gzip file. Every member of a file of several
// (as `cat a.gz b.gz` makes) is read, in order; each member's CRC and length
// are checked. A gzip file cannot be cut into pieces unzipped apart, so with
// `read_ahead` one worker thread, started by the first Read(), unzips a file
// of known size ahead of the reader, up to three blocks of 1 MiB
// (TBlockReader); its errors surface where the reader reaches them.
class TGzipInputStream final : public TInputStream {
 public:
  // Reads the gzip data from `compressed` (owned). `shown` names the file in
  // messages: `input file "in.csv.gz"`. Throws ICDException "Not enough
  // memory ..." when zlib cannot start.
  TGzipInputStream(std::unique_ptr<TInputStream> compressed, std::string shown,
                   bool read_ahead = BlockWorkersPay());
  ~TGzipInputStream() override;

  // Throws ICDException "Cannot read <shown>: ..." for data that is not
  // gzip, corrupt (a CRC or length that does not match included) or cut
  // short, with the byte offset in the compressed file where it was found,
  // and what the compressed stream throws.
  size_t Read(char* buffer, size_t n) override;

  // The unzipped size is not known beforehand.
  uint64_t Size() const override { return 0; }
  void CheckSize() const override;

  // Compressed bytes unzipped so far (with `read_ahead`, a few blocks ahead
  // of what was read), and the compressed file's size (0 when not known).
  uint64_t compressed_done() const;
  uint64_t compressed_size() const;

 private:
  class TInflater;

  std::unique_ptr<TInflater> inflater_;
  const bool read_ahead_;
  std::unique_ptr<TBlockReader> ahead_;  // made by the first Read(); goes before inflater_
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
  // `threads`: the compressor threads of each writer; 0 for one per
  // processor (ZdOsProcessorCount), 1 for a TGzipOutputStream, which
  // compresses on the writing thread. At most kMostCompressors either way.
  explicit TGzipWriters(int threads);

  // Each compressor holds up to two stretches of 1 MiB and its deflate
  // state, about 2.5 MiB: six keep memory flat beside the readers and
  // compress as fast as the gzip input is unzipped (1 GB of NAACCR XML:
  // 1.4 s with 6 as with 15).
  static constexpr int kMostCompressors = 6;

  // `stream` itself, or a gzip writer over it (kept here) when `gzip`.
  TOutputStream& Over(TOutputStream& stream, bool gzip, bool flush_each_write);

 private:
  const int threads_;
  std::vector<std::unique_ptr<TOutputStream>> writers_;
};


#endif  // BATCH_STREAMS_GZIPSTREAMS_H_
