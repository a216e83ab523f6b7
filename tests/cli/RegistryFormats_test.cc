// The registry formats on the command line: --format and the options each
// takes (the others refused all at once), conversions with report and review
// list, gzip by file name, and the bundled samples through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "tests/cli/CliTestUtil.h"
#include "cli/CommandLine.h"
#include "batch/streams/GzipStreams.h"
#include "zd/ICDException.h"
#include "convert/TConvert.h"
#include "tests/batch/NaaccrRecords.h"
#include "tests/batch/TestStreams.h"
#include "tests/batch/job/JobCases.h"
#include "tests/testutil.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using clitest::Result;

// Runs the command line within the test process and catches both streams. The argv pointers point
// into the strings of args, so the program name goes in first and args must not change once argv
// is filled.
Result RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), "icdo3to2");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, false);
  return {status, out.str(), err.str()};
}

using teststreams::Zip;

std::string Unzip(const std::string& path) {
  TGzipInputStream in(OpenInputFile(path), "input file \"" + path + "\"");
  std::string data;
  char buffer[65536];
  while (size_t n = in.Read(buffer, sizeof buffer)) data.append(buffer, n);
  return data;
}

// One row for each outcome: P1 converts but needs hand review, P2 converts to 8241/1 without it,
// and the third has three invalid codes and a comma in its ID to test the quoting. The review
// lists give byte offsets into this text: the header takes 54 bytes, P1 17 and P2 16, so the third
// row starts at 87.
const char kCsv[] =
    "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\n"
    "P1,C18.1,8240,1\r\n"
    "P2,C180,8240,1\r\n"
    "\"P,3\",D999,7000,5\r\n";
const char kCsvConverted[] =
    "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,histologyIcdO2,behaviorIcdO2\r\n"
    "P1,C18.1,8240,1,8240,1\r\n"
    "P2,C180,8240,1,8241,1\r\n"
    "\"P,3\",D999,7000,5,,\r\n";
const char kReviewHeader[] =
    "Record,Byte Offset,ID,ICD-O-3 Site,ICD-O-3 Histology,ICD-O-3 Behaviour,ICD-O-2 Histology,"
    "ICD-O-2 Behaviour,Hand Review,Invalid Site,Invalid Histology,Invalid Behaviour,Reason\r\n";
const char kReasonsOfP3[] =
    "\"invalid site: D999 is not an ICD-O-3 topography code (C000 to C809); invalid histology: "
    "7000 is not an ICD-O-3 histology code (8000 to 9999); invalid behaviour: 5 is not an ICD-O-3 "
    "behaviour code (0, 1, 2, 3, 6 or 9)\"\r\n";
// The results for P1, P2 and the third record. A record that is not converted is still written, so
// 3 are read and 3 written. The hand review is P1, and the three counts of bad codes come from the
// one third record.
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

// Expects bare line feeds: a text that already had \r\n would come out with \r\r\n. It turns the
// report as printed into the report as saved, so one constant serves both checks.
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// GoogleTest builds a new fixture for each test, so each has its own dir_ and can use plain names
// such as out.csv without meeting another test's files.
class RegistryCommandTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return dir_.File(name); }

  testutil::TempDir dir_;
};

// The jobs CheckJob refuses, given on the command line: each problem in the
// options' words.
TEST_F(RegistryCommandTest, TheJobsProblemsInTheOptionsWords) {
  for (const jobcases::Case& c : jobcases::Cases()) {
    if (c.lines.empty()) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = jobcases::GoodArgs();
    for (std::string& arg : args) {
      // Only these three names of the good job are moved into the test's directory, and before the
      // case's changes are applied, so a value that a case brings itself reaches the program as it
      // was given.
      if (arg == "in.txt" || arg == "out.txt" || arg == "report.txt") arg = File(arg.c_str());
    }
    // Each change replaces the good job's option, or adds it.
    for (size_t i = 0; i < c.args.size(); ++i) {
      // The one option treated as having no value. Any other entry is taken as an option followed
      // by its value, and the ++i below steps over that value, so a new flag in the shared cases
      // must be added here too.
      const bool flag = c.args[i] == "--replace-icdo2";
      auto at = std::find(args.begin(), args.end(), c.args[i]);
      if (flag) {
        args.push_back(c.args[i]);
      } else if (at != args.end()) {
        *(at + 1) = c.args[++i];
      } else {
        args.push_back(c.args[i]);
        args.push_back(c.args[++i]);
      }
    }
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    for (const std::string& line : c.lines) EXPECT_THAT(r.err, HasSubstr(line + "\n"));
  }
}

