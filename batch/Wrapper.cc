#include "Wrapper.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "BatchStreams.h"
#include "BlockBuffers.h"
#include "ICDException.h"
#include "TConvertLookup.h"

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;
// Progress is reported at most once a MiB of input (and at the end).
constexpr uint64_t kProgressStep = uint64_t{1} << 20;

// Decimal number as the window's texts are read: white space, sign, digits up
// to the first other character, 0 without digits. Saturates far beyond any
// record length, so that absurd texts cannot overflow and messages still show
// the number as typed.
int64_t ReadNumber(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  constexpr int64_t kSaturated = std::numeric_limits<int64_t>::max() / 10 - 9;
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value <= kSaturated ? value * 10 + (*p - '0') : kSaturated;
    ++p;
  }
  return negative ? -value : value;
}

int32_t CheckLength(const char* name, int64_t length) {
  if (length < 1) {
    RaiseICDException("%s is %" PRId64 "; it must be at least 1", kModule, name, length);
  }
  if (length > kMaxRecordLength) {
    RaiseICDException("%s is %" PRId64 "; it must be at most %d bytes", kModule, name, length,
                      kMaxRecordLength);
  }
  return static_cast<int32_t>(length);
}

// Checks that `width` bytes at 1-based `column` lie inside a record of
// `record_length` bytes and returns the 0-based offset.
int32_t CheckField(const char* name, int64_t column, int32_t width, const char* record,
                   int32_t record_length, const char* length_name) {
  int32_t last = record_length - (width - 1);
  const char* chars = width == 1 ? "character" : "characters";
  if (last < 1) {
    RaiseICDException(
        "%s is %" PRId64
        ", but its %d %s do not fit in an %s of %d bytes (%s must be at "
        "least %d)",
        kModule, name, column, width, chars, record, record_length, length_name, width);
  }
  if (column < 1 || column > last) {
    RaiseICDException("%s is %" PRId64
                      "; it must be from 1 to %d so that its %d %s lie within the %s "
                      "of %d bytes",
                      kModule, name, column, last, width, chars, record, record_length);
  }
  return static_cast<int32_t>(column - 1);
}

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

TRecordLayout ReadRecordLayout(const char* in_length, const char* out_length, const char* site_col,
                               const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                               const char* icd2_beh_col, const char* flags_col) {
  static constexpr char kIn[] = "input record";
  static constexpr char kOut[] = "output record";
  static constexpr char kInName[] = "Length of Input Record";
  static constexpr char kOutName[] = "Length of Output Record";
  TRecordLayout layout;
  layout.input_length = CheckLength(kInName, ReadNumber(in_length));
  const int32_t in = layout.input_length;
  layout.site_offset =
      CheckField("ICD-O-3 Topology Start Column", ReadNumber(site_col), 4, kIn, in, kInName);
  layout.histology_offset =
      CheckField("ICD-O-3 Histology Start Column", ReadNumber(hist_col), 4, kIn, in, kInName);
  layout.behaviour_offset =
      CheckField("ICD-O-3 Behavior Column", ReadNumber(beh_col), 1, kIn, in, kInName);

  layout.output_length = CheckLength(kOutName, ReadNumber(out_length));
  const int32_t out = layout.output_length;
  layout.icd2_histology_offset = CheckField("ICD-O-2 Histology Start Column",
                                            ReadNumber(icd2_hist_col), 4, kOut, out, kOutName);
  layout.icd2_behaviour_offset =
      CheckField("ICD-O-2 Behavior Column", ReadNumber(icd2_beh_col), 1, kOut, out, kOutName);
  const int64_t flags_column = ReadNumber(flags_col);
  layout.flags_offset = flags_column <= 0 ? -1
                                          : CheckField("Conversion Flags Start Column",
                                                       flags_column, 4, kOut, out, kOutName);
  return layout;
}

std::string FormatReport(const TConversionCounts& counts) {
  struct Line {
    const char* label;
    int64_t count;
  };
  const Line lines[] = {
      {"Records read from input file:", counts.records_read},
      {"Records written to converted file:", counts.records_written},
      {"Records not converted:", counts.not_converted},
      {nullptr, 0},
      {"Hand review:", counts.hand_review},
      {"ICD-O-3 Site code Out of Range:", counts.invalid_site},
      {"Invalid ICD-O-3 Histology codes:", counts.invalid_histology},
      {"Invalid ICD-O-3 Behavior codes:", counts.invalid_behaviour},
  };
  std::string text = "             Conversion Program Results\r\n";
  for (const Line& line : lines) {
    if (line.label != nullptr) {
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "%-39s%10" PRId64, line.label, line.count);
      text += buffer;
    }
    text += "\r\n";
  }
  return text;
}

