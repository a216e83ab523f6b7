// The batch run under injected system failures and against a second run:
// whichever call fails, or after whichever call the process dies, the run
// says so and its output, report and review list are each either as they
// were or complete, with nothing left beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch/streams/BatchStreams.h"
#include "batch/formats/csv/CsvFormat.h"
#include "batch/formats/fixed/FixedFormat.h"
#include "batch/streams/GzipStreams.h"
#include "zd/ICDException.h"
#include "batch/formats/naaccr_flat/NaaccrFlatFormat.h"
#include "tests/batch/NaaccrRecords.h"
#include "batch/formats/naaccr_xml/NaaccrXmlFormat.h"
#include "batch/job/Run.h"
#include "tests/batch/TestStreams.h"
#include "batch/job/Wrapper.h"
#include "tests/faultloop.h"
#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsSignal.h"
#include "tests/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;  // name -> content

// Three 20-byte records: one converted, one for hand review, one invalid.
const std::string kInput =
    "C18182401ABCDEFGHIJK\r\nC00080101ABCDEFGHIJK\r\nD99970005ABCDEFGHIJK\r\n";

// True for the names of what a run makes beside a target: its new files
// ".<name>.<hash>.icdo3to2-XXXXXX" and its lock file
// ".<name>.<hash>.icdo3to2-lock".
bool IsScratch(const std::string& name) { return name.find(".icdo3to2-") != std::string::npos; }

