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
#include "ICDException.h"
#include "TConvert.h"

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;

// Decimal number as the window's texts are read: white space, sign, digits up
// to the first other character, 0 without digits. Clamped so that absurd
// texts cannot overflow; the layout check then rejects them.
int32_t ReadNumber(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= int64_t{1} << 32) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(value);
}

void CheckLength(const char* name, int32_t length) {
  if (length < 1) {
    RaiseICDException("%s is %d; it must be at least 1", kModule, name, length);
  }
}

// Checks that `width` bytes at 1-based `column` lie inside a record of
// `record_length` bytes and returns the 0-based offset.
int32_t CheckField(const char* name, int32_t column, int32_t width, const char* record,
                   int32_t record_length, const char* length_name) {
  int32_t last = record_length - (width - 1);
  const char* chars = width == 1 ? "character" : "characters";
  if (last < 1) {
    RaiseICDException(
        "%s is %d, but its %d %s do not fit in an %s of %d bytes (%s must be at "
        "least %d)",
        kModule, name, column, width, chars, record, record_length, length_name, width);
  }
  if (column < 1 || column > last) {
    RaiseICDException(
        "%s is %d; it must be from 1 to %d so that its %d %s lie within the %s "
        "of %d bytes",
        kModule, name, column, last, width, chars, record, record_length);
  }
  return column - 1;
}

// Large-block reader that keeps at least one whole record plus its line end
// contiguous in memory.
class TBlockReader {
 public:
  TBlockReader(TInputStream& input, size_t capacity)
      : input_(input), capacity_(capacity), buffer_(new char[capacity]) {}

  // Makes `n` (<= capacity) bytes available from Data() if the input still
  // holds them and returns how many are available; fewer only at the end.
  size_t Ensure(size_t n) {
    while (end_ - pos_ < n && !at_end_) {
      if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      size_t got = input_.Read(buffer_.get() + end_, capacity_ - end_);
      if (got == 0) at_end_ = true;
      end_ += got;
      refilled_ = true;
    }
    return end_ - pos_;
  }

  const char* Data() const { return buffer_.get() + pos_; }
  void Skip(size_t n) { pos_ += n; }

  // True once after each read from the input.
  bool TakeRefilled() {
    bool refilled = refilled_;
    refilled_ = false;
    return refilled;
  }

 private:
  TInputStream& input_;
  const size_t capacity_;
  const std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;  // first unconsumed byte
  size_t end_ = 0;  // one past the last byte read
  bool at_end_ = false;
  bool refilled_ = false;
};

// Output buffer that collects whole records and hands them on in large
// blocks, counting a record as written only once its block went through.
class TBlockWriter {
 public:
  TBlockWriter(TOutputStream& output, size_t capacity)
      : output_(output), capacity_(capacity), buffer_(new char[capacity]) {}

  // Room for one record of `n` bytes; call Commit() after filling it.
  char* Reserve(size_t n) {
    if (capacity_ - used_ < n) Flush();
    return buffer_.get() + used_;
  }
  void Commit(size_t n) {
    used_ += n;
    ++pending_;
  }

  void Flush() {
    output_.Write(buffer_.get(), used_);
    used_ = 0;
    written_ += pending_;
    pending_ = 0;
  }

  int64_t written() const { return written_; }

 private:
  TOutputStream& output_;
  const size_t capacity_;
  const std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int64_t pending_ = 0;  // records in the buffer
  int64_t written_ = 0;  // records already handed to the stream
};

// Remembers the results of recent code triples. TConvert keeps no state, so
// equal code bytes always give equal outputs; registry files repeat a small
// set of codes, and looking them up here instead of converting again keeps the
// run close to the speed of copying the file.
class TConvertCache {
 public:
  // Sets the ICD-O-2 histology (4 bytes), behaviour (1) and flags (4) for the
  // 4 site, 4 histology and 1 behaviour bytes of a record. A NUL byte ends a
  // code early, as it does for TConvert.
  void Convert(const char* site_bytes, const char* histology_bytes, char behaviour_byte,
               char* icd2_histology, char* icd2_behaviour, char* flags) {
    uint64_t key;
    std::memcpy(&key, site_bytes, 4);
    std::memcpy(reinterpret_cast<char*>(&key) + 4, histology_bytes, 4);
    const unsigned char beh = static_cast<unsigned char>(behaviour_byte);
    const size_t slot = static_cast<size_t>(((key ^ beh) * 0x9E3779B97F4A7C15ull) >> 52);
    Entry& entry = entries_[slot];
    if (!entry.used || entry.key != key || entry.behaviour != beh) {
      char site[5] = {site_bytes[0], site_bytes[1], site_bytes[2], site_bytes[3], '\0'};
      char histology[5] = {histology_bytes[0], histology_bytes[1], histology_bytes[2],
                           histology_bytes[3], '\0'};
      char behaviour[2] = {behaviour_byte, '\0'};
      char out_histology[5] = "9999";
      char out_behaviour[2] = "9";
      char out_flags[5] = "0000";
      TConvert::Convert(site, histology, behaviour, out_histology, out_behaviour, out_flags);
      entry.used = true;
      entry.key = key;
      entry.behaviour = beh;
      std::memcpy(entry.result, out_histology, 4);
      entry.result[4] = out_behaviour[0];
      std::memcpy(entry.result + 5, out_flags, 4);
    }
    std::memcpy(icd2_histology, entry.result, 4);
    icd2_behaviour[0] = entry.result[4];
    std::memcpy(flags, entry.result + 5, 4);
  }

