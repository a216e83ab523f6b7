/*
 * Encodes flagged records as CSV rows and hands them to the output stream in blocks. Add() builds
 * a row in `buffer_` through Field(), which places commas and quotes, and EndRow() passes the
 * buffer on once it is large enough. The header row is written by whichever of Add() and Finish()
 * comes first. Finish() has to end the run: without it the last rows stay in the buffer and the
 * stream is not closed here.
 */
#include "batch/outputs/ReviewList.h"

#include <cinttypes>
#include <cstdio>

#include "batch/streams/BatchStreams.h"
#include "convert/FlagReasons.h"

namespace {

// Rows are handed on in blocks of about this size.
constexpr size_t kFlushAt = size_t{64} << 10;

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes), 0 if none.
size_t Utf8Sequence(const unsigned char* p, size_t n) {
  size_t length;
  uint32_t min;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n < length) return 0;
  // Drops the length bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four. C3 A9 starts as 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
  uint32_t code = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. E0 80 80 decodes to 0, below the
  // minimum 0x800 of three bytes, so it is no sequence.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Appends `bytes` as UTF-8 (see the header) and tells whether the field
// needs quotes.
bool AppendUtf8(std::string* out, const char* bytes, size_t n) {
  // Unsigned, because bytes above 127 would compare as negative where char is signed.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  bool quote = false;
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == 0x7F) {
      *out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else if (c < 0x80) {
      // Only these two can call for quotes, as CR and LF were already replaced by the branch
      // above.
      if (c == ',' || c == '"') quote = true;
      if (c == '"') *out += '"';
      *out += static_cast<char>(c);
      ++i;
    } else if (size_t length = Utf8Sequence(p + i, n - i); length > 0) {
      out->append(bytes + i, length);
      i += length;
    } else {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
      // Only one byte is used up, so a valid sequence may start at the next. A lone 0xE9 has come
      // out as C3 A9.
      ++i;
    }
  }
  return quote;
}

// The code bytes as the conversion saw them: up to the first NUL.
std::string Code(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

}  // namespace

TReviewList::TReviewList(TOutputStream& out, bool with_id) : out_(out), with_id_(with_id) {}

void TReviewList::Field(const char* bytes, size_t n) {
  if (!first_field_) buffer_ += ',';
  first_field_ = false;
  field_.clear();
  // The field is encoded apart first, since whether it needs an opening quote is known only at its
  // end.
  if (AppendUtf8(&field_, bytes, n)) {
    buffer_ += '"';
    buffer_ += field_;
    buffer_ += '"';
  } else {
    buffer_ += field_;
  }
}

void TReviewList::EndRow() {
  buffer_ += "\r\n";
  first_field_ = true;
  // Tested only at the end of a row, so each block holds whole rows and may exceed the limit by
  // part of one.
  if (buffer_.size() >= kFlushAt) {
    out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
}

void TReviewList::Header() {
  header_written_ = true;
  Text("Record");
  Text("Byte Offset");
  if (with_id_) Text("ID");
  for (const char* name : {"ICD-O-3 Site", "ICD-O-3 Histology", "ICD-O-3 Behaviour",
                           "ICD-O-2 Histology", "ICD-O-2 Behaviour", "Hand Review", "Invalid Site",
                           "Invalid Histology", "Invalid Behaviour", "Reason"}) {
    Text(name);
  }
  EndRow();
}

void TReviewList::Add(const TFlaggedRecord& record) {
  if (!header_written_) Header();
  char number[32];
  std::snprintf(number, sizeof number, "%" PRId64, record.number);
  Text(number);
  std::snprintf(number, sizeof number, "%" PRIu64, record.offset);
  Text(number);
  if (with_id_) {
    std::string_view id = record.id;
    while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
    while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
    Field(id.data(), id.size());
  }
  Field(record.site.data(), record.site.size());
  Field(record.histology.data(), record.histology.size());
  Field(record.behaviour.data(), record.behaviour.size());
  Field(record.icd2_histology.data(), record.icd2_histology.size());
  Field(record.icd2_behaviour.data(), record.icd2_behaviour.size());
  for (int k = 0; k < 4; ++k) Field(record.flags + k, 1);
  std::string reason;
  for (const std::string& sentence :
       FlagReasons(Code(record.site), Code(record.histology), Code(record.behaviour),
                   std::string(record.flags, 4), record.looked_up)) {
    if (!reason.empty()) reason += "; ";
    reason += sentence;
  }
  if (record.note != nullptr) {
    if (!reason.empty()) reason += "; ";
    reason += record.note;
  }
  // Neither a flag nor a note gave a reason, so the record is here for not being converted.
  if (reason.empty()) reason = "not converted";
  Text(reason);
  EndRow();
  // Counted after EndRow(), so a row whose write throws is left out; the header is not counted
  // either.
  ++rows_;
}

void TReviewList::Finish() {
  if (!header_written_) Header();
  out_.Write(buffer_.data(), buffer_.size());
  buffer_.clear();
  out_.Close();
}