bool IsLockFile(const std::string& name) {
  const std::string suffix = ".icdo3to2-lock";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

  // The files, leaving out a lock file whose removal failed (empty, and
  // used and removed by the next run) and, with `scratch` set, everything a
  // run makes beside its targets.
  static std::string Describe(const Files& files, bool scratch = false) {
    std::string text;
    for (const auto& [name, content] : files) {
      if (IsLockFile(name) || (scratch && IsScratch(name))) continue;
      text += name + " = [" + content + "]\n";
    }
    return text;
  }

  // Runs `operation` in the loop. `targets` are the files it replaces, in
  // the order of their renames; `existing` makes them exist beforehand;
  // `leftovers` puts beside each what a run killed on it left behind (a new
  // file and the lock file), and beside a file that is no target a new file
  // of a killed run that the runs here must not take for theirs.
  void Loop(const std::vector<std::string>& targets, bool existing,
            const std::function<void()>& operation, bool leftovers = false) {
    const std::string others = dir_.File(TOutputFile::ScratchPrefix("out.txt.old") + "Kept01");
    auto setup = [&] {
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      testutil::WriteFile(File("in.txt"), kInput);
      for (const auto& [name, bytes] : inputs_) testutil::WriteFile(File(name.c_str()), bytes);
      for (const std::string& name : targets) {
        if (existing) testutil::WriteFile(File(name.c_str()), "earlier " + name);
        if (leftovers) {
          const std::string prefix = dir_.File(TOutputFile::ScratchPrefix(name));
          testutil::WriteFile(prefix + "Left01", "records of a killed run");
          testutil::WriteFile(prefix + "lock", "");
        }
      }
      if (leftovers) testutil::WriteFile(others, "another file's run");
    };
    setup();
    const Files before = Snapshot();
    operation();
    const Files after = Snapshot();
    for (const std::string& name : targets) {
      ASSERT_NE(after.at(name).find("\r\n"), std::string::npos) << name << " complete";
    }
    // A run that succeeded leaves nothing beside its targets, and takes away
    // what killed runs on them left.
    for (const auto& [name, content] : after) {
      if (leftovers && dir_.File(name) == others) continue;
      EXPECT_FALSE(IsScratch(name)) << "left behind: " << name;
    }
    if (leftovers) {
      EXPECT_EQ(after.count(std::filesystem::path(others).filename().string()), 1u)
          << "another file's leftovers stay";
    }

    // A failed rename after an earlier one leaves the first files new and
    // the rest as they were.
    std::vector<std::string> between;
    for (size_t renamed = 1; renamed < targets.size(); ++renamed) {
      Files files = before;
      for (size_t i = 0; i < renamed; ++i) files[targets[i]] = after.at(targets[i]);
      between.push_back(Describe(files, leftovers));
    }
    faultloop::Leeway leeway;
    // A killed run leaves its new files and lock files beside the targets,
    // hidden and recognisable, and nothing under the targets' names.
    leeway.crash_state = [&] { return Describe(Snapshot(), true); };
    leeway.between = [&](const std::string& state) {
      return std::find(between.begin(), between.end(), state) != between.end();
    };
    const int runs = faultloop::ExpectBeforeOrAfter(
        setup, operation, [&] { return Describe(Snapshot(), leftovers); }, leeway);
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

// Leftovers of killed runs on the targets are removed by the run that holds
// them next; whether that fails or not, the targets are as they were or
// complete.
TEST_F(FaultsTest, WrapperBesideWhatKilledRunsLeft) {
  Loop(
      {"out.txt", "report.txt"}, true,
      [&] {
        Wrapper(File("in.txt").c_str(), File("out.txt").c_str(), File("report.txt").c_str(), "20",
                "29", "1", "5", "9", "21", "25", "26");
      },
      true);
}

TEST_F(FaultsTest, RunWithAReviewListAndSummaryLeavesAllAsTheyWereOrComplete) {
  TRunFiles files;
  files.input.name = File("in.txt");
  files.output.name = File("out.txt");
  files.review.name = File("review.csv");
  files.summary.name = File("summary.csv");
  files.report.name = File("report.txt");
  const TRecordLayout layout = ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26");
  Loop({"out.txt", "review.csv", "summary.csv", "report.txt"}, true, [&] {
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
  // CR LF line ends, as the loop looks for them in every output.
  auto tumor = [](const char* site, const char* histology, const char* behaviour) {
    return std::string("    <Tumor>\r\n      <Item naaccrId=\"primarySite\">") + site +
           "</Item>\r\n      <Item naaccrId=\"histologicTypeIcdO3\">" + histology +
           "</Item>\r\n      <Item naaccrId=\"behaviorCodeIcdO3\">" + behaviour +
           "</Item>\r\n    </Tumor>\r\n";
  };
  inputs_["in.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<NaaccrData "
      "xmlns=\"http://naaccr.org/naaccrxml\">\r\n  <Patient>\r\n" +
      tumor("C181", "8240", "1") + tumor("C619", "8140", "3") + "  </Patient>\r\n</NaaccrData>\r\n";
  for (const char* input : {"in.csv.gz", "in.naaccr", "in.xml"}) {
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
      } else if (std::string(input) == "in.xml") {
        format = std::make_unique<TNaaccrXmlFormat>(false);
      } else {
        format = std::make_unique<TNaaccrFlatFormat>(false);
      }
      ConvertFiles(files, *format);
    });
  }
}

// Starts a second run on the same files while the first is under way.
class SecondRun final : public TRunObserver {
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
    for (const auto& [name, content] : Snapshot()) {
      EXPECT_FALSE(IsScratch(name)) << "left behind: " << name;
    }
  }
}

// One input of each format, big enough for a run to report progress (and
// so to be caught in the middle), as the runs below convert it.
struct FormatCase {
  const char* name;
  const char* input;  // its file name; ".gz" for a gzip input and outputs
  std::function<std::unique_ptr<TRecordFormat>()> format;
};

std::string Gzipped(const std::string& bytes) {
  teststreams::StringOutput zipped;
  TGzipOutputStream gzip(zipped, false);
  gzip.Write(bytes.data(), bytes.size());
  gzip.Close();
  return zipped.data_;
}

std::string CaseInput(const std::string& name) {
  std::string bytes;
  if (name.rfind("in.txt", 0) == 0) {
    for (int i = 0; i < 5000; ++i) bytes += kInput;
  } else if (name.rfind("in.csv", 0) == 0) {
    bytes = "id,primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\n";
    for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + ",C181,8240,1\r\n";
  } else if (name.rfind("in.naaccr", 0) == 0) {
    bytes = naaccr::File(std::vector<naaccr::Record>(400, {"180", "C181", "8240", "1"}));
  } else {
    bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<NaaccrData "
            "xmlns=\"http://naaccr.org/naaccrxml\">\r\n";
    for (int i = 0; i < 5000; ++i) {
      bytes +=
          "  <Patient>\r\n    <Tumor>\r\n      <Item naaccrId=\"primarySite\">C181</Item>\r\n"
          "      <Item naaccrId=\"histologicTypeIcdO3\">8240</Item>\r\n      <Item "
          "naaccrId=\"behaviorCodeIcdO3\">1</Item>\r\n    </Tumor>\r\n  </Patient>\r\n";
    }
    bytes += "</NaaccrData>\r\n";
  }
  return IsGzipName(name) ? Gzipped(bytes) : bytes;
}

std::vector<FormatCase> FormatCases() {
  auto fixed = [] {
    return std::make_unique<TFixedFormat>(
        ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26"), TReviewId());
  };
  auto csv = [] { return std::make_unique<TCsvFormat>(TCsvOptions()); };
  auto flat = [] { return std::make_unique<TNaaccrFlatFormat>(false); };
  auto xml = [] { return std::make_unique<TNaaccrXmlFormat>(false); };
  return {{"fixed", "in.txt", fixed},          {"csv", "in.csv", csv},
          {"csv gzip", "in.csv.gz", csv},      {"naaccr-flat", "in.naaccr", flat},
          {"naaccr-flat gzip", "in.naaccr.gz", flat}, {"naaccr-xml", "in.xml", xml},
          {"naaccr-xml gzip", "in.xml.gz", xml}};
}

// Freezes a run at its first progress report and runs `others` meanwhile.
class Frozen final : public TRunObserver {
 public:
  explicit Frozen(std::function<void()> others) : others_(std::move(others)) {}
  void Progress(uint64_t, uint64_t, int64_t) override {
    if (started_) return;
    started_ = true;
    std::thread(others_).join();
  }

 private:
  std::function<void()> others_;
  bool started_ = false;
};

// Runs that are refused because another run holds the files leave that run
// alone: a third run is refused as well, and the first one's files all come
// out complete. The lock file of a new output alone keeps them out.
TEST_F(FaultsTest, RefusedRunsLeaveTheRunThatHoldsTheFilesAlone) {
  for (const FormatCase& c : FormatCases()) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over existing files" : ", new files"));
      const bool gz = IsGzipName(c.input);
      const std::string ext = gz ? ".gz" : "";
      auto files_in = [&](const std::string& folder) {
        TRunFiles files;
        files.input.name = File(c.input);
        files.input.gzip = gz;
        files.output = {folder + "/out" + ext, false, gz};
        files.report = {folder + "/report.txt" + ext, false, gz};
        files.review = {folder + "/review.csv" + ext, false, gz};
        files.summary = {folder + "/summary.csv" + ext, false, gz};
        return files;
      };
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      testutil::WriteFile(File(c.input), CaseInput(c.input));
      // What the run gives when it runs alone.
      testutil::TempDir reference;
      const TRunFiles alone = files_in(reference.path().string());
      ConvertFiles(alone, *c.format());
      const TRunFiles files = files_in(dir_.path().string());
      if (existing) {
        for (const TRunFile* f : {&files.output, &files.report, &files.review, &files.summary}) {
          testutil::WriteFile(f->name, "earlier");
        }
      }

      std::vector<std::string> refusals;
      Files before_others, after_others;
      Frozen first([&] {
        before_others = Snapshot();
        for (int run = 0; run < 2; ++run) {
          try {
            ConvertFiles(files, *c.format());
            refusals.push_back("not refused");
          } catch (const ICDException& e) {
            refusals.push_back(e.GetErrorMessage());
          }
        }
        after_others = Snapshot();
      });
      ConvertFiles(files, *c.format(), &first);
      ASSERT_EQ(refusals.size(), 2u);
      for (const std::string& refusal : refusals) {
        EXPECT_THAT(refusal, ::testing::HasSubstr("in use by another program"));
      }
      EXPECT_EQ(Describe(after_others), Describe(before_others))
          << "the refused runs changed something";
      EXPECT_EQ(after_others.size(), before_others.size());
      const std::pair<const TRunFile*, const TRunFile*> pairs[] = {
          {&files.output, &alone.output},
          {&files.report, &alone.report},
          {&files.review, &alone.review},
          {&files.summary, &alone.summary}};
      for (const auto& [made, reference] : pairs) {
        EXPECT_EQ(testutil::ReadFile(made->name), testutil::ReadFile(reference->name))
            << made->name;
      }
      for (const auto& [name, content] : Snapshot()) {
        EXPECT_FALSE(IsScratch(name)) << "left behind: " << name;
      }
    }
  }
}

