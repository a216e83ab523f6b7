// The convert command's own checks of what it was given, in the command
// line's words: whole numbers, the record layout, the review list's ID
// column, and fields of the output record that overlap. The window words the
// same layout checks in its own terms (RecordLayout.h).
#ifndef CLI_CONVERTCHECKS_H_
#define CLI_CONVERTCHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/formats/fixed/RecordLayout.h"

// Reads `text` as a whole number: an optional sign and decimal digits,
// nothing else. Values beyond 18 digits saturate (the layout check refuses
// them anyway). False when `text` is not such a number.
bool ParseWholeNumber(const std::string& text, int64_t* value);

// One layout entry as given: the option that names it, its text, and where
// the text came from (empty: the command line; else the settings file).
struct TGivenNumber {
  const char* option;  // "--input-length", ...
  std::string text;    // a whole number (ParseWholeNumber)
  std::string source;  // the settings file it came from, or empty
};

// A layout problem in the options' words, naming the option, its text and
// where it came from ("--beh-col 120 lies outside the input record of 100
// bytes (--input-length): it must be from 1 to 100").
std::string DescribeLayoutOption(const TLayoutProblem& problem,
                                 const TGivenNumber (&given)[kLayoutEntries]);

// Checks the eight layout entries (indexed by TLayoutEntry). Returns one
// message per problem, naming the options involved, for example
// "--beh-col 120 lies outside the input record of 100 bytes (--input-length):
// it must be from 1 to 100". Fills `layout` when there is none.
// REQUIRES: every text is a whole number.
std::vector<std::string> CheckLayoutOptions(const TGivenNumber (&given)[kLayoutEntries],
                                            TRecordLayout* layout);

// Checks that the ID column of the review list lies inside the input record
// of `input_length` bytes: `column` from 1, `length` from 1, and the whole
// field inside. Returns the problems, in the options' words.
std::vector<std::string> CheckIdColumn(int64_t column, int64_t length, int32_t input_length);

// One warning for every pair of the output fields (ICD-O-2 histology,
// behaviour, flags when written) that overlap: the field written later
// replaces bytes of the earlier, so a record can carry a plausible but wrong
// code. Empty when the fields lie apart.
std::vector<std::string> OverlapWarnings(const TRecordLayout& layout);

#endif  // CLI_CONVERTCHECKS_H_
