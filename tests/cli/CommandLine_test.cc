/*
 * Checks the command line from its arguments through to the exit status, the texts on both output
 * streams and the files left on disk. A fixture writes three small records into a temporary folder
 * and builds the convert command line for them; a second fixture derived from it adds settings
 * files. Many tests call RunCommandLine inside the test process with string streams, which lets
 * them play a terminal or raise signals, while the later ones start the built program through the
 * shell. Expected texts and bytes are mostly compared whole, so the sample records, the column
 * numbers, the expected report and the message wording have to change together.
 */
#include "cli/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using clitest::Result;

// Runs the command line in this process.
Result RunCli(std::vector<std::string> args, bool terminal = false) {
  // argv[0] is the program name by convention, so callers pass just what a user would type after
  // it.
  args.insert(args.begin(), "icdo3to2");
  // The pointers point into the strings of `args`, so `args` must not grow or change between this
  // loop and the end of the run. No null pointer closes the array; the count passed along is what
  // bounds it.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Separate streams let a test tell the report from error text and progress. `terminal` is passed
  // in because a string stream has no terminal to detect.
  std::ostringstream out, err;
  int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, terminal);
  return {status, out.str(), err.str()};
}

// 20-byte records: site at 1, histology at 5, behaviour at 9.
const char kRecords[] =
    "C18182401ABCDEFGHIJK\r\n"
    "D99970005ABCDEFGHIJK\r\n"
    "C00081501ABCDEFGHIJK\r\n";

// The counts follow from kRecords. C181 8240/1 gets flags 1000, which is the one hand review. D999
// 7000/5 gets 0111, so it counts once under site, histology and behaviour, yet as a single record
// not converted. C000 8150/1 converts with flags 0000. All three are written, the unconverted one
// included.
const char kReportLf[] =
    "             Conversion Program Results\n"
    "Records read from input file:                   3\n"
    "Records written to converted file:              3\n"
    "Records not converted:                          1\n"
    "\n"
    "Hand review:                                    1\n"
    "ICD-O-3 Site code Out of Range:                 1\n"
    "Invalid ICD-O-3 Histology codes:                1\n"
    "Invalid ICD-O-3 Behavior codes:                 1\n";

// Gives each test its own temporary folder with the three records already in in.txt. GoogleTest
// builds a new fixture object for every test, so files left by one test cannot reach another,
// while several runs inside one test do share the folder and overwrite each other's output.
class ConvertCommandTest : public ::testing::Test {
 protected:
  // Runs before each test body, for derived fixtures too; a derived class with its own SetUp()
  // would have to call this one to get the input file.
  void SetUp() override { testutil::WriteFile(In(), kRecords); }

  // The names are fixed within the folder, so a test can prepare or inspect a file before or after
  // the run. Asking for a name does not create the file.
  std::string In() const { return dir_.File("in.txt"); }
  std::string Out() const { return dir_.File("out.txt"); }
  std::string Report() const { return dir_.File("report.txt"); }

  // The full convert command line, with `extra` appended.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    // Appended options come after the full layout, so a test states just what differs from a plain
    // run.
    return ArgsFor(In(), Out(), Report(), std::move(extra));
  }

  // The same for other file names.
  static std::vector<std::string> ArgsFor(const std::string& input, const std::string& output,
                                          const std::string& report,
                                          std::vector<std::string> extra = {}) {
    // The converted codes go behind the 20 input bytes: histology in columns 21 to 24, behaviour
    // in 25, and room for four flags in 26 to 29, which makes the output length 29. No flags
    // column is given here; tests add it. The order matters too: each value directly follows its
    // option, and the output name is element 4, which tests further down rely on when they replace
    // values in place.
    std::vector<std::string> args = {
        "convert", "--input",         input, "--output",        output, "--report",
        report,    "--input-length",  "20",  "--output-length", "29",   "--site-col",
        "1",       "--hist-col",      "5",   "--beh-col",       "9",    "--icdo2-hist-col",
        "21",      "--icdo2-beh-col", "25"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Also receives the captured stdout and stderr files when a test runs the executable with this
  // folder.
  testutil::TempDir dir_;
};

// The baseline of the conversion. Each output line is the input record followed by the new
// histology, behaviour and flags: C181 8240/1 becomes 8240, 1 and 1000, hence the tail 824011000.
TEST_F(ConvertCommandTest, ConvertsAndPrintsTheReport) {
  Result r = RunCli(Args({"--flags-col", "26"}));
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, kReportLf);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testutil::ReadFile(Out()),
            "C18182401ABCDEFGHIJK824011000\r\n"
            "D99970005ABCDEFGHIJK999990111\r\n"
            "C00081501ABCDEFGHIJK815000000\r\n");
  // The report on the output stream has LF line ends, the report file CR LF, so the file cannot be
  // compared with kReportLf directly.
  EXPECT_THAT(testutil::ReadFile(Report()),
              StartsWith("             Conversion Program Results\r\n"));
}