 private:
  static constexpr size_t kSlots = 4096;  // index is the hash's top 12 bits
  struct Entry {
    uint64_t key = 0;  // site and histology bytes
    unsigned char behaviour = 0;
    bool used = false;
    char result[9] = {};  // ICD-O-2 histology, behaviour, flags
  };
  Entry entries_[kSlots];
};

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
  layout.input_length = ReadNumber(in_length);
  CheckLength(kInName, layout.input_length);
  const int32_t in = layout.input_length;
  layout.site_offset =
      CheckField("ICD-O-3 Topology Start Column", ReadNumber(site_col), 4, kIn, in, kInName);
  layout.histology_offset =
      CheckField("ICD-O-3 Histology Start Column", ReadNumber(hist_col), 4, kIn, in, kInName);
  layout.behaviour_offset =
      CheckField("ICD-O-3 Behavior Column", ReadNumber(beh_col), 1, kIn, in, kInName);

  layout.output_length = ReadNumber(out_length);
  CheckLength(kOutName, layout.output_length);
  const int32_t out = layout.output_length;
  layout.icd2_histology_offset = CheckField("ICD-O-2 Histology Start Column",
                                            ReadNumber(icd2_hist_col), 4, kOut, out, kOutName);
  layout.icd2_behaviour_offset =
      CheckField("ICD-O-2 Behavior Column", ReadNumber(icd2_beh_col), 1, kOut, out, kOutName);
  int32_t flags_column = ReadNumber(flags_col);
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

  std::unique_ptr<TBlockReader> reader;
  std::unique_ptr<TBlockWriter> writer;
  std::unique_ptr<TConvertCache> cache;
  try {
    cache = std::make_unique<TConvertCache>();
    reader = std::make_unique<TBlockReader>(input, std::max(kBlockSize, in_length + 2));
    writer = std::make_unique<TBlockWriter>(output, std::max(kBlockSize, out_length + 2));
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory for records of %d and %d bytes", kModule,
                      layout.input_length, layout.output_length);
  }

  TConversionCounts counts;
  char icd2_histology[5] = "9999";
  char icd2_behaviour[2] = "9";
  char flags[5] = "0000";
  LineEnd line_end = LineEnd::kUnknown;
  uint64_t offset = 0;  // of the current record in the input
  const uint64_t total = input.Size();

  for (;;) {
    size_t available = reader->Ensure(in_length + 2);
    if (progress != nullptr && reader->TakeRefilled()) progress->Progress(offset, total);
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
      // The output keeps the records before this one; a failure to store them
      // is secondary to the error that stopped the run.
      try {
        writer->Flush();
      } catch (const ICDException&) {
      }
      RaiseBadLineEnd(counts.records_read + 1, offset + in_length, line_end, layout.input_length);
    }
    ++counts.records_read;

    cache->Convert(record + layout.site_offset, record + layout.histology_offset,
                   record[layout.behaviour_offset], icd2_histology, icd2_behaviour, flags);

    char* out = writer->Reserve(out_length + 2);
    std::memcpy(out, record, copy_length);
    std::memset(out + copy_length, 0, out_length - copy_length);
    std::memcpy(out + layout.icd2_histology_offset, icd2_histology, 4);
    out[layout.icd2_behaviour_offset] = icd2_behaviour[0];
    if (layout.flags_offset >= 0) std::memcpy(out + layout.flags_offset, flags, 4);
    out[out_length] = '\r';
    out[out_length + 1] = '\n';
    writer->Commit(out_length + 2);

    if (std::memcmp(icd2_histology, "9999", 4) == 0) ++counts.not_converted;
    counts.hand_review += flags[0] == '1';
    counts.invalid_site += flags[1] == '1';
    counts.invalid_histology += flags[2] == '1';
    counts.invalid_behaviour += flags[3] == '1';

    reader->Skip(in_length + skip);
    offset += in_length + skip;
  }

  writer->Flush();
  output.Close();
  counts.records_written = writer->written();
  if (progress != nullptr) progress->Progress(offset, total);

  std::string text = FormatReport(counts);
  report.Write(text.data(), text.size());
  report.Close();
  return counts;
}

int32_t Wrapper(const char* input_file, const char* output_file, const char* report_file,
                const char* in_length, const char* out_length, const char* site_col,
                const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                const char* icd2_beh_col, const char* flags_col, TConversionProgress* progress) {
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
    std::unique_ptr<TOutputStream> output = CreateOutputFile(output_name, "output file");
    std::unique_ptr<TOutputStream> report = CreateOutputFile(report_name, "report file");
    RunConversion(*input, *output, *report, layout, progress);
    return 0;
  } catch (ICDException& e) {
    e.AddCallPath("Wrapper()", kModule);
    throw;
  }
}
