/*
 * Turns eight layout texts or numbers into checked byte offsets, and words what is wrong when they
 * do not fit. ReadRecordLayout parses each text with ReadLayoutNumber, has CheckRecordLayout test
 * the numbers, and raises the first problem as put into words by DescribeLayoutProblem. Columns
 * count from 1 up to the end of the check and from 0 after it. The record lengths are tested
 * before the columns that depend on them, and nothing here keeps state between calls.
 */
#include "batch/formats/fixed/RecordLayout.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "zd/ICDException.h"

namespace {

constexpr char kModule[] = "Cwrapper";

const char* WindowLabel(TLayoutEntry entry) {
  switch (entry) {
    case TLayoutEntry::kInLength:
      return "Length of Input Record";
    case TLayoutEntry::kOutLength:
      return "Length of Output Record";
    case TLayoutEntry::kSiteCol:
      return "ICD-O-3 Topology Start Column";
    case TLayoutEntry::kHistCol:
      return "ICD-O-3 Histology Start Column";
    case TLayoutEntry::kBehCol:
      return "ICD-O-3 Behavior Column";
    case TLayoutEntry::kIcd2HistCol:
      return "ICD-O-2 Histology Start Column";
    case TLayoutEntry::kIcd2BehCol:
      return "ICD-O-2 Behavior Column";
    case TLayoutEntry::kFlagsCol:
      return "Conversion Flags Start Column";
  }
  // Reached only by a value that is none of the enumerators; a new enumerator needs its own case,
  // or messages lose the label.
  return "";
}

}  // namespace

int64_t ReadLayoutNumber(const char* text) {
  if (text == nullptr) return 0;
  // std::isspace is undefined for negative values, which a plain char above 0x7F can be.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  // Takes one sign at most: " -12abc" gives -12, while "+-5" stops at the second sign and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  constexpr int64_t kSaturated = std::numeric_limits<int64_t>::max() / 10 - 9;
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // At kSaturated, times ten plus nine still fits in int64_t. Once value has reached kSaturated,
    // further digits never bring it below that, so an overlong number cannot wrap round into a
    // valid length. Being at most the int64_t maximum, it can also be negated without overflow.
    value = value <= kSaturated ? value * 10 + (*p - '0') : kSaturated;
    ++p;
  }
  return negative ? -value : value;
}

std::string DescribeLayoutProblem(const TLayoutProblem& p) {
  const char* name = WindowLabel(p.entry);
  char text[512];
  // A width of 0 marks a length entry, for which the record fields mean nothing.
  if (p.width == 0) {
    if (p.value < p.low) {
      std::snprintf(text, sizeof text, "%s is %" PRId64 "; it must be at least 1", name, p.value);
    } else {
      std::snprintf(text, sizeof text, "%s is %" PRId64 "; it must be at most %" PRId64 " bytes",
                    name, p.value, p.high);
    }
    return text;
  }
  const char* record = p.record == TLayoutEntry::kInLength ? "input record" : "output record";
  const char* chars = p.width == 1 ? "character" : "characters";
  // No column can be right here: 4 characters in a 3-byte record give a high of 0. The message
  // therefore points at the record length instead of a range.
  if (p.high < 1) {
    std::snprintf(text, sizeof text,
                  "%s is %" PRId64
                  ", but its %d %s do not fit in an %s of %d bytes (%s must be at least %d)",
                  name, p.value, p.width, chars, record, p.record_length, WindowLabel(p.record),
                  p.width);
    return text;
  }
  std::snprintf(text, sizeof text,
                "%s is %" PRId64 "; it must be from 1 to %" PRId64
                " so that its %d %s lie within the %s of %d bytes",
                name, p.value, p.high, p.width, chars, record, p.record_length);
  return text;
}

std::vector<TLayoutProblem> CheckRecordLayout(const int64_t (&values)[kLayoutEntries],
                                              TRecordLayout* layout) {
  std::vector<TLayoutProblem> problems;
  auto value = [&](TLayoutEntry entry) { return values[static_cast<int>(entry)]; };
  auto length = [&](TLayoutEntry entry) {
    const int64_t v = value(entry);
    if (v >= 1 && v <= kMaxRecordLength) return static_cast<int32_t>(v);
    problems.push_back({entry, v, 1, kMaxRecordLength, entry, 0, 0});
    return int32_t{0};
  };
  // The offset of a `width`-byte field inside a record of `record_length`.
  auto field = [&](TLayoutEntry entry, int32_t width, TLayoutEntry record, int32_t record_length) {
    const int64_t column = value(entry);
    // The last column at which the field still fits: 4 bytes in a record of 80 give 77, which
    // becomes offset 76 and covers bytes 76 to 79. Comparing in 64 bits before the cast keeps huge
    // columns from being cut to valid ones.
    const int64_t last = int64_t{record_length} - (width - 1);
    if (column >= 1 && column <= last) return static_cast<int32_t>(column - 1);
    problems.push_back({entry, column, 1, last, record, record_length, width});
    return int32_t{0};
  };

  TRecordLayout result;
  result.input_length = length(TLayoutEntry::kInLength);
  if (result.input_length > 0) {
    const int32_t in = result.input_length;
    result.site_offset = field(TLayoutEntry::kSiteCol, 4, TLayoutEntry::kInLength, in);
    result.histology_offset = field(TLayoutEntry::kHistCol, 4, TLayoutEntry::kInLength, in);
    result.behaviour_offset = field(TLayoutEntry::kBehCol, 1, TLayoutEntry::kInLength, in);
  }
  result.output_length = length(TLayoutEntry::kOutLength);
  if (result.output_length > 0) {
    const int32_t out = result.output_length;
    result.icd2_histology_offset =
        field(TLayoutEntry::kIcd2HistCol, 4, TLayoutEntry::kOutLength, out);
    result.icd2_behaviour_offset =
        field(TLayoutEntry::kIcd2BehCol, 1, TLayoutEntry::kOutLength, out);
    result.flags_offset = value(TLayoutEntry::kFlagsCol) <= 0
                              ? -1
                              : field(TLayoutEntry::kFlagsCol, 4, TLayoutEntry::kOutLength, out);
  }
  // The zeros returned for bad entries stay in result; the caller's layout is untouched unless all
  // entries fit.
  if (problems.empty()) *layout = result;
  return problems;
}

TRecordLayout ReadRecordLayout(const char* in_length, const char* out_length, const char* site_col,
                               const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                               const char* icd2_beh_col, const char* flags_col) {
  // CheckRecordLayout indexes this array by TLayoutEntry, so the order here must follow the
  // enumerators.
  const int64_t values[kLayoutEntries] = {ReadLayoutNumber(in_length),    ReadLayoutNumber(out_length),
                                          ReadLayoutNumber(site_col),     ReadLayoutNumber(hist_col),
                                          ReadLayoutNumber(beh_col),      ReadLayoutNumber(icd2_hist_col),
                                          ReadLayoutNumber(icd2_beh_col), ReadLayoutNumber(flags_col)};
  TRecordLayout layout;
  const std::vector<TLayoutProblem> problems = CheckRecordLayout(values, &layout);
  if (!problems.empty()) {
    RaiseICDException("%s", kModule, DescribeLayoutProblem(problems.front()).c_str());
  }
  return layout;
}
