// A gzip writer that compresses on worker threads, for outputs of many
// gigabytes. What it is given is cut into stretches of a fixed size; each is
// deflated on its own, with the 32 KiB before it as its dictionary (so the
// ratio stays that of one stream, within a fraction of a percent), and ends
// on a byte boundary with a sync flush, the last one with the end of the
// data. The pieces are written in order, with one header and one trailer
// (the CRC joined from each stretch's), as one ordinary gzip member: any gzip
// reader reads it, as pigz's output.
//
// The bytes written depend only on the data and the stretch size (and, with
// `flush_each_write`, on where the writes end): never on the number of
// threads or on which thread did what, so the same data always gives the
// same file.
//
// Memory is bounded: two stretches per thread at most are held at once (each
// its bytes and room for their compressed form), and each worker has zlib's
// state (about 270 KiB). An output of one stretch or less is compressed on
// the caller's thread at Close() and starts no thread.
//
// Used by one thread at a time, like every stream. The compressed stream is
// written on the caller's thread, in Write() and Close(), so what it throws
// reaches the caller as it is. A worker's failure is thrown on the caller's
// thread when its stretch is next to be written. After a failure every
// later call throws it again instead of writing a member with a gap in it.
#ifndef BATCH_STREAMS_PARALLELGZIP_H_
#define BATCH_STREAMS_PARALLELGZIP_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/streams/BatchStreams.h"

struct z_stream_s;

// How a TParallelGzipOutputStream cuts its data.
struct TGzipStretches {
  // Bytes of data a stretch; at least 1. 1 MiB: smaller stretches cost more
  // hand-overs between threads, larger ones memory (docs/performance.md).
  size_t size = size_t{1} << 20;
  // Tests: the stretch (counted from 0) whose compression fails in its
  // worker as if memory ran out; -1 for none.
  int64_t fail_at = -1;
};

class TParallelGzipOutputStream final : public TOutputStream {
 public:
  // Zips into `compressed` (borrowed; outlives this object) with up to
  // `threads` (at least 1) worker threads, started as stretches wait for
  // one. Throws ICDException "Not enough memory to zip the output".
  TParallelGzipOutputStream(TOutputStream& compressed, bool flush_each_write, int threads,
                            TGzipStretches stretches = {});
  // Stops the workers after the stretches they are compressing; nothing
  // more is written.
  ~TParallelGzipOutputStream() override;

  // Throws what `compressed` throws, and "Not enough memory to zip the
  // output" for a stretch a worker could not compress. With
  // `flush_each_write`, returns once `compressed` took all it needs to
  // unzip everything written so far.
  void Write(const char* data, size_t n) override;
  // Compresses and writes what is left, the trailer included, and closes
  // `compressed`.
  void Close() override;

 private:
  struct Stretch;
  // One worker's deflate state, made for its first stretch.
  struct Deflater {
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater();
    std::unique_ptr<z_stream_s> z;
  };

  // A stretch to fill, once one is free (writing finished ones if needed),
  // with the data before it as its dictionary.
  Stretch* Take();
  // Hands `s` to the workers (or compresses it here when none runs).
  void Submit(Stretch* s, bool last);
  // Writes the oldest stretch handed on, waiting until it is compressed.
  void WriteOldest();
  // Writes the stretches at the front that are compressed; waits for none.
  void WriteFinished();
  // Compresses `s` with `d` (raw deflate), and its CRC.
  void Compress(Stretch& s, Deflater& d) const;
  void Work();
  // Throws the failure kept from an earlier call, if any.
  void ThrowIfFailed() const;

  TOutputStream& compressed_;
  const bool flush_each_write_;
  const size_t threads_;
  const TGzipStretches stretches_;
  std::vector<std::unique_ptr<Stretch>> all_;  // made as needed, up to 2 a thread
  std::vector<Stretch*> free_;
  std::deque<Stretch*> handed_on_;  // to be written, oldest first
  Stretch* filling_ = nullptr;      // taking the caller's data
  std::vector<unsigned char> window_;  // the last 32 KiB of data handed on
  int64_t numbered_ = 0;               // stretches handed on
  bool header_written_ = false;
  uint32_t crc_ = 0;    // of the data written
  uint64_t total_ = 0;  // bytes of data written
  std::exception_ptr failure_;
  Deflater own_;  // for stretches compressed on the caller's thread

  // Shared with the workers.
  std::mutex mutex_;
  std::condition_variable work_;  // a stretch waits, or the workers must stop
  std::condition_variable done_;  // a stretch is compressed
  std::deque<Stretch*> queue_;    // waiting for a worker
  size_t idle_ = 0;               // workers waiting for a stretch
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

#endif  // BATCH_STREAMS_PARALLELGZIP_H_
