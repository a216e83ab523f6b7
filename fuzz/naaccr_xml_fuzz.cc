// The NAACCR XML format (TNaaccrXmlFormat) on in-memory streams. The first
// byte of the input chooses whether existing ICD-O-2 codes are replaced (bit
// 0) and the size of the pieces the document is read in (the other bits);
// the bytes after it are the document.
//
// Properties:
// - Read in pieces or whole, the run gives the same output, counts and review
//   list, or the same error (the output then holds the start of the other's;
//   expat may tell an ill-formed document's fault otherwise).
// - Converting the output again gives the output again, with the same counts:
//   the codes written are the ones the conversion gives.
// - When the document holds no ICD-O-2 Item (nor character references, which
//   could spell one), removing each Item the run added, with the white space
//   it added before it, gives the document back: every other byte is kept;
//   and no Item it added holds 9999, which is no ICD-O-2 histology (a Tumor
//   not converted gets no Items).
// - Read by three readers in stretches of a few bytes (so that the document
//   is cut at places that are and are not restart points), the run gives
//   what one reader gives: the same output, counts, review list and error
//   (or, for an ill-formed document, the start of the same output and an
//   ill-formed error).
// - Review rows come in input order; after an error no report is written.
// - Never a crash, a leak or a hang.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PieceInput.h"
#include "zd/ICDException.h"
#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"

namespace {

using fuzz::PieceInput;

class MemoryOutput final : public TOutputStream {
 public:
  void Write(const char* data, size_t n) override {
    FUZZ_CHECK(!closed, "write after close");
    bytes.append(data, n);
  }
  void Close() override {
    FUZZ_CHECK(!closed, "closed twice");
    closed = true;
  }

  std::string bytes;
  bool closed = false;
};

class Rows final : public TRunObserver {
 public:
  void Progress(uint64_t, uint64_t, int64_t) override {}
  bool WantsFlaggedRecords() const override { return true; }
  void RecordFlagged(const TFlaggedRecord& record) override {
    FUZZ_CHECK(rows.empty() || record.number > last_, "review rows in input order");
    last_ = record.number;
    rows.push_back(std::to_string(record.number) + "," + std::to_string(record.offset) + "," +
                   std::string(record.id) + "," + std::string(record.site) + "," +
                   std::string(record.icd2_histology) + std::string(record.icd2_behaviour) + "," +
                   std::string(record.flags, 4) + (record.note != nullptr ? record.note : ""));
  }

  std::vector<std::string> rows;

