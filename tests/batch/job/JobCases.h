// Jobs with problems, for the tests of CheckJob() and of the front ends that
// word its problems: each case is the job, the kinds CheckJob() finds, and
// the same job as the command line's arguments with the lines it prints.
#ifndef ICD_TESTS_BATCH_JOB_JOBCASES_H_
#define ICD_TESTS_BATCH_JOB_JOBCASES_H_

#include <functional>
#include <string>
#include <vector>

#include "batch/job/ConversionJob.h"

namespace jobcases {

struct Case {
  const char* name;
  std::function<void(TConversionJob&)> make;  // changes a good fixed job
  std::vector<TJobProblemKind> kinds;
  std::vector<std::string> args;   // changes to the command line of the good job
  std::vector<std::string> lines;  // what the command line says, each a whole line
};

// A fixed job that needs nothing changed: 20-byte records into 29 with flags.
inline TConversionJob GoodJob() {
  TConversionJob job;
  job.input.name = "in.txt";
  job.output.name = "out.txt";
  job.report.name = "report.txt";
  const int64_t layout[kLayoutEntries] = {20, 29, 1, 5, 9, 21, 25, 26};
  for (int i = 0; i < kLayoutEntries; ++i) job.layout.values[i] = layout[i];
  return job;
}

inline std::vector<std::string> GoodArgs() {
  return {"convert",         "--input",        "in.txt",     "--output",     "out.txt",
          "--report",        "report.txt",     "--input-length", "20",     "--output-length",
          "29",              "--site-col",     "1",          "--hist-col",   "5",
          "--beh-col",       "9",              "--icdo2-hist-col", "21",   "--icdo2-beh-col",
          "25",              "--flags-col",    "26"};
}

inline std::vector<Case> Cases() {
  using K = TJobProblemKind;
  return {
      {"good", [](TConversionJob&) {}, {}, {}, {}},
      {"a behaviour column outside the record",
       [](TConversionJob& j) { j.layout.values[static_cast<int>(TLayoutEntry::kBehCol)] = 21; },
       {K::kLayout},
       {"--beh-col", "21"},
       {"icdo3to2: --beh-col 21 lies outside the input record of 20 bytes (--input-length): it "
        "must be from 1 to 20"}},
      {"an identifier column too long for the record",
       [](TConversionJob& j) {
         j.review.name = "review.csv";
         j.layout.id_col = 15;
         j.layout.id_length = 8;
       },
       {K::kIdColumn},
       {"--review", "review.csv", "--id-col", "15", "--id-length", "8"},
       {"icdo3to2: --id-col 15 lies outside the input record of 20 bytes (--input-length): with "
        "--id-length 8 it must be from 1 to 13"}},
      {"output and review list on standard output",
       [](TConversionJob& j) {
         j.output = {"", true};
         j.review = {"", true};
       },
       {K::kStandardTwice},
       {"--output", "-", "--review", "-"},
       {"icdo3to2: --output and --review cannot all be standard output (-); give file names"}},
      {"CSV options naming one field twice, and none",
       [](TConversionJob& j) {
         j.format = TJobFormat::kCsv;
         j.layout = TFixedLayout();
         j.csv.site_field = "code";
         j.csv.histology_field = "code";
         j.csv.icd2_behaviour_field = "";
       },
       {K::kCsvEmptyField, K::kCsvSameField},
       {},  // the layout options of the good job do not go with csv
       {}},
      {"replacing codes of fixed-length records",
       [](TConversionJob& j) { j.replace_icdo2 = true; },
       {K::kReplaceFixed},
       {"--replace-icdo2"},
       {"icdo3to2: --replace-icdo2 is for --format naaccr-xml, naaccr-flat and csv: --format "
        "fixed always writes the columns it is given"}},
      {"no input, and a registry job needs no layout",
       [](TConversionJob& j) {
         j.format = TJobFormat::kNaaccrXml;
         j.layout = TFixedLayout();
         j.input = TRunFile();
       },
       {K::kMissing},
       {},
       {}},
  };
}

}  // namespace jobcases

#endif  // ICD_TESTS_BATCH_JOB_JOBCASES_H_