// The plain way: a registry file in, its converted copy out, the format
// found and said, the report printed only.
TEST_F(RegistryCommandTest, AGzippedNaaccrXmlDocumentConvertsWithNothingButItsNames) {
  const std::string sample = testutil::ReadFile(std::string(ICD_SOURCE_DIR) + "/samples/sample.xml");
  testutil::WriteFile(File("registry.xml.gz"), Zip(sample));
  // Neither --format nor --report is given: the format has to be recognised through the gzip
  // layer, and the report goes to standard output after the line that says what was found.
  const Result found =
      RunCli({"convert", "--input", File("registry.xml.gz"), "--output", File("out.xml.gz")});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, ::testing::StartsWith("Format: NAACCR XML (found in the file)\n"
                                               "             Conversion Program Results\n"));
  // The same input with its format named and a plain output name, to compare with the first run's
  // output once unzipped. EXPECT_TRUE there keeps a mismatch from printing both whole documents.
  const Result told = RunCli({"convert", "--format", "naaccr-xml", "--input", File("registry.xml.gz"),
                              "--output", File("told.xml"), "--quiet"});
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_TRUE(Unzip(File("out.xml.gz")) == testutil::ReadFile(File("told.xml")));
  // Named as another format, the file is told for what it is.
  const Result wrong = RunCli({"convert", "--format", "naaccr-flat", "--input",
                               File("registry.xml.gz"), "--output", File("flat.txt")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("looks like NAACCR XML, not NAACCR flat records"));
  EXPECT_FALSE(std::filesystem::exists(File("flat.txt")));
}

TEST_F(RegistryCommandTest, OptionsAFormatDoesNotTakeAreRefusedAllAtOnce) {
  const std::string in = File("in.csv"), out = File("out.csv"), report = File("report.txt");
  const std::vector<std::string> files = {"--input", in, "--output", out, "--report", report};
  // Puts the command in front and, unless told otherwise, the three file options behind. in.csv is
  // never created in this test, which the runs at the end depend on.
  auto with = [&](std::vector<std::string> args, bool with_files = true) {
    args.insert(args.begin(), "convert");
    if (with_files) args.insert(args.end(), files.begin(), files.end());
    return args;
  };
  // Each case must report all its lines in a single run, so one wrong option may not hide the
  // next. Options refused for the same reason share one line, as the five layout options of the
  // first case do.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      // Settings files go with every format; they keep no CSV options.
      {"layout and CSV options beside naaccr-flat, saved to a settings file",
       with({"--format",
             "naaccr-flat",
             "--input-length",
             "20",
             "--site-col",
             "1",
             "--flags-col",
             "26",
             "--id-col",
             "1",
             "--id-length",
             "8",
             "--settings",
             "a.cvt",
             "--save-settings",
             "b.cvt",
             "--no-run",
             "--delimiter",
             ";",
             "--flags-fields"}),
       {"--input-length, --site-col, --flags-col, --id-col and --id-length are for --format "
        "fixed only: naaccr-flat knows where its codes are",
        "--delimiter and --flags-fields are for --format csv only",
        "--delimiter and --flags-fields are not kept in a settings file: give them with each "
        "run instead of --save-settings"}},
      {"CSV options beside naaccr-xml",
       with({"--format", "naaccr-xml", "--hist-field", "h"}),
       {"--hist-field is for --format csv only"}},
      {"registry switches beside fixed",
       with({"--format", "fixed", "--replace-icdo2", "--id-field", "id"}),
       {"required options are missing: --input-length, --output-length, --site-col, --hist-col, "
        "--beh-col, --icdo2-hist-col, --icdo2-beh-col",
        "--replace-icdo2 is for --format naaccr-xml, naaccr-flat and csv: --format fixed always "
        "writes the columns it is given",
        "--id-field is for --format csv only"}},
      {"CSV options that do not fit",
       with({"--format", "csv", "--delimiter", "|", "--site-field", "code", "--hist-field", "code",
             "--id-field", "id"}),
       {"--delimiter \"|\" is not a delimiter: choose TAB, ; or ,",
        "--site-field and --hist-field both name the field \"code\"", "--id-field needs --review"}},
      {"files missing",
       with({"--format", "csv", "--input", in}, false),
       {"a required option is missing: --output"}},
      {"two files on standard output",
       with({"--format", "csv", "--input", in, "--output", "-", "--report", "-"}, false),
       {"--output and --report cannot all be standard output (-); give file names"}},
      {"no such format",
       with({"--format", "xml"}),
       {"--format \"xml\" is not a format: choose auto, fixed, naaccr-xml, naaccr-flat or csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    for (const std::string& line : c.lines)
      EXPECT_THAT(r.err, HasSubstr("icdo3to2: " + line + "\n"));
    EXPECT_THAT(r.err, ::testing::EndsWith("Run \"icdo3to2 convert --help\" for the options.\n"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(report));
  }
  // Taken as they are meant, each reaches the run.
  for (const char* format : {"naaccr-xml", "naaccr-flat", "csv"}) {
    SCOPED_TRACE(format);
    // The options are accepted here and the run stops at opening the missing input, so the status
    // is kExitFailed instead of kExitUsage. That shows --replace-icdo2 got past the checks without
    // a real conversion.
    const Result r = RunCli(with({"--format", format, "--replace-icdo2"}));
    EXPECT_EQ(r.status, kExitFailed) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Cannot open input file \"" + in + "\""));
  }
}

