// What a run hands out besides the converted file: the seven counts of the
// results report and the report's text, and the records it flags for a
// person's eye (the review list's rows). Every format makes them alike.
#ifndef BATCH_OUTPUTS_RESULTS_H_
#define BATCH_OUTPUTS_RESULTS_H_

#include <cstdint>
#include <string>
#include <string_view>

struct TCodeBytes;

// The seven counts of a run, in the order of the results report.
struct TConversionCounts {
  int64_t records_read = 0;       // complete input records read
  int64_t records_written = 0;    // output records handed on to the system successfully
  int64_t not_converted = 0;      // ICD-O-2 histology "9999"
  int64_t hand_review = 0;        // flag [0]
  int64_t invalid_site = 0;       // flag [1]
  int64_t invalid_histology = 0;  // flag [2]
  int64_t invalid_behaviour = 0;  // flag [3]
};

// The nine CR LF lines of the results report: the title, counts 0 to 2, an
// empty line, counts 3 to 6, each count line its label padded to 39
// characters and the count right-aligned in 10.
std::string FormatReport(const TConversionCounts& counts);

// A record that needs hand review or was not converted (or that a format
// lists for a reason of its own), as a run hands it to
// TRunObserver::RecordFlagged. Every pointer and view is valid during
// the call only.
struct TFlaggedRecord {
  int64_t number;         // from 1, in input order
  uint64_t offset;        // of the record's first byte in the input
  std::string_view id;    // the record's identifier as read; empty when none
  std::string_view site;  // the ICD-O-3 codes as read from the record
  std::string_view histology;
  std::string_view behaviour;
  std::string_view icd2_histology;  // the ICD-O-2 codes the output holds
  std::string_view icd2_behaviour;
  const char* flags;           // the 4 conversion flags
  const char* note = nullptr;  // a reason beside the flags', or null
  // The codes the conversion looked up, where a format read them into that
  // form from codes written otherwise (a CSV's "C18.1" is "C181"); null:
  // the codes as read.
  const TCodeBytes* looked_up = nullptr;
};

#endif  // BATCH_OUTPUTS_RESULTS_H_