TConversionCounts RunConversion(TInputStream& input, TOutputStream& output, TOutputStream& report,
                                const TRecordLayout& layout, TConversionProgress* progress) {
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
    reader = std::make_unique<TBlockReader>(input, std::max(kBlockSize, in_length + 2),
                                            in_length + 2, threaded);
    writer = std::make_unique<TBlockWriter>(output, std::max(kBlockSize, out_stride), threaded);
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory for records of %d and %d bytes", kModule,
                      layout.input_length, layout.output_length);
  }

  // Assembles the output record of `record` at `out`: the first bytes of the
  // input record, the three fields overlaid in this order (later wins), CR LF.
  // The zero bytes behind a shorter input record are not written: the
  // writer's blocks start zeroed and hold every record at the same place in
  // every fill, and nothing else ever writes there.
  // Records are counted per outcome and the counts added up at the end.
  int64_t outcomes[TConvertLookup::kOutcomes] = {};
  auto convert_record = [&](const char* record, char* out) {
    const TConversionResult& result =
        lookup->Find(record + site_offset, record + histology_offset, record[behaviour_offset]);
    std::memcpy(out, record, copy_length);
    std::memcpy(out + icd2_histology_offset, result.histology, 4);
    out[icd2_behaviour_offset] = result.behaviour;
    if (with_flags) std::memcpy(out + flags_offset, result.flags, 4);
    std::memcpy(out + out_length, "\r\n", 2);
    ++outcomes[result.outcome];
  };

  int64_t records_read = 0;
  LineEnd line_end = LineEnd::kUnknown;
  uint64_t offset = 0;  // of the current record in the input
  const uint64_t total = input.Size();
  bool reported = false;
  uint64_t reported_at = 0;

  try {
    for (;;) {
      size_t available = reader->Ensure(in_length + 2);
      if (progress != nullptr && reader->TakeRefilled() &&
          (!reported || offset - reported_at >= kProgressStep)) {
        progress->Progress(offset, total);
        reported = true;
        reported_at = offset;
      }
      if (available < in_length) break;  // a partial last record is dropped
      const char* record = reader->Data();
      const char* end = record + in_length;
      size_t after = available - in_length;  // below 2 only at the end of the input

      if (line_end == LineEnd::kUnknown) {
        // A lone LF marks a file written on Linux; an LF after a CR that is part
        // of the record means the record length is one too large.
        bool lone_lf = after >= 1 && end[0] == '\n' && record[in_length - 1] != '\r';
        line_end = lone_lf ? LineEnd::kLf : LineEnd::kCrLf;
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
          convert_record(record, out);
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
      convert_record(record, writer->Space());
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
  output.Close();
  if (progress != nullptr) progress->Progress(offset, total);

  TConversionCounts counts;
  counts.records_read = records_read;
  counts.records_written = writer->written();
  for (unsigned outcome = 0; outcome < TConvertLookup::kOutcomes; ++outcome) {
    const int64_t n = outcomes[outcome];
    if (outcome & TConvertLookup::kOutcomeNotConverted) counts.not_converted += n;
    if (outcome & TConvertLookup::kOutcomeReview) counts.hand_review += n;
    if (outcome & TConvertLookup::kOutcomeInvalidSite) counts.invalid_site += n;
    if (outcome & TConvertLookup::kOutcomeInvalidHistology) counts.invalid_histology += n;
    if (outcome & TConvertLookup::kOutcomeInvalidBehaviour) counts.invalid_behaviour += n;
  }
  std::string text = FormatReport(counts);
  report.Write(text.data(), text.size());
  report.Close();
  return counts;
}

int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col, TConversionProgress* progress,
                TConversionCounts* counts) {
  try {
    const TRecordLayout layout = ReadRecordLayout(in_length, out_length, site_col, hist_col,
                                                  beh_col, icd2_hist_col, icd2_beh_col, flags_col);
    const std::string input_name = input_file != nullptr ? input_file : "";
    const std::string output_name = output_file != nullptr ? output_file : "";
    const std::string report_name = report_file != nullptr ? report_file : "";

    std::unique_ptr<TInputStream> input = OpenInputFile(input_name);
    // Refused before anything is created, so a slip of the name never empties
    // the input (or makes the report overwrite the records).
    if (IsSameFile(output_name, input_name)) {
      RaiseICDException("Output file \"%s\" is the input file \"%s\"; choose another name", kModule,
                        output_name.c_str(), input_name.c_str());
    }
    if (IsSameFile(report_name, input_name)) {
      RaiseICDException("Report file \"%s\" is the input file \"%s\"; choose another name", kModule,
                        report_name.c_str(), input_name.c_str());
    }
    if (IsSameFile(report_name, output_name)) {
      RaiseICDException("Report file \"%s\" is the output file \"%s\"; choose another name",
                        kModule, report_name.c_str(), output_name.c_str());
    }
    // Both files are held before either is emptied: a run that finds one in
    // use by another run fails here and leaves both as they were.
    std::unique_ptr<TOutputFile> output = TOutputFile::Open(output_name, "output file");
    std::unique_ptr<TOutputFile> report;
    try {
      // Asked again now that the output exists: only the system can tell where
      // a link to a file not yet there, or a ".." after a linked folder, leads.
      if (IsSameFile(report_name, output_name)) {
        RaiseICDException("Report file \"%s\" is the output file \"%s\"; choose another name",
                          kModule, report_name.c_str(), output_name.c_str());
      }
      report = TOutputFile::Open(report_name, "report file");
    } catch (const ICDException&) {
      output->Discard();
      throw;
    }
    output->Empty();
    report->Empty();
    const TConversionCounts result = RunConversion(*input, *output, *report, layout, progress);
    if (counts != nullptr) *counts = result;
    return 0;
  } catch (ICDException& e) {
    e.AddCallPath("Wrapper()", kModule);
    throw;
  }
}
