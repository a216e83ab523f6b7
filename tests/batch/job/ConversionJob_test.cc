// The conversion job: CheckJob's problems, the format found in the file
// (gzip by its magic bytes, whatever the name), a named format the file is
// not, a stop as a result of its own, and the run over open streams.
#include "batch/job/ConversionJob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/job/FormatDetection.h"
#include "batch/streams/GzipStreams.h"
#include "tests/batch/NaaccrRecords.h"
#include "tests/batch/TestStreams.h"
#include "tests/batch/job/JobCases.h"
#include "tests/testutil.h"
#include "zd/ICDException.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using teststreams::Zip;

// The byte order mark, the declaration and a comment all come before the root element, so
// detection has to get past each of them to find NaaccrData. The document holds a single tumour,
// which is why a run over it counts one record.
const char kXml[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- an export -->\n"
    "<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\">\n  <Patient>\n    <Tumor>\n"
    "      <Item naaccrId=\"primarySite\">C181</Item>\n"
    "      <Item naaccrId=\"histologicTypeIcdO3\">8240</Item>\n"
    "      <Item naaccrId=\"behaviorCodeIcdO3\">1</Item>\n    </Tumor>\n  </Patient>\n"
    "</NaaccrData>\n";
// One data row with the same codes as the XML above. The separator is a semicolon, so a job that
// names CSV as its format is given that delimiter in its options.
const char kCsv[] = "id;primarySite;histologicTypeIcdO3;behaviorCodeIcdO3\r\n1;C181;8240;1\r\n";
// Twenty bytes before the line end: site C181 in columns 1 to 4, histology 8240 in 5 to 8,
// behaviour 1 in 9, then eleven bytes of filler. This fits the input length of 20 in
// jobcases::GoodJob().
const char kFixed[] = "C18182401ABCDEFGHIJK\r\n";

// Two records, unlike the single one in the XML and CSV samples; the expected counts below depend
// on it.
std::string Flat() { return naaccr::File({{"180", "C181", "8240", "1"}, {"180", "C619", "8140", "3"}}); }

TEST(ConversionJobTest, CheckJobFindsEveryProblemAtOnce) {
  for (const jobcases::Case& c : jobcases::Cases()) {
    SCOPED_TRACE(c.name);
    TConversionJob job = jobcases::GoodJob();
    // Each case changes a fresh good job, so no problem carries over into the next case.
    c.make(job);
    std::vector<TJobProblemKind> kinds;
    for (const TJobProblem& problem : CheckJob(job)) {
      kinds.push_back(problem.kind);
      EXPECT_FALSE(DescribeJobProblem(problem).empty());
    }
    // The vectors are compared in order, so a case must list its kinds in the order CheckJob()
    // reports them: the empty CSV field before the field named twice, for example. The good job
    // must give an empty list.
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(ConversionJobTest, ProblemsInTheLibrarysWordsNameTheWindowsEntries) {
  TConversionJob job = jobcases::GoodJob();
  job.input = TRunFile();
  job.layout.values[static_cast<int>(TLayoutEntry::kInLength)] = 0;
  const std::vector<TJobProblem> problems = CheckJob(job);
  // Exactly two problems: the site, histology and behaviour columns cannot lie inside a record of
  // 0 bytes, yet they are not reported on top of the bad length. ASSERT is used because the lines
  // below index the vector.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(DescribeJobProblem(problems[0]), "Input File Name must be specified.");
  EXPECT_EQ(DescribeJobProblem(problems[1]), "Length of Input Record is 0; it must be at least 1");
  // RunJob refuses such a job before it opens anything.
  try {
    RunJob(job, nullptr);
    ADD_FAILURE() << "ran";
  } catch (const ICDException& e) {
    // The exception carries the wording of the first problem alone; the zero length is not
    // mentioned.
    EXPECT_STREQ(e.GetErrorMessage(), "Input File Name must be specified.");
  }
}

TEST(FormatDetectionTest, FindsEachFormatFromItsFirstBytes) {
  const TCsvOptions csv;
  naaccr::Record odd{"180", "C181", "8240", "1"};
  odd.length = 4000;  // no record type has it
  const struct {
    const char* name;
    std::string head;
    TJobFormat format;
    char delimiter;
  } cases[] = {
      {"NAACCR XML after a BOM, the declaration and a comment", kXml, TJobFormat::kNaaccrXml, 0},
      {"a prefixed root", "<n:NaaccrData xmlns:n=\"http://naaccr.org/naaccrxml\">",
       TJobFormat::kNaaccrXml, 0},
      {"XML of another root", "<?xml version=\"1.0\"?><Registry/>", TJobFormat::kFixed, 0},
      {"NAACCR flat records", Flat(), TJobFormat::kNaaccrFlat, 0},
      {"a NAACCR 16 record without a line end",
       naaccr::Make({"160", "C181", "8240", "1"}), TJobFormat::kNaaccrFlat, 0},
      {"a known version in a line of no record length", naaccr::File({odd}), TJobFormat::kFixed, 0},
      {"CSV with ;", kCsv, TJobFormat::kCsv, ';'},
      {"CSV with names in other case", "ID,PRIMARYSITE,HistologicTypeIcdO3\r\n", TJobFormat::kCsv,
       ','},
      {"CSV with tabs and quoted names",
       "\"primarySite\"\t\"histologicTypeIcdO3\"\r\nC181\t8240\r\n", TJobFormat::kCsv, '\t'},
      {"a header without the histology", "id,primarySite\r\n", TJobFormat::kFixed, 0},
      {"fixed-length records", kFixed, TJobFormat::kFixed, 0},
      {"nothing", "", TJobFormat::kFixed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TJobFormat::kFixed is also the answer when nothing is recognised, as for an empty head, XML
    // with another root or a header that lacks the histology field. Callers cannot take it as
    // proof of fixed-length records.
    const TDetectedFormat found = DetectFormat(c.head, csv);
    EXPECT_EQ(found.format, c.format);
    // Only CSV yields a delimiter, taken from the header line; for the other formats it stays 0.
    EXPECT_EQ(found.delimiter, c.delimiter);
  }
}

class JobRunTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name.c_str()); }

  // Sets no layout, review list or summary. With kAuto the run must therefore recognise the file
  // by itself, since it has no columns to fall back on.
  TConversionJob Job(const std::string& input, TJobFormat format = TJobFormat::kAuto) const {
    TConversionJob job;
    job.format = format;
    job.input.name = File(input);
    job.output.name = File("out");
    job.report.name = File("report.txt");
    return job;
  }

  testutil::TempDir dir_;
};

// Each format, plain and gzipped, under names that say otherwise: the format
// found, said in the report's first line, and the output that of the format
// named.
TEST_F(JobRunTest, TheFormatIsFoundInTheFileWhateverItsName) {
  const struct {
    const char* name;
    std::string bytes;
    TJobFormat format;
    const char* title;
  } cases[] = {
      {"doc.txt", kXml, TJobFormat::kNaaccrXml, "NAACCR XML"},
      {"doc.xml", Zip(kXml), TJobFormat::kNaaccrXml, "NAACCR XML"},
      {"records.gz", Flat(), TJobFormat::kNaaccrFlat, "NAACCR flat records"},
      {"records.csv", Zip(Flat()), TJobFormat::kNaaccrFlat, "NAACCR flat records"},
      {"table.xml", kCsv, TJobFormat::kCsv, "CSV"},
      {"table.txt.gz", Zip(kCsv), TJobFormat::kCsv, "CSV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(File(c.name), c.bytes);
    const TJobResult found = RunJob(Job(c.name), nullptr);
    ASSERT_TRUE(found.done);
    EXPECT_EQ(found.format, c.format);
    EXPECT_TRUE(found.format_found);
    // Flat() holds two records, the XML one tumour and the CSV one row.
    EXPECT_EQ(found.counts.records_read, c.format == TJobFormat::kNaaccrFlat ? 2 : 1);
    const std::string report = testutil::ReadFile(File("report.txt"));
    EXPECT_THAT(report, StartsWith(std::string("Format: ") + c.title + " (found in the file)\r\n"
                                   "             Conversion Program Results\r\n"));
    // The report file is exactly the text that JobReport() builds from the returned result.
    EXPECT_EQ(report, JobReport(found));
    // Read now, because the second run below writes to the same output and report names.
    const std::string output = testutil::ReadFile(File("out"));

    TConversionJob named = Job(c.name, c.format);
    // Needed for the two CSV cases, whose sample is separated by semicolons; the XML and flat
    // cases must give the same output with it set.
    named.csv.delimiter = ';';
    const TJobResult told = RunJob(named, nullptr);
    EXPECT_FALSE(told.format_found);
    EXPECT_EQ(testutil::ReadFile(File("out")), output);
    EXPECT_THAT(testutil::ReadFile(File("report.txt")),
                StartsWith("             Conversion Program Results\r\n"));
  }
}

TEST_F(JobRunTest, AFileOfNoKnownFormatNeedsALayoutAndANamedFormatItIsNot) {
  testutil::WriteFile(File("in.txt"), kFixed);
  try {
    RunJob(Job("in.txt"), nullptr);
    ADD_FAILURE() << "ran";
  } catch (const ICDException& e) {
    EXPECT_THAT(e.GetErrorMessage(),
                HasSubstr("Cannot tell the format of input file \"" + File("in.txt") +
                          "\": it is not NAACCR XML, NAACCR flat records or CSV"));
  }
  // The refusal leaves no output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(File("out")));
  // With a layout, such a file is fixed-length records.
  TConversionJob job = jobcases::GoodJob();
  // GoodJob() supplies the columns, and kAuto makes the run look into the file instead of being
  // told the format.
  job.format = TJobFormat::kAuto;
  job.input.name = File("in.txt");
  job.output.name = File("out");
  job.report.name = File("report.txt");
  const TJobResult result = RunJob(job, nullptr);
  EXPECT_EQ(result.format, TJobFormat::kFixed);
  // The 20 input bytes are kept, then come histology 8240 in columns 21 to 24, behaviour 1 in
  // column 25 and the flags 1000 in 26 to 29, which makes the 29 bytes of the layout before CR LF.
  EXPECT_EQ(testutil::ReadFile(File("out")), "C18182401ABCDEFGHIJK824011000\r\n");

  testutil::WriteFile(File("doc.xml.gz"), Zip(kXml));
  try {
    // A named format is still checked against the content, here through gzip, so a wrong choice
    // ends in an error and not in a misread file.
    RunJob(Job("doc.xml.gz", TJobFormat::kNaaccrFlat), nullptr);
    ADD_FAILURE() << "ran";
  } catch (const ICDException& e) {
    EXPECT_THAT(e.GetErrorMessage(),
                HasSubstr("looks like NAACCR XML, not NAACCR flat records"));
  }
}

TEST_F(JobRunTest, WithoutAReportNoReportFileIsWrittenAndTheCountsComeBack) {
  testutil::WriteFile(File("in.csv"), kCsv);
  TConversionJob job = Job("in.csv");
  // A TRunFile without a name means no report is wanted. The same empty value for the input is a
  // problem that CheckJob() reports.
  job.report = TRunFile();
  const TJobResult result = RunJob(job, nullptr);
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.counts.records_read, 1);
  EXPECT_FALSE(std::filesystem::exists(File("report.txt")));
}

// Stops after the first progress report.
class Stopping final : public TRunObserver {
 public:
  // Only sets a flag; the run learns of it when it next calls StopRequested(). Nothing is thrown,
  // so the stop can come back as a result.
  void Progress(uint64_t, uint64_t, int64_t) override { stop_ = true; }
  bool StopRequested() override { return stop_; }

 private:
  bool stop_ = false;
};

TEST_F(JobRunTest, AStopIsAResultWithEveryFileAsItWas) {
  std::string csv = "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\n";
  // Each row takes 13 bytes, about 1.3 MB in all, so that the run reports progress and asks about
  // a stop before it is finished.
  for (int i = 0; i < 100000; ++i) csv += "C181,8240,1\r\n";
  testutil::WriteFile(File("in.csv"), csv);
  // Earlier content under the output name shows whether a stopped run touches a file that was
  // already there.
  testutil::WriteFile(File("out"), "earlier");
  Stopping stopping;
  const TJobResult result = RunJob(Job("in.csv"), &stopping);
  EXPECT_FALSE(result.done);
  // An unfinished run can also be marked reader_gone; a requested stop must not be.
  EXPECT_FALSE(result.reader_gone);
  EXPECT_THAT(result.message, StartsWith("Stopped on request"));
  EXPECT_EQ(testutil::ReadFile(File("out")), "earlier");
  EXPECT_FALSE(std::filesystem::exists(File("report.txt")));
}

TEST_F(JobRunTest, OverOpenStreamsTheRunWritesWhatItWouldWriteToFiles) {
  testutil::WriteFile(File("doc.xml"), Zip(kXml));
  TConversionJob job = Job("doc.xml");
  // Review list and summary are named too, so that all four outputs can be compared.
  job.review.name = File("review.csv");
  job.summary.name = File("summary.csv");
  const TJobResult on_files = RunJob(job, nullptr);

  // The same gzipped bytes as in the file, so the run has to unzip an open stream as well.
  teststreams::StringInput in(Zip(kXml));
  teststreams::StringOutput out, report, review, summary;
  TJobStreams streams;
  streams.input = &in;
  streams.output = &out;
  streams.report = &report;
  streams.review = &review;
  streams.summary = &summary;
  const TJobResult on_streams = RunJobOnStreams(job, streams, nullptr);
  EXPECT_TRUE(on_streams.done);
  EXPECT_EQ(on_streams.format, TJobFormat::kNaaccrXml);
  EXPECT_EQ(out.data_, testutil::ReadFile(File("out")));
  EXPECT_EQ(report.data_, testutil::ReadFile(File("report.txt")));
  EXPECT_EQ(review.data_, testutil::ReadFile(File("review.csv")));
  EXPECT_EQ(summary.data_, testutil::ReadFile(File("summary.csv")));
  // The test never closes these streams itself, so the run must have closed all four.
  EXPECT_TRUE(out.closed_ && report.closed_ && review.closed_ && summary.closed_);
  EXPECT_EQ(on_streams.counts.records_read, on_files.counts.records_read);
}

}  // namespace
