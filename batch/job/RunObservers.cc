/*
 * Swaps the format's unzipped byte counts for the gzip stream's compressed position and size.
 */
#include "batch/job/RunObservers.h"

void TGzipProgress::Progress(uint64_t /*bytes_done*/, uint64_t /*bytes_total*/,
                             int64_t records_done) {
  if (caller_ != nullptr) {
    caller_->Progress(input_.compressed_done(), input_.compressed_size(), records_done);
  }
}
