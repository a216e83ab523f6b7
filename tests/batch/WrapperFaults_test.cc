// The batch run under injected system failures and against a second run:
// whichever call fails, or after whichever call the process dies, the run
// says so and its output, report and review list are each either as they
// were or complete, with nothing left beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CsvFormat.h"
#include "FixedFormat.h"
#include "GzipStreams.h"
#include "ICDException.h"
#include "NaaccrFlatFormat.h"
#include "NaaccrRecords.h"
#include "Run.h"
#include "TestStreams.h"
#include "Wrapper.h"
#include "faultloop.h"
#include "testutil.h"

namespace {

using Files = std::map<std::string, std::string>;  // name -> content

// Three 20-byte records: one converted, one for hand review, one invalid.
const std::string kInput =
    "C18182401ABCDEFGHIJK\r\nC00080101ABCDEFGHIJK\r\nD99970005ABCDEFGHIJK\r\n";

// The files of a run in one folder.
class FaultsTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return dir_.File(name); }

  // Everything in the folder: a new file left behind shows up here.
  Files Snapshot() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      files[entry.path().filename().string()] = testutil::ReadFile(entry.path().string());
    }
    return files;
  }

  static std::string Describe(const Files& files) {
    std::string text;
    for (const auto& [name, content] : files) text += name + " = [" + content + "]\n";
    return text;
  }

  // What a killed run may leave behind is left out: its new files, named
  // ".<name>.icdo3to2-XXXXXX", and a target it created empty to lock it.
  std::string CrashState(const std::vector<std::string>& targets, const Files& before) const {
    Files files = Snapshot();
    for (auto it = files.begin(); it != files.end();) {
      const bool new_file = it->first.find(".icdo3to2-") != std::string::npos;
      const bool made_empty = it->second.empty() && before.count(it->first) == 0 &&
                              std::count(targets.begin(), targets.end(), it->first) > 0;
      it = new_file || made_empty ? files.erase(it) : std::next(it);
    }
    return Describe(files);
  }

  // Runs `operation` in the loop. `targets` are the files it replaces, in
  // the order of their renames; `existing` makes them exist beforehand.
  void Loop(const std::vector<std::string>& targets, bool existing,
            const std::function<void()>& operation) {
    auto setup = [&] {
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      testutil::WriteFile(File("in.txt"), kInput);
      for (const auto& [name, bytes] : inputs_) testutil::WriteFile(File(name.c_str()), bytes);
      if (existing) {
        for (const std::string& name : targets) {
          testutil::WriteFile(File(name.c_str()), "earlier " + name);
        }
      }
    };
    setup();
    const Files before = Snapshot();
    operation();
    const Files after = Snapshot();
    for (const std::string& name : targets) {
      ASSERT_NE(after.at(name).find("\r\n"), std::string::npos) << name << " complete";
    }

    // A failed rename after an earlier one leaves the first files new and
    // the rest as they were.
    std::vector<std::string> between;
    for (size_t renamed = 1; renamed < targets.size(); ++renamed) {
      Files files = before;
      for (size_t i = 0; i < renamed; ++i) files[targets[i]] = after.at(targets[i]);
      between.push_back(Describe(files));
    }
    faultloop::Leeway leeway;
    leeway.crash_state = [&] { return CrashState(targets, before); };
    leeway.between = [&](const std::string& state) {
      return std::find(between.begin(), between.end(), state) != between.end();
    };
    const int runs = faultloop::ExpectBeforeOrAfter(
        setup, operation, [&] { return Describe(Snapshot()); }, leeway);
    EXPECT_GT(runs, 20) << "the loop reached the run's calls";
  }

  testutil::TempDir dir_;
  Files inputs_;  // more input files, made with in.txt
};

TEST_F(FaultsTest, WrapperLeavesOutputAndReportAsTheyWereOrComplete) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over existing files" : "new files");
    Loop({"out.txt", "report.txt"}, existing, [&] {
      Wrapper(File("in.txt").c_str(), File("out.txt").c_str(), File("report.txt").c_str(), "20",
              "29", "1", "5", "9", "21", "25", "26");
    });
  }
}

TEST_F(FaultsTest, RunWithAReviewListLeavesAllThreeAsTheyWereOrComplete) {
  TRunFiles files;
  files.input.name = File("in.txt");
  files.output.name = File("out.txt");
  files.review.name = File("review.csv");
  files.report.name = File("report.txt");
  const TRecordLayout layout = ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26");
  Loop({"out.txt", "review.csv", "report.txt"}, true, [&] {
    TFixedFormat format(layout);
    ConvertFiles(files, format);
  });
}

