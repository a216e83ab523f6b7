// A run's hooks that keep what they are told: each flagged record as text,
// the progress reports, and a stop request after a number of blocks.
#ifndef ICD_TESTS_BATCH_RECORDINGPROGRESS_H_
#define ICD_TESTS_BATCH_RECORDINGPROGRESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats/RecordFormat.h"

namespace testprogress {

class Recording final : public TRunObserver {
 public:
  // One flagged record as "number@offset id site/histology/behaviour ->
  // icd2_histology/icd2_behaviour flags [note]".
  std::vector<std::string> flagged;
  uint64_t last_done = 0, last_total = 0;
  int64_t last_records = 0;
  int stop_after_blocks = -1;  // StopRequested() true after this many asks; -1 never
  bool done = false;

  bool went_back = false;  // a report of fewer bytes or records than the one before

  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
    if (bytes_done < last_done || records_done < last_records) went_back = true;
    last_done = bytes_done;
    last_total = bytes_total;
    last_records = records_done;
  }
  bool StopRequested() override { return stop_after_blocks >= 0 && asks_++ >= stop_after_blocks; }
  bool WantsFlaggedRecords() const override { return true; }
  void RecordFlagged(const TFlaggedRecord& r) override {
    std::string text = std::to_string(r.number) + "@" + std::to_string(r.offset) + " " +
                       std::string(r.id) + " " + std::string(r.site) + "/" +
                       std::string(r.histology) + "/" + std::string(r.behaviour) + " -> " +
                       std::string(r.icd2_histology) + "/" + std::string(r.icd2_behaviour) + " " +
                       std::string(r.flags, 4);
    if (r.note != nullptr) text += std::string(" [") + r.note + "]";
    flagged.push_back(text);
  }
  void RecordsDone() override { done = true; }

 private:
  int asks_ = 0;
};

}  // namespace testprogress

#endif  // ICD_TESTS_BATCH_RECORDINGPROGRESS_H_
