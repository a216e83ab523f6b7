// ConvertFiles: the batch run over files, the same for every file format.
// Opens the input, output, report and (optionally) review list, checks that
// no two of them are one file, holds them all before changing any, converts
// with the format it is given (ConvertStreams(), RecordFormat.h) and puts the
// new files in place only once the whole run succeeded. Wrapper() uses it
// with three names and the fixed format; the command line also with standard
// input and output ("-"), a review list and the other formats.
#ifndef BATCH_JOB_RUN_H_
#define BATCH_JOB_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include "batch/formats/RecordFormat.h"

class TGzipInputStream;

// A file of a run: a name, or the process's standard input (for the input)
// or standard output (for the others).
struct TRunFile {
  std::string name;       // as given; unused for a standard stream
  bool standard = false;  // the standard stream instead of a file
  bool gzip = false;      // read or written through gzip (GzipStreams.h); a name only
};

// A file a run names, as the check that no two of them are one file sees it.
struct TNamedFile {
  TRunFile file;
  const char* role;  // "Output file", ...: the start of a message
  const char* what;  // "output file", ...: inside a message
  bool written;      // the run writes it (or replaces it)
  // Files of one nonzero group may be one file: a settings file that is read
  // and saved again (how a job is updated).
  int group = 0;
  bool input = false;  // a standard `file` is standard input, not output
};

// What a run reads and writes. A review list or summary with no name and not
// standard is not written.
struct TRunFiles {
  TRunFile input, output, report, review;
  TRunFile summary;  // the mappings the run applied (MappingSummary.h)
  // Further files the run names that ConvertFiles() neither reads nor
  // writes (a settings file read, or saved before the run): checked against
  // the files it writes like its own.
  std::vector<TNamedFile> others;
  // Compressor threads each gzip output may use: 0 for one per processor,
  // 1 for none beside the run's own.
  int threads = 0;
};

// Every file `files` names: input, output, report, review list and summary
// with their roles, then `others`. With `writing` false the run's own files count as
// only named, as for settings saved without a run.
std::vector<TNamedFile> NamedFiles(const TRunFiles& files, bool writing = true);

// Refuses two of `files` that are one file on disk (through links, other
// spellings, or a standard stream redirected to it) when at least one of
// them is written and they are not of one group: throws ICDException
// "<Role> <file> is the <what> <file>; choose another name" (module
// "Cwrapper"), the later written file first. Files neither named nor standard
// are left out; a terminal may be both standard input and output. Looks
// only: creates and changes nothing.
void RefuseSameFiles(const std::vector<TNamedFile>& files);

// Runs the conversion with `format`:
//  1. opens the input for reading (a folder is refused);
//  2. refuses any two of its files (and `files.others`) that are one file
//     on disk (RefuseSameFiles()), before creating anything;
//  3. holds and locks the output, the report, the review list and the
//     summary
//     (TOutputFile: a lock file beside each, and the file itself when it
//     exists; nothing is made under their names), then asks once more
//     whether any two are one file: a run that finds one in use fails
//     there, changing nothing (it closes what it opened and removes only
//     lock files it made and held itself);
//  4. holding all of them, starts each (leftovers of killed runs removed,
//     the new file made beside it) and runs ConvertStreams() into the new
//     files, writing the review list (TReviewList) for the records that
//     need it, and then the summary of the mappings the run applied
//     (TMappingTally);
//  5. once the run succeeded, puts the new files in place of the old ones:
//     output, review list, summary, report, one rename each, back to back,
//     under a stop hold (ZdOsStopHold): a stop request that comes during
//     the renames, even a second one, waits for the last of them, and the
//     run ends as a success. The report goes last, so a new report means
//     every file of the run is new.
// After any failure or stop the named files are exactly as they were (or
// absent, as they were) and no new file is left, except when a rename of
// step 5 fails after an earlier one succeeded: the message then ends with
// "already replaced: " and the files that were. A standard output gets its
// records as they come; the message of a failure or stop says how many it
// received and that it is incomplete, and a stop's message names the files
// left as they were ("Stopped on request: ...", level 1). A streamed file
// whose reader went away (a closed pipe, EPIPE) stops the run the same way
// unless a stop request came first: "Stopped: standard output was closed
// after N records; ...", level 1, N the records the output took.
// Returns the counts. `progress` may be null and must outlive the call.
// Throws ICDException (module "Cwrapper" for its own errors).
// A report with no name and not standard is not written either.
TConversionCounts ConvertFiles(const TRunFiles& files, TRecordFormat& format,
                               TRunObserver* progress = nullptr);

// A run's input, open: the stream the format reads and, for a gzip input,
// the gzip stream inside it, whose compressed bytes progress counts.
struct TRunInput {
  std::unique_ptr<TInputStream> stream;
  const TGzipInputStream* unzipped = nullptr;  // within `stream`; null: not gzip
};

// Opens `file` as ConvertFiles() does: a name (a folder is refused) or
// standard input, through gzip when `file.gzip` and it is a name. Throws
// ICDException.
TRunInput OpenRunInput(const TRunFile& file);

// ConvertFiles() with its input open already (OpenRunInput(), maybe with
// bytes looked at and handed out again), and `report_head` written before
// the report's nine lines.
TConversionCounts ConvertOpenedFiles(const TRunFiles& files, const TRunInput& input,
                                     TRecordFormat& format, TRunObserver* progress,
                                     const std::string& report_head);

// The streams a run writes, each through gzip already where it must be;
// null where the run writes none (all but `output`).
struct TRunOutputs {
  TOutputStream* output = nullptr;
  TOutputStream* report = nullptr;
  TOutputStream* review = nullptr;
  TOutputStream* summary = nullptr;
};

// The core of every run, over open streams: ConvertStreams() with the review
// list written for the records that need it and, after the last record, the
// summary; each stream closed once written whole. `progress` may be null.
// Throws what ConvertStreams() throws.
TConversionCounts ConvertWithOutputs(TRecordFormat& format, const TRunInput& input,
                                     const TRunOutputs& to, TRunObserver* progress,
                                     const std::string& report_head);

#endif  // BATCH_JOB_RUN_H_
