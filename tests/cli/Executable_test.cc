// The built icdo3to2 executable as a script or a person at a terminal uses
// it: standard streams for "-", usage errors, the review list, code
// notations, overlap warnings, progress, help, and stopping on a signal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/testutil.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using clitest::Command;
using clitest::Quote;
using clitest::Result;
using clitest::RunExecutable;
using clitest::RunShell;

// 20-byte records: site at 1, histology at 5, behaviour at 9, an identifier
// at 11 (8 bytes).
const char kRecords[] =
    "C18182401 P-0001   \r\n"   // hand review
    "C00081501 P-0002   \r\n"   // converted without remarks
    "D99970005 P,0003   \r\n";  // not converted
const char kConverted[] =
    "C18182401 P-0001   824011000\r\n"
    "C00081501 P-0002   815000000\r\n"
    "D99970005 P,0003   999990111\r\n";
const char kReportCrLf[] =
    "             Conversion Program Results\r\n"
    "Records read from input file:                   3\r\n"
    "Records written to converted file:              3\r\n"
    "Records not converted:                          1\r\n"
    "\r\n"
    "Hand review:                                    1\r\n"
    "ICD-O-3 Site code Out of Range:                 1\r\n"
    "Invalid ICD-O-3 Histology codes:                1\r\n"
    "Invalid ICD-O-3 Behavior codes:                 1\r\n";

std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::WriteFile(In(), kRecords); }

  std::string In() const { return dir_.File("in.txt"); }
  std::string Out() const { return dir_.File("out.txt"); }
  std::string Report() const { return dir_.File("report.txt"); }

  // A convert command line with the layout of kRecords.
  static std::vector<std::string> Convert(const std::string& input, const std::string& output,
                                          const std::string& report,
                                          std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "convert", "--input",         input, "--output",        output, "--report",
        report,    "--input-length",  "19",  "--output-length", "28",   "--site-col",
        "1",       "--hist-col",      "5",   "--beh-col",       "9",    "--icdo2-hist-col",
        "20",      "--icdo2-beh-col", "24",  "--flags-col",     "25"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testutil::TempDir dir_;
};

// --- 1. "-" for standard input and output ------------------------------------

TEST_F(ExecutableTest, StandardInputFromAPipeOrAFile) {
  for (const std::string& feed : {std::string("cat ") + Quote(In()) + " | ", std::string()}) {
    SCOPED_TRACE(feed);
    std::filesystem::remove(Out());
    Result r = RunShell(feed + Command(Convert("-", Out(), Report())), dir_, In());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(Out()), kConverted);
    EXPECT_EQ(r.out, WithoutCr(kReportCrLf));
  }
}

TEST_F(ExecutableTest, StandardOutputCarriesTheRecordsAndTheReportGoesAside) {
  // Run in the test's folder: no file named "-" may appear there.
  const std::string in_dir = "cd " + Quote(dir_.path().string()) + " && ";
  Result r = RunShell(in_dir + Command(Convert(In(), "-", Report())), dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kConverted);
  EXPECT_EQ(r.err, WithoutCr(kReportCrLf)) << "the report goes to standard error";
  EXPECT_EQ(testutil::ReadFile(Report()), kReportCrLf);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("-")));

  Result quiet = RunShell(in_dir + Command(Convert(In(), "-", Report(), {"--quiet"})), dir_);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, kConverted);
  EXPECT_EQ(quiet.err, "");

  Result report = RunShell(in_dir + Command(Convert(In(), Out(), "-")), dir_);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, kReportCrLf) << "the report as its file would hold it, and only that";
  EXPECT_EQ(testutil::ReadFile(Out()), kConverted);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("-")));

  // A pipe in and out.
  Result piped = RunShell(
      "cat " + Quote(In()) + " | " + Command(Convert("-", "-", Report())) + " | cat", dir_);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, kConverted);
}

