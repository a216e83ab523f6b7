#include "batch/formats/fixed/FixedFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "batch/formats/FormatParts.h"
#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"
#include "zd/ICDException.h"
#include "batch/outputs/MappingSummary.h"
#include "convert/TConvertLookup.h"

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;

enum class LineEnd { kUnknown, kCrLf, kLf };

[[noreturn]] void RaiseBadLineEnd(int64_t record, uint64_t offset, LineEnd line_end,
                                  int32_t input_length) {
  RaiseICDException("Input record %" PRId64
                    " is not followed by its line end (%s) at byte "
                    "offset %" PRIu64 "; is the length of input record (%d) right?",
                    kModule, record, line_end == LineEnd::kLf ? "LF" : "CR LF", offset,
                    input_length);
}

}  // namespace

void TFixedFormat::Flag(const char* record, const TConversionResult& result, int64_t number,
                        uint64_t offset, TRunObserver* progress) const {
  TFlaggedRecord flagged{number,
                         offset,
                         std::string_view(record + id_.offset, static_cast<size_t>(id_.length)),
                         std::string_view(record + layout_.site_offset, 4),
                         std::string_view(record + layout_.histology_offset, 4),
                         std::string_view(record + layout_.behaviour_offset, 1),
                         std::string_view(result.histology, 4),
                         std::string_view(&result.behaviour, 1),
                         result.flags};
  progress->RecordFlagged(flagged);
}

TConversionCounts TFixedFormat::Convert(TInputStream& input, TOutputStream& output,
                                        TRunObserver* progress) {
  return tally_ != nullptr ? ConvertRecords<true>(input, output, progress)
                           : ConvertRecords<false>(input, output, progress);
}

