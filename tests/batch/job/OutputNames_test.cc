// What front ends use before a run: the names proposed beside an input, and
// the format found in a file's first bytes (through gzip).
#include "batch/job/OutputNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "batch/job/ConversionJob.h"
#include "batch/job/FormatDetection.h"
#include "batch/streams/GzipStreams.h"
#include "tests/batch/TestStreams.h"
#include "tests/testutil.h"
#include "zd/ICDException.h"

namespace {

// The output keeps the input's extension after "-icdo2", while the other three names replace it
// with their own. A final .gz, in either case, is taken together with the extension before it:
// reg.xml.gz splits into reg and .xml.gz, but a.b.csv into a.b and .csv.
TEST(ProposedOutputNamesTest, BesideTheInputAfterItsName) {
  const struct {
    const char* input;
    // An empty initializer expects all four names to be empty, as for an input that is blank, a
    // lone "-" or a path ending in a slash: there is no file name to build on.
    TProposedNames names;
  } cases[] = {
      {"/data/reg.xml",
       {"/data/reg-icdo2.xml", "/data/reg-report.txt", "/data/reg-review.csv",
        "/data/reg-summary.csv"}},
      {"reg.xml.gz", {"reg-icdo2.xml.gz", "reg-report.txt", "reg-review.csv", "reg-summary.csv"}},
      {"C:\\registry\\cases 2024.TXT.GZ",
       {"C:\\registry\\cases 2024-icdo2.TXT.GZ", "C:\\registry\\cases 2024-report.txt",
        "C:\\registry\\cases 2024-review.csv", "C:\\registry\\cases 2024-summary.csv"}},
      {"cases", {"cases-icdo2", "cases-report.txt", "cases-review.csv", "cases-summary.csv"}},
      {"in.gz", {"in-icdo2.gz", "in-report.txt", "in-review.csv", "in-summary.csv"}},
      // Dots in folders and at a name's start are no extensions.
      {"/v1.2/.hidden", {"/v1.2/.hidden-icdo2", "/v1.2/.hidden-report.txt",
                         "/v1.2/.hidden-review.csv", "/v1.2/.hidden-summary.csv"}},
      {"a.b.csv", {"a.b-icdo2.csv", "a.b-report.txt", "a.b-review.csv", "a.b-summary.csv"}},
      {"", {}},
      {"-", {}},
      {"/data/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const TProposedNames names = ProposedOutputNames(c.input);
    EXPECT_EQ(names.output, c.names.output);
    EXPECT_EQ(names.report, c.names.report);
    EXPECT_EQ(names.review, c.names.review);
    EXPECT_EQ(names.summary, c.names.summary);
  }
}

using teststreams::Zip;

TEST(DetectFileFormatTest, ReadsTheFirstBytesThroughGzip) {
  testutil::TempDir dir;
  // The padding puts the closing tag 200,000 bytes behind the root's start tag, so the start of
  // the document has to be enough. The root is accepted here without a namespace.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<NaaccrData>\n" + std::string(200000, ' ') + "</NaaccrData>\n";
  const std::string csv = "primarySite;histologicTypeIcdO3\r\nC181;8240\r\n";
  testutil::WriteFile(dir.File("plain.xml"), xml);
  testutil::WriteFile(dir.File("named-as-text.txt"), Zip(xml));
  testutil::WriteFile(dir.File("rows.csv.gz"), Zip(csv));
  // No known format matches this content, and the result is kFixed, not an exception.
  testutil::WriteFile(dir.File("records.txt"), "C18182401ABCDEFGHIJK\r\n");
  const TCsvOptions options;
  EXPECT_EQ(DetectFileFormat(dir.File("plain.xml"), options).format, TJobFormat::kNaaccrXml);
  EXPECT_EQ(DetectFileFormat(dir.File("named-as-text.txt"), options).format,
            TJobFormat::kNaaccrXml);
  const TDetectedFormat rows = DetectFileFormat(dir.File("rows.csv.gz"), options);
  EXPECT_EQ(rows.format, TJobFormat::kCsv);
  // The delimiter comes from the header inside the gzip data, as the options passed in are the
  // defaults.
  EXPECT_EQ(rows.delimiter, ';');
  EXPECT_EQ(DetectFileFormat(dir.File("records.txt"), options).format, TJobFormat::kFixed);
}

TEST(DetectFileFormatTest, FilesThatCannotBeReadAreErrors) {
  testutil::TempDir dir;
  // A gzip file cut short inside its first bytes.
  const std::string zipped = Zip(std::string(100000, 'x') + "\r\n");
  testutil::WriteFile(dir.File("cut.gz"), zipped.substr(0, 40));
  // A path that does not exist, a directory and the damaged gzip file.
  for (const std::string& path : {dir.File("missing.txt"), dir.path().string(), dir.File("cut.gz")}) {
    SCOPED_TRACE(path);
    // An unreadable file must throw; returning kFixed would make it look like a file of
    // fixed-length records.
    EXPECT_THROW(DetectFileFormat(path, TCsvOptions()), ICDException);
  }
}

}  // namespace