TEST_F(ExecutableTest, StandardStreamsThatAreTheInputAreRefused) {
  const struct {
    const char* name;
    std::string command;
    bool with_stdin;  // standard input is the input file
  } cases[] = {
      {"output appended to the input", Command(Convert(In(), "-", Report())) + " >>" + Quote(In()),
       false},
      {"output named as standard input's file", Command(Convert("-", In(), Report())), true},
      {"/dev/stdin as output", Command(Convert("-", "/dev/stdin", Report())), true},
      {"/dev/stdin as report", Command(Convert("-", Out(), "/dev/stdin")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunShell(c.command, dir_, c.with_stdin ? In() : "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is the input file"));
    EXPECT_EQ(testutil::ReadFile(In()), kRecords);
  }
  Result twice = RunExecutable(Convert(In(), "-", "-"), dir_);
  EXPECT_EQ(twice.status, 2);
  EXPECT_THAT(twice.err, HasSubstr("--output and --report cannot all be standard output (-)"));
}

// --- 2. usage errors in the command line's words ------------------------------

TEST_F(ExecutableTest, UsageErrorsSayEverythingAtOnce) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each a whole line of the error stream
  } cases[] = {
      {"missing options and a word for a number",
       {"convert", "--input", In(), "--input-length", "forty", "--site-col", "1"},
       {"icdo3to2: --input-length \"forty\" is not a whole number",
        "icdo3to2: required options are missing: --output, --output-length, "
        "--hist-col, --beh-col, --icdo2-hist-col, --icdo2-beh-col"}},
      {"layout in the options' words",
       {"convert", "--input",         In(),  "--output",        Out(),         "--report",
        Report(),  "--input-length",  "100", "--output-length", "99999999999", "--site-col",
        "98",      "--hist-col",      "5",   "--beh-col",       "120",         "--icdo2-hist-col",
        "1",       "--icdo2-beh-col", "5"},
       {"icdo3to2: --site-col 98 lies outside the input record of 100 bytes (--input-length): "
        "its 4 characters need a column from 1 to 97",
        "icdo3to2: --beh-col 120 lies outside the input record of 100 bytes (--input-length): it "
        "must be from 1 to 100",
        "icdo3to2: --output-length 99999999999 must be from 1 to 1048576"}},
      {"flags column",
       {"convert", "--input",         In(), "--output",        Out(), "--report",
        Report(),  "--input-length",  "19", "--output-length", "28",  "--site-col",
        "1",       "--hist-col",      "5",  "--beh-col",       "9",   "--icdo2-hist-col",
        "20",      "--icdo2-beh-col", "24", "--flags-col",     "27"},
       {"icdo3to2: --flags-col 27 lies outside the output record of 28 bytes (--output-length): "
        "its 4 characters need a column from 1 to 25, or 0 for no flags"}},
      {"switches without their partners",
       Convert(In(), Out(), Report(), {"--no-run", "--id-col", "11"}),
       {"icdo3to2: --no-run needs --save-settings",
        "icdo3to2: --id-col and --id-length go together",
        "icdo3to2: --id-col and --id-length need --review"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunExecutable(c.args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    for (const std::string& line : c.lines) EXPECT_THAT(r.err, HasSubstr(line + "\n"));
    EXPECT_THAT(r.err, EndsWith("Run \"icdo3to2 convert --help\" for the options.\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Length of"))) << "the window's labels belong to the window";
    EXPECT_FALSE(std::filesystem::exists(Out()));
  }
}

TEST_F(ExecutableTest, LayoutFromASettingsFileNamesItsSource) {
  const std::string cvt = dir_.File("run.cvt");
  testutil::WriteFile(cvt,
                      "[Conversion Information]\r\nInput File Name = " + In() +
                          "\r\nOutput File Name = " + Out() + "\r\nReport File Name = " + Report() +
                          "\r\nSite Column = 1\r\nHist Column = 5\r\nBeh Column = 30\r\n"
                          "Input File Length = 19\r\nICDO2 Hist Column = 20\r\n"
                          "ICDO2 Beh Column = 24\r\nFlags Column = 25\r\nOutput Length = 28\r\n");
  Result r = RunExecutable({"convert", "--settings", cvt}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("icdo3to2: --beh-col 30 (from " + cvt +
                               ") lies outside the input record of 19 bytes (--input-length)"));
  Result fixed = RunExecutable({"convert", "--settings", cvt, "--beh-col", "9", "-q"}, dir_);
  EXPECT_EQ(fixed.status, 0) << fixed.err;
}

// --- 3. the review list --------------------------------------------------------

TEST_F(ExecutableTest, ReviewListHoldsTheRecordsThatNeedAPerson) {
  const std::string header =
      "Record,Byte Offset,ID,ICD-O-3 Site,ICD-O-3 Histology,ICD-O-3 Behaviour,ICD-O-2 Histology,"
      "ICD-O-2 Behaviour,Hand Review,Invalid Site,Invalid Histology,Invalid Behaviour,Reason\r\n";
  const std::string rows =
      "1,0,P-0001,C181,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix (C181) stays "
      "8240 and needs review\r\n"
      "3,42,\"P,0003\",D999,7000,5,9999,9,0,1,1,1,\"invalid site: D999 is not an ICD-O-3 "
      "topography code (C000 to C809); invalid histology: 7000 is not an ICD-O-3 histology code "
      "(8000 to 9999); invalid behaviour: 5 is not an ICD-O-3 behaviour code (0, 1, 2, 3, 6 or "
      "9)\"\r\n";
  const std::vector<std::string> id = {"--id-col", "11", "--id-length", "8"};
  std::vector<std::string> to_file =
      Convert(In(), Out(), Report(), {"--review", dir_.File("r.csv")});
  to_file.insert(to_file.end(), id.begin(), id.end());
  Result r = RunExecutable(to_file, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(dir_.File("r.csv")), header + rows);
  EXPECT_EQ(r.out, WithoutCr(kReportCrLf));

  std::vector<std::string> to_stdout = Convert(In(), Out(), Report(), {"--review", "-"});
  to_stdout.insert(to_stdout.end(), id.begin(), id.end());
  Result listed = RunExecutable(to_stdout, dir_);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, header + rows) << "standard output carries the list only";

  Result outside =
      RunExecutable(Convert(In(), Out(), Report(),
                            {"--review", dir_.File("r.csv"), "--id-col", "15", "--id-length", "8"}),
                    dir_);
  EXPECT_EQ(outside.status, 2);
  EXPECT_THAT(outside.err,
              HasSubstr("--id-col 15 lies outside the input record of 19 bytes "
                        "(--input-length): with --id-length 8 it must be from 1 to 12"));

  Result over_input = RunExecutable(Convert(In(), Out(), Report(), {"--review", In()}), dir_);
  EXPECT_EQ(over_input.status, 1);
  EXPECT_THAT(over_input.err, HasSubstr("is the input file"));
  EXPECT_EQ(testutil::ReadFile(In()), kRecords);
}