// A new file that a live run holds is never taken for a killed run's, even
// when that run's lock file is gone (removed by hand, say).
TEST_F(FaultsTest, ALiveRunsNewFileIsNoLeftover) {
  SKIP_ON_WINDOWS("a lock file held open cannot be removed there");
  testutil::WriteFile(File("in.txt"), kInput);
  const std::string out = File("out.txt");
  std::unique_ptr<TOutputFile> live = TOutputFile::Open(out, "output file");
  live->Start();
  const std::string prefix = TOutputFile::ScratchPrefix(out);
  std::filesystem::remove(File((prefix + "lock").c_str()));
  std::string live_file;
  for (const auto& [name, content] : Snapshot()) {
    if (name.rfind(prefix, 0) == 0) live_file = name;
  }
  ASSERT_FALSE(live_file.empty());
  testutil::WriteFile(File((prefix + "Left01").c_str()), "records of a killed run");

  std::unique_ptr<TOutputFile> other = TOutputFile::Open(out, "output file");
  other->Start();
  const Files files = Snapshot();
  EXPECT_EQ(files.count(live_file), 1u) << "the live run's new file was removed";
  EXPECT_EQ(files.count(prefix + "Left01"), 0u) << "the killed run's file stays";
}

// The four renames: a failed rename leaves the files before it new and the
// rest, the report among them, as they were; the report is new only when
// every file is.
TEST_F(FaultsTest, AFailedRenameLeavesTheReportOldAndSaysWhatWasReplaced) {
  const std::vector<std::string> order = {"out.txt", "review.csv", "summary.csv", "report.txt"};
  for (int failing = 2; failing <= 4; ++failing) {
    SCOPED_TRACE("rename " + std::to_string(failing) + " fails");
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    testutil::WriteFile(File("in.txt"), kInput);
    for (const std::string& name : order) testutil::WriteFile(File(name.c_str()), "earlier");
    TRunFiles files;
    files.input.name = File("in.txt");
    files.output.name = File("out.txt");
    files.review.name = File("review.csv");
    files.summary.name = File("summary.csv");
    files.report.name = File("report.txt");
    TFixedFormat format(ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26"),
                        TReviewId());
    // The run's renames are its only ones.
    ZdOsFaultFailNth(ZdOsCall::kRename, failing, EIO);
    try {
      ConvertFiles(files, format);
      ADD_FAILURE() << "the failed rename went unreported";
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), ::testing::HasSubstr("already replaced: "));
    }
    ZdOsFaultClear();
    for (int i = 0; i < 4; ++i) {
      const bool renamed = i + 1 < failing;
      EXPECT_EQ(testutil::ReadFile(File(order[i].c_str())) == "earlier", !renamed) << order[i];
    }
  }
}

