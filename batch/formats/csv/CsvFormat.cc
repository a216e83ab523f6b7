#include "batch/formats/csv/CsvFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch/streams/BatchStreams.h"
#include "batch/streams/BlockBuffers.h"
#include "batch/formats/ExistingCodes.h"
#include "batch/formats/FormatParts.h"
#include "zd/ICDException.h"
#include "convert/CodeTexts.h"
#include "convert/TConvertLookup.h"

const char* const kCsvFlagFields[4] = {"Hand Review", "Invalid Site", "Invalid Histology",
                                       "Invalid Behaviour"};

namespace {

constexpr char kModule[] = "Cwrapper";
constexpr size_t kBlockSize = size_t{1} << 20;
// Rows up to this long are converted where they lie in the reader's block;
// longer ones that cross a block are gathered in a buffer of their own.
constexpr size_t kKeep = size_t{64} << 10;
constexpr size_t kMinBlock = size_t{4} << 10;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kEmptyInput[] =
    "The input is empty: a CSV file begins with a header row that names its fields";

// A field of a row: bytes [begin, end) from the row's start; a quoted one
// with its quotes (a field is quoted when its first byte is a quote).
struct TSpan {
  uint32_t begin;
  uint32_t end;
};

// Finds the fields and the end of one row. Resumable: when the bytes run
// out before the row ends, Scan() returns kMore and continues where it
// stopped once called again with the same bytes and more after them (the
// row's start may have moved in memory; offsets count from it).
class TRowScanner {
 public:
  enum Result { kRow, kMore, kBadQuote, kOpenQuote };

  explicit TRowScanner(char delimiter) : delimiter_(delimiter) {
    std::memset(stop_, 0, sizeof stop_);
    stop_[static_cast<unsigned char>(delimiter)] = 1;
    stop_[static_cast<unsigned char>('\n')] = 1;
  }

  // Starts a row; spans beyond `max_spans` are counted, not kept.
  void Start(size_t max_spans) {
    pos_ = 0;
    state_ = kFieldStart;
    fields_ = 0;
    lines_ = 0;
    max_spans_ = max_spans;
  }

  // Scans the row's bytes `base[0, n)` on from where it stopped; `at_end`:
  // nothing follows them. kRow: the row ended (length(), line_end());
  // kBadQuote: a closing quote is followed by a byte at bad_at() that is no
  // delimiter or line end; kOpenQuote: the input ended inside a quoted field.
  Result Scan(const char* base, size_t n, bool at_end);

  size_t fields() const { return fields_; }
  const TSpan& span(size_t i) const { return spans_[i]; }
  size_t length() const { return length_; }      // the row without its line end
  size_t line_end() const { return line_end_; }  // 0, 1 (LF) or 2 (CR LF)
  size_t consumed() const { return length_ + line_end_; }
  int64_t lines() const { return lines_; }  // LFs inside quoted fields
  size_t bad_at() const { return pos_; }

 private:
  enum State : uint8_t { kFieldStart, kUnquoted, kQuoted, kAfterQuote, kAfterQuoteCr };

  // The first delimiter or LF in base[i, n), or n.
  size_t UnquotedEnd(const char* base, size_t i, size_t n) const;
  // Bits j set where p[j] (j < 16) is the delimiter (`delimiters`), and
  // where it is an LF or a quote (`specials`).
  void Masks(const char* p, uint32_t* delimiters, uint32_t* specials) const;

  void EndField(size_t begin, size_t end) {
    if (fields_ < max_spans_) {
      if (fields_ == spans_.size()) Grow();
      spans_[fields_] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
    }
    ++fields_;
  }
  // Room for more spans, up to max_spans_: rows of a file have as many
  // fields as its header, so this happens in the first rows only. The 16
  // more let Scan() store the fields of sixteen bytes without a check for
  // each.
  void Grow() {
    spans_.resize(std::min(max_spans_, std::max<size_t>(64, 2 * spans_.size())) + kSlack);
  }
  static constexpr size_t kSlack = 16;
  Result EndRow(size_t length, size_t line_end) {
    length_ = length;
    line_end_ = line_end;
    pos_ = length + line_end;
    return kRow;
  }

  const char delimiter_;
  unsigned char stop_[256];  // bytes that end an unquoted field
  size_t pos_ = 0;
  State state_ = kFieldStart;
  size_t field_begin_ = 0;
  size_t fields_ = 0;
  int64_t lines_ = 0;
  size_t max_spans_ = 0;
  size_t length_ = 0;
  size_t line_end_ = 0;
  std::vector<TSpan> spans_;  // the row's first fields (up to max_spans_)
};

size_t TRowScanner::UnquotedEnd(const char* base, size_t i, size_t n) const {
  const auto* b = reinterpret_cast<const unsigned char*>(base);
  while (i < n && stop_[b[i]] == 0) ++i;
  return i;
}

void TRowScanner::Masks(const char* p, uint32_t* delimiters, uint32_t* specials) const {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  *delimiters = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(delimiter_))));
  *specials = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))));
  // The front ends allow only comma, semicolon and tab; any other delimiter
  // never hides a quote or an LF.
  *delimiters &= ~*specials;
#else
  uint32_t d = 0;
  uint32_t s = 0;
  for (int j = 0; j < 16; ++j) {
    if (p[j] == '\n' || p[j] == '"') {
      s |= uint32_t{1} << j;
    } else if (p[j] == delimiter_) {
      d |= uint32_t{1} << j;
    }
  }
  *delimiters = d;
  *specials = s;
#endif
}