TEST(ExecutableSampleTest, ReviewListAndSummaryOfTheBundledSampleAreTheOnesInSamples) {
  testutil::TempDir dir;
  const std::string root = ICD_TEST_SOURCE_DIR;
  Result r =
      RunShell("cd " + Quote(root) + " && " +
                   Command({"convert", "--settings", "samples/sample.cvt", "--output",
                            dir.File("out.txt"), "--report", dir.File("report.txt"), "--review",
                            dir.File("review.csv"), "--id-col", "1", "--id-length", "8",
                            "--summary", dir.File("summary.csv"), "--quiet"}),
               dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(dir.File("review.csv")),
            testutil::ReadFile(root + "/samples/sample-review.csv"))
      << "run scripts/run-sample.sh to make samples/sample-review.csv anew";
  EXPECT_EQ(testutil::ReadFile(dir.File("summary.csv")),
            testutil::ReadFile(root + "/samples/sample-summary.csv"))
      << "run scripts/run-sample.sh to make samples/sample-summary.csv anew";
}

TEST_F(ExecutableTest, SummaryIsOneOfTheRunsFiles) {
  // Counted with the records: the sum of its counts is the records read.
  Result r = RunExecutable(Convert(In(), Out(), Report(), {"--summary", dir_.File("s.csv")}), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string summary = testutil::ReadFile(dir_.File("s.csv"));
  EXPECT_THAT(summary, ::testing::StartsWith("ICD-O-3 Histology,ICD-O-3 Behaviour,Site,"));
  int64_t records = 0;
  for (size_t at = summary.find("\r\n") + 2; at < summary.size();) {
    const size_t end = summary.find("\r\n", at);
    records += std::stoll(summary.substr(summary.rfind(',', end) + 1, end));
    at = end + 2;
  }
  EXPECT_EQ(records, 3);
  // Never over another file of the run.
  Result over_report = RunExecutable(Convert(In(), Out(), Report(), {"--summary", Report()}), dir_);
  EXPECT_EQ(over_report.status, 1);
  EXPECT_THAT(over_report.err, HasSubstr("Summary file"));
  Result two_outputs = RunExecutable(Convert(In(), "-", Report(), {"--summary", "-"}), dir_);
  EXPECT_EQ(two_outputs.status, 2);
  EXPECT_THAT(two_outputs.err, HasSubstr("--output and --summary cannot all be standard output"));
}

// --- 4. code notations and --explain ---------------------------------------

TEST(ExecutableCodeTest, TakesTheUsualNotationsAndExplainsFlags) {
  testutil::TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"C181", "8240", "1"}, 0, "8240 1 1000\n"},
      {{"C18.1", "8240", "1"}, 0, "8240 1 1000\n"},
      {{"C18.1", "8240/1"}, 0, "8240 1 1000\n"},
      {{"c180", "8240/1"}, 0, "8241 1 0000\n"},
      {{"C18.1", "8240/1", "--explain"},
       0,
       "8240 1 1000\nsite rule 1: 8240/1 in the appendix (C181) stays 8240 and needs review\n"},
      {{"--explain", "C000", "8150/1"},
       0,
       "8150 0 0000\nbehaviour substitution: 8150/1 becomes 8150/0\n"},
      {{"--explain", "C000", "8140/3"},
       0,
       "8140 3 0000\nno flags set: converted without remarks\n"},
      {{"C000", "8006/3", "--explain"},
       0,
       "9999 9 0010\ninvalid histology: 8006 has no ICD-O-2 equivalent\n"},
      {{"C181", "8240"}, 2, ""},
      {{"C181", "8240/1", "1"}, 2, ""},
      {{"C181", "8240", "1", "2"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "code");
    Result r = RunExecutable(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 2) {
      EXPECT_THAT(r.err, HasSubstr("SITE HIST BEH, or SITE HIST/BEH"));
    }
  }
}