// A NAACCR XML document of one patient with the tumours P1, P2 and P3 of the
// other formats; `converted` adds the ICD-O-2 Items each converted one gets.
std::string XmlDocument(bool converted) {
  // icd2 packs both codes into five characters: of "82401" the first four, 8240, are the histology
  // and the rest, 1, the behaviour. A null icd2 marks a tumour that gets no Items even in the
  // converted document. The new Items stand right after primarySite, and the output is compared
  // exactly, so their place and indentation matter.
  auto tumor = [&](const char* number, const char* site, const char* histology,
                   const char* behaviour, const char* icd2) {
    std::string t = std::string("    <Tumor>\r\n      <Item naaccrId=\"tumorRecordNumber\">") +
                    number + "</Item>\r\n      <Item naaccrId=\"primarySite\">" + site +
                    "</Item>\r\n";
    if (converted && icd2 != nullptr) {
      t += std::string("      <Item naaccrId=\"histologyIcdO2\">") + std::string(icd2, 4) +
           "</Item>\r\n      <Item naaccrId=\"behaviorIcdO2\">" + (icd2 + 4) + "</Item>\r\n";
    }
    return t + "      <Item naaccrId=\"histologicTypeIcdO3\">" + histology +
           "</Item>\r\n      <Item naaccrId=\"behaviorCodeIcdO3\">" + behaviour +
           "</Item>\r\n    </Tumor>\r\n";
  };
  // The Tumor tag in the comment would give one record too many to a reader that just searches the
  // text. All three tumours belong to patient P1, so the review list tells them apart by tumour
  // number: P1/01 and P1/03.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\" baseDictionaryVersion=\"180\">\r\n"
         "  <!-- <Tumor> in a comment is no tumour -->\r\n"
         "  <Patient>\r\n    <Item naaccrId=\"patientIdNumber\">P1</Item>\r\n" +
         tumor("01", "C181", "8240", "1", "82401") + tumor("02", "C180", "8240", "1", "82411") +
         tumor("03", "D999", "7000", "5", nullptr) + "  </Patient>\r\n</NaaccrData>\r\n";
}

