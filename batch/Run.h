// ConvertFiles: the batch run over files, the same for every file format.
// Opens the input, output, report and (optionally) review list, checks that
// no two of them are one file, holds them all before changing any, converts
// with the format it is given (ConvertStreams(), RecordFormat.h) and puts the
// new files in place only once the whole run succeeded. Wrapper() uses it
// with three names and the fixed format; the command line also with standard
// input and output ("-"), a review list and the other formats.
#ifndef BATCH_RUN_H_
#define BATCH_RUN_H_

#include <string>

#include "RecordFormat.h"

// A file of a run: a name, or the process's standard input (for the input)
// or standard output (for the others).
struct TRunFile {
  std::string name;       // as given; unused for a standard stream
  bool standard = false;  // the standard stream instead of a file
  bool gzip = false;      // read or written through gzip (GzipStreams.h); a name only
};

// What a run reads and writes. A review list with no name and not standard
// is not written.
struct TRunFiles {
  TRunFile input, output, report, review;
};

// Runs the conversion with `format`:
//  1. opens the input for reading (a folder is refused);
//  2. refuses any two of the files that are one file on disk (through links,
//     other spellings, or a standard stream redirected to it), before
//     creating anything; a terminal may be both input and output;
//  3. holds and locks the output, asks once more whether the report and the
//     review list are the output (links to files not yet there resolve only
//     now), then holds and locks the report and the review list
//     (TOutputFile): a run that finds one in use fails there, changing
//     nothing;
//  4. runs ConvertStreams() into new files beside them, writing the review
//     list (TReviewList) for the records that need it;
//  5. once the run succeeded, puts the new files in place of the old ones:
//     output, review list, report, one rename each, back to back.
// After any failure or stop the named files are exactly as they were (or
// absent, as they were) and no new file is left, except when a rename of
// step 5 fails after an earlier one succeeded: the message then ends with
// "already replaced: " and the files that were. A standard output gets its
// records as they come; the message of a failure or stop says how many it
// received and that it is incomplete, and a stop's message names the files
// left as they were ("Stopped on request: ...", level 1).
// Returns the counts. `progress` may be null and must outlive the call.
// Throws ICDException (module "Cwrapper" for its own errors).
TConversionCounts ConvertFiles(const TRunFiles& files, TRecordFormat& format,
                               TConversionProgress* progress = nullptr);

#endif  // BATCH_RUN_H_