 private:
  int64_t last_ = 0;
};

struct Outcome {
  bool failed = false;
  std::string error;
  std::string output;
  std::string report;
  TConversionCounts counts;
  std::vector<std::string> rows;
};

// `readers` readers: one reads in order; more read stretches of `stretch`
// bytes, looking no further than four stretches for a place to cut.
Outcome Convert(const std::string& document, bool replace, size_t piece, int readers = 1,
                size_t stretch = 16) {
  TNaaccrXmlFormat format(replace, readers);
  TReaderSizes sizes;
  sizes.share = 1;
  sizes.processors = readers;  // as many as asked for, however many the machine has
  sizes.stretch = stretch;
  format.SetReaderSizes(sizes);
  PieceInput input(document, piece);
  MemoryOutput output, report;
  Rows rows;
  Outcome outcome;
  try {
    outcome.counts = ConvertStreams(format, input, output, report, &rows);
  } catch (const ICDException& e) {
    outcome.failed = true;
    outcome.error = e.GetErrorMessage();
    FUZZ_CHECK(report.bytes.empty(), "no report after an error");
  }
  if (!outcome.failed) {
    FUZZ_CHECK(output.closed && report.closed, "both outputs closed");
    FUZZ_CHECK(report.bytes == FormatReport(outcome.counts), "the report of the counts");
    FUZZ_CHECK(outcome.counts.records_written == outcome.counts.records_read,
               "every record written");
    FUZZ_CHECK(format.RecordsHandedOn() == outcome.counts.records_read,
               "the output took every record");
  }
  outcome.output = output.bytes;
  outcome.report = report.bytes;
  outcome.rows = rows.rows;
  return outcome;
}

bool SameCounts(const TConversionCounts& a, const TConversionCounts& b) {
  return a.records_read == b.records_read && a.records_written == b.records_written &&
         a.not_converted == b.not_converted && a.hand_review == b.hand_review &&
         a.invalid_site == b.invalid_site && a.invalid_histology == b.invalid_histology &&
         a.invalid_behaviour == b.invalid_behaviour;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `output` without the ICD-O-2 Items a run added, each with the white space
// before it from its last line end (or its blanks, on a line with more).
std::string WithoutAddedItems(std::string output) {
  for (const char* id : {"behaviorIcdO2", "histologyIcdO2"}) {
    const std::string attribute = std::string("Item naaccrId=\"") + id + "\">";
    for (size_t at = output.rfind(attribute); at != std::string::npos;
         at = at == 0 ? std::string::npos : output.rfind(attribute, at - 1)) {
      const size_t open = output.rfind('<', at);
      const size_t close = output.find("Item>", at + attribute.size());
      FUZZ_CHECK(open != std::string::npos && close != std::string::npos, "an added Item whole");
      size_t from = open;
      while (from > 0 && IsBlank(output[from - 1])) --from;
      if (from > 0 && output[from - 1] == '\n') {
        --from;
        if (from > 0 && output[from - 1] == '\r') --from;
      } else if (from > 0 && output[from - 1] == '\r') {
        --from;
      }
      output.erase(from, close + 5 - from);
      at = from;
    }
  }
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool replace = (data[0] & 1) != 0;
  const size_t piece = (data[0] >> 1) + 1;
  const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome whole = Convert(document, replace, SIZE_MAX);
  const Outcome pieces = Convert(document, replace, piece);
  const Outcome readers = Convert(document, replace, piece, 3, 8 + (data[0] >> 3));
  // Expat may name another error of an ill-formed document, or another place,
  // when its bytes come in other pieces; every other error is the same.
  const std::string ill_formed = "The input is not well-formed XML";
  auto same = [&](const Outcome& other, const char* how) {
    const std::string said = std::string(how) + ", ";
    FUZZ_CHECK(other.failed == whole.failed, said + "the same success");
    const bool both_ill_formed = other.error.compare(0, ill_formed.size(), ill_formed) == 0 &&
                                 whole.error.compare(0, ill_formed.size(), ill_formed) == 0;
    FUZZ_CHECK(other.error == whole.error || both_ill_formed, said + "the same error");
    if (whole.failed) {
      // After a refusal the output holds what was settled before the place
      // refused; expat may find an ill-formed document's fault elsewhere.
      if (!both_ill_formed) {
        FUZZ_CHECK(other.output == whole.output, said + "the same output before the error");
        FUZZ_CHECK(other.rows == whole.rows, said + "the same review rows before the error");
      }
      const std::string& shorter =
          other.output.size() < whole.output.size() ? other.output : whole.output;
      const std::string& longer =
          other.output.size() < whole.output.size() ? whole.output : other.output;
      FUZZ_CHECK(longer.compare(0, shorter.size(), shorter) == 0,
                 said + "the start of the same output");
      return;
    }
    FUZZ_CHECK(other.output == whole.output, said + "the same output");
    FUZZ_CHECK(other.rows == whole.rows, said + "the same review rows");
    FUZZ_CHECK(SameCounts(other.counts, whole.counts), said + "the same counts");
  };
  same(pieces, "read in pieces");
  same(readers, "read by three readers");
  if (whole.failed) return 0;

  const Outcome again = Convert(whole.output, replace, SIZE_MAX);
  FUZZ_CHECK(!again.failed, "the output converts again: " + again.error);
  FUZZ_CHECK(again.output == whole.output, "converting twice gives what converting once gave");
  FUZZ_CHECK(SameCounts(again.counts, whole.counts), "converting twice, the same counts");

  if (document.find("IcdO2") == std::string::npos && document.find("&#") == std::string::npos) {
    FUZZ_CHECK(WithoutAddedItems(whole.output) == document,
               "without the Items added, the document as it was");
    FUZZ_CHECK(whole.output.find("\"histologyIcdO2\">9999<") == std::string::npos,
               "no Item added for a Tumor not converted");
  }
  return 0;
}