TRowScanner::Result TRowScanner::Scan(const char* base, size_t n, bool at_end) {
  size_t i = pos_;
  if (state_ == kFieldStart && (i == n || base[i] != '"')) {
    // Unquoted fields, the common case: sixteen bytes at a time, each
    // delimiter, LF or quote among them found at once. A field that begins
    // with a quote, and the last bytes, go on below.
    size_t field = i;  // the field being read; its first byte is no quote
    size_t at = i;     // the next sixteen bytes to look at
    bool quoted = false;
    // The members in locals, which the stores into the spans cannot alias.
    TSpan* spans = spans_.data();
    size_t room = std::min(spans_.size(), max_spans_);
    size_t spans_size = spans_.size();
    const size_t max_spans = max_spans_;
    size_t fields = fields_;
    auto end_field = [&](size_t end) {
      if (fields >= room) {
        if (fields < max_spans) {
          Grow();
          spans = spans_.data();
          room = std::min(spans_.size(), max_spans);
          spans_size = spans_.size();
        }
      }
      if (fields < room) spans[fields] = {static_cast<uint32_t>(field), static_cast<uint32_t>(end)};
      ++fields;
    };
    while (!quoted && n - at >= 16) {
      uint32_t delimiters;
      uint32_t specials;
      Masks(base + at, &delimiters, &specials);
      for (;;) {
        // The delimiters before the first LF or quote end fields; most
        // sixteen bytes hold nothing else.
        const uint32_t before = specials != 0 ? (specials & (0u - specials)) - 1 : 0xFFFFu;
        uint32_t ends = delimiters & before;
        delimiters &= ~before;
        if (fields + kSlack <= spans_size) {
          for (; ends != 0; ends &= ends - 1) {
            const size_t k = at + static_cast<size_t>(__builtin_ctz(ends));
            spans[fields++] = {static_cast<uint32_t>(field), static_cast<uint32_t>(k)};
            field = k + 1;
          }
        } else {
          for (; ends != 0; ends &= ends - 1) {
            const size_t k = at + static_cast<size_t>(__builtin_ctz(ends));
            end_field(k);
            field = k + 1;
          }
        }
        if (specials == 0) break;
        const size_t k = at + static_cast<size_t>(__builtin_ctz(specials));
        specials &= specials - 1;
        if (base[k] == '"') {
          // A field that begins with a quote is a quoted one; elsewhere a
          // quote is a character.
          if (k == field) {
            quoted = true;
            break;
          }
          continue;
        }
        // LF, or CR LF: the CR belongs to the line end.
        const size_t end = k > field && base[k - 1] == '\r' ? k - 1 : k;
        end_field(end);
        fields_ = fields;
        return EndRow(end, k + 1 - end);
      }
      if (!quoted) at += 16;
    }
    fields_ = fields;
    if (quoted || at <= field) {
      i = field;  // state_ stays kFieldStart
    } else {
      // The field's bytes before `at` hold no delimiter or LF.
      field_begin_ = field;
      state_ = kUnquoted;
      i = at;
    }
  }
  for (;;) {
    switch (state_) {
      case kFieldStart:
        field_begin_ = i;
        if (i == n) {
          if (!at_end) {
            pos_ = i;
            return kMore;
          }
          EndField(i, i);
          return EndRow(i, 0);
        }
        if (base[i] == '"') {
          state_ = kQuoted;
          ++i;
        } else {
          state_ = kUnquoted;
        }
        break;

      case kUnquoted: {
        i = UnquotedEnd(base, i, n);
        if (i == n) {
          if (!at_end) {
            pos_ = i;
            return kMore;
          }
          EndField(field_begin_, i);
          return EndRow(i, 0);
        }
        if (base[i] == delimiter_) {
          EndField(field_begin_, i);
          ++i;
          state_ = kFieldStart;
          break;
        }
        // LF, or CR LF: the CR belongs to the line end.
        if (i > field_begin_ && base[i - 1] == '\r') {
          EndField(field_begin_, i - 1);
          return EndRow(i - 1, 2);
        }
        EndField(field_begin_, i);
        return EndRow(i, 1);
      }

      case kQuoted: {
        const void* quote = std::memchr(base + i, '"', n - i);
        const size_t q =
            quote != nullptr ? static_cast<size_t>(static_cast<const char*>(quote) - base) : n;
        for (const char* lf = base + i;
             (lf = static_cast<const char*>(std::memchr(lf, '\n', base + q - lf))) != nullptr;
             ++lf) {
          ++lines_;
        }
        i = q;
        if (i == n) {
          pos_ = i;
          return at_end ? kOpenQuote : kMore;
        }
        ++i;
        state_ = kAfterQuote;
        break;
      }

      case kAfterQuote:
        if (i == n) {
          if (!at_end) {
            pos_ = i;
            return kMore;
          }
          EndField(field_begin_, i);
          return EndRow(i, 0);
        }
        if (base[i] == '"') {  // a doubled quote inside the field
          ++i;
          state_ = kQuoted;
        } else if (base[i] == delimiter_) {
          EndField(field_begin_, i);
          ++i;
          state_ = kFieldStart;
        } else if (base[i] == '\n') {
          EndField(field_begin_, i);
          return EndRow(i, 1);
        } else if (base[i] == '\r') {
          ++i;
          state_ = kAfterQuoteCr;
        } else {
          pos_ = i;
          return kBadQuote;
        }
        break;

      case kAfterQuoteCr:
        if (i == n) {
          pos_ = i - 1;
          if (at_end) return kBadQuote;
          pos_ = i;
          return kMore;
        }
        if (base[i] != '\n') {
          pos_ = i - 1;
          return kBadQuote;
        }
        EndField(field_begin_, i - 1);
        return EndRow(i - 1, 2);
    }
  }
}

// The field's text: between its quotes, doubled quotes as one, when quoted
// (in `buffer`); else its bytes.
std::string_view Unquoted(const char* row, const TSpan& span, std::string* buffer);
inline std::string_view Value(const char* row, const TSpan& span, std::string* buffer) {
  if (span.end == span.begin || row[span.begin] != '"') {
    return std::string_view(row + span.begin, span.end - span.begin);
  }
  return Unquoted(row, span, buffer);
}

std::string_view Unquoted(const char* row, const TSpan& span, std::string* buffer) {
  buffer->clear();
  for (uint32_t i = span.begin + 1; i + 1 < span.end; ++i) {
    buffer->push_back(row[i]);
    if (row[i] == '"') ++i;
  }
  return *buffer;
}

