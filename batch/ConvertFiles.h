// ConvertFiles: the batch run over files. Opens the input, output, report and
// (optionally) review list, checks that no two of them are one file, holds
// them all before changing any, and runs RunConversion() on them. Wrapper()
// uses it with three names; the command line also with standard input and
// output ("-") and a review list.
#ifndef BATCH_CONVERTFILES_H_
#define BATCH_CONVERTFILES_H_

#include <string>

#include "ReviewList.h"
#include "Wrapper.h"

// A file of a run: a name, or the process's standard input (for the input)
// or standard output (for the others).
struct TRunFile {
  std::string name;       // as given; unused for a standard stream
  bool standard = false;  // the standard stream instead of a file
};

// What a run reads and writes. A review list with no name and not standard
// is not written.
struct TRunFiles {
  TRunFile input, output, report, review;
};

// Runs the conversion with a checked `layout` (see CheckRecordLayout):
//  1. opens the input for reading (a folder is refused);
//  2. refuses any two of the files that are one file on disk (through links,
//     other spellings, or a standard stream redirected to it), before
//     creating anything; a terminal may be both input and output;
//  3. opens and locks the output, asks once more whether the report and the
//     review list are the output (links to files not yet there resolve only
//     now), opens and locks the report and the review list, and only then
//     empties them (TOutputFile): a failure up to there leaves every
//     existing file as it was and removes an output it created;
//  4. runs RunConversion(), writing the review list (TReviewList, with
//     `review_id`) for the records that need it, and closing the list before
//     the report is written.
// Returns the counts. `progress` may be null and must outlive the call.
// Throws ICDException (module "Cwrapper" for its own errors).
TConversionCounts ConvertFiles(const TRunFiles& files, const TRecordLayout& layout,
                               const TReviewId& review_id = {},
                               TConversionProgress* progress = nullptr);

#endif  // BATCH_CONVERTFILES_H_
