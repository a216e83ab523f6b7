// The command line of icdo3to2: parses the arguments and runs one command.
//
//   icdo3to2 convert --input IN --output OUT --report REPORT
//                    --input-length N --output-length N --site-col N --hist-col N
//                    --beh-col N --icdo2-hist-col N --icdo2-beh-col N [--flags-col N]
//                    [--settings FILE.cvt] [--save-settings FILE.cvt [--no-run]] [--quiet]
//       Runs the batch conversion (Wrapper) with the texts as given, "0" for
//       a missing or empty flags column, and prints the results report.
//       --settings takes the eleven entries from a conversion settings file
//       (the window's *.cvt); options given beside it override its entries.
//       --save-settings writes the entries in effect to a settings file before
//       the run (not over the input, output or report file); with --no-run
//       nothing is converted. Without --settings and --no-run, every entry but
//       the flags column must be given.
//   icdo3to2 code SITE HIST BEH
//       Converts one code triple and prints "HHHH B FFFF".
//   icdo3to2 --help | --version
//
// Exit status: 0 success, 1 a failed conversion (message and call path on the
// error stream), 2 a usage error (message and help on the error stream).
#ifndef CLI_COMMANDLINE_H_
#define CLI_COMMANDLINE_H_

#include <iosfwd>

// Exit statuses of RunCommandLine.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs the command line `argv[0..argc-1]`. Regular output (the report, the
// code triple, help, version) goes to `out`, errors and the progress bar to
// `err`. The progress bar is drawn only when `err_is_terminal` is set and
// --quiet is not given. Returns the exit status; never throws.
int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   bool err_is_terminal);

#endif  // CLI_COMMANDLINE_H_