// Ctrl+C pressed twice while the files are being put in place: the renames
// finish, the run is a success, and standard error says why it did not stop.
TEST_F(ConvertCommandTest, InterruptsDuringTheRenamesEndInSuccess) {
  // The signals are raised within this process, so the run must have its own SIGINT handling in
  // place by then; the default action would end the test program.
  SKIP_ON_WINDOWS("the console's stop events need a console of the test's own");
  // Known old contents let the last two checks tell a replaced file from one left alone.
  testutil::WriteFile(Out(), "earlier");
  testutil::WriteFile(Report(), "earlier");
  // Armed before the run, since the action has to fire from inside it, at a rename. std::raise
  // returns after the handler has run, so both signals have arrived before that rename goes ahead.
  ZdOsFaultActBefore(ZdOsCall::kRename, 1, [] {
    std::raise(SIGINT);
    std::raise(SIGINT);
  });
  Result r = RunCli(Args());
  // Shows that the signals really came during a rename, so the success below is not that of an
  // undisturbed run. Clearing the hook afterwards keeps it out of later tests, which share this
  // process.
  EXPECT_TRUE(ZdOsFaultFired());
  ZdOsFaultClear();
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, kReportLf);
  EXPECT_EQ(r.err,
            "icdo3to2: the stop request came while the files were being put in place; the run was "
            "finished and every file is new\n");
  EXPECT_NE(testutil::ReadFile(Out()), "earlier");
  EXPECT_NE(testutil::ReadFile(Report()), "earlier");
}

// Columns 26 to 29 exist because the output length is 29, but with no flags column nothing is put
// there and they hold four zero bytes.
TEST_F(ConvertCommandTest, WithoutFlagsColumnNoFlagsAreWritten) {
  Result r = RunCli(Args({"--quiet"}));
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, "");
  // 31 is one whole output line, 29 bytes and CR LF. The zero bytes come from std::string(4, '\0')
  // because a zero inside a plain literal would end the string when it is converted.
  EXPECT_EQ(testutil::ReadFile(Out()).substr(0, 31),
            std::string("C18182401ABCDEFGHIJK82401") + std::string(4, '\0') + "\r\n");
}

// Three runs over the same files: the bar needs a terminal and the absence of -q, so taking away
// either one leaves the error stream empty. The final line feed keeps a shell prompt off the bar's
// line.
TEST_F(ConvertCommandTest, ProgressBarOnlyOnATerminalAndNotQuiet) {
  Result shown = RunCli(Args(), true);
  EXPECT_EQ(shown.status, kExitOk);
  EXPECT_THAT(shown.err, HasSubstr("100%"));
  EXPECT_EQ(shown.err.back(), '\n');
  EXPECT_EQ(RunCli(Args(), false).err, "");
  EXPECT_EQ(RunCli(Args({"-q"}), true).err, "");
}

TEST_F(ConvertCommandTest, ConversionErrorPrintsTheMessage) {
  // Three good records take 3 * 22 = 66 bytes, and the fourth has its 20 bytes from there up to
  // 86. At offset 86 stands "xx" where CR LF belongs, which gives both the record number and the
  // offset in the message.
  testutil::WriteFile(In(), std::string(kRecords) + "C18182401ABCDEFGHIJKxx\r\n");
  Result r = RunCli(Args({"--flags-col", "26"}));
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "icdo3to2: Input record 4 is not followed by its line end (CR LF) at byte offset 86; "
            "is the length of input record (20) right?\n");
  // The failure comes at the fourth record, after three that convert, so this also shows that a
  // partly done run leaves no report text behind.
  EXPECT_EQ(testutil::ReadFile(Report()), "") << "no report after a failure";
}

TEST_F(ConvertCommandTest, RefusesToOverwriteTheInput) {
  // "./in.txt" names the same file with a different spelling, so comparing the two names as text
  // would let the run overwrite its own input.
  Result r = RunCli(ArgsFor(In(), dir_.File("./in.txt"), Report()));
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_THAT(r.err, HasSubstr("is the input file"));
  // The message alone would not prove that the refusal came before the input was opened for
  // writing.
  EXPECT_EQ(testutil::ReadFile(In()), kRecords);
}

// Settings files (*.cvt) beside the convert options.
class SettingsTest : public ConvertCommandTest {
 protected:
  std::string Cvt() const { return dir_.File("run.cvt"); }

  // The twelve lines the window writes.
  std::string Lines(const std::string& flags) const {
    // The twelve lines are the section heading and eleven entries, and their order and CR LF ends
    // count because saved files are compared with this text whole. `flags` is a string so that it
    // can be empty: the line is then "Flags Column = " with its trailing blank. The other numbers
    // match those of ArgsFor().
    return "[Conversion Information]\r\n"
           "Input File Name = " +
           In() +
           "\r\n"
           "Output File Name = " +
           Out() +
           "\r\n"
           "Report File Name = " +
           Report() +
           "\r\n"
           "Site Column = 1\r\n"
           "Hist Column = 5\r\n"
           "Beh Column = 9\r\n"
           "Input File Length = 20\r\n"
           "ICDO2 Hist Column = 21\r\n"
           "ICDO2 Beh Column = 25\r\n"
           "Flags Column = " +
           flags +
           "\r\n"
           "Output Length = 29\r\n";
  }
};