// Whether every field of a row's bytes `row[0, length)` (its line end not
// counted) is empty or "": a blank row as spreadsheets export it (",,,,"),
// or an empty line.
bool AllFieldsEmpty(const char* row, size_t length, char delimiter) {
  for (size_t i = 0; i < length;) {
    // Each place looked at is a field's start.
    if (row[i] == delimiter) {
      ++i;
    } else if (row[i] == '"' && i + 1 < length && row[i + 1] == '"' &&
               (i + 2 == length || row[i + 2] == delimiter)) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// `name` as a field of a row: quoted when it holds the delimiter, a quote or
// a line end.
std::string FieldText(const std::string& name, char delimiter) {
  if (name.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) {
    return name;
  }
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

// What a field of the header is to the run.
enum Role : int {
  kSite,
  kHistology,
  kBehaviour,
  kIcd2Histology,
  kIcd2Behaviour,
  kFlag0,  // .. kFlag0 + 3
  kId = kFlag0 + 4,
  kRoles
};

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The field names of `options` by role; empty where none is wanted.
void RoleNames(const TCsvOptions& options, std::string (&names)[kRoles],
               const char* (&option)[kRoles]) {
  names[kSite] = options.site_field;
  names[kHistology] = options.histology_field;
  names[kBehaviour] = options.behaviour_field;
  names[kIcd2Histology] = options.icd2_histology_field;
  names[kIcd2Behaviour] = options.icd2_behaviour_field;
  for (int k = 0; k < 4; ++k) names[kFlag0 + k] = options.flags_fields ? kCsvFlagFields[k] : "";
  names[kId] = options.id_field;
  option[kSite] = "--site-field";
  option[kHistology] = "--hist-field";
  option[kBehaviour] = "--beh-field";
  option[kIcd2Histology] = "--icdo2-hist-field";
  option[kIcd2Behaviour] = "--icdo2-beh-field";
  for (int k = 0; k < 4; ++k) option[kFlag0 + k] = "--flags-fields";
  option[kId] = "--id-field";
}

// Where a row's bytes go: straight into a writer's block with room enough,
// or piece by piece through a TRecordWriter.
struct TBlockSink {
  char* out;
  void Put(const char* data, size_t n) {
    // Most pieces are a few bytes: copied inline, without a call.
    if (n <= 16) {
      if (n >= 8) {
        std::memcpy(out, data, 8);
        std::memcpy(out + n - 8, data + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(out, data, 4);
        std::memcpy(out + n - 4, data + n - 4, 4);
      } else if (n >= 2) {
        std::memcpy(out, data, 2);
        out[n - 1] = data[n - 1];
      } else if (n == 1) {
        out[0] = data[0];
      }
    } else {
      std::memcpy(out, data, n);
    }
    out += n;
  }
};
struct TPieceSink {
  TRecordWriter& writer;
  void Put(const char* data, size_t n) { writer.Put(data, n); }
};

// "Row 4 (line 5)": the row `records` rows after the header's, beginning on
// line `line`.
std::string RowName(int64_t records, int64_t line) {
  return "Row " + std::to_string(records + 1) + " (line " + std::to_string(line) + ")";
}

// What follows a row's name in the refusal of a row the scanner stopped in
// (`row`: its bytes, `offset`: where they lie in the input).
std::string ScanProblem(TRowScanner::Result result, const TRowScanner& scanner, const char* row,
                        uint64_t offset) {
  if (result == TRowScanner::kOpenQuote) return ": a quoted field is still open at the end of the input";
  const unsigned char c = static_cast<unsigned char>(row[scanner.bad_at()]);
  char shown[8];
  std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7F ? "'%c'" : "byte %u", c);
  return std::string(": a quoted field has ") + shown + " after its closing quote at byte offset " +
         std::to_string(offset + scanner.bad_at()) +
         ", where only a delimiter or a line end may follow (a quote inside a quoted field is "
         "written twice)";
}

std::string LongProblem() {
  return " is longer than " + std::to_string(kMaxCsvRowBytes >> 20) +
         " MiB, more than a row can be; is a quoted field left open?";
}

std::string FieldCountProblem(size_t fields, size_t header) {
  return " has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
         " where the header has " + std::to_string(header);
}

// What the header row says of every row: where the fields of the run's roles
// are, which fields it writes over and which it adds. Read once, then shared
// by every reader of the file.
class TCsvFields {
 public:
  explicit TCsvFields(const TCsvOptions& options) : options_(options) {}

  // Reads the header row `row` (the scanner holds its fields). Returns the
  // refusal, or empty.
  std::string Read(const char* row, const TRowScanner& scanner);
  // The header as read, with the names of the fields added, to `out`.
  void PutHeader(const char* row, const TRowScanner& scanner, bool byte_order_mark,
                 TRecordWriter& out) const;

  size_t count() const { return field_count_; }
  // The field of `role`, or -1.
  int index(int role) const { return index_[role]; }
  // The most bytes a row (the scanner holds its fields) becomes.
  size_t MostWritten(const TRowScanner& scanner) const {
    return scanner.consumed() + 5 * (replaced_.size() + appended_.size());
  }
  // What the run writes into a field of `role`; empty: nothing (the field
  // keeps what it holds, an added one stays empty). Never null.
  static std::string_view Written(int role, const TConversionResult& result, bool write);
  // The output of the row at `row` (the scanner holds its fields), to
  // `sink`: its bytes with the fields written and the fields added.
  template <class Sink>
  void WriteRow(const char* row, const TRowScanner& scanner, const TConversionResult& result,
                bool write, Sink& sink) const;

 private:
  const TCsvOptions& options_;
  size_t field_count_ = 0;  // the header's
  int index_[kRoles];       // each role's field, -1 when the header lacks it
  // Fields of the input written over, by position: (field, role).
  std::vector<std::pair<size_t, int>> replaced_;
  std::vector<int> appended_;  // roles of the fields added, in order
  std::string names_[kRoles];
};

std::string TCsvFields::Read(const char* row, const TRowScanner& scanner) {
  const size_t count = scanner.fields();
  if (count > kMaxCsvFields) {
    return "The header row has more than " + std::to_string(kMaxCsvFields) + " fields";
  }
  field_count_ = count;
  std::string (&names)[kRoles] = names_;
  const char* option[kRoles];
  RoleNames(options_, names, option);
  std::fill(std::begin(index_), std::end(index_), -1);
  std::string buffer;
  std::vector<std::string> fields(count);
  for (size_t field = 0; field < count; ++field) {
    fields[field] = Value(row, scanner.span(field), &buffer);
  }
  std::vector<bool> taken(count, false);  // named exactly by a role
  for (size_t field = 0; field < count; ++field) {
    for (int role = 0; role < kRoles; ++role) {
      if (names[role].empty() || fields[field] != names[role]) continue;
      if (index_[role] >= 0) {
        return "The header row has the field \"" + names[role] + "\" twice (fields " +
               std::to_string(index_[role] + 1) + " and " + std::to_string(field + 1) +
               "): which one is meant cannot be told";
      }
      index_[role] = static_cast<int>(field);
      if (role != kId) taken[field] = true;
    }
  }
  // A name no field has exactly is matched without regard to letter case
  // ("PRIMARYSITE"), among the fields no other role named exactly (the
  // identifier, only read, may be any).
  int by_case[kRoles];
  std::fill(std::begin(by_case), std::end(by_case), -1);
  for (int role = 0; role < kRoles; ++role) {
    if (names[role].empty() || index_[role] >= 0) continue;
    for (size_t field = 0; field < count; ++field) {
      if ((taken[field] && role != kId) || !SameIgnoringCase(fields[field], names[role])) continue;
      if (by_case[role] >= 0) {
        const size_t first = static_cast<size_t>(by_case[role]);
        return "The header row has the fields \"" + fields[first] + "\" and \"" + fields[field] +
               "\" (fields " + std::to_string(first + 1) + " and " + std::to_string(field + 1) +
               "), both \"" + names[role] +
               "\" but for letter case: which one is meant cannot be told";
      }
      by_case[role] = static_cast<int>(field);
    }
  }
  for (int role = 0; role < kId; ++role) {
    for (int other = 0; other < role && by_case[role] >= 0; ++other) {
      if (by_case[other] != by_case[role]) continue;
      return std::string(option[other]) + " and " + option[role] + " both name the field \"" +
             fields[static_cast<size_t>(by_case[role])] +
             "\" but for letter case: which one is meant cannot be told";
    }
  }
  for (int role = 0; role < kRoles; ++role) {
    if (by_case[role] >= 0) index_[role] = by_case[role];
  }
  auto lacks = [&](int role) {
    std::string message =
        "The header row has no field \"" + names[role] + "\" (" + option[role] + " names another)";
    if (count == 1) {
      const std::string_view only = Value(row, scanner.span(0), &buffer);
      for (const char other : {',', ';', '\t'}) {
        if (other != options_.delimiter && only.find(other) != std::string_view::npos) {
          message += "; it is one field: is the delimiter right (--delimiter)?";
          break;
        }
      }
    }
    return message;
  };
  if (index_[kSite] < 0) return lacks(kSite);
  if (index_[kHistology] < 0) return lacks(kHistology);
  if (index_[kBehaviour] < 0 && options_.behaviour_field_named) return lacks(kBehaviour);
  if (!names[kId].empty() && index_[kId] < 0) return lacks(kId);

  for (int role :
       {int{kIcd2Histology}, int{kIcd2Behaviour}, kFlag0 + 0, kFlag0 + 1, kFlag0 + 2, kFlag0 + 3}) {
    if (names[role].empty()) continue;
    if (index_[role] >= 0) {
      replaced_.emplace_back(static_cast<size_t>(index_[role]), role);
    } else {
      appended_.push_back(role);
    }
  }
  std::sort(replaced_.begin(), replaced_.end());
  return std::string();
}

void TCsvFields::PutHeader(const char* row, const TRowScanner& scanner, bool byte_order_mark,
                           TRecordWriter& out) const {
  if (byte_order_mark) out.Put(kByteOrderMark, 3);
  out.Put(row, scanner.length());
  for (int role : appended_) {
    out.Put(options_.delimiter);
    const std::string text = FieldText(names_[role], options_.delimiter);
    out.Put(text.data(), text.size());
  }
  out.Put(row + scanner.length(), scanner.line_end());
}

std::string_view TCsvFields::Written(int role, const TConversionResult& result, bool write) {
  switch (role) {
    case kIcd2Histology:
      return std::string_view(result.histology, write ? 4 : 0);
    case kIcd2Behaviour:
      return std::string_view(&result.behaviour, write ? 1 : 0);
    default:
      return std::string_view(result.flags + (role - kFlag0), 1);
  }
}

template <class Sink>
void TCsvFields::WriteRow(const char* row, const TRowScanner& scanner,
                          const TConversionResult& result, bool write, Sink& sink) const {
  size_t copied = 0;
  for (const auto& [field, role] : replaced_) {
    const std::string_view text = Written(role, result, write);
    if (text.empty()) continue;
    const TSpan& span = scanner.span(field);
    sink.Put(row + copied, span.begin - copied);
    sink.Put(text.data(), text.size());
    copied = span.end;
  }
  sink.Put(row + copied, scanner.length() - copied);
  for (int role : appended_) {
    sink.Put(&options_.delimiter, 1);
    const std::string_view text = Written(role, result, write);
    sink.Put(text.data(), text.size());
  }
  sink.Put(row + scanner.length(), scanner.line_end());
}

// One row's record: its codes as read and looked up, and what is written
// into its ICD-O-2 fields.
struct TCsvRecord {
  TCodeTexts texts;
  const TConversionResult* result;
  std::string_view existing_histology, existing_behaviour;
  TIcd2Decision decision;

  // The record for the review list: the `number`th, at `offset`, with the
  // identifier `id`. Its code bytes are made here, for the few records listed.
  TFlaggedRecord Flagged(int64_t number, uint64_t offset, std::string_view id) {
    codes = CodeBytes(texts);
    return TFlaggedRecord{number,
                          offset,
                          id,
                          texts.site,
                          texts.histology,
                          texts.behaviour,
                          decision.write ? TCsvFields::Written(kIcd2Histology, *result, true)
                                         : existing_histology,
                          decision.write ? TCsvFields::Written(kIcd2Behaviour, *result, true)
                                         : existing_behaviour,
                          result->flags,
                          decision.reason,
                          &codes};
  }

 private:
  TCodeBytes codes;
};

// The text of the field of `role` in the row at `row` (the scanner holds its
// fields); empty when the header has none. A quoted field's goes into
// `value`.
std::string_view RoleValue(const TCsvFields& fields, int role, const char* row,
                           const TRowScanner& scanner, std::string* value) {
  const int field = fields.index(role);
  if (field < 0) return std::string_view();
  return Value(row, scanner.span(static_cast<size_t>(field)), value);
}

// Converts the record of the row at `row` (the scanner holds its fields);
// the unquoted texts of quoted fields go into `values`, which the record's
// views then see.
// Inline in both readers' row loops, where it is most of the work.
inline __attribute__((always_inline)) TCsvRecord ReadRecord(
    const TCsvFields& fields, const TCsvOptions& options, const TConvertLookup& lookup,
    const char* row, const TRowScanner& scanner, std::string (&values)[kRoles]) {
  auto value = [&](int role) { return RoleValue(fields, role, row, scanner, &values[role]); };
  TCsvRecord record;
  // Without a behaviour field the histology field holds both, "8240/1".
  record.texts = fields.index(kBehaviour) >= 0
                     ? ReadCodeTexts(value(kSite), value(kHistology), value(kBehaviour))
                     : ReadCodeTexts(value(kSite), value(kHistology));
  record.result = &FindCodes(lookup, record.texts);
  record.existing_histology = value(kIcd2Histology);
  record.existing_behaviour = value(kIcd2Behaviour);
  // Empty (or missing) ICD-O-2 fields, the usual case, are decided without
  // asking the rule: written when the record is converted.
  record.decision =
      record.existing_histology.empty() && record.existing_behaviour.empty()
          ? TIcd2Decision{(record.result->outcome & TConvertLookup::kOutcomeNotConverted) == 0,
                          nullptr}
          : DecideIcd2(record.existing_histology, record.existing_behaviour, *record.result,
                       options.replace_icdo2);
  return record;
}

// Whether the review list wants `record`, with `flagged_outcomes`
// (FlaggedOutcomes()).
bool WantsRecord(const TCsvRecord& record, unsigned flagged_outcomes) {
  return flagged_outcomes != 0 &&
         ((record.result->outcome & flagged_outcomes) != 0 || record.decision.reason != nullptr);
}

// Ends a run on a fault of the input: the output keeps the rows `writer` has
// (a failure to store blocks handed on earlier came first).
[[noreturn]] void RefuseInput(TBlockWriter& writer, const std::string& message) {
  writer.Settle();
  try {
    writer.Finish();
  } catch (const ICDException&) {
  }
  RaiseICDException("%s", kModule, message.c_str());
}

// One run of the format by one reader: reads rows from `reader`, writes them
// to `writer`.
class TCsvRun {
 public:
  // `keep`: the bytes `reader` keeps contiguous; `block`: the size of
  // `writer`'s blocks.
  TCsvRun(const TCsvOptions& options, TBlockReader& reader, size_t keep, TBlockWriter& writer,
          size_t block, TRunObserver* progress, uint64_t total, TMappingTally* mappings)
      : options_(options),
        keep_(keep),
        block_(block),
        reader_(reader),
        writer_(writer),
        out_(writer),
        progress_(progress),
        boundary_(progress, total),
        flagged_outcomes_(FlaggedOutcomes(progress)),
        scanner_(options.delimiter),
        lookup_(TConvertLookup::Get()),
        tally_(mappings),
        fields_(options) {}

  TConversionCounts Run();

 private:
  // The next row (the scanner holds its fields), or null at the end of the
  // input. Its bytes stay where they are until the next call.
  const char* NextRow(size_t max_spans);
  void Row(const char* row);

  // Ends the run on a fault of the input: the output keeps the rows before
  // it (a failure to store blocks handed on earlier came first).
  [[noreturn]] void Refuse(const std::string& message);
  // "Row 4 (line 5)" or "The header row".
  std::string RowName() const;
  [[noreturn]] void RefuseScan(TRowScanner::Result result, const char* row) {
    Refuse(RowName() + ScanProblem(result, scanner_, row, offset_));
  }
  [[noreturn]] void RefuseLong() { Refuse(RowName() + LongProblem()); }

  const TCsvOptions& options_;
  const size_t keep_;
  const size_t block_;
  TBlockReader& reader_;
  TBlockWriter& writer_;
  TRecordWriter out_;
  TRunObserver* const progress_;
  TBlockBoundary boundary_;
  const unsigned flagged_outcomes_;
  TRowScanner scanner_;
  const TConvertLookup& lookup_;
  TOutcomeTally tally_;
  TCsvFields fields_;

  size_t available_ = 0;  // bytes at reader_.Data()
  std::string row_;       // a long row gathered across blocks
  uint64_t offset_ = 0;   // of the row being read, in the input
  int64_t line_ = 1;      // the line it begins on
  int64_t records_ = 0;   // rows read, the header not counted
  bool in_header_ = true;
  std::string values_[kRoles];  // unquoted texts of quoted fields
};

std::string TCsvRun::RowName() const {
  if (in_header_) return "The header row";
  return ::RowName(records_, line_);
}

void TCsvRun::Refuse(const std::string& message) { RefuseInput(writer_, message); }

const char* TCsvRun::NextRow(size_t max_spans) {
  // The reader is asked only when fewer bytes than it keeps are left.
  if (available_ < keep_) {
    available_ = reader_.Ensure(keep_);
    if (reader_.TakeRefilled()) boundary_.Reached(offset_, records_, writer_);
  }
  const size_t available = available_;
  if (available == 0) return nullptr;
  scanner_.Start(max_spans);
  TRowScanner::Result result = scanner_.Scan(reader_.Data(), available, available < keep_);
  if (result == TRowScanner::kRow) {
    const char* row = reader_.Data();
    reader_.Skip(scanner_.consumed());
    available_ -= scanner_.consumed();
    return row;
  }
  if (result != TRowScanner::kMore) RefuseScan(result, reader_.Data());

  // A long row that crosses the block: gathered whole, up to the cap. Room
  // for the most a row can reach is taken at once: only the bytes written
  // count in memory, and no growing copies the row (which would hold it
  // twice).
  row_.reserve(kMaxCsvRowBytes + block_ + keep_);
  row_.assign(reader_.Data(), available);
  reader_.Skip(available);
  available_ = 0;
  for (;;) {
    if (row_.size() > kMaxCsvRowBytes) RefuseLong();
    const size_t more = reader_.Ensure(keep_);
    if (reader_.TakeRefilled()) boundary_.Reached(offset_, records_, writer_);
    const size_t had = row_.size();
    row_.append(reader_.Data(), more);
    result = scanner_.Scan(row_.data(), row_.size(), more < keep_);
    if (result == TRowScanner::kRow) {
      reader_.Skip(scanner_.consumed() - had);
      available_ = more - (scanner_.consumed() - had);
      break;
    }
    if (result != TRowScanner::kMore) RefuseScan(result, row_.data());
    reader_.Skip(more);
  }
  if (scanner_.consumed() > kMaxCsvRowBytes) RefuseLong();
  return row_.data();
}

void TCsvRun::Row(const char* row) {
  // A row of empty fields holds no record: copied as it is, counted nowhere.
  if (AllFieldsEmpty(row, scanner_.length(), options_.delimiter)) {
    out_.Put(row, scanner_.consumed());
    return;
  }
  if (scanner_.fields() != fields_.count()) {
    Refuse(RowName() + FieldCountProblem(scanner_.fields(), fields_.count()));
  }
  ++records_;
  TCsvRecord record = ReadRecord(fields_, options_, lookup_, row, scanner_, values_);
  tally_.Add(*record.result);

  // The row goes straight into the writer's block when it fits, as nearly
  // every row does: one check for the row instead of one for each piece.
  const size_t most = fields_.MostWritten(scanner_);
  if (most <= block_) {
    writer_.MakeRoom(most);
    TBlockSink sink{writer_.Space()};
    fields_.WriteRow(row, scanner_, *record.result, record.decision.write, sink);
    writer_.Commit(static_cast<size_t>(sink.out - writer_.Space()), 1);
  } else {
    TPieceSink sink{out_};
    fields_.WriteRow(row, scanner_, *record.result, record.decision.write, sink);
    out_.EndRecord();
  }
  if (WantsRecord(record, flagged_outcomes_)) {
    const std::string_view id = RoleValue(fields_, kId, row, scanner_, &values_[kId]);
    progress_->RecordFlagged(record.Flagged(records_, offset_, id));
  }
}

TConversionCounts TCsvRun::Run() {
  // A byte-order mark goes out as it came, with the header.
  bool byte_order_mark = false;
  available_ = reader_.Ensure(3);
  if (available_ >= 3 && std::memcmp(reader_.Data(), kByteOrderMark, 3) == 0) {
    reader_.Skip(3);
    available_ -= 3;
    offset_ = 3;
    byte_order_mark = true;
  }
  const char* header = NextRow(kMaxCsvFields + 1);
  if (header == nullptr) Refuse(kEmptyInput);
  const std::string problem = fields_.Read(header, scanner_);
  if (!problem.empty()) Refuse(problem);
  fields_.PutHeader(header, scanner_, byte_order_mark, out_);
  in_header_ = false;
  auto next = [&] {
    offset_ += scanner_.consumed();
    line_ += scanner_.lines() + (scanner_.line_end() > 0 ? 1 : 0);
  };
  next();
  while (const char* row = NextRow(fields_.count() + 1)) {
    Row(row);
    next();
  }
  writer_.Finish();
  boundary_.Finish(offset_, records_);
  return tally_.Counts(records_, writer_.written());
}

// One reader of a stretch of the file, from a place just after a line end
// taken to be a row's start: the rows it reads become its output, its records
// for the review list and its outcomes, kept until they are handed on. A row
// that runs past the stretch waits for the bytes after it, which the lane
// gets when the next lane's start turns out to be no row's start.
class TCsvLane final : public TStretchJob {
 public:
  // `block`: the blocks one reader reads, whose boundaries decide where a
  // row too long is found to be.
  TCsvLane(const TCsvFields& fields, const TCsvOptions& options, const TConvertLookup& lookup,
           size_t block, unsigned flagged_outcomes, bool keep_results)
      : fields_(fields),
        options_(options),
        lookup_(lookup),
        block_(block),
        flagged_outcomes_(flagged_outcomes),
        scanner_(options.delimiter),
        output_(keep_results) {}

  // A row starts at `at`; nothing is held.
  void Begin(uint64_t at) {
    bytes_.Reset(at);
    start_ = row_at_ = searched_ = at;
    pending_ = false;
    records_ = lines_ = 0;
    problem_.clear();
    output_.Clear();
  }
  TStretchBytes& bytes() { return bytes_; }
  uint64_t start() const { return start_; }
  uint64_t end() const { return bytes_.end(); }
  // Up to where the bytes were looked through for a line end.
  uint64_t searched() const { return searched_; }
  void SetSearched(uint64_t offset) { searched_ = offset; }

  // The row being read: where it starts, whether it is begun and not ended.
  uint64_t row_at() const { return row_at_; }
  bool pending() const { return pending_; }
  const char* row() const { return bytes_.At(row_at_); }
  const TRowScanner& scanner() const { return scanner_; }
  // The byte-order mark before the header is no part of it.
  void SkipByteOrderMark() { row_at_ += 3; }

  enum TStep { kRowRead, kRowWaits, kRowRefused };
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  // Scans the row on up to `to` (the end of the input when `last`), keeping
  // at most `max_spans` fields' spans. kRowWaits: it needs the bytes after.
  TStep ScanRow(uint64_t to, bool last, size_t max_spans);
  // Steps past the row scanned.
  void NextRow() {
    row_at_ += scanner_.consumed();
    lines_ += scanner_.lines() + (scanner_.line_end() > 0 ? 1 : 0);
    pending_ = false;
  }

  // Reads the rows up to `to`; false when one is refused (Problem()).
  bool Read(uint64_t to, bool last);
  // A worker thread's reading of the stretch; the bytes stay, for the lane
  // before to read them too if it must.
  void ReadStretch() { SetOk(Read(to(), last())); }
  // True when the lane read rows exactly up to `at`.
  bool AtRowStart(uint64_t at) const { return !pending_ && row_at_ == at; }
  // Its rows read and handed on: it starts again at the row it reads, with
  // the bytes before let go of.
  void Restart() {
    start_ = row_at_;
    searched_ = std::max(searched_, row_at_);
    bytes_.DropBefore(row_at_);
  }

  // Where the lane's first row stands in the file, once known: after
  // `records` records, on line `line`.
  void SetBase(int64_t records, int64_t line) {
    base_records_ = records;
    base_line_ = line;
  }
  // The records read up to the lane's end, and the line its next row begins on.
  int64_t records_end() const { return base_records_ + records_; }
  int64_t line_end() const { return base_line_ + lines_; }
  // The refusal, naming the row: "Row 4 (line 5) has ...".
  std::string Problem() const { return RowName(records_end(), line_end()) + problem_; }
  // What follows the row's name in the refusal.
  const std::string& problem() const { return problem_; }

  TStretchOutput& output() { return output_; }

 private:
  TStep Refuse(std::string problem) {
    problem_ = std::move(problem);
    return kRowRefused;
  }
  // Converts the row scanned; false when it is refused.
  bool Row(const char* row);

  const TCsvFields& fields_;
  const TCsvOptions& options_;
  const TConvertLookup& lookup_;
  const size_t block_;
  const unsigned flagged_outcomes_;
  TRowScanner scanner_;
  TStretchBytes bytes_;
  uint64_t start_ = 0;
  uint64_t searched_ = 0;
  uint64_t row_at_ = 0;
  bool pending_ = false;
  int64_t records_ = 0;  // read by the lane since it began
  int64_t lines_ = 0;    // the line ends of its rows read
  int64_t base_records_ = 0;
  int64_t base_line_ = 1;
  std::string problem_;
  std::string values_[kRoles];  // unquoted texts of quoted fields
  TStretchOutput output_;
};

TCsvLane::TStep TCsvLane::ScanRow(uint64_t to, bool last, size_t max_spans) {
  if (!pending_) {
    scanner_.Start(max_spans);
    pending_ = true;
  }
  // Scanned no further than one reader gathers a row before it finds the
  // row too long: to the first block boundary more than kMaxCsvRowBytes past
  // the row's start.
  uint64_t limit = kNoLimit;
  if (to - row_at_ > kMaxCsvRowBytes) {
    limit = (row_at_ + kMaxCsvRowBytes) / block_ * block_ + block_;
  }
  const uint64_t until = std::min(to, limit);
  const char* const row = bytes_.At(row_at_);
  const TRowScanner::Result result =
      scanner_.Scan(row, static_cast<size_t>(until - row_at_), last && until == to);
  if (result == TRowScanner::kMore) return until == limit ? Refuse(LongProblem()) : kRowWaits;
  if (result != TRowScanner::kRow) return Refuse(ScanProblem(result, scanner_, row, row_at_));
  if (scanner_.consumed() > kMaxCsvRowBytes) return Refuse(LongProblem());
  return kRowRead;
}

bool TCsvLane::Read(uint64_t to, bool last) {
  while (pending_ || row_at_ < to) {
    const TStep step = ScanRow(to, last, fields_.count() + 1);
    if (step == kRowWaits) return true;
    if (step == kRowRefused || !Row(row())) return false;
    NextRow();
  }
  return true;
}

bool TCsvLane::Row(const char* row) {
  // A row of empty fields holds no record: copied as it is, counted nowhere.
  if (AllFieldsEmpty(row, scanner_.length(), options_.delimiter)) {
    output_.Append(row, scanner_.consumed());
    return true;
  }
  if (scanner_.fields() != fields_.count()) {
    Refuse(FieldCountProblem(scanner_.fields(), fields_.count()));
    return false;
  }
  TCsvRecord record = ReadRecord(fields_, options_, lookup_, row, scanner_, values_);
  char* const room = output_.Room(fields_.MostWritten(scanner_));
  TBlockSink sink{room};
  fields_.WriteRow(row, scanner_, *record.result, record.decision.write, sink);
  output_.Added(static_cast<size_t>(sink.out - room));
  ++records_;
  output_.EndRecord(*record.result);
  if (WantsRecord(record, flagged_outcomes_)) {
    const std::string_view id = RoleValue(fields_, kId, row, scanner_, &values_[kId]);
    output_.Keep(record.Flagged(output_.records(), row_at_, id));
  }
  return true;
}

// The run of the format by several readers: this thread reads the header,
// then reads the input into lanes, cut into stretches after line ends, each
// read on a worker thread, and hands their work on in order. The work of a
// lane stands once the lane before it is found to have ended exactly at a
// row's start where it starts; otherwise (a line end inside a quoted field)
// the lane before reads that lane's bytes too and takes its place. Either
// way the output, the counts, the review list and every error are those of
// one reader reading the whole file.
class TCsvStretches {
 public:
  // A lane that holds more than this many stretches holds a long row.
  static constexpr size_t kLongStretches = 4;
  // The bytes of a line looked at for its quotes.
  static constexpr size_t kLineLooked = 4096;

  // `block`: the size of `writer`'s blocks and of the blocks one reader
  // would read.
  TCsvStretches(const TCsvOptions& options, TInputStream& input, TBlockWriter& writer,
                size_t block, TRunObserver* progress, int readers, const TReaderSizes& sizes,
                TMappingTally* tally)
      : options_(options),
        input_(input, progress, block),
        writer_(writer),
        out_(writer),
        block_(block),
        progress_(progress),
        tally_(tally),
        lookup_(TConvertLookup::Get()),
        stretch_(std::max<size_t>(sizes.stretch, 1)),
        fields_(options),
        lanes_(readers) {}

  TConversionCounts Run();

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  // A lane whose first row starts at `at`, with room for a stretch; null
  // when all are in use.
  TCsvLane* Take(uint64_t at);
  void Fetch(TCsvLane& lane) {
    input_.Read(lane.bytes(), std::min(kStretchRead, stretch_), records_, writer_,
                [this] { SettleForStop(); });
  }
  // Reads and writes the header with the first lane, on this thread.
  void Header(TCsvLane& lane);
  // One step of reading; true at the end of the input.
  bool Step();
  // The lane the input is read into reads its rows up to `to` on this
  // thread, hands them on and starts again at the row it reads.
  void ReadHere(uint64_t to);
  // The first lane handed out has ended: hands its work on and checks where
  // the next lane starts. True at the end of the input.
  bool Retire();
  void Commit(TCsvLane& lane);
  [[noreturn]] void Fail(TCsvLane& lane);
  // Hands on, at a stop request, what the lanes whose start is known to be
  // right have made.
  void SettleForStop();
  // Where the next stretch begins: after a line end at or past the lane's
  // stretch and what it read already that most likely ends a row, or
  // kNone.
  uint64_t FindCut(TCsvLane& lane);

  const TCsvOptions& options_;
  TStretchInput input_;
  TBlockWriter& writer_;
  TRecordWriter out_;
  const size_t block_;
  TRunObserver* const progress_;
  TMappingTally* const tally_;
  const TConvertLookup& lookup_;
  const size_t stretch_;
  TCsvFields fields_;
  TCsvLane* fill_ = nullptr;  // the input is read into it
  int64_t records_ = 0;       // handed on
  TConversionCounts counts_;
  TLanes<TCsvLane> lanes_;  // last: its threads end before the rest goes
};

TCsvLane* TCsvStretches::Take(uint64_t at) {
  TCsvLane* lane = lanes_.Take([this] {
    return std::make_unique<TCsvLane>(fields_, options_, lookup_, block_,
                                      FlaggedOutcomes(progress_), tally_ != nullptr);
  });
  if (lane == nullptr) return nullptr;
  lane->Begin(at);
  // Taken at once, so that a worker thread does not grow them, and the
  // output's room with the fields a row gains; what a long row took is let
  // go of.
  lane->bytes().Trim(kLongStretches * stretch_);
  lane->output().Trim(kLongStretches * stretch_);
  lane->bytes().Reserve(stretch_ + std::min(kStretchRead, stretch_));
  lane->output().Reserve(stretch_ + stretch_ / 2);
  return lane;
}

void TCsvStretches::Header(TCsvLane& lane) {
  while (lane.end() < 3 && !input_.ended()) Fetch(lane);
  // A byte-order mark goes out as it came, with the header.
  const bool byte_order_mark =
      lane.end() >= 3 && std::memcmp(lane.bytes().At(0), kByteOrderMark, 3) == 0;
  if (byte_order_mark) lane.SkipByteOrderMark();
  for (;;) {
    if (!lane.pending() && lane.row_at() == lane.end()) {
      if (input_.ended()) RefuseInput(writer_, kEmptyInput);
      Fetch(lane);
      continue;
    }
    const TCsvLane::TStep step = lane.ScanRow(lane.end(), input_.ended(), kMaxCsvFields + 1);
    if (step == TCsvLane::kRowRead) break;
    if (step == TCsvLane::kRowRefused) RefuseInput(writer_, "The header row" + lane.problem());
    Fetch(lane);
  }
  const std::string problem = fields_.Read(lane.row(), lane.scanner());
  if (!problem.empty()) RefuseInput(writer_, problem);
  fields_.PutHeader(lane.row(), lane.scanner(), byte_order_mark, out_);
  lane.NextRow();
}

uint64_t TCsvStretches::FindCut(TCsvLane& lane) {
  // Not before what the lane has read already (the header, or a row the
  // bytes of the lane after were given to).
  const uint64_t floor = std::max(lane.start(), lane.row_at());
  const uint64_t from = std::max({lane.start() + stretch_, lane.searched(), floor});
  const char* const low = lane.bytes().At(floor);
  const char* const end = lane.bytes().At(lane.end());
  for (const char* p = lane.bytes().At(std::min(from, lane.end())); p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    const uint64_t cut = lane.end() - static_cast<uint64_t>(end - p) + 1;
    // A line with an odd number of quotes most likely opens a quoted field
    // (or closes one); one with none or an even number ends a row: a
    // stretch begins after it, unless none came for another stretch. Only
    // a line's last bytes are looked at: a long one is taken as it is.
    const char* const back = p - std::min<size_t>(static_cast<size_t>(p - low), kLineLooked);
    const char* line = p;
    while (line > back && line[-1] != '\n') --line;
    if (line == back && back > low) return cut;
    if (std::count(line, p, '"') % 2 == 0 || cut - lane.start() > 2 * stretch_) return cut;
  }
  lane.SetSearched(lane.end());
  return kNone;
}

void TCsvStretches::Commit(TCsvLane& lane) {
  const int64_t records = lane.output().records();
  lane.output().HandOn(writer_, block_, progress_, records_, tally_, &counts_);
  records_ += records;
}

void TCsvStretches::Fail(TCsvLane& lane) {
  const std::string problem = lane.Problem();
  Commit(lane);
  RefuseInput(writer_, problem);
}

void TCsvStretches::SettleForStop() {
  while (!lanes_.empty()) {
    try {
      lanes_.WaitFirst();
    } catch (...) {
      return;
    }
    TCsvLane* head = lanes_.first();
    if (!head->ok()) return;
    Commit(*head);
    TCsvLane* next = lanes_.second() != nullptr ? lanes_.second() : fill_;
    if (head->last() || next == nullptr || !head->AtRowStart(next->start())) return;
    next->SetBase(head->records_end(), head->line_end());
    lanes_.Release(lanes_.PopFirst());
  }
}

bool TCsvStretches::Retire() {
  lanes_.WaitFirst();
  TCsvLane* head = lanes_.PopFirst();
  if (!head->ok()) Fail(*head);
  Commit(*head);
  if (head->last()) {
    lanes_.Release(head);
    return true;
  }
  // The last lane handed out is the last of the input.
  TCsvLane* next = !lanes_.empty() ? lanes_.first() : fill_;
  if (head->AtRowStart(next->start())) {
    next->SetBase(head->records_end(), head->line_end());
    lanes_.Release(head);
    return false;
  }
  // Not a row's start after all (a line end inside a quoted field): the
  // lane before reads the next one's bytes too, and takes its place.
  if (next != fill_) {
    try {
      lanes_.WaitFirst();
    } catch (...) {
      // Its work is dropped.
    }
    lanes_.PopFirst();
  }
  head->bytes().DropBefore(head->row_at());
  head->bytes().Append(next->bytes().At(next->start()),
                       static_cast<size_t>(next->end() - next->start()));
  if (next == fill_) {
    // The input is then read into it, looked through for a line end from
    // where the next one's bytes began.
    head->SetSearched(next->start());
    lanes_.Release(next);
    fill_ = head;
    return false;
  }
  // On a worker thread, while this one reads on.
  lanes_.PostFirst(head, next->to(), next->last());
  lanes_.Release(next);
  return false;
}

bool TCsvStretches::Step() {
  while (!lanes_.empty() && lanes_.FirstDone()) {
    if (Retire()) return true;
  }
  if (fill_ == nullptr) return Retire();
  // A long row is read here as it comes, as one reader reads it (and refused
  // as soon as one reader would refuse it), once the lanes handed out have
  // ended: the memory it takes is taken once, by this thread.
  const bool long_row = fill_->end() - fill_->start() > kLongStretches * stretch_;
  if (long_row && !lanes_.empty()) return Retire();
  const uint64_t cut = FindCut(*fill_);
  if (cut != kNone && long_row) {
    ReadHere(cut);
    return false;
  }
  if (cut != kNone) {
    // A lane is free once the first handed out has ended.
    TCsvLane* const next = Take(cut);
    if (next == nullptr) return Retire();
    next->bytes().Append(fill_->bytes().At(cut), static_cast<size_t>(fill_->end() - cut));
    fill_->bytes().TruncateAt(cut);
    lanes_.Post(fill_, cut, false);
    fill_ = next;
    return false;
  }
  if (input_.ended()) {
    TCsvLane* const lane = fill_;
    fill_ = nullptr;
    lanes_.Post(lane, lane->end(), true);
    return false;
  }
  if (long_row) ReadHere(fill_->end());
  Fetch(*fill_);
  return false;
}

void TCsvStretches::ReadHere(uint64_t to) {
  if (!fill_->Read(to, false)) Fail(*fill_);
  Commit(*fill_);
  fill_->Restart();
  fill_->SetSearched(std::max(fill_->searched(), to));
}

TConversionCounts TCsvStretches::Run() {
  fill_ = Take(0);
  Header(*fill_);
  while (!Step()) {
  }
  writer_.Finish();
  input_.Finish(records_);
  counts_.records_read = records_;
  counts_.records_written = writer_.written();
  return counts_;
}

}  // namespace

std::vector<std::string> CsvOptionProblems(const TCsvOptions& options) {
  std::string names[kRoles];
  const char* option[kRoles];
  RoleNames(options, names, option);
  std::vector<std::string> problems;
  // The reader finds fields sixteen bytes at a time on the understanding
  // that a delimiter is none of the bytes quoting and line ends use.
  if (options.delimiter != ',' && options.delimiter != ';' && options.delimiter != '\t') {
    problems.push_back("--delimiter is not a delimiter: choose TAB, ; or ,");
  }
  for (int role : {kSite, kHistology, kBehaviour, kIcd2Histology, kIcd2Behaviour}) {
    if (names[role].empty()) problems.push_back(std::string(option[role]) + " needs a field name");
  }
  // The id field is only read, so it may be any field.
  for (int later = 1; later < kId; ++later) {
    for (int earlier = 0; earlier < later; ++earlier) {
      if (names[later].empty() || names[later] != names[earlier]) continue;
      const std::string what = later >= kFlag0 ? "--flags-fields (\"" + names[later] + "\")"
                                               : std::string(option[later]);
      problems.push_back(std::string(option[earlier]) + " and " + what + " both name the field \"" +
                         names[later] + "\"");
    }
  }
  return problems;
}

TConversionCounts TCsvFormat::Convert(TInputStream& input, TOutputStream& output,
                                      TRunObserver* progress) {
  handed_on_ = 0;
  const std::vector<std::string> problems = CsvOptionProblems(options_);
  if (!problems.empty()) RaiseICDException("%s", kModule, problems.front().c_str());
  std::unique_ptr<TBlockReader> reader;
  std::unique_ptr<TBlockWriter> writer;
  std::unique_ptr<TCsvStretches> stretches;
  // A small file gets blocks of its size and no worker threads: one block
  // holds it.
  const uint64_t size = input.Size();
  const size_t block =
      size > 0 && size < kBlockSize ? std::max(static_cast<size_t>(size), kMinBlock) : kBlockSize;
  const size_t keep = std::min(kKeep, block);
  try {
    TConvertLookup::Get();
    const bool threaded = BlockWorkersPay() && (size == 0 || size > block);
    writer = std::make_unique<TBlockWriter>(output, block, threaded);
    const int readers = ReaderCount(threads_, size, sizes_);
    if (readers > 1) {
      stretches = std::make_unique<TCsvStretches>(options_, input, *writer, block, progress,
                                                  readers, sizes_, tally_);
    }
    // Input of unknown size (a pipe) is read on this thread, as the fixed
    // format does: a stop must not wait for a slow pipe's next block.
    if (stretches == nullptr) {
      reader = std::make_unique<TBlockReader>(input, block, keep, threaded && size > 0);
    }
  } catch (const std::bad_alloc&) {
    RaiseICDException("Not enough memory for the CSV buffers", kModule);
  }
  const TKeepRecordsWritten keep_count(*writer, &handed_on_);

  try {
    if (stretches != nullptr) return stretches->Run();
    TCsvRun run(options_, *reader, keep, *writer, block, progress, size, tally_);
    return run.Run();
  } catch (const std::bad_alloc&) {
    writer->Settle();
    RaiseICDException("Not enough memory for the CSV buffers", kModule);
  } catch (...) {
    // A failure to write a block handed on before this error happened first.
    writer->Settle();
    throw;
  }
}