// --- 5. overlapping output fields --------------------------------------------

TEST_F(ExecutableTest, OverlappingOutputFieldsRunWithAWarning) {
  std::vector<std::string> args = Convert(In(), Out(), Report(), {"-q"});
  *(std::find(args.begin(), args.end(), "--icdo2-beh-col") + 1) = "23";
  Result r = RunExecutable(args, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "icdo3to2: warning: the ICD-O-2 behaviour (--icdo2-beh-col, column 23) overlaps the "
            "ICD-O-2 histology (--icdo2-hist-col, columns 20 to 23) in the output record; it is "
            "written over it, so a record can carry a plausible but wrong code (8500/3 as "
            "8503)\n");
  EXPECT_EQ(testutil::ReadFile(Out()).substr(19, 4), "8241") << "the later field wins";

  Result apart = RunExecutable(Convert(In(), Out(), Report(), {"-q"}), dir_);
  EXPECT_EQ(apart.err, "");
}

// --- 6. progress on a terminal ---------------------------------------------------

// Runs `command` on a pseudo-terminal (script(1)) and returns what it showed.
std::string OnATerminal(const std::string& command, const testutil::TempDir& dir) {
  const std::string typescript = dir.File("typescript");
  RunShell("script -qec " + Quote(command) + " " + Quote(typescript), dir);
  return testutil::ReadFile(typescript);
}

