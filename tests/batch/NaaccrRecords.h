// NAACCR flat records for the tests, made rather than typed: a record of
// blanks of a record type's length with the record version, the patient and
// tumour numbers and the codes at the columns of its version.
#ifndef ICD_TESTS_BATCH_NAACCRRECORDS_H_
#define ICD_TESTS_BATCH_NAACCRRECORDS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace naaccr {

// Incidence record lengths of the two layouts: NAACCR 16 (type I) and 18.
constexpr size_t kLength16 = 3339;
constexpr size_t kLength18 = 4048;

// Where a version keeps its codes, from 1 (as the NAACCR layouts list them).
struct Columns {
  size_t site, histology, behaviour, icd2_histology, icd2_behaviour;
};
inline Columns ColumnsOf(const std::string& version) {
  if (version == "180") return {554, 564, 568, 559, 563};
  return {540, 550, 554, 545, 549};
}

struct Record {
  std::string version = "180";
  std::string site, histology, behaviour;  // written as given (at most 4, 4, 1)
  std::string icd2 = "";                   // the 5 ICD-O-2 bytes, blank when empty
  std::string patient = "00000001";        // columns 42-49
  std::string tumour = "01";               // columns 40-41
  size_t length = 0;                       // 0: the version's usual length
};

// The record's bytes, without a line end.
inline std::string Make(const Record& r) {
  const size_t length = r.length != 0 ? r.length : (r.version == "180" ? kLength18 : kLength16);
  std::string bytes(length, ' ');
  auto put = [&bytes](size_t column, const std::string& text) {
    if (column - 1 < bytes.size()) bytes.replace(column - 1, text.size(), text);
  };
  bytes[0] = 'I';
  put(17, r.version);
  put(40, r.tumour);
  put(42, r.patient);
  const Columns c = ColumnsOf(r.version);
  put(c.site, r.site);
  put(c.histology, r.histology);
  put(c.behaviour, r.behaviour);
  put(c.icd2_histology, r.icd2);
  bytes.resize(length, ' ');
  return bytes;
}

// The records joined, each followed by `line_end` (the last one too unless
// `last_line_end` is false).
inline std::string File(const std::vector<Record>& records, const std::string& line_end = "\r\n",
                        bool last_line_end = true) {
  std::string file;
  for (size_t i = 0; i < records.size(); ++i) {
    file += Make(records[i]);
    if (last_line_end || i + 1 < records.size()) file += line_end;
  }
  return file;
}

}  // namespace naaccr

#endif  // ICD_TESTS_BATCH_NAACCRRECORDS_H_