// True when `err` is one line: "icdo3to2: ", `start`, and the system's
// reason (its words differ between systems), with no call path and no
// library words such as "WIN32".
bool OneSentence(const std::string& err, const std::string& start) {
  const std::string head = "icdo3to2: " + start;
  // The order of the tests matters for short input: an empty `err` already fails the comparison
  // with `head`, so err.size() - 1 is not reached with size zero. The size must exceed `head` by
  // more than one, so that at least one character of reason stands before the line feed. "all
  // path" lacks its first letter so that "Call path" is caught as well as "call path".
  return err.compare(0, head.size(), head) == 0 && err.size() > head.size() + 1 &&
         err.find('\n') == err.size() - 1 && err.find("WIN32") == std::string::npos &&
         err.find("all path") == std::string::npos;
}

// The settings come from the options alone, and --no-run stops before conversion: the missing
// output and report files show that nothing was run.
TEST_F(SettingsTest, SaveWithoutRunWritesTheTwelveLinesOnly) {
  Result r = RunCli(Args({"--flags-col", "26", "--save-settings", Cvt(), "--no-run"}));
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testutil::ReadFile(Cvt()), Lines("26"));
  EXPECT_FALSE(std::filesystem::exists(Out()));
  EXPECT_FALSE(std::filesystem::exists(Report()));
}

// Leaving --flags-col out is kept apart from giving 0: here the entry is saved empty, while an
// explicit 0 is saved as "0", as the override test below expects.
TEST_F(SettingsTest, AbsentFlagsColumnIsSavedEmpty) {
  ASSERT_EQ(RunCli(Args({"--save-settings", Cvt(), "--no-run"})).status, kExitOk);
  EXPECT_EQ(testutil::ReadFile(Cvt()), Lines(""));
}

// Expects the same report and first record as the run with all options typed out, so both ways of
// giving the layout must lead to the same conversion.
TEST_F(SettingsTest, RunsFromASettingsFile) {
  testutil::WriteFile(Cvt(), Lines("26"));
  Result r = RunCli({"convert", "--settings", Cvt()});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, kReportLf);
  EXPECT_EQ(testutil::ReadFile(Out()).substr(0, 31), "C18182401ABCDEFGHIJK824011000\r\n");
}

// The reading side of the empty entry: it must be accepted as no flags, with the same four zero
// bytes as when the option is left out, and not reported as a missing number.
TEST_F(SettingsTest, EmptyFlagsEntryWritesNoFlags) {
  testutil::WriteFile(Cvt(), Lines(""));
  ASSERT_EQ(RunCli({"convert", "--settings", Cvt(), "-q"}).status, kExitOk);
  EXPECT_EQ(testutil::ReadFile(Out()).substr(0, 31),
            std::string("C18182401ABCDEFGHIJK82401") + std::string(4, '\0') + "\r\n");
}

// Covers the precedence in one run: the file supplies the layout, the options replace the output
// name and the flags column, and the saved file holds the merged result and not a copy of what was
// read.
TEST_F(SettingsTest, OptionsOverrideTheFileAndAreSaved) {
  testutil::WriteFile(Cvt(), Lines("26"));
  const std::string other = dir_.File("other.txt");
  Result r = RunCli({"convert", "--settings", Cvt(), "--flags-col", "0", "--output", other,
                     "--save-settings", dir_.File("saved.cvt"), "-q"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Out()));
  // Offsets 25 to 28 are columns 26 to 29. Flags column 0 means no flags, although the file asked
  // for column 26.
  EXPECT_EQ(testutil::ReadFile(other).substr(25, 4), std::string(4, '\0'));
  std::string expected = Lines("0");
  // Swapping the output name in the ready-made text leaves every other entry as it was in the file
  // read, so the comparison also shows that settings not overridden are carried over.
  expected.replace(expected.find(Out()), Out().size(), other);
  EXPECT_EQ(testutil::ReadFile(dir_.File("saved.cvt")), expected);
}

