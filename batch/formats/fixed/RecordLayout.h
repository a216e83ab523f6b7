// The record layout of a run: the two record lengths and the six columns,
// read from texts or numbers and checked so that every field lies inside its
// record. The window and the command line share the checks and word their
// messages each in their own terms.
#ifndef BATCH_FORMATS_FIXED_RECORDLAYOUT_H_
#define BATCH_FORMATS_FIXED_RECORDLAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats/RecordFormat.h"

// A run's record layout: lengths in bytes, field offsets counted from 0.
struct TRecordLayout {
  int32_t input_length = 0;
  int32_t output_length = 0;
  int32_t site_offset = 0;            // 4 bytes in the input record
  int32_t histology_offset = 0;       // 4 bytes in the input record
  int32_t behaviour_offset = 0;       // 1 byte in the input record
  int32_t icd2_histology_offset = 0;  // 4 bytes in the output record
  int32_t icd2_behaviour_offset = 0;  // 1 byte in the output record
  int32_t flags_offset = -1;          // 4 bytes in the output record; below 0: not written
};

// The eight numbers of a layout, in the order ReadRecordLayout takes them.
enum class TLayoutEntry {
  kInLength,
  kOutLength,
  kSiteCol,
  kHistCol,
  kBehCol,
  kIcd2HistCol,
  kIcd2BehCol,
  kFlagsCol,
};
constexpr int kLayoutEntries = 8;

// An entry that does not fit.
struct TLayoutProblem {
  TLayoutEntry entry;
  int64_t value;  // as given
  // The range `value` must lie in. For a column whose field is wider than its
  // whole record, `high` is below 1: no column fits.
  int64_t low;
  int64_t high;
  // Columns only: the length entry of the record the field lies in, that
  // record's length and the field's width in bytes (0 for a length).
  TLayoutEntry record;
  int32_t record_length;
  int32_t width;
};

// Checks the eight numbers (indexed by TLayoutEntry): both lengths from 1 to
// kMaxRecordLength, each field wholly inside its record (a flags column of 0
// or less means no flags). Returns every problem, in the order of the
// window's checks (input length, the three input columns, output length, the
// three output columns); the columns of a record whose length is wrong are
// not checked. When there is none, fills `layout` (columns become offsets).
std::vector<TLayoutProblem> CheckRecordLayout(const int64_t (&values)[kLayoutEntries],
                                              TRecordLayout* layout);

// A layout text as the window's texts are read: leading white space, an
// optional sign, then decimal digits up to the first other character; 0
// without digits; null as empty. Saturates far beyond any record length, so
// that absurd texts cannot overflow and messages still show the number as
// typed.
int64_t ReadLayoutNumber(const char* text);

// The problem in the window's words, naming the entry by its label and the
// range it must be in ("Length of Input Record is 0; it must be at least 1").
std::string DescribeLayoutProblem(const TLayoutProblem& problem);

// Reads the eight layout texts as the window passes them, as decimal numbers
// (leading white space, an optional sign, then digits up to the first other
// character; no digits is 0), and checks them with CheckRecordLayout. Throws
// ICDException (module "Cwrapper") for the first problem, naming the entry by
// the window's label and the range it must be in. Null texts read as empty.
TRecordLayout ReadRecordLayout(const char* in_length, const char* out_length, const char* site_col,
                               const char* hist_col, const char* beh_col, const char* icd2_hist_col,
                               const char* icd2_beh_col, const char* flags_col);

#endif  // BATCH_FORMATS_FIXED_RECORDLAYOUT_H_
