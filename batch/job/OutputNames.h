// The names a front end proposes for a run's files when the user has named
// only the input: beside it, after its name. The window does so when a file
// is dropped on it; the page in the browser names its downloads so.
//
//   reg.xml     -> reg-icdo2.xml,    reg-report.txt, reg-review.csv, reg-summary.csv
//   reg.xml.gz  -> reg-icdo2.xml.gz  (".gz" kept: the output is written through gzip too)
//   cases       -> cases-icdo2
//
// Pure text work on the name: looks at no file. Both '/' and '\' end a
// folder, so a Windows name is split right on any system.
#ifndef BATCH_JOB_OUTPUTNAMES_H_
#define BATCH_JOB_OUTPUTNAMES_H_

#include <string>

struct TProposedNames {
  std::string output;   // NAME-icdo2.EXT (.gz kept)
  std::string report;   // NAME-report.txt
  std::string review;   // NAME-review.csv
  std::string summary;  // NAME-summary.csv
};

// The four names beside `input`, in its folder as written. All empty when
// `input` names no file: empty, "-" (a standard stream) or ending in a
// folder separator.
TProposedNames ProposedOutputNames(const std::string& input);

#endif  // BATCH_JOB_OUTPUTNAMES_H_