TEST_F(ExecutableTest, ProgressShowsRecordsRateAndWhatIsLeft) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // Over 2 MiB of records, fed through a pipe in two parts half a second
  // apart, so the line is drawn while the run waits.
  std::string many;
  for (int i = 0; i < 120000; ++i) many += kRecords;
  testutil::WriteFile(dir_.File("many.txt"), many);
  const std::string feed = "{ head -c 1500000 " + Quote(dir_.File("many.txt")) +
                           "; sleep 0.6; tail -c +1500001 " + Quote(dir_.File("many.txt")) +
                           "; } | ";
  const std::string piped =
      OnATerminal(feed + Command(Convert("-", Out(), Report())) + " >/dev/null", dir_);
  EXPECT_THAT(piped, HasSubstr("360000 records"));
  EXPECT_TRUE(std::regex_search(piped, std::regex(R"(records  [0-9.]+ MB  [0-9.]+ MB/s)")))
      << piped;
  EXPECT_THAT(piped, Not(HasSubstr("%"))) << "no percentage without a size";
  EXPECT_EQ(testutil::ReadFile(Out()).size(), 360000u * 30);

  const std::string quiet =
      OnATerminal(Command(Convert(dir_.File("many.txt"), Out(), Report(), {"-q"})), dir_);
  EXPECT_THAT(quiet, Not(HasSubstr("records")));

  const std::string sized =
      OnATerminal(Command(Convert(dir_.File("many.txt"), Out(), Report())) + " >/dev/null", dir_);
  EXPECT_TRUE(std::regex_search(sized, std::regex(R"(\] 100%  360000 records)"))) << sized;
}

// --- 7. help -----------------------------------------------------------------------

