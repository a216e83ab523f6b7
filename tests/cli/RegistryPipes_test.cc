// The registry formats through the built program and a POSIX shell: "-"
// for pipes in and out, and gzip files as the system's gzip makes and reads
// them (several members, CRC checked by `gzip -t`).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "tests/batch/NaaccrRecords.h"
#include "tests/testutil.h"

using ::testing::HasSubstr;

namespace {

using clitest::Command;
using clitest::Quote;
using clitest::Result;
using clitest::RunShell;

// Runs the built converter from a shell on two-record inputs and compares what it prints and
// writes with fixed texts. One test pipes CSV, flat and XML input through "-" on both sides; the
// other feeds the converter a gzip file of two members and has gzip check and unpack what it
// wrote. The fixture's temporary directory holds the inputs, outputs and report file of a test.
// The expected tables and the printed summary are tied to the chosen codes, so changing an input
// row means changing those too.
const char kCsv[] =
    "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\n"
    "P1,C18.1,8240,1\n"
    "P2,C180,8240,1\n";
const char kCsvConverted[] =
    "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,histologyIcdO2,behaviorIcdO2\n"
    "P1,C18.1,8240,1,8240,1\n"
    "P2,C180,8240,1,8241,1\n";
const char kReport[] =
    "             Conversion Program Results\n"
    "Records read from input file:                   2\n"
    "Records written to converted file:              2\n"
    "Records not converted:                          0\n"
    "\n"
    "Hand review:                                    1\n"
    "ICD-O-3 Site code Out of Range:                 0\n"
    "Invalid ICD-O-3 Histology codes:                0\n"
    "Invalid ICD-O-3 Behavior codes:                 0\n";

class RegistryPipesTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return dir_.File(name); }
  // Both paths may be "-". The file behind --report is separate from the printed summary that the
  // tests compare with kReport.
  std::vector<std::string> Convert(const char* format, const std::string& input,
                                   const std::string& output) const {
    return {"convert",  "--format", format,     "--input",         input,
            "--output", output,     "--report", File("report.txt")};
  }
  testutil::TempDir dir_;
};

// Two Tumors, "review" (C181 8240/1) and "plain" (C619 8140/3); `converted`
// adds the ICD-O-2 Items the run writes.
std::string Xml(bool converted) {
  // The ICD-O-2 Items repeat the ICD-O-3 values, which holds only for codes that the conversion
  // leaves unchanged, as 8240/1 at C181 and 8140/3 at C619. C180 with 8240/1 would need 8241 here.
  auto tumor = [&](const char* site, const char* histology, const char* behaviour) {
    std::string t = std::string("  <Patient><Tumor>\n    <Item naaccrId=\"primarySite\">") + site +
                    "</Item>\n";
    if (converted) {
      t += std::string("    <Item naaccrId=\"histologyIcdO2\">") + histology +
           "</Item>\n    <Item naaccrId=\"behaviorIcdO2\">" + behaviour + "</Item>\n";
    }
    return t + "    <Item naaccrId=\"histologicTypeIcdO3\">" + histology +
           "</Item>\n    <Item naaccrId=\"behaviorCodeIcdO3\">" + behaviour +
           "</Item>\n  </Tumor></Patient>\n";
  };
  return "<NaaccrData xmlns=\"http://naaccr.org/naaccrxml\">\n" + tumor("C181", "8240", "1") +
         tumor("C619", "8140", "3") + "</NaaccrData>\n";
}

TEST_F(RegistryPipesTest, StandardStreamsCarryEachFormat) {
  const naaccr::Record review{"180", "C181", "8240", "1"}, plain{"180", "C619", "8140", "3"};
  naaccr::Record review_out = review, plain_out = plain;
  // The field holds histology and behaviour run together: 8240 and 1 give "82401".
  review_out.icd2 = "82401";
  plain_out.icd2 = "81403";
  const struct {
    const char* format;
    std::string input;
    std::string output;
  } cases[] = {
      {"csv", kCsv, kCsvConverted},
      {"naaccr-flat", naaccr::File({review, plain}, "\n"),
       naaccr::File({review_out, plain_out}, "\n")},
      {"naaccr-xml", Xml(false), Xml(true)},
  };
  // One kReport serves all three formats because each input has two records that convert, just one
  // of them, 8240/1 at C181, needing review.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    testutil::WriteFile(File("in"), c.input);
    const std::string in_dir = "cd " + Quote(dir_.path().string()) + " && ";
    const Result piped = RunShell(in_dir + "cat " + Quote(File("in")) + " | " +
                                      Command(Convert(c.format, "-", "-")) + " | cat",
                                  dir_);
    EXPECT_EQ(piped.status, 0) << piped.err;
    // A mismatch prints neither text; the trace above tells which format failed.
    EXPECT_TRUE(piped.out == c.output);
    EXPECT_EQ(piped.err, kReport) << "the report goes to standard error";
  }
}

TEST_F(RegistryPipesTest, GzipAsTheSystemsGzipMakesAndReadsIt) {
  if (std::system("command -v gzip >/dev/null") != 0) GTEST_SKIP() << "no gzip";
  // Two members, as `cat a.gz b.gz` makes: the second holds the last row.
  const std::string csv = kCsv;
  // Cutting at "P2" leaves the header and the P1 row in the first member, so a reader that stops
  // after one member would lose a record.
  const size_t last = csv.rfind("P2");
  testutil::WriteFile(File("a"), csv.substr(0, last));
  testutil::WriteFile(File("b"), csv.substr(last));
  // The first gzip creates the file with ">" and the second appends with ">>", so their order is
  // the order of the rows.
  const Result made =
      RunShell("gzip -c " + Quote(File("a")) + " >" + Quote(File("in.csv.gz")) + " && gzip -c " +
                   Quote(File("b")) + " >>" + Quote(File("in.csv.gz")),
               dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  // Each step runs only if the one before succeeded, so status 0 covers all three. With a named
  // output file the summary goes to standard output; gzip -t adds nothing there, and the unpacked
  // table follows.
  const Result r =
      RunShell(Command(Convert("csv", File("in.csv.gz"), File("out.csv.gz"))) + " && gzip -t " +
                   Quote(File("out.csv.gz")) + " && gzip -dc " + Quote(File("out.csv.gz")),
               dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kReport) + kCsvConverted);

  // A damaged file is refused, naming it.
  std::string damaged = testutil::ReadFile(File("in.csv.gz"));
  // A gzip member ends with four CRC bytes and four length bytes, so the sixth byte from the end
  // lies in the CRC. Flipping one bit there leaves the compressed data and the length intact, and
  // only the checksum can tell.
  damaged[damaged.size() - 6] ^= 0x40;  // the last member's CRC
  testutil::WriteFile(File("bad.csv.gz"), damaged);
  const Result bad = RunShell(Command(Convert("csv", File("bad.csv.gz"), File("out2.csv"))), dir_);
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("Cannot read input file \"" + File("bad.csv.gz") + "\": "));
}

}  // namespace
