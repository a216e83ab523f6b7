// The command line of icdo3to2: parses the arguments and runs one command.
//
//   icdo3to2 convert --input IN --output OUT --report REPORT
//                    --input-length N --output-length N --site-col N --hist-col N
//                    --beh-col N --icdo2-hist-col N --icdo2-beh-col N [--flags-col N]
//                    [--review FILE.csv [--id-col N --id-length N]]
//                    [--settings FILE.cvt] [--save-settings FILE.cvt [--no-run]] [--quiet]
//       Runs the batch conversion (ConvertFiles) and prints the results
//       report. "-" as IN, OUT, REPORT or the review list is standard input
//       or output; with OUT "-" the report goes to the error stream instead
//       (unless --quiet), with REPORT or the review list "-" it is not printed.
//       --settings takes the eleven entries from a conversion settings file
//       (the window's *.cvt); options given beside it override its entries.
//       --save-settings writes the entries in effect to a settings file before
//       the run; with --no-run nothing is converted. No file the command
//       writes (output, report, review list, saved settings) may be another
//       file it names, the settings file read included, under any spelling
//       or link: refused before anything is written. Saving to the settings
//       file read is allowed (how a job is updated). Without --settings and --no-run, every entry
//       but the flags column must be given. Every problem of the command line (missing options,
//       numbers that are not whole numbers, a layout that does not fit) is reported at once, in the
//       options' words; output fields that overlap only draw a warning. An interrupt, hang-up or
//       terminate request, or a standard output closed by its reader,
//       stops the run at the next block (or write) and says how many
//       records the output holds; the files are left as they were.
//   icdo3to2 convert --format naaccr-xml|naaccr-flat|csv --input IN --output OUT
//                    --report REPORT [--review FILE.csv] [--replace-icdo2] [--quiet]
//                    [csv: --delimiter TAB|;|, --site-field NAME --hist-field NAME
//                     --beh-field NAME --icdo2-hist-field NAME --icdo2-beh-field NAME
//                     --flags-fields --id-field NAME]
//       The registry formats (NaaccrXmlFormat.h, NaaccrFlatFormat.h,
//       CsvFormat.h) know where their codes are: the layout options, the ID
//       column and settings files are usage errors beside them, as the CSV
//       options are beside other formats. Existing ICD-O-2 codes are kept
//       unless --replace-icdo2. Files named *.gz (never "-") are read and
//       written through gzip. --format fixed, the default, is the run above.
//   icdo3to2 code SITE HIST BEH | code SITE HIST/BEH [--explain]
//       Converts one code triple ("C18.1" stands for "C181") and prints
//       "HHHH B FFFF"; --explain adds the set flags in words.
//   icdo3to2 --help | --version
//
// Exit status: 0 success, 1 a failed conversion (message, and call path when
// there is one, on the error stream), 2 a usage error (messages and help on
// the error stream), 128 + 1, 128 + 2 or 128 + 15 a run stopped by a
// hang-up, interrupt or terminate request, 128 + 13 one stopped because its
// standard output was closed (what went to standard output incomplete).
// Standard output closed only when the report is printed after the run is a
// success; for help, version and code it gives 128 + 13, silently. main()
// must have called ZdOsIgnoreBrokenPipes() for this: otherwise SIGPIPE ends
// the process.
#ifndef CLI_COMMANDLINE_H_
#define CLI_COMMANDLINE_H_

#include <iosfwd>

// Exit statuses of RunCommandLine.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs the command line `argv[0..argc-1]`. Regular output (the report, the
// code triple, help, version) goes to `out`, errors and the progress line to
// `err`; "-" files are the process's own standard streams. The progress line
// is drawn only when `err_is_terminal` is set and --quiet is not given.
// Returns the exit status; never throws.
int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   bool err_is_terminal);

#endif  // CLI_COMMANDLINE_H_
