/*
 * Guesses an input's format from its leading bytes alone, trying the strictest test first.
 * DetectFileFormat() gets the bytes, unzipping when they start with gzip's magic, and
 * DetectFormat() runs the XML, flat record and CSV tests in turn; fixed records are the answer
 * left when all fail. The tests keep no state and work on views into the caller's buffer, which
 * must outlive them.
 */
#include "batch/job/FormatDetection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"
#include "batch/job/ConversionJob.h"
#include "batch/streams/BatchStreams.h"
#include "batch/streams/GzipStreams.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The record lengths of the record types I, C, A and M, by the layout of
// kNaaccrFlatLayouts they belong to (NAACCR 12 to 16, NAACCR 18).
struct TRecordLengths {
  // Must equal a TNaaccrFlatLayout title exactly: IsNaaccrFlat() joins the two tables by this
  // text, and a layout without a match is never detected.
  const char* layout_title;
  // Bytes in a line without its CR LF or LF.
  size_t lengths[3];
};
const TRecordLengths kRecordLengths[] = {
    {"NAACCR 12 to 16", {3339, 5564, 22824}},
    {"NAACCR 18", {4048, 6154, 24194}},
};

bool IsNaaccrXml(std::string_view head) {
  if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  for (;;) {
    while (!head.empty() && IsXmlSpace(head.front())) head.remove_prefix(1);
    const char* end = nullptr;
    if (StartsWith(head, "<?")) {
      end = "?>";
    } else if (StartsWith(head, "<!--")) {
      end = "-->";
    } else {
      break;
    }
    // The search starts past the two opening characters, so the "?" of "<?" cannot also close it
    // in "<?>".
    const size_t at = head.find(end, 2);
    if (at == std::string_view::npos) return false;
    head.remove_prefix(at + std::strlen(end));
  }
  if (!StartsWith(head, "<")) return false;
  head.remove_prefix(1);
  size_t name_end = 0;
  while (name_end < head.size() && !IsXmlSpace(head[name_end]) && head[name_end] != '>' &&
         head[name_end] != '/') {
    ++name_end;
  }
  if (name_end == head.size()) return false;  // the name runs past what was read
  std::string_view name = head.substr(0, name_end);
  const size_t colon = name.find(':');
  // The namespace prefix is dropped: "<x:NaaccrData>" counts like "<NaaccrData>".
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name == "NaaccrData";
}

// The complete lines of `head`, without their line ends; the last line too
// when it is all of the input (it needs no line end then).
std::vector<std::string_view> Lines(std::string_view head, bool whole, size_t most) {
  std::vector<std::string_view> lines;
  while (lines.size() < most) {
    const size_t lf = head.find('\n');
    if (lf == std::string_view::npos) {
      // Text cut off by the read limit would look like a record of the wrong length, so a line
      // without its end counts only when nothing follows.
      if (whole && !head.empty()) lines.push_back(head);
      break;
    }
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    head.remove_prefix(lf + 1);
  }
  return lines;
}

bool IsNaaccrFlat(std::string_view head) {
  // Input of exactly kDetectionBytes counts as cut, since more may follow. At most two lines are
  // taken, and each must pass.
  const std::vector<std::string_view> lines = Lines(head, head.size() < kDetectionBytes, 2);
  if (lines.empty()) return false;
  for (std::string_view line : lines) {
    // The column counts from 1: for columns 17-19 a line needs 19 bytes, and substr starts at 16.
    if (line.size() < static_cast<size_t>(kNaaccrVersionCol + 2)) return false;
    const std::string_view version = line.substr(kNaaccrVersionCol - 1, 3);
    bool known = false;
    for (const TNaaccrFlatLayout& layout : kNaaccrFlatLayouts) {
      for (const char* const* v = layout.versions; *v != nullptr; ++v) {
        if (version != *v) continue;
        for (const TRecordLengths& lengths : kRecordLengths) {
          if (std::strcmp(lengths.layout_title, layout.title) != 0) continue;
          // Version and length must fit the same layout: a 3339-byte line with a version listed
          // only for NAACCR 18 fails.
          known = known || std::find(std::begin(lengths.lengths), std::end(lengths.lengths),
                                     line.size()) != std::end(lengths.lengths);
        }
      }
    }
    if (!known) return false;
  }
  return true;
}

// Folds case for A-Z only; other bytes, such as accented letters in UTF-8, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The fields of a CSV header line split at `delimiter`, quotes taken off.
std::vector<std::string> HeaderFields(std::string_view line, char delimiter) {
  // Starts with one empty field so that back() is valid from the first character.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      // A quote opens only at the start of a field; in a"b it is an ordinary character.
      quoted = true;
    } else if (c == delimiter) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The delimiter of a CSV header naming the site and histology fields; 0 when
// the first line is no such header.
char CsvDelimiter(std::string_view head, const TCsvOptions& csv) {
  // Left in place, the byte-order mark would become part of the first field's name and hide a
  // match.
  if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::vector<std::string_view> lines = Lines(head, head.size() < kDetectionBytes, 1);
  if (lines.empty()) return 0;
  char found = 0;
  size_t found_fields = 0;
  for (char delimiter : {',', ';', '\t'}) {
    const std::vector<std::string> fields = HeaderFields(lines[0], delimiter);
    auto has = [&](const std::string& name) {
      return std::any_of(fields.begin(), fields.end(),
                         [&](const std::string& field) { return SameName(field, name); });
    };
    // Both names must appear; a later delimiter wins only with strictly more fields, so a tie
    // keeps the order above.
    if (has(csv.site_field) && has(csv.histology_field) && fields.size() > found_fields) {
      found = delimiter;
      found_fields = fields.size();
    }
  }
  return found;
}

}  // namespace

bool IsGzipMagic(std::string_view head) { return StartsWith(head, "\x1F\x8B"); }

TDetectedFormat DetectFormat(std::string_view head, const TCsvOptions& csv) {
  if (IsNaaccrXml(head)) return {TJobFormat::kNaaccrXml};
  if (IsNaaccrFlat(head)) return {TJobFormat::kNaaccrFlat};
  const char delimiter = CsvDelimiter(head, csv);
  if (delimiter != 0) return {TJobFormat::kCsv, delimiter};
  // Reached without any check of the records themselves; empty input ends here too.
  return {TJobFormat::kFixed};
}

TDetectedFormat DetectFileFormat(const std::string& path, const TCsvOptions& csv) {
  std::unique_ptr<TInputStream> raw = OpenInputFile(path);
  TPeekableInput peek(*raw);
  const std::string& head = peek.Peek(kDetectionBytes);
  if (!IsGzipMagic(head)) return DetectFormat(head, csv);
  // Opened anew: the gzip stream reads from the file's first byte.
  TGzipInputStream unzipped(OpenInputFile(path), "input file \"" + path + "\"");
  TPeekableInput unzipped_peek(unzipped);
  return DetectFormat(unzipped_peek.Peek(kDetectionBytes), csv);
}