template <bool kWithTally>
TConversionCounts TFixedFormat::ConvertRecords(TInputStream& input, TOutputStream& output,
                                               TRunObserver* progress) {
  const TRecordLayout& layout = layout_;
  const size_t in_length = static_cast<size_t>(layout.input_length);
  const size_t out_length = static_cast<size_t>(layout.output_length);
  const size_t copy_length = std::min(in_length, out_length);
  const size_t out_stride = out_length + 2;
  const size_t site_offset = static_cast<size_t>(layout.site_offset);
  const size_t histology_offset = static_cast<size_t>(layout.histology_offset);
  const size_t behaviour_offset = static_cast<size_t>(layout.behaviour_offset);
  const size_t icd2_histology_offset = static_cast<size_t>(layout.icd2_histology_offset);
  const size_t icd2_behaviour_offset = static_cast<size_t>(layout.icd2_behaviour_offset);
  const bool with_flags = layout.flags_offset >= 0;
  const size_t flags_offset = with_flags ? static_cast<size_t>(layout.flags_offset) : 0;

  std::unique_ptr<TBlockReader> reader;
  std::unique_ptr<TBlockWriter> writer;
  const TConvertLookup* lookup = nullptr;
  try {
    lookup = &TConvertLookup::Get();
    const bool threaded = BlockWorkersPay();
    // Input of unknown size (a pipe) is read on this thread: a read ahead
    // would keep a stopped run waiting for a block more of a slow pipe.
    reader = std::make_unique<TBlockReader>(input, std::max(kBlockSize, in_length + 2),
                                            in_length + 2, threaded && input.Size() > 0);
    writer = std::make_unique<TBlockWriter>(output, std::max(kBlockSize, out_stride), threaded);
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory for records of %d and %d bytes", kModule,
                      layout.input_length, layout.output_length);
  }
  const TKeepRecordsWritten keep_count(*writer, &handed_on_);

  // Assembles the output record of `record` at `out`: the first bytes of the
  // input record, the three fields overlaid in this order (later wins), CR LF.
  // The zero bytes behind a shorter input record are not written: the
  // writer's blocks start zeroed and hold every record at the same place in
  // every fill, and nothing else ever writes there.
  // Records are counted per outcome and the counts added up at the end.
  // `number` and `at` place the record in the input for RecordFlagged(),
  // called only for the outcomes the caller asked for.
  const unsigned flagged_outcomes = FlaggedOutcomes(progress);
  int64_t outcomes[TConvertLookup::kOutcomes] = {};
  auto convert_record = [&](const char* record, char* out, int64_t number, uint64_t at) {
    const TConversionResult& result =
        lookup->Find(record + site_offset, record + histology_offset, record[behaviour_offset]);
    std::memcpy(out, record, copy_length);
    std::memcpy(out + icd2_histology_offset, result.histology, 4);
    out[icd2_behaviour_offset] = result.behaviour;
    if (with_flags) std::memcpy(out + flags_offset, result.flags, 4);
    std::memcpy(out + out_length, "\r\n", 2);
    ++outcomes[result.outcome];
    if constexpr (kWithTally) tally_->Add(result);
    if (result.outcome & flagged_outcomes) Flag(record, result, number, at, progress);
  };

  int64_t records_read = 0;
  LineEnd line_end = LineEnd::kUnknown;
  uint64_t offset = 0;  // of the current record in the input
  // Stops at a block boundary when asked: the records converted so far go to
  // the output, which is then said to be incomplete.
  TBlockBoundary boundary(progress, input.Size());

  try {
    for (;;) {
      size_t available = reader->Ensure(in_length + 2);
      if (progress != nullptr && reader->TakeRefilled()) {
        boundary.Reached(offset, records_read, *writer);
      }
      if (available < in_length) break;  // a partial last record is dropped
      const char* record = reader->Data();
      const char* end = record + in_length;
      size_t after = available - in_length;  // below 2 only at the end of the input

      if (line_end == LineEnd::kUnknown) {
        if (after >= 1 && end[0] == '\n' && record[in_length - 1] != '\r') {
          line_end = LineEnd::kLf;  // a lone LF: a file written on Linux
        } else if (after < 1 || end[0] == '\r') {
          line_end = LineEnd::kCrLf;
        } else if (end[0] == '\n') {
          // A CR as the record's last byte and LF after it: a CR LF file read
          // with a record length one too large.
          line_end = LineEnd::kCrLf;
        } else {
          // No line end where one belongs: the record length is wrong. The
          // file's first line end tells which kind the message should name.
          const void* lf = std::memchr(record, '\n', available);
          const char* at = static_cast<const char*>(lf);
          line_end =
              at != nullptr && (at == record || at[-1] != '\r') ? LineEnd::kLf : LineEnd::kCrLf;
        }
      }

      // Every record whose line end and the two bytes after it are in the
      // buffer, in one go. A record not followed by its line end stops it; the
      // general step below then reports it.
      if (after >= 2) {
        const bool crlf = line_end == LineEnd::kCrLf;
        const size_t stride = in_length + (crlf ? 2 : 1);
        const char* const first = record;
        const char* const last = record + (after - 2) / stride * stride;
        char* out = writer->Space();
        char* out_end = out + writer->Room() / out_stride * out_stride;
        char* out_begin = out;
        for (; record <= last; record += stride) {
          const char* line = record + in_length;
          if (crlf ? std::memcmp(line, "\r\n", 2) != 0 : line[0] != '\n') break;
          if (out == out_end) {
            writer->Commit(out - out_begin, static_cast<int64_t>((out - out_begin) / out_stride));
            writer->Flush();
            out = out_begin = writer->Space();
            out_end = out + writer->Room() / out_stride * out_stride;
          }
          convert_record(record, out, records_read + 1,
                         offset + static_cast<uint64_t>(record - first));
          out += out_stride;
          ++records_read;
        }
        writer->Commit(out - out_begin, static_cast<int64_t>((out - out_begin) / out_stride));
        const size_t done = static_cast<size_t>(record - first);
        reader->Skip(done);
        offset += done;
        if (done > 0) continue;
      }

      // One record near the end of the input, or one not followed by its line
      // end.
      size_t skip;
      bool ok;
      if (line_end == LineEnd::kCrLf) {
        skip = std::min<size_t>(after, 2);
        ok = (skip < 1 || end[0] == '\r') && (skip < 2 || end[1] == '\n');
      } else {
        skip = std::min<size_t>(after, 1);
        ok = skip < 1 || end[0] == '\n';
      }
      if (!ok) {
        // The output keeps the records before this one. A failure to store
        // blocks handed on earlier came first; one of the last block is
        // secondary to the error that stops the run.
        writer->Settle();
        try {
          writer->Finish();
        } catch (const ICDException&) {
        }
        RaiseBadLineEnd(records_read + 1, offset + in_length, line_end, layout.input_length);
      }
      ++records_read;
      writer->MakeRoom(out_stride);
      convert_record(record, writer->Space(), records_read, offset);
      writer->Commit(out_stride, 1);
      reader->Skip(in_length + skip);
      offset += in_length + skip;
    }
  } catch (...) {
    // A failure to write a block handed on before this error happened first.
    writer->Settle();
    throw;
  }

  writer->Finish();
  boundary.Finish(offset, records_read);

  TConversionCounts counts;
  counts.records_read = records_read;
  counts.records_written = writer->written();
  AddOutcomeCounts(outcomes, &counts);
  return counts;
}

TConversionCounts RunConversion(TInputStream& input, TOutputStream& output, TOutputStream& report,
                                const TRecordLayout& layout, TRunObserver* progress) {
  TFixedFormat format(layout);
  return ConvertStreams(format, input, output, report, progress);
}