TEST_F(SettingsTest, SettingsFileErrors) {
  Result missing = RunCli({"convert", "--settings", dir_.File("none.cvt")});
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_TRUE(
      OneSentence(missing.err, "Cannot read settings file \"" + dir_.File("none.cvt") + "\": "))
      << missing.err;
  // Opening a missing file for writing or updating could leave an empty one behind, which a later
  // run would then find.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.cvt"))) << "opening must not create it";

  // There is no --no-run here, so the absent output file shows that the clash is found before the
  // conversion starts and not when the settings are saved at the end.
  Result over_input = RunCli(Args({"--save-settings", dir_.File("./in.txt")}));
  EXPECT_EQ(over_input.status, kExitFailed);
  EXPECT_THAT(over_input.err, HasSubstr("is the input file"));
  EXPECT_EQ(testutil::ReadFile(In()), kRecords);
  EXPECT_FALSE(std::filesystem::exists(Out()));

  // Settings are stored one to a line, so this name would be read back as an input name and a
  // separate "Output Length = 7" entry. The save is refused, and no file is left.
  Result line_break = RunCli(ArgsFor(In() + "\nOutput Length = 7", Out(), Report(),
                                     {"--save-settings", Cvt(), "--no-run"}));
  EXPECT_EQ(line_break.status, kExitFailed);
  EXPECT_THAT(line_break.err, HasSubstr("the input file name holds a line break"));
  EXPECT_FALSE(std::filesystem::exists(Cvt()));

  // --no-run without anything to save leaves nothing to do, which counts as wrong usage and not as
  // a failed run.
  Result no_run_alone = RunCli({"convert", "--no-run"});
  EXPECT_EQ(no_run_alone.status, kExitUsage);
}

// A failure is one sentence naming the user's file and the reason; the
// library's message and call path (with their "WIN32") only with --verbose.
TEST_F(SettingsTest, FailuresAreOneSentenceAndVerboseAddsTheDetails) {
  // The folder does not exist, so saving fails in the system and the message has to carry the
  // system's reason.
  const std::string missing = dir_.File("no-such-folder/job.cvt");
  const std::vector<std::string> save = Args({"--save-settings", missing, "--no-run"});
  Result plain = RunCli(save);
  EXPECT_EQ(plain.status, kExitFailed);
  EXPECT_TRUE(OneSentence(plain.err, "Cannot save settings file \"" + missing + "\": "))
      << plain.err;
  std::vector<std::string> verbose = save;
  verbose.push_back("--verbose");
  Result detailed = RunCli(verbose);
  EXPECT_EQ(detailed.status, kExitFailed);
  // The details are added after the plain sentence, not put in its place: whoever reads the start
  // of the error text finds the same words with and without --verbose.
  EXPECT_THAT(detailed.err, StartsWith(plain.err));
  EXPECT_THAT(detailed.err, HasSubstr("  message: Could not get temporary file name"));
  EXPECT_THAT(detailed.err, HasSubstr("  call path:\n    GetTempFileName of ZdIOInterface"));

  // The library's own reasons read the same way.
  Result line_break = RunCli(ArgsFor(In() + "\nOutput Length = 7", Out(), Report(),
                                     {"--save-settings", Cvt(), "--no-run"}));
  EXPECT_EQ(line_break.err, "icdo3to2: Cannot save settings file \"" + Cvt() +
                                "\": the input file name holds a line break, which a settings "
                                "file cannot keep\n");
}

// The command line checks a settings file on top of the shared reader, which
// reads what the window needs (a missing number as 0): every problem at once.
TEST_F(SettingsTest, ASettingsFilesProblemsAreListedAtOnce) {
  // Mixes faults with entries that are acceptable. "1a" is not a number and the histology column
  // is empty, so both must be named; 0x9 is a number. The report name and flags column are left
  // out altogether, and neither may be complained about.
  testutil::WriteFile(Cvt(),
                      "[Conversion Information]\r\n"
                      "Input File Name = " +
                          In() +
                          "\r\n"
                          "Output File Name = " +
                          Out() +
                          "\r\n"
                          "Site Column = 1a\r\n"
                          "Hist Column =\r\n"
                          "Beh Column = 0x9\r\n"
                          "Input File Length = 20\r\n"
                          "ICDO2 Hist Column = 21\r\n"
                          "ICDO2 Beh Column = 25\r\n"
                          "Output Length = 29\r\n");
  Result r = RunCli({"convert", "--settings", Cvt()});
  EXPECT_EQ(r.status, kExitUsage);
  const std::string file = "icdo3to2: settings file \"" + Cvt() + "\"";
  // A report file is not needed: without it the report is only printed.
  EXPECT_EQ(r.err, file + ": \"Site Column\" = \"1a\" is not a whole number (--site-col)\n" + file +
                       ": \"Hist Column\" is empty; fill it in, or give --hist-col\n" +
                       "Run \"icdo3to2 convert --help\" for the options.\n");
  // Options stand in for what the file lacks; 0x9 reads as 9, as in the window.
  Result given = RunCli({"convert", "--settings", Cvt(), "--report", Report(), "--site-col", "1",
                         "--hist-col", "5", "-q"});
  // The options replace exactly the two bad entries. Success therefore means that problems in the
  // file are judged after the options are applied, so an entry that an option overrides does no
  // harm.
  EXPECT_EQ(given.status, kExitOk) << given.err;

  // Not a settings file at all: told in those words, not as missing entries.
  Result data = RunCli({"convert", "--settings", In()});
  // The records file can be read but has no section heading. It ends as a usage error with one
  // message, where listing each absent entry would hide the real mistake.
  EXPECT_EQ(data.status, kExitUsage);
  EXPECT_EQ(data.err, "icdo3to2: \"" + In() +
                          "\" is not a conversion settings file: it has no [Conversion "
                          "Information] section\nRun \"icdo3to2 convert --help\" for the "
                          "options.\n");
}

