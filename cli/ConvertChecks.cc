/*
 * Turns the convert command's numeric options into checked values, and their problems into
 * sentences that name the options. Texts pass through ParseWholeNumber first, because
 * CheckLayoutOptions ignores its result and relies on well-formed numbers. CheckRecordLayout then
 * finds the layout problems and DescribeLayoutOption words each one. CheckIdColumn and
 * OverlapWarnings work on numbers already read, the latter on a finished layout with offsets
 * counted from 0. Arrays of entries and option names share the order of TLayoutEntry, so an
 * entry's enum value is its index in both.
 */
#include "cli/ConvertChecks.h"

#include <limits>

namespace {

// Texts of the layout entries in the same order as TLayoutEntry.
const char* const kOptions[kLayoutEntries] = {
    "--input-length", "--output-length",  "--site-col",      "--hist-col",
    "--beh-col",      "--icdo2-hist-col", "--icdo2-beh-col", "--flags-col"};

std::string Value(const TGivenNumber& given) {
  std::string text = std::string(given.option) + " " + given.text;
  if (!given.source.empty()) text += " (from " + given.source + ")";
  return text;
}

}  // namespace

std::string DescribeLayoutOption(const TLayoutProblem& p,
                                 const TGivenNumber (&given)[kLayoutEntries]) {
  const TGivenNumber& entry = given[static_cast<int>(p.entry)];
  // A width of 0 marks an entry that is not a field, so only its own range is reported.
  if (p.width == 0) {
    return Value(entry) + " must be from 1 to " + std::to_string(p.high);
  }
  std::string text = Value(entry) + " lies outside the " +
                     (p.record == TLayoutEntry::kInLength ? "input" : "output") + " record of " +
                     std::to_string(p.record_length) + " bytes (" +
                     kOptions[static_cast<int>(p.record)] + "): ";
  // No column can work when the record is shorter than the field: 4 characters in 3 bytes would
  // leave 3 - 4 + 1 = 0 as the last start.
  if (p.high < 1) {
    text += "its " + std::to_string(p.width) + " characters need a record of at least " +
            std::to_string(p.width) + " bytes";
  } else if (p.width == 1) {
    text += "it must be from 1 to " + std::to_string(p.high);
  } else {
    text += "its " + std::to_string(p.width) + " characters need a column from 1 to " +
            std::to_string(p.high);
  }
  if (p.entry == TLayoutEntry::kFlagsCol) text += ", or 0 for no flags";
  return text;
}

bool ParseWholeNumber(const std::string& text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Catches empty text and a lone sign. On every false return `*value` is left untouched.
  if (i == text.size()) return false;
  // Low enough that one more digit cannot overflow: kSaturated * 10 + 9 still fits in int64_t. A
  // number that has passed this bound is no longer exact, but further digits never bring it back
  // below kSaturated.
  constexpr int64_t kSaturated = std::numeric_limits<int64_t>::max() / 10 - 9;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number <= kSaturated ? number * 10 + (text[i] - '0') : kSaturated;
  }
  *value = negative ? -number : number;
  return true;
}

std::vector<std::string> CheckLayoutOptions(const TGivenNumber (&given)[kLayoutEntries],
                                            TRecordLayout* layout) {
  int64_t values[kLayoutEntries] = {};
  for (int i = 0; i < kLayoutEntries; ++i) ParseWholeNumber(given[i].text, &values[i]);
  std::vector<std::string> messages;
  for (const TLayoutProblem& p : CheckRecordLayout(values, layout)) {
    messages.push_back(DescribeLayoutOption(p, given));
  }
  return messages;
}

std::vector<std::string> CheckIdColumn(int64_t column, int64_t length, int32_t input_length) {
  std::vector<std::string> messages;
  // The length comes first because the column's range depends on it: length 120 in a record of 100
  // would give -19 as the last column.
  if (length < 1 || length > input_length) {
    messages.push_back("--id-length " + std::to_string(length) + " must be from 1 to " +
                       std::to_string(input_length) + " (the input record, --input-length)");
    return messages;
  }
  // The last column where the whole field still fits: 100 bytes and length 8 give 93, covering 93
  // to 100.
  const int64_t last = input_length - length + 1;
  if (column < 1 || column > last) {
    messages.push_back("--id-col " + std::to_string(column) + " lies outside the input record of " +
                       std::to_string(input_length) + " bytes (--input-length): with --id-length " +
                       std::to_string(length) + " it must be from 1 to " + std::to_string(last));
  }
  return messages;
}

std::vector<std::string> OverlapWarnings(const TRecordLayout& layout) {
  struct Field {
    const char* name;
    const char* option;
    int64_t offset;
    int64_t width;
  };
  // In the order they are written: a later one wins.
  std::vector<Field> fields = {
      {"ICD-O-2 histology", "--icdo2-hist-col", layout.icd2_histology_offset, 4},
      {"ICD-O-2 behaviour", "--icdo2-beh-col", layout.icd2_behaviour_offset, 1}};
  if (layout.flags_offset >= 0) {
    fields.push_back({"conversion flags", "--flags-col", layout.flags_offset, 4});
  }
  std::vector<std::string> warnings;
  for (size_t later = 1; later < fields.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const Field& a = fields[earlier];
      const Field& b = fields[later];
      // Fields that merely touch do not overlap: with four bytes at offset 10, a field at offset
      // 14 passes, one at 13 is reported.
      if (b.offset >= a.offset + a.width || a.offset >= b.offset + b.width) continue;
      auto columns = [](const Field& f) {
        const std::string first = std::to_string(f.offset + 1);
        return f.width == 1 ? "column " + first
                            : "columns " + first + " to " + std::to_string(f.offset + f.width);
      };
      // The example is added only for histology and behaviour, the pair with `later` 1: behaviour
      // 3 landing on the last digit of 8500 leaves 8503.
      warnings.push_back(std::string("the ") + b.name + " (" + b.option + ", " + columns(b) +
                         ") overlaps the " + a.name + " (" + a.option + ", " + columns(a) +
                         ") in the output record; it is written over it, so a record can "
                         "carry a plausible but wrong code" +
                         (later == 1 ? " (8500/3 as 8503)" : ""));
    }
  }
  return warnings;
}
