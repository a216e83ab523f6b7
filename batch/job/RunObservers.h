// Observers a run puts between its caller's observer and the format: each
// passes every hook on and adds one thing of its own.
#ifndef BATCH_JOB_RUNOBSERVERS_H_
#define BATCH_JOB_RUNOBSERVERS_H_

#include <cstdint>

#include "batch/formats/RecordFormat.h"
#include "batch/outputs/ReviewList.h"
#include "batch/streams/GzipStreams.h"

// Passes a run's hooks on to `caller`, with progress counted in the
// compressed bytes of `input` rather than the unzipped bytes a format reads.
class TGzipProgress final : public TRunObserver {
 public:
  // Both borrowed; `caller` may be null.
  TGzipProgress(TRunObserver* caller, const TGzipInputStream& input)
      : caller_(caller), input_(input) {}

  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override;
  bool StopRequested() override { return caller_ != nullptr && caller_->StopRequested(); }
  bool WantsFlaggedRecords() const override {
    return caller_ != nullptr && caller_->WantsFlaggedRecords();
  }
  void RecordFlagged(const TFlaggedRecord& record) override {
    if (caller_ != nullptr) caller_->RecordFlagged(record);
  }
  void RecordsDone() override {
    if (caller_ != nullptr) caller_->RecordsDone();
  }

 private:
  TRunObserver* const caller_;
  const TGzipInputStream& input_;
};

// Passes the caller's hooks on and writes the review list.
class TReviewingProgress final : public TRunObserver {
 public:
  TReviewingProgress(TRunObserver* caller, TReviewList* review)
      : caller_(caller), review_(review) {}

  void Progress(uint64_t bytes_done, uint64_t bytes_total, int64_t records_done) override {
    if (caller_ != nullptr) caller_->Progress(bytes_done, bytes_total, records_done);
  }
  bool StopRequested() override { return caller_ != nullptr && caller_->StopRequested(); }
  bool WantsFlaggedRecords() const override {
    return review_ != nullptr || (caller_ != nullptr && caller_->WantsFlaggedRecords());
  }
  void RecordFlagged(const TFlaggedRecord& record) override {
    if (review_ != nullptr) review_->Add(record);
    if (caller_ != nullptr) caller_->RecordFlagged(record);
  }
  void RecordsDone() override {
    // Complete before the report says the run succeeded.
    if (review_ != nullptr) review_->Finish();
    if (caller_ != nullptr) caller_->RecordsDone();
  }

 private:
  TRunObserver* const caller_;
  TReviewList* const review_;
};

#endif  // BATCH_JOB_RUNOBSERVERS_H_