// A relative name read from a settings file is taken against the current
// folder, not the file's own: a failure naming it says so.
TEST_F(SettingsTest, ARelativeNameFromTheFileThatFailsNamesTheCurrentFolder) {
  testutil::WriteFile(Cvt(), Lines("26"));
  std::string text = testutil::ReadFile(Cvt());
  // Replaces the full path with a bare name, which the test expects not to exist in the folder it
  // is started from.
  text.replace(text.find(In()), In().size(), "no-such-input.txt");
  testutil::WriteFile(Cvt(), text);
  Result r = RunCli({"convert", "--settings", Cvt()});
  EXPECT_EQ(r.status, kExitFailed);
  const std::string folder = std::filesystem::current_path().string();
  EXPECT_TRUE(OneSentence(r.err, "Cannot open input file \"no-such-input.txt\": ")) << r.err;
  EXPECT_THAT(r.err,
              EndsWith(" (the name \"no-such-input.txt\" comes from settings file \"" + Cvt() +
                       "\" and was taken relative to the current folder, " + folder + ")\n"));
  // Given on the command line, the name is the user's own: no note.
  Result given = RunCli({"convert", "--settings", Cvt(), "--input", "no-such-input.txt"});
  // The same name fails for the same reason, so the difference between the two messages comes
  // purely from where the name was given.
  EXPECT_TRUE(OneSentence(given.err, "Cannot open input file \"no-such-input.txt\": "));
  EXPECT_THAT(given.err, Not(HasSubstr("settings file")));
}

// A file the run writes may not be the settings file it read, nor any other
// file it names, however spelled; refused before anything is written. Reading
// and saving one settings file is how a job is updated.
TEST_F(SettingsTest, WrittenFilesMayNotBeTheSettingsFiles) {
  // Not created by any case: the loop checks after each refusal that it is still absent. In the
  // two cases where it is both settings file and review list, the clash must thus be found between
  // names of which no file exists yet.
  const std::string review = dir_.File("review.csv");
  // The cases differ in how two names meet: the same text, the same file through "./", and a hard
  // link, whose name has nothing in common with the other and which can be recognised just by
  // asking the file system.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"output over the settings read",
       {"convert", "--settings", Cvt(), "--output", Cvt()},
       "Output file \"" + Cvt() + "\" is the settings file \"" + Cvt() + "\""},
      {"report over the settings read, spelled otherwise",
       {"convert", "--settings", Cvt(), "--report", dir_.File("./run.cvt")},
       "Report file \"" + dir_.File("./run.cvt") + "\" is the settings file \"" + Cvt() + "\""},
      {"review list over the settings read, through a hard link",
       {"convert", "--settings", Cvt(), "--review", dir_.File("hard.cvt")},
       "Review list \"" + dir_.File("hard.cvt") + "\" is the settings file \"" + Cvt() + "\""},
      {"settings saved over the review list",
       {"convert", "--settings", Cvt(), "--save-settings", review, "--review", review},
       "Saved settings file \"" + review + "\" is the review list \"" + review + "\""},
      {"settings saved over the review list, nothing run",
       {"convert", "--settings", Cvt(), "--save-settings", review, "--review", review, "--no-run"},
       "Saved settings file \"" + review + "\" is the review list \"" + review + "\""},
      {"settings saved over the output",
       {"convert", "--settings", Cvt(), "--save-settings", dir_.File("./out.txt")},
       "Saved settings file \"" + dir_.File("./out.txt") + "\" is the output file \"" + Out() +
           "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order is needed: create_hard_link throws if the new name exists, so the link of the
    // previous round goes first, and it needs the settings file to be there as its target. Writing
    // the files afresh makes each case independent of the one before.
    std::filesystem::remove(dir_.File("hard.cvt"));
    testutil::WriteFile(Cvt(), Lines("26"));
    std::filesystem::create_hard_link(Cvt(), dir_.File("hard.cvt"));
    testutil::WriteFile(Out(), "earlier records");
    Result r = RunCli(c.args);
    EXPECT_EQ(r.status, kExitFailed) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message + "; choose another name"));
    EXPECT_EQ(testutil::ReadFile(Cvt()), Lines("26"));
    EXPECT_EQ(testutil::ReadFile(Out()), "earlier records");
    // The output and settings keep their contents and the report and review list do not appear,
    // whichever of the names clashed: the check covers all names before the first file is touched.
    EXPECT_FALSE(std::filesystem::exists(Report()));
    EXPECT_FALSE(std::filesystem::exists(review));
  }

  // A job updated in place: read and saved again, under any spelling.
  std::filesystem::remove(Out());
  // Reads run.cvt and saves it back as "./run.cvt", which is allowed although a written file is
  // again a file read. The output was removed just above, so its presence at the end proves that
  // the conversion ran and not merely the save.
  Result update = RunCli({"convert", "--settings", Cvt(), "--flags-col", "0", "--save-settings",
                          dir_.File("./run.cvt"), "-q"});
  EXPECT_EQ(update.status, kExitOk) << update.err;
  EXPECT_EQ(testutil::ReadFile(Cvt()), Lines("0"));
  EXPECT_TRUE(std::filesystem::exists(Out()));
}