TEST_F(RegistryCommandTest, ConvertsEachFormatWithReportAndReviewList) {
  const std::string xml = XmlDocument(false);
  // The comment's "<Tumor>" comes first and is no tumour.
  const std::string first_tumor = std::to_string(xml.find("\n    <Tumor>") + 5);
  // The tumour that cannot be converted is the last in the document, so the last tag is its start.
  // For the first one the search includes the line break and four spaces, which the + 5 steps over
  // to land on the tag itself.
  const std::string third_tumor = std::to_string(xml.rfind("<Tumor>"));
  const naaccr::Record p1{"160", "C181", "8240", "1", "", "P1", "01"};
  const naaccr::Record p2{"160", "C180", "8240", "1", "", "P2", "01"};
  const naaccr::Record p3{"160", "D999", "7000", "5", "", "P3", "02"};
  naaccr::Record p1_out = p1, p2_out = p2, p3_out = p3;
  p1_out.icd2 = "82401";
  p2_out.icd2 = "82411";
  const std::string flat = naaccr::File({p1, p2, p3});
  // The review list holds P1, for hand review, and the third record, for its bad codes; P2 is
  // absent. Sites appear as the input has them, C18.1 in the CSV, while the reason speaks of C181.
  // The third record's missing ICD-O-2 codes are empty in CSV and XML, but blanks from the fixed
  // columns in naaccr-flat, where the two records before it take 6682 bytes, 3341 each with the
  // line end.
  const struct {
    const char* format;
    std::string input;
    std::vector<std::string> options;
    std::string output;
    std::string review;
  } cases[] = {
      {"csv",
       kCsv,
       {"--id-field", "id"},
       kCsvConverted,
       std::string(kReviewHeader) +
           "1,54,P1,C18.1,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix "
           "(C181) stays 8240 and needs review\r\n3,87,\"P,3\",D999,7000,5,,,0,1,1,1," +
           kReasonsOfP3},
      {"naaccr-flat",
       flat,
       {},
       naaccr::File({p1_out, p2_out, p3_out}),
       std::string(kReviewHeader) +
           "1,0,P1/01,C181,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix "
           "(C181) stays 8240 and needs review\r\n3,6682,P3/02,D999,7000,5,    , ,0,1,1,1," +
           kReasonsOfP3},
      {"naaccr-xml",
       xml,
       {},
       XmlDocument(true),
       std::string(kReviewHeader) + "1," + first_tumor +
           ",P1/01,C181,8240,1,8240,1,1,0,0,0,site rule 1: 8240/1 in the appendix "
           "(C181) stays 8240 and needs review\r\n3," +
           third_tumor + ",P1/03,D999,7000,5,,,0,1,1,1," + kReasonsOfP3},
  };
  // --threads changes nothing but the time.
  for (const auto& c : cases) {
    // The empty string stands for leaving the option out. With 3 threads the output and the review
    // list must still come in input order, since both are compared whole.
    for (const char* threads : {"", "1", "3"}) {
      SCOPED_TRACE(std::string(c.format) + " --threads " + threads);
      testutil::WriteFile(File("in"), c.input);
      std::vector<std::string> args = {"convert",  "--format",         c.format,   "--input",
                                       File("in"), "--output",         File("out"), "--report",
                                       File("report.txt"), "--review", File("review.csv")};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (*threads != '\0') args.insert(args.end(), {"--threads", threads});
      const Result r = RunCli(args);
      EXPECT_EQ(r.status, kExitOk) << r.err;
      // With the format named there is no "Format:" line, so the report is all of standard output.
      // It has bare line feeds here and \r\n in the report file.
      EXPECT_EQ(r.out, kReportLf);
      EXPECT_TRUE(testutil::ReadFile(File("out")) == c.output);
      EXPECT_EQ(testutil::ReadFile(File("review.csv")), c.review);
      EXPECT_EQ(testutil::ReadFile(File("report.txt")), CrLf(kReportLf));
    }
  }
}

