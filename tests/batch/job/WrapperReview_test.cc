// Cases found by reviewing the batch run and the command line against their
// promises: the report never lands on the converted records (nor on itself),
// and a report or code that could not be printed is not a success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "batch/formats/fixed/FixedFormat.h"
#include "zd/ICDException.h"
#include "batch/job/Wrapper.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;

// Two 20-byte records: site at 1, histology at 5, behaviour at 9.
const char kInput[] =
    "C18182401ABCDEFGHIJK\r\n"
    "D99970005ABCDEFGHIJK\r\n";
const char kOutput[] =
    "C18182401ABCDEFGHIJK824011000\r\n"
    "D99970005ABCDEFGHIJK999990111\r\n";

// Output and report names that the system resolves to one file although
// neither exists before the run and their spellings differ.
class SameNewFileTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::WriteFile(dir_.File("in.txt"), kInput); }

  // Expects the run to refuse the pair, or at least never to leave the report
  // where the converted records belong.
  void ExpectRefused(const std::string& output, const std::string& report,
                     const std::string& output_target) {
    SCOPED_TRACE(output + " / " + report);
    bool refused = false;
    try {
      Wrapper(dir_.File("in.txt").c_str(), output.c_str(), report.c_str(), "20", "29", "1", "5",
              "9", "21", "25", "26");
    } catch (const ICDException& e) {
      refused = true;
      EXPECT_THAT(e.GetCallPath(), ::testing::EndsWith("Wrapper() of Cwrapper"));
    }
    EXPECT_TRUE(refused) << "the report was written over the output";
    if (!refused) {
      EXPECT_EQ(testutil::ReadFile(output_target), kOutput) << "converted records lost";
    }
    EXPECT_EQ(testutil::ReadFile(dir_.File("in.txt")), kInput);
  }

  testutil::TempDir dir_;
};

TEST_F(SameNewFileTest, OutputIsALinkToTheReportNotYetCreated) {
  SKIP_ON_WINDOWS("symbolic links need rights a Windows user seldom has");
  fs::create_symlink(dir_.File("target.txt"), dir_.File("link.txt"));
  ExpectRefused(dir_.File("link.txt"), dir_.File("target.txt"), dir_.File("target.txt"));
}

TEST_F(SameNewFileTest, ReportIsALinkToTheOutputNotYetCreated) {
  SKIP_ON_WINDOWS("symbolic links need rights a Windows user seldom has");
  fs::create_symlink(dir_.File("target.txt"), dir_.File("link.txt"));
  ExpectRefused(dir_.File("target.txt"), dir_.File("link.txt"), dir_.File("target.txt"));
}

TEST_F(SameNewFileTest, ParentOfALinkedFolder) {
  SKIP_ON_WINDOWS("symbolic links need rights a Windows user seldom has");
  // "s/.." is the folder a/ on disk (s is a/b), not dir_ as the spelling says.
  fs::create_directories(dir_.File("a/b"));
  fs::create_symlink(dir_.File("a/b"), dir_.File("s"));
  ExpectRefused(dir_.File("a/x.txt"), dir_.File("s/../x.txt"), dir_.File("a/x.txt"));
}

// A stream whose every write fails, as standard output does on a full disk
// (`icdo3to2 ... > /dev/full`).
class FailingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

int RunWithFailingOut(std::vector<std::string> args, std::string* err_text) {
  args.insert(args.begin(), "icdo3to2");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  FailingBuffer failing;
  std::ostream out(&failing);
  std::ostringstream err;
  int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, false);
  *err_text = err.str();
  return status;
}

TEST(CommandLineOutputTest, UnprintedResultIsNotASuccess) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("in.txt"), kInput);
  const std::vector<std::vector<std::string>> commands = {
      {"code", "C181", "8240", "1"},
      {"convert",
       "--input",
       dir.File("in.txt"),
       "--output",
       dir.File("out.txt"),
       "--report",
       dir.File("report.txt"),
       "--input-length",
       "20",
       "--output-length",
       "29",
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
       "--flags-col",
       "26"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::string err;
    EXPECT_EQ(RunWithFailingOut(command, &err), kExitFailed);
    EXPECT_FALSE(err.empty()) << "the failure is not reported";
  }
}

#ifndef _WIN32
// Runs the command line with standard output sent to `path` (as the shell's
// `icdo3to2 ... > path` does), printing through std::cout.
int RunWithStdoutTo(const std::string& path, std::vector<std::string> args) {
  args.insert(args.begin(), "icdo3to2");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::cout.flush();
  std::fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(fd, 1);
  close(fd);
  std::ostringstream err;
  int status = RunCommandLine(static_cast<int>(argv.size()), argv.data(), std::cout, err, false);
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return status;
}

// Naming standard output as the output or the report file must not leave the
// printed report over the records or the report re-read and printed into
// itself: either the run refuses, or the file holds exactly what was asked.
#endif

TEST(CommandLineOutputTest, StandardOutputAsOutputOrReportFileStaysExact) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/stdout";
#else
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("in.txt"), kInput);
  const std::string layout[] = {"--input-length",  "20", "--output-length",  "29",
                                "--site-col",      "1",  "--hist-col",       "5",
                                "--beh-col",       "9",  "--icdo2-hist-col", "21",
                                "--icdo2-beh-col", "25", "--flags-col",      "26"};
  const std::string redirected = dir.File("stdout.txt");
  {
    SCOPED_TRACE("--output /dev/stdout");
    std::vector<std::string> args = {"convert",     "--input",  dir.File("in.txt"),    "--output",
                                     "/dev/stdout", "--report", dir.File("report.txt")};
    args.insert(args.end(), std::begin(layout), std::end(layout));
    int status = RunWithStdoutTo(redirected, args);
    if (status == kExitOk) {
      EXPECT_EQ(testutil::ReadFile(redirected), kOutput) << "records overwritten by the report";
    } else {
      EXPECT_EQ(status, kExitFailed);
    }
  }
  {
    SCOPED_TRACE("--report /dev/stdout");
    std::vector<std::string> args = {"convert",    "--input",           dir.File("in.txt"),
                                     "--output",   dir.File("out.txt"), "--report",
                                     "/dev/stdout"};
    args.insert(args.end(), std::begin(layout), std::end(layout));
    int status = RunWithStdoutTo(redirected, args);
    if (status == kExitOk) {
      const std::string report = testutil::ReadFile(redirected);
      EXPECT_EQ(report.size(), 400u) << report;
      EXPECT_EQ(report.substr(0, 41), "             Conversion Program Results\r\n");
    } else {
      EXPECT_EQ(status, kExitFailed);
    }
  }
#endif
}

}  // namespace