// A usage error lists its problems and points at the command's help, never
// the whole option list; a misspelt option gets the one it probably meant.
TEST(CommandLineTest, UsageErrorsListTheProblemsAndPointAtTheHelp) {
  const char kConvertHelp[] = "Run \"icdo3to2 convert --help\" for the options.\n";
  // Unknown options are reported ahead of missing ones: the line with --ouptut and the one with
  // --bogus both lack --output, yet their expected texts do not mention it. Adding a single layout
  // column, as with --site-col 3, turns all the other layout options from optional into required.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "icdo3to2: A subcommand is required\nRun \"icdo3to2 --help\" for the options.\n"},
      // Without a layout the format is found in the file: only the files.
      {{"convert", "--input", "x"},
       std::string("icdo3to2: a required option is missing: --output\n") + kConvertHelp},
      {{"convert", "--input", "x", "--site-col", "3"},
       std::string("icdo3to2: required options are missing: --output, --input-length, "
                   "--output-length, --hist-col, --beh-col, --icdo2-hist-col, "
                   "--icdo2-beh-col\n") +
           kConvertHelp},
      {{"convert", "--ouptut", "x", "--input=y", "--qiet", "--frobnicate", "-z"},
       std::string("icdo3to2: --ouptut: did you mean --output?\n"
                   "icdo3to2: --qiet: did you mean --quiet?\n"
                   "icdo3to2: --frobnicate: there is no such option\n"
                   "icdo3to2: -z: there is no such option\n") +
           kConvertHelp},
      {{"convert", "--input", "x", "--output", "y", "--threads", "0", "-q"},
       std::string("icdo3to2: --threads \"0\" is not a number of threads: give a whole number "
                   "from 1 up\n") +
           kConvertHelp},
      {{"convert", "--input", "x", "--output", "y", "--threads", "+2"},
       std::string("icdo3to2: --threads \"+2\" is not a number of threads: give a whole number "
                   "from 1 up\n") +
           kConvertHelp},
      // Values are no options, however they look.
      {{"convert", "--input", "-", "--flags-col", "-1", "--bogus"},
       std::string("icdo3to2: --bogus: there is no such option\n") + kConvertHelp},
      {{"code", "C181", "8240"},
       "icdo3to2: code takes SITE HIST BEH, or SITE HIST/BEH (such as C181 8240 1, or C18.1 "
       "8240/1)\nRun \"icdo3to2 code --help\" for the options.\n"},
      {{"code", "C181", "8240/1", "--explian"},
       "icdo3to2: --explian: did you mean --explain?\nRun \"icdo3to2 code --help\" for the "
       "options.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result r = RunCli(c.args);
    // The whole error text is compared, so a stray option list or a second message fails the case.
    // Standard output stays empty, as a script reading it expects.
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(RunCli({"frobnicate"}).status, kExitUsage);
}

TEST(CommandLineTest, HelpMarksTheRequiredOptionsAndTheUsage) {
  const std::string help = RunCli({"convert", "--help"}).out;
  EXPECT_THAT(help, HasSubstr("Usage: icdo3to2 convert [OPTIONS]"));
  auto line_of = [&](const std::string& option) {
    // The blanks on both sides make this match the option's own entry: without the trailing one,
    // "--input" could stop at "--input-length".
    const size_t at = help.find("  " + option + " ");
    EXPECT_NE(at, std::string::npos) << option;
    // EXPECT_NE records a failure but does not leave the lambda, so the missing case needs an
    // answer of its own: substr() would throw for npos. The recorded failure also matters to the
    // callers below that check for absent words, since an empty string would satisfy them.
    return at == std::string::npos ? std::string() : help.substr(at, help.find("\n", at) - at);
  };
  for (const char* option : {"--input", "--output"}) {
    EXPECT_THAT(line_of(option), HasSubstr("; required (or from --settings)")) << option;
  }
  for (const char* option : {"--input-length", "--site-col"}) {
    EXPECT_THAT(line_of(option), HasSubstr("required for fixed (or from --settings)")) << option;
  }
  for (const char* option : {"--report", "--flags-col"}) {
    EXPECT_THAT(line_of(option), Not(HasSubstr("required"))) << option;
  }
}

TEST(CommandLineTest, HelpAndVersion) {
  Result help = RunCli({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_THAT(help.out, HasSubstr("convert"));
  EXPECT_THAT(help.out, HasSubstr("code"));
  Result convert_help = RunCli({"convert", "--help"});
  EXPECT_EQ(convert_help.status, kExitOk);
  EXPECT_THAT(convert_help.out, HasSubstr("--icdo2-beh-col"));
  Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_THAT(version.out, StartsWith("icdo3to2 "));
}

// What a stopped run leaves is said alike by --help, the README and the man
// page.
TEST(CommandLineTest, StoppedRunsAreDescribedAlikeInHelpReadmeAndManPage) {
  // Line breaks and indentation differ; the words may not.
  auto words = [](const std::string& text) {
    // Runs of blanks and line breaks shrink to one space and leading ones vanish, so "left as\n
    // they were" becomes "left as they were". The phrases below can then be found wherever each
    // text wraps its lines.
    std::string joined;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n' || c == '\r';
      if (!blank) {
        joined += c;
      } else if (!joined.empty() && joined.back() != ' ') {
        joined += ' ';
      }
    }
    return joined;
  };
  const std::string root = ICD_TEST_SOURCE_DIR;
  const struct {
    const char* name;
    std::string text;
  } sources[] = {
      {"--help", words(RunCli({"--help"}).out)},
      {"README.md", words(testutil::ReadFile(root + "/README.md"))},
      {"the man page", words(testutil::ReadFile(root + "/docs/man/icdo3to2.h2m"))},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    // The numbers follow the shell's convention of 128 plus the signal number: 129 for SIGHUP (1),
    // 130 for SIGINT (2), 141 for SIGPIPE (13) and 143 for SIGTERM (15). Rewording any phrase
    // means changing all three texts and this list.
    for (const char* said :
         {"129", "130", "141", "143", "SIGHUP", "SIGTERM", "Ctrl+C",
          "left as they were, with nothing beside them", "standard error says how far the run got",
          "A second Ctrl+C ends the run at once and leaves the files as they were too",
          "is a success: 0"}) {
      EXPECT_NE(source.text.find(said), std::string::npos) << "does not say: " << said;
    }
  }
}

TEST(CommandLineTest, CodeConvertsOneTriple) {
  // The four flag digits stand for hand review, site, histology and behaviour, in that order: "C
  // 181" with its inner blank gives 0100, 8006 gives 0010, behaviour 12 gives 0001, and three bad
  // or empty codes give 0111. Codes that cannot be converted print as 9999 9.
  const struct {
    std::vector<std::string> args;
    const char* printed;
  } cases[] = {
      {{"C181", "8240", "1"}, "8240 1 1000\n"}, {{"C180", "8240", "1"}, "8241 1 0000\n"},
      {{"c000", "8150", "1"}, "8150 0 0000\n"}, {{"C000", "8006", "3"}, "9999 9 0010\n"},
      {{"D999", "7000", "5"}, "9999 9 0111\n"}, {{"", "", ""}, "9999 9 0111\n"},
      // A behaviour of two characters is no behaviour code, its first one
      // notwithstanding.
      {{"C181", "8240", "12"}, "9999 9 0001\n"}, {{"C181", "8240/12"}, "9999 9 0001\n"},
      {{"C181", "8240/12", "--explain"},
       "9999 9 0001\ninvalid behaviour: 12 is not an ICD-O-3 behaviour code (0, 1, 2, 3, 6 or 9)\n"},
      // Blanks around a code are not part of it, as in CSV fields.
      {{" C181 ", "\t8240", "1 "}, "8240 1 1000\n"}, {{"C18.1", " 8240 / 1 "}, "8240 1 1000\n"},
      {{"C 181", "8240", "1"}, "9999 9 0100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "code");
    Result r = RunCli(args);
    // Invalid codes are a result, shown in the flags, and not an error, so the status is success
    // for every case here.
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out, c.printed);
  }
}

using clitest::RunExecutable;

// Repeats the main outcomes with a real process. The statuses are written as the numbers 0, 1 and
// 2 because scripts depend on them; comparing with the constants would not notice if those
// changed.
TEST_F(ConvertCommandTest, ExecutableEndToEnd) {
  Result ok = RunExecutable(Args({"--flags-col", "26"}), dir_);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, kReportLf);
  EXPECT_EQ(ok.err, "") << "no progress bar when stderr is not a terminal";
  EXPECT_EQ(testutil::ReadFile(Out()).size(), 3u * 31);

  Result missing = RunExecutable(ArgsFor(dir_.File("none"), Out(), Report()), dir_);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("Cannot open input file"));
  EXPECT_THAT(missing.err, HasSubstr(testutil::NoSuchFileText()));

  Result usage = RunExecutable({"convert"}, dir_);
  EXPECT_EQ(usage.status, 2);

  Result code = RunExecutable({"code", "C181", "8240", "1"}, dir_);
  EXPECT_EQ(code.status, 0);
  EXPECT_EQ(code.out, "8240 1 1000\n");
}

