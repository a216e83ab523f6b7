// PieceInput: a run's input over bytes in memory that hands them out at most
// `piece` bytes a read, so that the fuzz targets of the batch formats see
// records, rows and tags cut anywhere, as pipes and gzip streams cut them.
#ifndef FUZZ_PIECEINPUT_H_
#define FUZZ_PIECEINPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "batch/streams/BatchStreams.h"

namespace fuzz {

class PieceInput final : public TInputStream {
 public:
  // `data` must outlive the stream.
  PieceInput(const std::string& data, size_t piece) : data_(data), piece_(piece) {}
  size_t Read(char* buffer, size_t n) override {
    const size_t count = std::min({n, piece_, data_.size() - at_});
    std::memcpy(buffer, data_.data() + at_, count);
    at_ += count;
    return count;
  }
  uint64_t Size() const override { return data_.size(); }

 private:
  const std::string& data_;
  const size_t piece_;
  size_t at_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_PIECEINPUT_H_
