#include "batch/formats/FormatParts.h"

#include <algorithm>

namespace {

// Progress is reported at most once a MiB of input (and at the end).
constexpr uint64_t kProgressStep = uint64_t{1} << 20;

}  // namespace

void AddOutcomeCounts(const int64_t (&outcomes)[TConvertLookup::kOutcomes],
                      TConversionCounts* counts) {
  for (unsigned outcome = 0; outcome < TConvertLookup::kOutcomes; ++outcome) {
    const int64_t n = outcomes[outcome];
    if (outcome & TConvertLookup::kOutcomeNotConverted) counts->not_converted += n;
    if (outcome & TConvertLookup::kOutcomeReview) counts->hand_review += n;
    if (outcome & TConvertLookup::kOutcomeInvalidSite) counts->invalid_site += n;
    if (outcome & TConvertLookup::kOutcomeInvalidHistology) counts->invalid_histology += n;
    if (outcome & TConvertLookup::kOutcomeInvalidBehaviour) counts->invalid_behaviour += n;
  }
}

TConversionCounts TOutcomeTally::Counts(int64_t records_read, int64_t records_written) const {
  TConversionCounts counts;
  counts.records_read = records_read;
  counts.records_written = records_written;
  AddOutcomeCounts(outcomes_, &counts);
  return counts;
}

unsigned FlaggedOutcomes(TRunObserver* progress) {
  return progress != nullptr && progress->WantsFlaggedRecords()
             ? TConvertLookup::kOutcomeNotConverted | TConvertLookup::kOutcomeReview
             : 0;
}

void PutAcrossBlocks(TBlockWriter& writer, const char* data, size_t n) {
  while (n > 0) {
    if (writer.Room() == 0) writer.Flush();
    const size_t piece = std::min(n, writer.Room());
    std::memcpy(writer.Space(), data, piece);
    writer.Commit(piece, 0);
    data += piece;
    n -= piece;
  }
}

void TBlockBoundary::Report(uint64_t offset, int64_t records) {
  if (!reported_ || offset - reported_at_ >= kProgressStep) {
    progress_->Progress(offset, total_, records);
    reported_ = true;
    reported_at_ = offset;
  }
}