TEST_F(ConvertCommandTest, ExecutableRefusesRecordLengthsBeyondTheLimit) {
  for (const char* option : {"--input-length", "--output-length"}) {
    SCOPED_TRACE(option);
    // Built anew for each option, so one length is out of range while the other keeps its valid
    // value. The search finds its option because ArgsFor() lists both, and the element after it is
    // the value.
    std::vector<std::string> args = Args();
    *(std::find(args.begin(), args.end(), option) + 1) = "99999999999";
    Result r = RunExecutable(args, dir_);
    EXPECT_EQ(r.status, kExitUsage);
    // 99999999999 does not fit in 32 bits; the message must show the number as typed, not a
    // wrapped or cut one. The limit 1048576 is 1 MiB.
    EXPECT_THAT(r.err, HasSubstr(std::string(option) + " 99999999999 must be from 1 to 1048576\n"));
    EXPECT_FALSE(std::filesystem::exists(Out()));
    EXPECT_FALSE(std::filesystem::exists(Report()));
  }
}

TEST_F(ConvertCommandTest, ExecutableLeavesAnOutputInUseByAnotherRunAlone) {
  testutil::WriteFile(Out(), "another run's records");
  const int holder = ZdOsOpenFile(Out().c_str(), ZdOsOpenMode{true});
  // An ASSERT, since without the lock the run would simply succeed and the later checks would
  // mislead. The lock is held by the test process and the conversion runs in another, so two
  // programs really compete for the file.
  ASSERT_EQ(ZdOsLockRange(holder, true, 0, 0, false), ZdOsLockResult::kGranted);
  Result r = RunExecutable(Args(), dir_);
  // Closed after the run has returned, so the file stays in use for the child's whole lifetime.
  ZdOsCloseFile(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Cannot lock output file \"" + Out() +
                               "\": it is in use by another program"));
  EXPECT_EQ(testutil::ReadFile(Out()), "another run's records");
  EXPECT_FALSE(std::filesystem::exists(Report()));
}

