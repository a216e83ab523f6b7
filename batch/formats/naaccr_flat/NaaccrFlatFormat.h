// TNaaccrFlatFormat: NAACCR flat files, fixed-length records of any NAACCR
// record type whose code columns are standard. Every record carries its
// NAACCR record version in columns 17-19, which tells where its codes are
// (kNaaccrFlatLayouts); the results go in place into the record's ICD-O-2
// histology and behaviour columns under the rule of ExistingCodes.h, so the
// output is the input with at most those five bytes of each record changed:
// record length and line ends stay as they were. There is no flags column:
// flags go to the report and the review list.
//
// Input: records of the length of the first line (the bytes before its
// first LF, or CR LF), each followed by that same line end; the last record
// may lack it. Line ends alone after the last record (empty lines, LF or CR
// LF, as editors leave them) are copied as they are and are no record.
// Refused, naming the record: a first line longer than kMaxRecordLength
// (1 MiB) or shorter than its version's last code column, a version this
// format has no layout for (the message points at --format fixed with
// explicit columns), a record of another version than the first one's, an
// empty line before a record, and a record not of the first one's length
// (its line end is not where it belongs, or the file ends inside it).
//
// Memory does not grow with the file: blocks of about 1 MiB, read ahead and
// written behind on worker threads as in TFixedFormat.
#ifndef BATCH_FORMATS_NAACCR_FLAT_NAACCRFLATFORMAT_H_
#define BATCH_FORMATS_NAACCR_FLAT_NAACCRFLATFORMAT_H_

#include <cstdint>
#include <string>

#include "batch/formats/RecordFormat.h"

// Where a NAACCR record version keeps its codes; columns from 1.
struct TNaaccrFlatLayout {
  const char* title;                           // "NAACCR 12 to 16"
  const char* const* versions;                 // the versions in columns 17-19, null-ended
  int site_col, histology_col, behaviour_col;  // ICD-O-3: 4, 4 and 1 characters
  int icd2_histology_col, icd2_behaviour_col;  // ICD-O-2: 4 and 1 characters
};

// The layouts this format knows, from the public NAACCR record layouts:
// versions 120 to 160 (NAACCR 12 to 16) and 180 (NAACCR 18, the last flat
// one).
extern const TNaaccrFlatLayout kNaaccrFlatLayouts[2];

// Columns every version shares: the record version (3 characters), the
// patient ID number (8) and the tumour record number (2), the review list's
// identifier "patient/tumour".
constexpr int kNaaccrVersionCol = 17;
constexpr int kNaaccrPatientIdCol = 42;
constexpr int kNaaccrTumorRecordCol = 40;

class TNaaccrFlatFormat final : public TRecordFormat {
 public:
  // `replace_icdo2`: write the conversion's codes over existing ones.
  explicit TNaaccrFlatFormat(bool replace_icdo2) : replace_icdo2_(replace_icdo2) {}

  // See TRecordFormat::Convert and the file comment for what is refused.
  // Also throws "Not enough memory ..." when the buffers cannot be had.
  // After an error `output` holds whole records, the first ones of the
  // input, as TFixedFormat leaves it.
  TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                            TRunObserver* progress) override;

  int64_t RecordsHandedOn() const override { return handed_on_; }
  bool HasRecordIds() const override { return true; }

 private:
  const bool replace_icdo2_;
  int64_t handed_on_ = 0;
};

#endif  // BATCH_FORMATS_NAACCR_FLAT_NAACCRFLATFORMAT_H_
