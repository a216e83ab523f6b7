// The review list: one CSV row for every record of a run that needs hand
// review or was not converted, so registry staff need not search the flags
// column themselves.
//
// Form: RFC 4180 (fields separated by commas; a field holding a comma, double
// quote, CR or LF is enclosed in double quotes with its quotes doubled; every
// row ends with CR LF), UTF-8, a header row first. Columns:
//   Record             1-based number of the record in the input
//   Byte Offset        of the record's first byte in the input, from 0
//   ID                 only with an ID column: the identifier, blanks around
//                      it dropped
//   ICD-O-3 Site, ICD-O-3 Histology, ICD-O-3 Behaviour
//                      the codes as read from the record
//   ICD-O-2 Histology, ICD-O-2 Behaviour
//                      as written to the output record
//   Hand Review, Invalid Site, Invalid Histology, Invalid Behaviour
//                      the four flags, 0 or 1 each (apart, so that a
//                      spreadsheet cannot read "0111" as 111)
//   Reason             the set flags in words, and the format's own note,
//                      separated by "; "
// Record bytes are single-byte text: a valid UTF-8 sequence is kept, any other
// byte above 127 is read as Latin-1, and control bytes show as U+FFFD.
//
// A TReviewList is used by one run on one thread.
#ifndef BATCH_OUTPUTS_REVIEWLIST_H_
#define BATCH_OUTPUTS_REVIEWLIST_H_

#include <cstdint>
#include <string>

#include "batch/formats/RecordFormat.h"

class TOutputStream;

class TReviewList {
 public:
  // Writes to `out` (borrowed; must outlive this object) the rows of a run,
  // with an ID column when `with_id`.
  TReviewList(TOutputStream& out, bool with_id);
  TReviewList(const TReviewList&) = delete;
  TReviewList& operator=(const TReviewList&) = delete;

  // Adds the row of `record`. The header row goes first, with the first row
  // or at Finish(). Throws ICDException when the stream fails.
  void Add(const TFlaggedRecord& record);

  // Writes what is left and closes the stream. Throws ICDException.
  void Finish();

  int64_t rows() const { return rows_; }

 private:
  void Field(const char* bytes, size_t n);
  void Text(const std::string& text) { Field(text.data(), text.size()); }
  void EndRow();
  void Header();

  TOutputStream& out_;
  const bool with_id_;
  std::string buffer_;  // rows not yet handed on
  std::string field_;   // the field being encoded
  bool header_written_ = false;
  bool first_field_ = true;
  int64_t rows_ = 0;
};

#endif  // BATCH_OUTPUTS_REVIEWLIST_H_