TEST_F(ConvertCommandTest, ExecutableTakesNonAsciiFileNames) {
  // The names are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
  // assumes for the source. A hex escape swallows every hex digit after it, so a letter from a to
  // f must not directly follow one; here "j" and "." end them.
  const std::string input = dir_.File("d\xC3\xA9j\xC3\xA0.txt");    // déjà
  const std::string output = dir_.File("sortie-\xE2\x82\xAC.txt");  // sortie-€
  testutil::WriteFile(input, kRecords);
  Result r = RunExecutable(ArgsFor(input, output, Report(), {"-q"}), dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(output).size(), 3u * 31);
  bool listed = false;
  // Reading the file back by the same name could succeed even if both sides garbled it alike. The
  // folder listing shows the name the file system really holds.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    listed = listed || entry.path().filename().u8string() == "sortie-\xE2\x82\xAC.txt";
  }
  EXPECT_TRUE(listed) << "the output file has another name on disk";
}

TEST_F(ConvertCommandTest, ExecutableReportsDiskFull) {
  // /dev/full is a Linux device that accepts an open and fails each write with "No space left on
  // device", which gives a full disk without filling one.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> args = Args();
  args[4] = "/dev/full";  // --output
  Result r = RunExecutable(args, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  // A failed write to the output must leave the input as it was and no report text that would
  // suggest a finished run.
  EXPECT_EQ(testutil::ReadFile(In()), kRecords);
  EXPECT_EQ(testutil::ReadFile(Report()), "");
}

// Runs the sample with a layout unlike the fixture's: 40-byte records with the site at column 21,
// and the new codes from column 41 on. Histology takes 41 to 44, behaviour 45 and the flags 46 to
// 49, which fills the output length of 49.
TEST(SampleTest, BundledSampleConverts) {
  testutil::TempDir dir;
  std::string sample = std::string(ICD_TEST_SOURCE_DIR) + "/samples/sample.txt";
  Result r = RunExecutable({"convert",
                            "--input",
                            sample,
                            "--output",
                            dir.File("out.txt"),
                            "--report",
                            dir.File("report.txt"),
                            "--input-length",
                            "40",
                            "--output-length",
                            "49",
                            "--site-col",
                            "21",
                            "--hist-col",
                            "25",
                            "--beh-col",
                            "29",
                            "--icdo2-hist-col",
                            "41",
                            "--icdo2-beh-col",
                            "45",
                            "--flags-col",
                            "46"},
                           dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Records read from input file:                 300\n"));
  EXPECT_THAT(r.out, HasSubstr("Records written to converted file:            300\n"));
  // Each line is 49 bytes and CR LF, so 300 records make 15300 bytes; a lost record or a wrong
  // line end changes the size.
  EXPECT_EQ(testutil::ReadFile(dir.File("out.txt")).size(), 300u * 51);
}

}  // namespace