// The registry formats share the run: whichever call fails, output, review
// list and report are as they were or complete; a gzip input is read
// through the same calls.
TEST_F(FaultsTest, RegistryFormatRunsLeaveTheirFilesAsTheyWereOrComplete) {
  teststreams::StringOutput zipped;
  TGzipOutputStream gzip(zipped, false);
  const std::string csv =
      "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\n1,C181,8240,1\r\n2,D999,7000,5\r\n";
  gzip.Write(csv.data(), csv.size());
  gzip.Close();
  inputs_["in.csv.gz"] = zipped.data_;
  inputs_["in.naaccr"] =
      naaccr::File({{"180", "C181", "8240", "1"}, {"180", "C619", "8140", "3", "80003"}});
  for (const char* input : {"in.csv.gz", "in.naaccr"}) {
    SCOPED_TRACE(input);
    TRunFiles files;
    files.input.name = File(input);
    files.input.gzip = IsGzipName(input);
    files.output.name = File("out.txt");
    files.review.name = File("review.csv");
    files.report.name = File("report.txt");
    Loop({"out.txt", "review.csv", "report.txt"}, true, [&] {
      std::unique_ptr<TRecordFormat> format;
      if (files.input.gzip) {
        format = std::make_unique<TCsvFormat>(TCsvOptions());
      } else {
        format = std::make_unique<TNaaccrFlatFormat>(false);
      }
      ConvertFiles(files, *format);
    });
  }
}

// Starts a second run on the same files while the first is under way.
class SecondRun final : public TConversionProgress {
 public:
  explicit SecondRun(std::function<void()> run) : run_(std::move(run)) {}
  void Progress(uint64_t, uint64_t, int64_t) override {
    if (started_) return;
    started_ = true;
    std::thread second(run_);
    second.join();
  }

 private:
  std::function<void()> run_;
  bool started_ = false;
};

// Two runs at once on one output and report: the second fails at once and
// touches nothing, and the first still succeeds.
TEST_F(FaultsTest, SecondRunOnTheSameFilesFailsAndTheFirstSucceeds) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over existing files" : "new files");
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    std::string big;
    for (int i = 0; i < 5000; ++i) big += kInput;
    testutil::WriteFile(File("in.txt"), big);
    testutil::WriteFile(File("other.txt"), kInput);
    if (existing) {
      testutil::WriteFile(File("out.txt"), "earlier records");
      testutil::WriteFile(File("report.txt"), "earlier report");
    }
    const Files before = Snapshot();

    std::string second_error;
    Files during;
    SecondRun progress([&] {
      try {
        Wrapper(File("other.txt").c_str(), File("out.txt").c_str(), File("report.txt").c_str(),
                "20", "29", "1", "5", "9", "21", "25", "26");
      } catch (const ICDException& e) {
        second_error = e.GetErrorMessage();
      }
      during = Snapshot();
    });
    TConversionCounts counts;
    EXPECT_EQ(Wrapper(File("in.txt").c_str(), File("out.txt").c_str(), File("report.txt").c_str(),
                      "20", "29", "1", "5", "9", "21", "25", "26", &progress, &counts),
              0);
    EXPECT_THAT(second_error, ::testing::HasSubstr("Cannot lock output file \"" + File("out.txt") +
                                                   "\": it is in use by another program"));
    // Meanwhile: the first run's new files beside the targets, nothing else.
    for (const auto& [name, content] : before) {
      if (existing || (name != "out.txt" && name != "report.txt")) {
        EXPECT_EQ(during[name], content) << name << " changed by the second run";
      }
    }
    EXPECT_EQ(counts.records_read, 15000);
    EXPECT_EQ(testutil::ReadFile(File("out.txt")).size(), 15000u * 31);
    EXPECT_EQ(testutil::ReadFile(File("report.txt")), FormatReport(counts));
    Files expected = before;
    expected["out.txt"] = testutil::ReadFile(File("out.txt"));
    expected["report.txt"] = testutil::ReadFile(File("report.txt"));
    EXPECT_EQ(Describe(Snapshot()).size(), Describe(expected).size()) << "nothing left behind";
  }
}

}  // namespace