TEST(ExecutableHelpTest, HelpExplainsFlagsAndExitCodes) {
  testutil::TempDir dir;
  Result r = RunExecutable({"--help"}, dir);
  EXPECT_EQ(r.status, 0);
  for (const char* text :
       {"hand review        the conversion is valid but",
        "invalid behaviour  the behaviour is not one of 0, 1, 2, 3, 6 and 9",
        "Exit status:", "  2    usage error", "  129  stopped because the terminal was closed",
        "  130  stopped by an interrupt", "  141  stopped because standard output was closed",
        "  143  stopped by a terminate request"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
  Result convert = RunExecutable({"convert", "--help"}, dir);
  EXPECT_EQ(convert.status, 0);
  EXPECT_THAT(convert.out, HasSubstr("--no-run"));
  EXPECT_THAT(convert.out, Not(HasSubstr("Needs:"))) << "the dependency line of --no-run";
  EXPECT_THAT(convert.out, HasSubstr("--review FILE.csv"));
}

// --- stopping on a signal ----------------------------------------------------------

// Starts the executable with `args`, its standard input the read end of a new
// pipe and its output streams in files of `dir`; returns its process id and
// the pipe's write end.
// With `out` given (>= 0), that descriptor is its standard output instead.
pid_t Start(const std::vector<std::string>& args, const testutil::TempDir& dir, int* feed,
            int out = -1) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[0], 0);
    if (out < 0) out = open(dir.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<char*> argv = {const_cast<char*>(ICDO3TO2_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The test runner may ignore the signals; the program must see them.
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(ICDO3TO2_PATH, argv.data());
    _exit(127);
  }
  close(pipe_ends[0]);
  *feed = pipe_ends[1];
  return child;
}

// Stopped half-way, the run leaves output and report files as they were; on
// standard output it says how many records went out.
TEST_F(ExecutableTest, SignalStopsTheRunAndSaysWhatWasLeft) {
  std::string block;
  for (int i = 0; i < 70000; ++i) block += kRecords;  // about 4.4 MB
  const struct {
    int signal_number;
    int status;
    bool to_standard_output;
  } cases[] = {
      {SIGINT, 130, false}, {SIGHUP, 129, false}, {SIGTERM, 143, false}, {SIGINT, 130, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal_number) + (c.to_standard_output ? " to -" : ""));
    testutil::WriteFile(Out(), "earlier records");
    testutil::WriteFile(Report(), "earlier report");
    int feed = -1;
    const pid_t child =
        Start(Convert("-", c.to_standard_output ? "-" : Out(), Report()), dir_, &feed);
    ASSERT_GT(child, 0);
    // Half the records; once the run has converted some of them it waits for
    // the rest in the middle of the file.
    const size_t half = block.size() / 2;
    ASSERT_EQ(write(feed, block.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, c.signal_number);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The rest, which the run no longer converts: it may stop reading it.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    (void)!write(feed, block.data() + half, block.size() - half);
    close(feed);
    signal(SIGPIPE, previous);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const std::string err = testutil::ReadFile(dir_.File("stderr"));
    EXPECT_EQ(testutil::ReadFile(Out()), "earlier records");
    EXPECT_EQ(testutil::ReadFile(Report()), "earlier report");
    if (!c.to_standard_output) {
      EXPECT_EQ(err,
                "icdo3to2: Stopped on request: the output and report files were left as they "
                "were\n");
      EXPECT_EQ(testutil::ReadFile(dir_.File("stdout")), "");
    } else {
      std::smatch held;
      ASSERT_TRUE(std::regex_search(
          err, held,
          std::regex("icdo3to2: Stopped on request: standard output received the first ([0-9]+) "
                     "records and is incomplete; the report file was left as it was\n")))
          << err;
      const size_t records = std::stoul(held[1]);
      EXPECT_LT(records, 210000u);
      EXPECT_EQ(testutil::ReadFile(dir_.File("stdout")).size(), records * 30)
          << "whole records only";
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".icdo3to2-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
}

// The names in `dir` that begin with a dot: what runs make beside their
// targets.
std::vector<std::string> HiddenNames(const testutil::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Starts a run whose input comes through a pipe, gives it half of a large
// input, so that it waits in the middle of the file, and returns its process
// id; `feed` gets the pipe's write end.
pid_t StartHalfWay(const std::vector<std::string>& args, const testutil::TempDir& dir, int* feed) {
  std::string block;
  for (int i = 0; i < 70000; ++i) block += kRecords;
  const pid_t child = Start(args, dir, feed);
  if (child <= 0) return child;
  const size_t half = block.size() / 2;
  if (write(*feed, block.data(), half) != static_cast<ssize_t>(half)) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return child;
}

// Ctrl+C on `... | icdo3to2 ... --output - | gzip`: gzip goes first, and the
// run finds its standard output closed after the interrupt came. The
// interrupt is the reason of the stop.
TEST_F(ExecutableTest, InterruptBeforeTheReaderWentAwayIsTheReasonOfTheStop) {
  int records[2];
  ASSERT_EQ(pipe2(records, O_CLOEXEC), 0);  // the reading end stays here only
  int feed = -1;
  std::string block;
  for (int i = 0; i < 70000; ++i) block += kRecords;
  const pid_t child = Start(Convert("-", "-", Report()), dir_, &feed, records[1]);
  ASSERT_GT(child, 0);
  close(records[1]);
  // Half the records: the run converts them and waits, its output pipe full.
  const size_t half = block.size() / 2;
  ASSERT_EQ(write(feed, block.data(), half), static_cast<ssize_t>(half));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(records[0]);
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  (void)!write(feed, block.data() + half, block.size() - half);
  close(feed);
  signal(SIGPIPE, previous);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  EXPECT_TRUE(std::regex_match(
      testutil::ReadFile(dir_.File("stderr")),
      std::regex("icdo3to2: Stopped on request: standard output received the first [0-9]+ "
                 "records and is incomplete; the report file was left as it was\n")))
      << testutil::ReadFile(dir_.File("stderr"));
  EXPECT_FALSE(std::filesystem::exists(Report()));
  EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>());
}

// A second Ctrl+C ends the run at once, but what it made goes first.
TEST_F(ExecutableTest, SecondInterruptEndsTheRunAtOnceLeavingNothingBehind) {
  testutil::WriteFile(Out(), "earlier records");
  int feed = -1;
  const pid_t child = StartHalfWay(Convert("-", Out(), Report()), dir_, &feed);
  ASSERT_GT(child, 0);
  ASSERT_EQ(HiddenNames(dir_).size(), 4u) << "a new file and a lock file for each target";
  kill(child, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  close(feed);
  ASSERT_TRUE(WIFSIGNALED(raw)) << "the second interrupt ends the process";
  EXPECT_EQ(WTERMSIG(raw), SIGINT);
  EXPECT_EQ(testutil::ReadFile(Out()), "earlier records");
  EXPECT_FALSE(std::filesystem::exists(Report()));
  EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>());
}

// A killed run (SIGKILL) leaves nothing under the user's names, only hidden
// files beside them, which the next run on the same target removes, and only
// those of its own target, however long the names.
TEST_F(ExecutableTest, KilledRunLeavesNothingUnderTheNamesAndTheNextRunTidiesUp) {
  const std::string common(70, 'x');
  const std::string first = dir_.File(common + "-1.txt");
  const std::string second = dir_.File(common + "-2.txt");
  for (const std::string& output : {first, second}) {
    int feed = -1;
    const pid_t child = StartHalfWay(Convert("-", output, output + ".rep"), dir_, &feed);
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    close(feed);
    EXPECT_FALSE(std::filesystem::exists(output)) << "an empty file would look like a result";
    EXPECT_FALSE(std::filesystem::exists(output + ".rep"));
  }
  const std::vector<std::string> killed = HiddenNames(dir_);
  EXPECT_EQ(killed.size(), 8u) << "a new file and a lock file for each of four targets";

  Result r = RunExecutable(Convert(In(), second, second + ".rep", {"-q"}), dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  // The first 64 bytes of the names are one; the hash of the whole name
  // tells them apart.
  std::vector<std::string> kept;
  for (const std::string& name : killed) {
    for (const std::string& target : {first, first + ".rep"}) {
      const std::string prefix = TOutputFile::ScratchPrefix(target);
      if (name.compare(0, prefix.size(), prefix) == 0) kept.push_back(name);
    }
  }
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(HiddenNames(dir_), kept) << "the other target's leftovers stay";

  r = RunExecutable(Convert(In(), first, first + ".rep", {"-q"}), dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(HiddenNames(dir_), std::vector<std::string>());
  EXPECT_EQ(testutil::ReadFile(first), kConverted);
}

// --- a closed standard output ----------------------------------------------------

// What a run into a pipe whose reader went away left.
struct PipeEnd {
  int status;       // raw wait status
  std::string got;  // what the reader read before it went
};

// Runs the executable with `args`, standard input from `stdin_file`, standard
// error into a file of `dir`, and standard output into a pipe whose reader
// reads `keep` bytes (at least; 0: none, the pipe has no reader from the
// start) and then closes its end, as `| head -c` would. The program starts
// with SIGPIPE as the system sets it, so that ignoring it is its own doing.
PipeEnd RunIntoAClosingPipe(const std::vector<std::string>& args, const testutil::TempDir& dir,
                            const std::string& stdin_file, size_t keep) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {-1, ""};
  if (keep == 0) close(pipe_ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(stdin_file.c_str(), O_RDONLY);
    const int err = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(pipe_ends[1], 1);
    dup2(err, 2);
    if (keep > 0) close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<char*> argv = {const_cast<char*>(ICDO3TO2_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(ICDO3TO2_PATH, argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  PipeEnd end{-1, ""};
  if (keep > 0) {
    char buffer[4096];
    while (end.got.size() < keep) {
      const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      end.got.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_ends[0]);
  }
  waitpid(child, &end.status, 0);
  return end;
}

// A reader that goes away (`| head`) stops the run like a stop request: the
// files are as they were, nothing is left beside them, one line says how far
// the run got, and the exit status is the one SIGPIPE gives.
TEST_F(ExecutableTest, ClosedStandardOutputStopsTheRunAndLeavesTheFilesAsTheyWere) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += kRecords;  // 1.2 MB, more than a pipe holds
  testutil::WriteFile(dir_.File("many.txt"), many);
  const std::string review = dir_.File("review.csv");
  const struct {
    const char* name;
    std::vector<std::string> args;
    size_t keep;
    std::string said;  // the line on standard error, N for the count
  } cases[] = {
      {"records, no reader", Convert(In(), "-", Report()), 0,
       "icdo3to2: Stopped: standard output was closed after 0 records; the report file was left "
       "as it was\n"},
      {"records, read in part", Convert(dir_.File("many.txt"), "-", Report()), 30,
       "icdo3to2: Stopped: standard output was closed after N records; the report file was left "
       "as it was\n"},
      {"review list", Convert(In(), Out(), Report(), {"--review", "-"}), 0,
       "icdo3to2: Stopped: standard output was closed after 3 records; the output and report "
       "files were left as they were\n"},
      {"review list, read in part",
       Convert(dir_.File("many.txt"), Out(), Report(), {"--review", "-"}), 200,
       "icdo3to2: Stopped: standard output was closed after N records; the output and report "
       "files were left as they were\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Report());
    testutil::WriteFile(Out(), "earlier records");
    const PipeEnd end = RunIntoAClosingPipe(c.args, dir_, "/dev/null", c.keep);
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(end.status), 141);
    const std::string err = testutil::ReadFile(dir_.File("stderr"));
    std::string said = c.said;
    if (said.find(" N ") != std::string::npos) {
      std::smatch count;
      ASSERT_TRUE(std::regex_search(err, count, std::regex("after ([0-9]+) records"))) << err;
      said.replace(said.find(" N "), 3, " " + count[1].str() + " ");
    }
    EXPECT_EQ(err, said);
    EXPECT_FALSE(std::filesystem::exists(Report())) << "no report made";
    EXPECT_EQ(testutil::ReadFile(Out()), "earlier records");
    EXPECT_FALSE(std::filesystem::exists(review));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".icdo3to2-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
}

// Only the report printed after the files were replaced found no reader:
// the run succeeded.
TEST_F(ExecutableTest, ClosedStandardOutputAfterTheRunIsASuccess) {
  const PipeEnd end = RunIntoAClosingPipe(Convert(In(), Out(), Report()), dir_, "/dev/null", 0);
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_EQ(testutil::ReadFile(dir_.File("stderr")), "");
  EXPECT_EQ(testutil::ReadFile(Out()), kConverted);
  EXPECT_EQ(testutil::ReadFile(Report()), kReportCrLf);

  // Help or a code triple that nobody reads ends as SIGPIPE would have
  // ended it, without a word.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"code", "C181", "8240/1"}}) {
    const PipeEnd unread = RunIntoAClosingPipe(args, dir_, "/dev/null", 0);
    ASSERT_TRUE(WIFEXITED(unread.status)) << args[0] << " ended by a signal";
    EXPECT_EQ(WEXITSTATUS(unread.status), 141) << args[0];
    EXPECT_EQ(testutil::ReadFile(dir_.File("stderr")), "") << args[0];
  }
}

}  // namespace