// Stop requests during the renames wait for the last one, even a second
// request, which otherwise ends the process at once: the run ends as a
// success with every file new.
TEST_F(FaultsTest, StopRequestsDuringTheRenamesLetThemFinish) {
  SKIP_ON_WINDOWS("the console's stop events need a console of the test's own");
  testutil::WriteFile(File("in.txt"), kInput);
  const std::vector<std::string> names = {"out.txt", "review.csv", "summary.csv", "report.txt"};
  for (const std::string& name : names) testutil::WriteFile(File(name.c_str()), "earlier");
  TRunFiles files;
  files.input.name = File("in.txt");
  files.output.name = File("out.txt");
  files.review.name = File("review.csv");
  files.summary.name = File("summary.csv");
  files.report.name = File("report.txt");
  TFixedFormat format(ReadRecordLayout("20", "29", "1", "5", "9", "21", "25", "26"), TReviewId());
  class StopAware final : public TRunObserver {
   public:
    void Progress(uint64_t, uint64_t, int64_t) override {}
    bool StopRequested() override { return ZdOsStopRequest() != 0; }
  } progress;
  ASSERT_TRUE(ZdOsCatchStopRequests());
  ZdOsFaultActBefore(ZdOsCall::kRename, 2, [] {
    std::raise(SIGINT);
    std::raise(SIGINT);
  });
  const TConversionCounts counts = ConvertFiles(files, format, &progress);
  EXPECT_TRUE(ZdOsFaultFired());
  ZdOsFaultClear();
  EXPECT_EQ(ZdOsStopRequest(), kZdOsInterrupt);
  ZdOsReleaseStopRequests();
  EXPECT_EQ(counts.records_read, 3);
  for (const std::string& name : names) {
    EXPECT_NE(testutil::ReadFile(File(name.c_str())), "earlier") << name;
  }
  EXPECT_EQ(testutil::ReadFile(File("report.txt")), FormatReport(counts));
}

}  // namespace
