// The CSV format (TCsvFormat) on in-memory streams. The input's first bytes
// choose the delimiter, whether flag fields are written and whether existing
// ICD-O-2 codes are replaced; the rest is the file. Field names are short
// ("s", "h", "b", "H", "B", "i") so that fuzzed headers name them often.
//
// An independent reading of the file (a byte-by-byte RFC 4180 reader, the
// header's names, exactly or else but for letter case, TConvert for each
// row's codes with the blanks around them dropped, the rule for existing
// codes: none written for a record not converted, a half pair kept) predicts
// the run. On success the output is exactly the prediction, converting it
// again gives it back unchanged, and removing the fields the run added and
// the fields it wrote gives the input's rows back, byte for byte; rows of
// empty fields are copied as they are and counted nowhere. On an error the
// reader also finds the file malformed, and the output holds the header and
// the rows before the bad one, as predicted. Read by three readers in
// stretches of a few bytes (cut after line ends inside quoted fields too),
// the run gives what one reader gives: output, counts, review list, and the
// error with its row and line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "batch/formats/csv/CsvFormat.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PieceInput.h"
#include "zd/ICDException.h"
#include "convert/TConvert.h"

namespace {

using fuzz::PieceInput;

class MemoryOutput final : public TOutputStream {
 public:
  void Write(const char* data, size_t n) override { bytes.append(data, n); }
  void Close() override {}
  std::string bytes;
};

// One row as read: each field's bytes as written (quotes included), its
// text, and the line end after it.
struct Row {
  std::vector<std::string> raw;
  std::vector<std::string> text;
  std::string line_end;
};

// A file read by the rules of the format, one byte at a time.
struct File {
  std::string byte_order_mark;
  std::vector<Row> rows;  // the header first
  bool malformed = false;
};

File Read(const std::string& data, char delimiter) {
  File file;
  size_t i = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.byte_order_mark = data.substr(0, 3);
    i = 3;
  }
  while (i < data.size()) {
    Row row;
    for (;;) {
      std::string raw, text;
      if (i < data.size() && data[i] == '"') {
        raw += data[i++];
        for (;;) {
          if (i == data.size()) {
            file.malformed = true;  // still open at the end
            return file;
          }
          const char c = data[i++];
          raw += c;
          if (c != '"') {
            text += c;
          } else if (i < data.size() && data[i] == '"') {
            raw += data[i++];
            text += '"';
          } else {
            break;
          }
        }
        const bool ends = i == data.size() || data[i] == delimiter || data[i] == '\n' ||
                          (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n');
        if (!ends) {
          file.malformed = true;  // something after the closing quote
          return file;
        }
      } else {
        while (i < data.size() && data[i] != delimiter && data[i] != '\n') raw += data[i++];
        if (i < data.size() && data[i] == '\n' && !raw.empty() && raw.back() == '\r') {
          raw.pop_back();
          --i;  // the CR belongs to the line end
        }
        text = raw;
      }
      row.raw.push_back(raw);
      row.text.push_back(text);
      if (i < data.size() && data[i] == delimiter) {
        ++i;
        continue;
      }
      if (i < data.size() && data[i] == '\r') {
        row.line_end = "\r\n";
        i += 2;
      } else if (i < data.size()) {
        row.line_end = "\n";
        ++i;
      }
      break;
    }
    file.rows.push_back(row);
  }
  return file;
}

// `text` without the spaces and tabs around it.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameButForCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether every field of the row is empty, quoted ("") or not.
bool AllEmpty(const Row& row) {
  for (const std::string& raw : row.raw) {
    if (!raw.empty() && raw != "\"\"") return false;
  }
  return true;
}

// The conversion of one row's code texts, blanks around them dropped:
// TConvert on each text of the length a code has, the empty text (an
// invalid code) for any other. Returns what TConvert returns.
int Convert(std::string site, std::string histology, std::string behaviour, char* out_histology,
            char* out_behaviour, char* flags) {
  site = Trimmed(site);
  histology = Trimmed(histology);
  behaviour = Trimmed(behaviour);
  if (site.size() == 5 && site[3] == '.') site.erase(3, 1);
  auto exact = [](const std::string& text, size_t n) {
    return text.size() == n && text.find('\0') == std::string::npos ? text : std::string();
  };
  return TConvert::Convert(exact(site, 4).c_str(), exact(histology, 4).c_str(),
                           exact(behaviour, 1).c_str(), out_histology, out_behaviour, flags);
}

struct Prediction {
  std::string output;      // of the rows read, up to the first bad one
  bool fails = false;
  int64_t records = 0;
  std::vector<int> added;  // roles added: 0 H, 1 B, 2.. flags
  std::vector<size_t> written_fields;  // fields of the input the run may write
};

Prediction Predict(const std::string& data, const TCsvOptions& o) {
  Prediction p;
  const File file = Read(data, o.delimiter);
  if (file.rows.empty()) {
    p.fails = true;
    return p;
  }
  const Row& header = file.rows[0];
  std::vector<std::string> names = {o.icd2_histology_field, o.icd2_behaviour_field};
  if (o.flags_fields) names.insert(names.end(), kCsvFlagFields, kCsvFlagFields + 4);
  // Every role's name: the ICD-O-3 three, the ICD-O-2 two and the flags,
  // the identifier last.
  std::vector<std::string> roles = {o.site_field, o.histology_field, o.behaviour_field};
  roles.insert(roles.end(), names.begin(), names.end());
  roles.push_back(o.id_field);
  const size_t id_role = roles.size() - 1;
  // Each role's field: exactly its name, else its name but for letter case
  // among the fields no other role has exactly; -1 none, -2 two of them.
  std::vector<int> at(roles.size(), -1);
  std::vector<bool> taken(header.text.size(), false);
  for (size_t r = 0; r < roles.size(); ++r) {
    for (size_t f = 0; f < header.text.size(); ++f) {
      if (roles[r].empty() || header.text[f] != roles[r]) continue;
      at[r] = at[r] == -1 ? static_cast<int>(f) : -2;
      if (r != id_role) taken[f] = true;
    }
  }
  bool bad_header = header.raw.size() > kMaxCsvFields;
  std::vector<bool> by_case(roles.size(), false);
  for (size_t r = 0; r < roles.size(); ++r) {
    if (roles[r].empty() || at[r] != -1) continue;
    for (size_t f = 0; f < header.text.size(); ++f) {
      if ((taken[f] && r != id_role) || !SameButForCase(header.text[f], roles[r])) continue;
      at[r] = at[r] == -1 ? static_cast<int>(f) : -2;
      by_case[r] = true;
    }
  }
  for (size_t r = 0; r < id_role; ++r) {
    for (size_t q = 0; q < r; ++q) {
      if (by_case[r] && by_case[q] && at[r] >= 0 && at[r] == at[q]) bad_header = true;
    }
  }
  const int site = at[0], histology = at[1], behaviour = at[2], id = at[id_role];
  const std::vector<int> out_fields(at.begin() + 3, at.begin() + 3 + names.size());
  bad_header = bad_header || site < 0 || histology < 0 || behaviour == -2 ||
               (!o.id_field.empty() && id < 0) ||
               std::count(out_fields.begin(), out_fields.end(), -2) > 0;
  if (bad_header) {
    p.fails = true;
    return p;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (out_fields[k] < 0) {
      p.added.push_back(static_cast<int>(k));
    } else {
      p.written_fields.push_back(static_cast<size_t>(out_fields[k]));
    }
  }

  auto join = [&](const std::vector<std::string>& fields) {
    std::string text;
    for (size_t f = 0; f < fields.size(); ++f) text += (f == 0 ? "" : std::string(1, o.delimiter)) + fields[f];
    return text;
  };
  std::vector<std::string> out = header.raw;
  for (int k : p.added) {
    std::string name = names[static_cast<size_t>(k)];
    if (name.find_first_of(std::string{o.delimiter, '"', '\r', '\n'}) != std::string::npos) {
      std::string quoted = "\"";
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      name = quoted + "\"";
    }
    out.push_back(name);
  }
  p.output = file.byte_order_mark + join(out) + header.line_end;

  for (size_t r = 1; r < file.rows.size(); ++r) {
    const Row& row = file.rows[r];
    if (AllEmpty(row)) {
      p.output += join(row.raw) + row.line_end;
      continue;
    }
    if (row.raw.size() != header.raw.size()) {
      p.fails = true;
      return p;
    }
    std::string hist_text = row.text[static_cast<size_t>(histology)], beh_text;
    if (behaviour >= 0) {
      beh_text = row.text[static_cast<size_t>(behaviour)];
    } else {
      hist_text = Trimmed(hist_text);
      const size_t slash = hist_text.find('/');
      if (slash != std::string::npos) beh_text = hist_text.substr(slash + 1);
      hist_text = hist_text.substr(0, slash);
    }
    char h[5] = "9999", b[2] = "9", flags[5] = "0000";
    const bool converted =
        Convert(row.text[static_cast<size_t>(site)], hist_text, beh_text, h, b, flags) != 1;
    auto existing = [&](int field) {
      return field < 0 ? std::string() : Trimmed(row.text[static_cast<size_t>(field)]);
    };
    const bool blank = existing(out_fields[0]).empty() && existing(out_fields[1]).empty();
    const bool write = converted && (o.replace_icdo2 || blank);
    std::vector<std::string> values = {write ? std::string(h) : "", write ? std::string(b) : ""};
    for (int k = 0; k < 4 && o.flags_fields; ++k) values.push_back(std::string(1, flags[k]));
    std::vector<std::string> fields = row.raw;
    for (size_t k = 0; k < values.size(); ++k) {
      if (out_fields[k] < 0) continue;
      if (k >= 2 || write) fields[static_cast<size_t>(out_fields[k])] = values[k];
    }
    for (int k : p.added) fields.push_back(values[static_cast<size_t>(k)]);
    p.output += join(fields) + row.line_end;
    ++p.records;
  }
  if (file.malformed) p.fails = true;
  return p;
}

// The review list's rows as the run hands them on.
class Rows final : public TRunObserver {
 public:
  void Progress(uint64_t, uint64_t, int64_t) override {}
  bool WantsFlaggedRecords() const override { return true; }
  void RecordFlagged(const TFlaggedRecord& r) override {
    rows.push_back(std::to_string(r.number) + "," + std::to_string(r.offset) + "," +
                   std::string(r.id) + "," + std::string(r.site) + "," +
                   std::string(r.icd2_histology) + std::string(r.icd2_behaviour) + "," +
                   std::string(r.flags, 4) + (r.note != nullptr ? r.note : ""));
  }
  std::vector<std::string> rows;
};

struct Outcome {
  bool failed = false;
  std::string error;
  std::string output;
  TConversionCounts counts;
  std::vector<std::string> rows;
};

// `readers` readers: one reads in order; more read stretches of `stretch`
// bytes.
Outcome Run(const std::string& data, const TCsvOptions& options, size_t piece, int readers = 1,
            size_t stretch = 8) {
  PieceInput in(data, piece);
  MemoryOutput out;
  Rows rows;
  TCsvFormat format(options, readers);
  TReaderSizes sizes;
  sizes.share = 1;
  sizes.processors = readers;  // as many as asked for, however many the machine has
  sizes.stretch = stretch;
  format.SetReaderSizes(sizes);
  Outcome outcome;
  try {
    outcome.counts = format.Convert(in, out, &rows);
  } catch (const ICDException& e) {
    outcome.failed = true;
    outcome.error = e.GetErrorMessage();
  }
  outcome.output = out.bytes;
  outcome.rows = rows.rows;
  return outcome;
}

bool SameCounts(const TConversionCounts& a, const TConversionCounts& b) {
  return a.records_read == b.records_read && a.records_written == b.records_written &&
         a.not_converted == b.not_converted && a.hand_review == b.hand_review &&
         a.invalid_site == b.invalid_site && a.invalid_histology == b.invalid_histology &&
         a.invalid_behaviour == b.invalid_behaviour;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider provider(bytes, size);
  TCsvOptions options;
  const char delimiters[] = {',', ';', '\t'};
  options.delimiter = delimiters[provider.ConsumeIntegralInRange<int>(0, 2)];
  options.flags_fields = provider.ConsumeBool();
  options.replace_icdo2 = provider.ConsumeBool();
  options.site_field = "s";
  options.histology_field = "h";
  options.behaviour_field = "b";
  options.icd2_histology_field = "H";
  options.icd2_behaviour_field = "B";
  if (provider.ConsumeBool()) options.id_field = "i";
  const size_t piece = provider.ConsumeIntegralInRange<size_t>(1, 300);
  const std::string data = provider.ConsumeRemainingBytesAsString();

  const Prediction expected = Predict(data, options);
  const Outcome once = Run(data, options, piece);
  FUZZ_CHECK(once.failed == expected.fails, "the run fails exactly where the file is malformed");
  FUZZ_CHECK(once.output == expected.output, "the output is the predicted one");
  const Outcome readers = Run(data, options, piece, 3, 1 + piece % 40);
  FUZZ_CHECK(readers.failed == once.failed && readers.error == once.error,
             "three readers, the same error: " + readers.error + " / " + once.error);
  FUZZ_CHECK(readers.output == once.output, "three readers, the same output");
  FUZZ_CHECK(readers.rows == once.rows, "three readers, the same review list");
  FUZZ_CHECK(once.failed || SameCounts(readers.counts, once.counts), "three readers, the same counts");
  if (once.failed) return 0;
  FUZZ_CHECK(once.counts.records_read == expected.records &&
                 once.counts.records_written == expected.records,
             "every row of a record is read and written");

  // Converting again changes nothing.
  const Outcome twice = Run(once.output, options, piece);
  FUZZ_CHECK(!twice.failed && twice.output == once.output, "converting twice gives the same");

  // Without the fields the run added and those it wrote, the rows are the
  // input's, byte for byte.
  const File in = Read(data, options.delimiter);
  const File out = Read(once.output, options.delimiter);
  FUZZ_CHECK(out.rows.size() == in.rows.size() && out.byte_order_mark == in.byte_order_mark,
             "as many rows, the byte-order mark kept");
  for (size_t r = 0; r < in.rows.size(); ++r) {
    Row kept = out.rows[r];
    if (r > 0 && AllEmpty(in.rows[r])) {
      FUZZ_CHECK(kept.raw == in.rows[r].raw && kept.line_end == in.rows[r].line_end,
                 "a row of empty fields is kept as it was");
      continue;
    }
    FUZZ_CHECK(kept.raw.size() == in.rows[r].raw.size() + expected.added.size(),
               "each row gains the added fields");
    kept.raw.resize(in.rows[r].raw.size());
    Row original = in.rows[r];
    for (size_t field : expected.written_fields) {
      if (r == 0) continue;  // the header's names stay
      kept.raw[field].clear();
      original.raw[field].clear();
    }
    FUZZ_CHECK(kept.raw == original.raw && kept.line_end == original.line_end,
               "every field but those written is kept as it was");
  }
  return 0;
}
