// In-memory streams for the batch run's tests: an input handed out in pieces
// (and failing at its end if told to), an output that keeps what it gets (and
// fails after some bytes or on close if told to).
#ifndef ICD_TESTS_BATCH_TESTSTREAMS_H_
#define ICD_TESTS_BATCH_TESTSTREAMS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "batch/streams/BatchStreams.h"
#include "batch/streams/GzipStreams.h"
#include "zd/ICDException.h"

namespace teststreams {

// Input held in memory, handed out in pieces of at most `chunk` bytes so that
// records straddling reads are exercised. With `fail_at_end`, a read at the
// end fails instead of returning 0.
class StringInput final : public TInputStream {
 public:
  explicit StringInput(std::string data, size_t chunk = SIZE_MAX, bool fail_at_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_at_end_(fail_at_end) {}
  size_t Read(char* buffer, size_t n) override {
    ++reads_;
    size_t count = std::min({n, chunk_, data_.size() - pos_});
    if (count == 0 && n > 0 && fail_at_end_) {
      RaiseICDException("Cannot read test stream: Input/output error", "Cwrapper");
    }
    std::memcpy(buffer, data_.data() + pos_, count);
    pos_ += count;
    return count;
  }
  uint64_t Size() const override { return data_.size(); }

  std::atomic<int> reads_{0};

 private:
  const std::string data_;
  const size_t chunk_;
  const bool fail_at_end_;
  size_t pos_ = 0;
};

// Output collected in memory; can be told to fail after some bytes (keeping
// the bytes that fit) or on close.
class StringOutput final : public TOutputStream {
 public:
  void Write(const char* data, size_t n) override {
    ++writes_;
    EXPECT_FALSE(closed_) << "write after close";
    if (data_.size() + n > fail_after_) {
      data_.append(data, fail_after_ - data_.size());
      RaiseICDException("Cannot write test stream: No space left on device", "Cwrapper");
    }
    data_.append(data, n);
  }
  void Close() override {
    closed_ = true;
    if (fail_close_) RaiseICDException("Cannot close test stream: Input/output error", "Cwrapper");
  }

  // Forgets what was written, keeping the failure settings.
  void Clear() {
    data_.clear();
    writes_ = 0;
    closed_ = false;
  }
  void Reset() {
    Clear();
    fail_after_ = SIZE_MAX;
    fail_close_ = false;
  }

  std::string data_;
  int writes_ = 0;  // calls of Write, failed ones too
  size_t fail_after_ = SIZE_MAX;
  bool fail_close_ = false;
  bool closed_ = false;
};

// `data` in gzip, as one member.
inline std::string Zip(const std::string& data) {
  StringOutput out;
  TGzipOutputStream gzip(out, false);
  gzip.Write(data.data(), data.size());
  gzip.Close();
  return out.data_;
}

}  // namespace teststreams

#endif  // ICD_TESTS_BATCH_TESTSTREAMS_H_