// A registry job kept in a settings file, as the window saves it: its format,
// review list, summary and replacing run unattended, and options beside it
// override them.
TEST_F(RegistryCommandTest, SettingsFilesKeepAndRunARegistryJob) {
  // The row starts with 1111 and 2 as its ICD-O-2 codes, which differ from the 8240 and 1 that the
  // conversion gives, so the output shows whether the replace setting was in force.
  const std::string converted_existing = "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,"
                                         "histologyIcdO2,behaviorIcdO2\r\nP1,C181,8240,1,1111,2\r\n";
  testutil::WriteFile(File("in.csv"), converted_existing);
  const std::vector<std::string> told = {
      "convert",  "--format",          "csv",       "--input",       File("in.csv"),
      "--output", File("told.csv"),    "--review",  File("told-review.csv"),
      "--summary", File("told-summary.csv"), "--replace-icdo2", "-q"};
  ASSERT_EQ(RunCli(told).status, kExitOk);

  // Saved with --no-run: the twelve lines, then the four later ones.
  std::vector<std::string> save = {"convert",         "--format",        "csv",
                                   "--input",         File("in.csv"),    "--output",
                                   File("out.csv"),   "--review",        File("review.csv"),
                                   "--summary",       File("summary.csv"), "--replace-icdo2",
                                   "--save-settings", File("job.cvt"),   "--no-run"};
  Result r = RunCli(save);
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const std::string saved = testutil::ReadFile(File("job.cvt"));
  // A csv job has no record layout, so Output Length is written empty. Matching the end of the
  // file also fixes the order of the later entries and that nothing follows them.
  EXPECT_THAT(saved, ::testing::EndsWith("Output Length = \r\nFile Format = csv\r\n"
                                         "Review File Name = " + File("review.csv") +
                                         "\r\nSummary File Name = " + File("summary.csv") +
                                         "\r\nReplace ICD-O-2 Codes = Y\r\n"));
  EXPECT_FALSE(std::filesystem::exists(File("out.csv")));

  // Run from the file alone: the same files as the options give.
  r = RunCli({"convert", "--settings", File("job.cvt"), "-q"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(testutil::ReadFile(File("out.csv")), testutil::ReadFile(File("told.csv")));
  EXPECT_EQ(testutil::ReadFile(File("review.csv")), testutil::ReadFile(File("told-review.csv")));
  EXPECT_EQ(testutil::ReadFile(File("summary.csv")), testutil::ReadFile(File("told-summary.csv")));
  EXPECT_THAT(testutil::ReadFile(File("out.csv")), HasSubstr("P1,C181,8240,1,8240,1\r\n"))
      << "the file's Replace ICD-O-2 Codes = Y";

  // Options override the file's entries; the file's format takes no layout.
  r = RunCli({"convert", "--settings", File("job.cvt"), "--review", File("other.csv"), "-q"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_TRUE(std::filesystem::exists(File("other.csv")));
  // --format auto takes the place of the file's csv, and the format is then found from the input,
  // so the result must equal the reference run again.
  r = RunCli({"convert", "--settings", File("job.cvt"), "--format", "auto", "--output",
              File("auto.csv"), "-q"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(testutil::ReadFile(File("auto.csv")), testutil::ReadFile(File("told.csv")));
  // The format comes from the file and the wrong option from the command line, so the check has to
  // look at the two merged, not at the options alone.
  r = RunCli({"convert", "--settings", File("job.cvt"), "--site-col", "3"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("icdo3to2: --site-col is for --format fixed only: csv knows where "
                               "its codes are\n"));
  // Saved again with an override, the file keeps its other entries (the
  // empty numbers come back as 0, as in the window).
  r = RunCli({"convert", "--settings", File("job.cvt"), "--format", "naaccr-xml",
              "--save-settings", File("job.cvt"), "--no-run"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // Only the format was overridden. The review list, summary and replacing come from the earlier
  // save, so saving writes the merged job, here over the very file it was read from.
  EXPECT_THAT(testutil::ReadFile(File("job.cvt")),
              ::testing::EndsWith("Output Length = 0\r\nFile Format = naaccr-xml\r\n"
                                  "Review File Name = " + File("review.csv") +
                                  "\r\nSummary File Name = " + File("summary.csv") +
                                  "\r\nReplace ICD-O-2 Codes = Y\r\n"));
}

TEST_F(RegistryCommandTest, SettingsFilesThatDoNotFitTheirFormat) {
  // Holds just the two file names and no layout entries, a lack that must stop fixed but not csv
  // or auto.
  const std::string twelve =
      "[Conversion Information]\r\nInput File Name = " + File("in.csv") +
      "\r\nOutput File Name = " + File("out.csv") + "\r\n";
  testutil::WriteFile(File("in.csv"), kCsv);
  // A missing layout entry or a setting that does not fit the format ends with kExitUsage, an
  // unknown format name in the file with kExitFailed. Without a File Format entry the job counts
  // as fixed, as the third case shows.
  const struct {
    const char* name;
    std::string later;
    int status;
    std::string said;
  } cases[] = {
      // A registry format needs no layout: none is missing.
      {"csv without a layout", "File Format = csv\r\n", kExitOk, ""},
      {"auto without a layout", "File Format = auto\r\n", kExitOk, ""},
      {"fixed without a layout", "", kExitUsage, "\"Site Column\" entry; add it, or give --site-col"},
      {"fixed and replacing", "File Format = fixed\r\nReplace ICD-O-2 Codes = Y\r\n", kExitUsage,
       "\"Replace ICD-O-2 Codes\" = Y is for the formats naaccr-xml, naaccr-flat and csv"},
      {"a format this program does not know", "File Format = xls\r\n", kExitFailed,
       "\"File Format\" is \"xls\"; it must be fixed, naaccr-xml, naaccr-flat, csv or auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An output left by the case before would make the existence check below speak for the wrong
    // run.
    std::filesystem::remove(File("out.csv"));
    testutil::WriteFile(File("job.cvt"), twelve + c.later);
    const Result r = RunCli({"convert", "--settings", File("job.cvt"), "-q"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.said.empty()) EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_EQ(std::filesystem::exists(File("out.csv")), c.status == kExitOk);
  }
  // The review list named by the file is the one --id-field needs.
  testutil::WriteFile(File("job.cvt"), twelve + "File Format = csv\r\nReview File Name = " +
                                           File("review.csv") + "\r\n");
  // --id-field comes from the command line and the review list it needs from the file. The row
  // expected below, at offset 87, is the third of kCsv with its quoted ID.
  const Result id = RunCli({"convert", "--settings", File("job.cvt"), "--id-field", "id", "-q"});
  EXPECT_EQ(id.status, kExitOk) << id.err;
  EXPECT_THAT(testutil::ReadFile(File("review.csv")), HasSubstr("\r\n3,87,\"P,3\","));
}

TEST_F(RegistryCommandTest, FilesNamedGzAreReadAndWrittenThroughGzip) {
  testutil::WriteFile(File("in.csv"), kCsv);
  testutil::WriteFile(File("in.csv.gz"), Zip(kCsv));
  const std::vector<std::string> plain = {"convert",       "--format",     "csv",
                                          "--input",       File("in.csv"), "--output",
                                          File("out.csv"), "--report",     File("report.txt"),
                                          "--review",      File("r.csv"),  "-q"};
  ASSERT_EQ(RunCli(plain).status, kExitOk);
  // Input, output, report and review list each go by their own suffix, and .GZ in capitals counts
  // as well. The results are compared after unpacking, with the files of the plain run as the
  // expected contents.
  const Result zipped = RunCli({"convert", "--format", "csv", "--input", File("in.csv.gz"),
                                "--output", File("out.csv.gz"), "--report", File("report.txt.gz"),
                                "--review", File("r.csv.GZ"), "-q"});
  ASSERT_EQ(zipped.status, kExitOk) << zipped.err;
  EXPECT_EQ(Unzip(File("out.csv.gz")), testutil::ReadFile(File("out.csv")));
  EXPECT_EQ(Unzip(File("report.txt.gz")), testutil::ReadFile(File("report.txt")));
  EXPECT_EQ(Unzip(File("r.csv.GZ")), testutil::ReadFile(File("r.csv")));

  // The fixed format knows no gzip: a name is a name.
  testutil::WriteFile(File("in.txt"), "C18182401ABCDEFGHIJK\r\n");
  // The 20-column record has the site in columns 1 to 4, the histology in 5 to 8 and the behaviour
  // in 9. The ICD-O-2 codes go to columns 21 to 25, so C18182401ABCDEFGHIJK gains 82401. The
  // output is named .gz, yet must read as plain text.
  const Result fixed = RunCli({"convert",
                               "--input",
                               File("in.txt"),
                               "--output",
                               File("out.gz"),
                               "--report",
                               File("report.txt"),
                               "--input-length",
                               "20",
                               "--output-length",
                               "25",
                               "--site-col",
                               "1",
                               "--hist-col",
                               "5",
                               "--beh-col",
                               "9",
                               "--icdo2-hist-col",
                               "21",
                               "--icdo2-beh-col",
                               "25",
                               "-q"});
  ASSERT_EQ(fixed.status, kExitOk) << fixed.err;
  EXPECT_EQ(testutil::ReadFile(File("out.gz")), "C18182401ABCDEFGHIJK82401\r\n");
}

TEST_F(RegistryCommandTest, DamagedGzipInputFailsNamingItAndChangesNothing) {
  const std::string zipped = Zip(kCsv);
  // A gzip member ends with a four-byte checksum and a four-byte length. Dropping four bytes takes
  // only the length, so the data can still be unpacked in full and the damage shows at the very
  // end.
  testutil::WriteFile(File("in.csv.gz"), zipped.substr(0, zipped.size() - 4));
  testutil::WriteFile(File("out.csv"), "earlier output");
  const Result r = RunCli({"convert", "--format", "csv", "--input", File("in.csv.gz"), "--output",
                           File("out.csv"), "--report", File("report.txt")});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_THAT(r.err, HasSubstr("icdo3to2: Cannot read input file \"" + File("in.csv.gz") +
                               "\": the gzip data is cut short"));
  // The earlier file must survive, so the output may not replace it before the input has been read
  // to its end.
  EXPECT_EQ(testutil::ReadFile(File("out.csv")), "earlier output");
  EXPECT_FALSE(std::filesystem::exists(File("report.txt")));
}

TEST_F(RegistryCommandTest, ExistingCodesKeptUnlessReplaceIcdo2) {
  // The stored 8000/3 differs from the 8140/3 that the codes convert to, so the output tells
  // keeping from replacing.
  testutil::WriteFile(File("in.csv"),
                      "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,histologyIcdO2,"
                      "behaviorIcdO2\r\nC619,8140,3,8000,3\r\n");
  for (bool replace : {false, true}) {
    std::vector<std::string> args = {"convert",          "--format", "csv",           "--input",
                                     File("in.csv"),     "--output", File("out.csv"), "--report",
                                     File("report.txt"), "--review", File("r.csv"),   "-q"};
    if (replace) args.push_back("--replace-icdo2");
    ASSERT_EQ(RunCli(args).status, kExitOk);
    EXPECT_THAT(testutil::ReadFile(File("out.csv")),
                HasSubstr(replace ? "C619,8140,3,8140,3\r\n" : "C619,8140,3,8000,3\r\n"));
    const std::string review = testutil::ReadFile(File("r.csv"));
    if (replace) {
      EXPECT_THAT(review, Not(HasSubstr("existing ICD-O-2 codes kept")));
    } else {
      // A record whose codes were kept is listed with the codes it holds, 8000 and 3, and with all
      // four flags 0: it needs no hand review and has no invalid code, so the reason alone
      // explains the row.
      EXPECT_THAT(review, HasSubstr(",8000,3,0,0,0,0,existing ICD-O-2 codes kept\r\n"));
    }
  }
}

using clitest::RunExecutable;

// The NAACCR flat sample (gzip in and out) through the built program: every
// byte is kept but the ICD-O-2 columns of records converted that had none,
// which hold what TConvert gives for the record's codes.
TEST(RegistrySampleTest, NaaccrFlatSampleChangesOnlyBlankIcdO2Columns) {
  testutil::TempDir dir;
  const std::string sample = std::string(ICD_TEST_SOURCE_DIR) + "/samples/sample-naaccr.txt.gz";
  const Result r =
      RunExecutable({"convert", "--format", "naaccr-flat", "--input", sample, "--output",
                     dir.File("out.txt.gz"), "--report", dir.File("report.txt"), "-q"},
                    dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string in = Unzip(sample);
  const std::string out = Unzip(dir.File("out.txt.gz"));
  ASSERT_EQ(in.size(), out.size());
  // The record length plus the two characters of its line end. The size must be a whole number of
  // these, or the offsets below would drift from record to record.
  const size_t stride = naaccr::kLength18 + 2;
  ASSERT_EQ(in.size() % stride, 0u);
  int written = 0;
  for (size_t at = 0; at < in.size(); at += stride) {
    std::string expected = in.substr(at, stride);
    // Offsets count from 0: site at 553 (4 characters), ICD-O-2 histology and behaviour at 558 (4
    // + 1), ICD-O-3 histology at 563 (4) and behaviour at 567 (1). A record with anything in the
    // five ICD-O-2 columns is expected back unchanged.
    if (expected.substr(558, 5) == "     ") {
      const std::string site = expected.substr(553, 4), histology = expected.substr(563, 4),
                        behaviour = expected.substr(567, 1);
      // Each buffer has room for its code and the ending null. A result of 1 means not converted,
      // and the record keeps its blanks; otherwise h and b together are the 4 + 1 characters that
      // replace them, so the record's length holds.
      char h[5] = "9999", b[2] = "9", flags[5] = "0000";
      if (TConvert::Convert(site.c_str(), histology.c_str(), behaviour.c_str(), h, b, flags) != 1) {
        expected.replace(558, 5, std::string(h) + b);
        ++written;
      }
    }
    EXPECT_TRUE(out.compare(at, stride, expected) == 0) << "record at byte " << at;
  }
  // Without this, a sample with no blank ICD-O-2 columns would pass with nothing converted.
  EXPECT_GT(written, 100);
}

// The NAACCR XML sample through the built program, gzip out: every Tumor
// converted ends with both ICD-O-2 Items, those it held kept, one not
// converted gets none, and what the run wrote, converted again, stays as it
// is.
TEST(RegistrySampleTest, NaaccrXmlSampleGetsIcdO2ItemsOnceInEveryTumor) {
  testutil::TempDir dir;
  const std::string sample = std::string(ICD_TEST_SOURCE_DIR) + "/samples/sample.xml";
  // The order matters: the second pass reads the file that the first wrote. It also goes from gzip
  // to plain XML, so twice.xml is compared with once.xml.gz unpacked.
  for (const std::string& input : {sample, dir.File("once.xml.gz")}) {
    const std::string output = input == sample ? dir.File("once.xml.gz") : dir.File("twice.xml");
    const Result r = RunExecutable({"convert", "--format", "naaccr-xml", "--input", input,
                                    "--output", output, "--report", dir.File("report.txt"), "-q"},
                                   dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string in = testutil::ReadFile(sample);
  const std::string once = Unzip(dir.File("once.xml.gz"));
  EXPECT_EQ(testutil::ReadFile(dir.File("twice.xml")), once);
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const size_t tumours = count(in, "<Tumor");
  EXPECT_EQ(tumours, 300u);
  // The Tumors without ICD-O-2 Items that are not converted keep none.
  size_t without = 0;
  for (size_t at = in.find("<Tumor>"); at != std::string::npos; at = in.find("<Tumor>", at + 1)) {
    const std::string tumor = in.substr(at, in.find("</Tumor>", at) - at);
    // Gives the text between the Item's tag and the next <, or an empty string when the tumour has
    // no such Item. It expects naaccrId to be the tag's last attribute.
    auto value = [&](const std::string& id) {
      const std::string tag = "naaccrId=\"" + id + "\">";
      const size_t from = tumor.find(tag);
      if (from == std::string::npos) return std::string();
      return tumor.substr(from + tag.size(), tumor.find('<', from) - from - tag.size());
    };
    char h[5] = "9999", b[2] = "9", flags[5] = "0000";
    // Counts tumours that must end without ICD-O-2 Items: they had none, and Convert gives 1 for
    // their codes. One that already had Items is not counted even if its codes cannot be
    // converted, because its Items are kept.
    if (tumor.find("histologyIcdO2") == std::string::npos &&
        TConvert::Convert(value("primarySite").c_str(), value("histologicTypeIcdO3").c_str(),
                          value("behaviorCodeIcdO3").c_str(), h, b, flags) == 1) {
      ++without;
    }
  }
  EXPECT_GT(without, 0u);
  // The input must have fewer Items than the output should, or the run had nothing to add. The
  // totals below then allow one of each Item for each tumour outside the count; adding a second
  // beside a kept one would make them too high.
  EXPECT_LT(count(in, "\"histologyIcdO2\""), tumours - without);
  EXPECT_EQ(count(once, "\"histologyIcdO2\""), tumours - without);
  EXPECT_EQ(count(once, "\"behaviorIcdO2\""), tumours - without);
  // Only whole Item lines were added: the input's lines appear in order.
  std::istringstream in_lines(in), out_lines(once);
  std::string want, got;
  while (std::getline(in_lines, want)) {
    // Each search goes on where the last one stopped, so the input's lines must turn up in the
    // same order, while added lines are passed over. A missing line uses up the rest of the
    // output, so the test stops there.
    bool found = false;
    while (!found && std::getline(out_lines, got)) found = got == want;
    ASSERT_TRUE(found) << "input line missing from the output: " << want;
  }
}

// What the CSV sample's run wrote, converted again, stays as it is.
TEST(RegistrySampleTest, CsvSampleConvertedTwiceIsConvertedOnce) {
  testutil::TempDir dir;
  const std::string sample = std::string(ICD_TEST_SOURCE_DIR) + "/samples/sample.csv";
  // The second pass needs the file from the first. Had it added the ICD-O-2 columns again instead
  // of using those present, the two files would differ.
  for (const std::string& input : {sample, dir.File("once.csv")}) {
    const std::string output = input == sample ? dir.File("once.csv") : dir.File("twice.csv");
    const Result r = RunExecutable({"convert", "--format", "csv", "--input", input, "--output",
                                    output, "--report", dir.File("report.txt"), "-q"},
                                   dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(testutil::ReadFile(dir.File("twice.csv")), testutil::ReadFile(dir.File("once.csv")));
}

}  // namespace
