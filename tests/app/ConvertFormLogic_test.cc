// The conversion window's behaviour without a display: Run's checks and the
// run itself (on a thread the tests run by hand), the Browse buttons, and the
// settings files of the File menu; then the format list, a run's progress,
// Cancel, closing, dropped files and the registry formats' entries.
#include "app/ConvertFormLogic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppLibrary.h"
#include "zd/ICDException.h"
#include "tests/app/RecordingUi.h"
#include "zd/ZdException.h"
#include "zd/db/ZdLibrary.h"
#include "zd/os/ZdOsCodePage.h"
#include "tests/testutil.h"

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

// Loops over this list check that Clear empties the boxes and that a file without the section
// fills them. An entry dropped from it would go untested there, and no test would fail.
constexpr TEntry kAllEntries[] = {TEntry::kInputFile, TEntry::kOutputFile,  TEntry::kReportFile,
                                  TEntry::kSiteCol,   TEntry::kHistCol,     TEntry::kBehCol,
                                  TEntry::kInLength,  TEntry::kICD2HistCol, TEntry::kICD2BehCol,
                                  TEntry::kFlagsCol,  TEntry::kOutLength};

// Three 20-byte records: two plain conversions and one with every code
// invalid.
const char kInputRecords[] =
    "C18181403PATIENT0001\r\n"
    "C50085003PATIENT0002\r\n"
    "X99912347PATIENT0003\r\n";

// The form logic is built here with a recording window, a thread that waits for RunNow, a clock
// the test sets, and a run that notes its job instead of converting. A test fills boxes, clicks,
// lets the run happen and ticks the timer, then looks at ui_ and runs_. As nothing runs by itself,
// the moments between click, run and tick can be examined too.
class ConvertFormLogicTest : public testing::Test {
 protected:
  // The deferred thread is created first and kept as a raw pointer, then handed to logic_ in a
  // unique_ptr, so the fixture can still drive it but must not delete it. The lambdas capture this
  // and read the members at call time, so a test may set run_error_, during_run_, result_ or now_
  // after construction.
  ConvertFormLogicTest()
      : thread_(new TDeferredThread),
        logic_(ui_, ui_,
               [this](const TConversionJob& job, TRunObserver* observer) {
                 // The job is noted before anything can throw, so runs_ also counts runs that
                 // fail.
                 runs_.push_back(job);
                 busy_during_run_ = ui_.busy();
                 // An error hook that throws ends the run at this point: during_run_ is not called
                 // and result_ is not returned.
                 if (run_error_) run_error_();
                 if (during_run_) during_run_(observer);
                 return result_;
               },
               std::unique_ptr<TRunThread>(thread_), [this] { return now_; }) {
    input_ = dir_.File("in.txt");
    testutil::WriteFile(input_, kInputRecords);
    // A run that does not throw returns this result, marked as done; a test that wants counts in
    // the status line adds them before the thread runs.
    result_.done = true;
  }

  // Run, then the run on its thread, then the timer's tick that shows its end.
  void Run() {
    // When the checks refuse the click, no run is pending, yet RunNow and TimerTick are still
    // called. Tests of refused input rely on both doing nothing then.
    logic_.pbRunClick();
    thread_->RunNow();
    logic_.TimerTick();
  }

  // Fills every box with a usable entry.
  void FillAll() {
    // The columns count from 1 and fit the 20-byte records above: in "C18181403" the site is at 1
    // to 4, the histology at 5 to 8 and the behaviour at 9. The output adds histology at 21 to 24,
    // behaviour at 25 and four bytes of flags at 26 to 29, which makes the output length 29.
    Set(TEntry::kInputFile, input_);
    Set(TEntry::kOutputFile, dir_.File("out.txt"));
    Set(TEntry::kReportFile, dir_.File("report.txt"));
    Set(TEntry::kSiteCol, "1");
    Set(TEntry::kHistCol, "5");
    Set(TEntry::kBehCol, "9");
    Set(TEntry::kInLength, "20");
    Set(TEntry::kICD2HistCol, "21");
    Set(TEntry::kICD2BehCol, "25");
    Set(TEntry::kFlagsCol, "26");
    Set(TEntry::kOutLength, "29");
  }
  void Set(TEntry entry, const std::string& text) { ui_.SetText(entry, text); }
  std::string Get(TEntry entry) const { return ui_.GetText(entry); }

  // The full path is returned because the tests pass it on to Choose or compare it with the
  // current file name.
  std::string WriteSettingsFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    testutil::WriteFile(path, bytes);
    return path;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the window
  // logic that works with files in it.
  testutil::TempDir dir_;
  std::string input_;
  // It serves as both of the first two constructor arguments of logic_, so window calls and
  // dialogs land in one event list and their order can be compared.
  TRecordingUi ui_;
  // An empty list after a click means that the checks stopped the run before it started.
  std::vector<TConversionJob> runs_;
  // Sampled from inside the run, because the cursor is back to normal by the time Run returns.
  bool busy_during_run_ = false;
  std::function<void()> run_error_;
  // Called on whichever thread calls RunNow, here the test's own, so the hook may tick the timer
  // in the middle of a run without a race.
  std::function<void(TRunObserver*)> during_run_;
  TJobResult result_;  // what the run returns
  double now_ = 0;     // the clock, in seconds
  TDeferredThread* thread_;  // owned by logic_
  // It has to stay the last member: it is built from ui_ and thread_, and its lambdas use the
  // other members, so it must be constructed after them and destroyed before them.
  TConvertFormLogic logic_;
};

// --- Run: the checks ---------------------------------------------------------

TEST_F(ConvertFormLogicTest, EveryBoxEmptyShowsExactlyTheTwoInputMessages) {
  // An empty input name fails two checks, the one for a name and the one for an existing file, and
  // both messages show. The empty output name gets no message, so checking stops after the input
  // file.
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Input File Name must be specified.", "Error!"},
                                      {"Input File does not exsist.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(ui_.Dialogs().empty());
}

// With a name in the box the first of the two input messages falls away, which shows that they
// come from separate checks.
TEST_F(ConvertFormLogicTest, MissingInputFileShowsOnlyTheExistenceMessage) {
  FillAll();
  Set(TEntry::kInputFile, dir_.File("no-such-file.txt"));
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Input File does not exsist.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ConvertFormLogicTest, FirstFailureStopsTheLaterChecks) {
  // Ten boxes are still empty at this point, but only the output name, the next one checked, is
  // reported.
  Set(TEntry::kInputFile, input_);
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Output File Name must be specified.", "Error!"}}));

  ui_.ClearEvents();
  FillAll();
  // Two boxes are emptied so that the order of the checks shows: the report name is tested before
  // the site column.
  Set(TEntry::kReportFile, "");
  Set(TEntry::kSiteCol, "");
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Report File Name must be specified.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
}

// The table leaves out two boxes on purpose: an empty input name gives two messages, and the flags
// column may stay empty.
TEST_F(ConvertFormLogicTest, EachRequiredBoxHasItsMessage) {
  const std::pair<TEntry, const char*> cases[] = {
      {TEntry::kOutputFile, "Output File Name must be specified."},
      {TEntry::kReportFile, "Report File Name must be specified."},
      {TEntry::kSiteCol, "ICD-O-3 Topology Start Column must be specified."},
      {TEntry::kHistCol, "ICD-O-3 Histology Start Column must be specified."},
      {TEntry::kBehCol, "ICD-O-3 Behavior Column must be specified."},
      {TEntry::kInLength, "Length of Input Record must be specified."},
      {TEntry::kICD2HistCol, "ICD-O-2 Histology Start Column must be specified."},
      {TEntry::kICD2BehCol, "ICD-O-2 Behavior Start Column must be specified."},
      {TEntry::kOutLength, "Length of Output Record must be specified."},
  };
  for (const auto& [entry, message] : cases) {
    SCOPED_TRACE(message);
    ui_.ClearEvents();
    // Filling all boxes again restores the one emptied in the previous round, so exactly one is
    // empty at each click.
    FillAll();
    Set(entry, "");
    Run();
    EXPECT_EQ(ui_.Messages(), (Messages{{message, "Error!"}}));
  }
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ConvertFormLogicTest, TextsPassUncheckedAndUnchanged) {
  // Spaces count as filled in, numbers are not looked at, and a folder passes
  // the existence check; Wrapper gets every text as it stands.
  FillAll();
  Set(TEntry::kInputFile, dir_.path().string());
  Set(TEntry::kOutputFile, "  ");
  Set(TEntry::kReportFile, " r ");
  Set(TEntry::kSiteCol, "abc");
  Set(TEntry::kHistCol, " ");
  Set(TEntry::kBehCol, "1.5");
  Set(TEntry::kInLength, "-3");
  Set(TEntry::kICD2HistCol, "x");
  Set(TEntry::kICD2BehCol, "0x10");
  Set(TEntry::kFlagsCol, "  ");
  Set(TEntry::kOutLength, "twenty");
  Run();

  ASSERT_EQ(runs_.size(), 1u);
  // The job Wrapper would run with these texts: the names as they stand,
  // the numbers as Wrapper reads them (decimal digits after blanks and a
  // sign; none is 0).
  const TConversionJob& a = runs_[0];
  EXPECT_EQ(a.format, TJobFormat::kFixed);
  EXPECT_EQ(a.input.name, dir_.path().string());
  EXPECT_EQ(a.output.name, "  ");
  EXPECT_EQ(a.report.name, " r ");
  auto value = [&](TLayoutEntry entry) { return a.layout.values[static_cast<int>(entry)]; };
  // The sign is kept and a negative length still reaches the run: the window's checks ask only
  // whether a box is filled.
  EXPECT_EQ(value(TLayoutEntry::kInLength), -3);
  EXPECT_EQ(value(TLayoutEntry::kOutLength), 0);
  EXPECT_EQ(value(TLayoutEntry::kSiteCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kHistCol), 0);
  // Reading "1.5" stops at the point, which leaves 1.
  EXPECT_EQ(value(TLayoutEntry::kBehCol), 1);
  EXPECT_EQ(value(TLayoutEntry::kIcd2HistCol), 0);
  // "0x10" gives 0 because the decimal digits end at the x. A settings file is read differently:
  // there "0x1A" becomes 26, as NumberBoxesComeBackAsWholeNumbers shows.
  EXPECT_EQ(value(TLayoutEntry::kIcd2BehCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kFlagsCol), 0);
}

TEST_F(ConvertFormLogicTest, EmptyFlagsBoxPassesZero) {
  for (const char* flags : {"", "0"}) {
    SCOPED_TRACE(std::string("flags box '") + flags + "'");
    // The list is emptied so that the size check and runs_[0] below belong to this round and not
    // to the one before.
    runs_.clear();
    FillAll();
    Set(TEntry::kFlagsCol, flags);
    Run();
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].layout.values[static_cast<int>(TLayoutEntry::kFlagsCol)], 0);
    EXPECT_EQ(Get(TEntry::kFlagsCol), flags) << "the box itself keeps its text";
  }
}

// --- Run: the run and its errors --------------------------------------------

TEST_F(ConvertFormLogicTest, GoodRunShowsOneFinishedBoxAfterTheBusyCursor) {
  FillAll();
  Run();
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(busy_during_run_);
  EXPECT_FALSE(ui_.busy());
  std::vector<std::string> kinds;
  for (const auto& e : ui_.events()) kinds.push_back(e.kind);
  // The order matters: the cursor must be normal again before the message box opens, because the
  // box waits for the user.
  EXPECT_EQ(kinds, (std::vector<std::string>{"busy", "idle", "message"}));
  EXPECT_EQ(ui_.Messages(), (Messages{{"Finished", "Convert"}}));
}

TEST_F(ConvertFormLogicTest, RunErrorShowsCallPathWithMessageAsCaption) {
  // The nested handlers build a call path as the real layers would. Each "throw;" passes on the
  // same exception object, so "Convert()" is added first, "Wrapper()" second, and the click
  // handler adds its own line last.
  run_error_ = [] {
    try {
      try {
        RaiseICDException("Invalid output buffer length", "TConvert");
      } catch (ICDException& e) {
        e.AddCallPath("Convert()", "TConvert");
        throw;
      }
    } catch (ICDException& e) {
      e.AddCallPath("Wrapper()", "Cwrapper");
      throw;
    }
  };
  FillAll();
  // The handler also prints the error to standard output. Capturing it lets the test look for the
  // exception's name and message in the print, and keeps them out of the test log.
  testing::internal::CaptureStdout();
  Run();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(ui_.Messages(),
            (Messages{{"Convert() of TConvert\r\nWrapper() of Cwrapper\r\npbRunClick of TfrmMain",
                       "Invalid output buffer length"}}));
  // The default cursor is back before the error box shows.
  std::vector<std::string> kinds;
  for (const auto& e : ui_.events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"busy", "idle", "message"}));
  EXPECT_NE(printed.find("ICD Conversion Exception"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Invalid output buffer length"), std::string::npos) << printed;
  EXPECT_EQ(Get(TEntry::kOutLength), "29") << "boxes keep their texts";
}

TEST_F(ConvertFormLogicTest, LibraryErrorPassesOutWithTheCursorRestored) {
  // ZdException is not handled like ICDException: it gets no error box and leaves the tick as an
  // exception. The cursor must still be restored on that way out, or the window would stay busy.
  run_error_ = [] { RaiseZdException("disk on fire", "ZdIO"); };
  FillAll();
  EXPECT_THROW(Run(), ZdException) << "out of the timer's tick, for the top-level handler";
  EXPECT_FALSE(ui_.busy());
  EXPECT_TRUE(ui_.Messages().empty());
}

// This test builds its own logic around WrapperRunConversion, so the records are really converted
// and the files on disk can be checked.
TEST(ConvertFormLogicWrapperTest, RealRunConvertsAndReportsItsErrors) {
  testutil::TempDir dir;
  TRecordingUi ui;
  // The pointer is kept to drive the thread by hand; logic owns the object and deletes it.
  auto* thread = new TDeferredThread;
  TConvertFormLogic logic(ui, ui, WrapperRunConversion(), std::unique_ptr<TRunThread>(thread));
  auto run = [&] {
    logic.pbRunClick();
    thread->RunNow();
    logic.TimerTick();
  };
  testutil::WriteFile(dir.File("in.txt"), kInputRecords);
  const std::pair<TEntry, std::string> entries[] = {{TEntry::kInputFile, dir.File("in.txt")},
                                                    {TEntry::kOutputFile, dir.File("out.txt")},
                                                    {TEntry::kReportFile, dir.File("rep.txt")},
                                                    {TEntry::kSiteCol, "1"},
                                                    {TEntry::kHistCol, "5"},
                                                    {TEntry::kBehCol, "9"},
                                                    {TEntry::kInLength, "20"},
                                                    {TEntry::kICD2HistCol, "21"},
                                                    {TEntry::kICD2BehCol, "25"},
                                                    {TEntry::kFlagsCol, ""},
                                                    {TEntry::kOutLength, "29"}};
  for (const auto& [entry, text] : entries) ui.SetText(entry, text);

  run();
  EXPECT_EQ(ui.Messages(), (Messages{{"Finished", "Convert"}}));
  const std::string output = testutil::ReadFile(dir.File("out.txt"));
  // Three records of 29 output bytes, each followed by CR LF: 3 * (29 + 2) = 93 bytes.
  ASSERT_EQ(output.size(), 3u * 31u);
  EXPECT_EQ(output.substr(0, 20), "C18181403PATIENT0001");
  // Offset 20 is column 21: four digits of ICD-O-2 histology, 8140, followed by the behaviour 3 in
  // column 25.
  EXPECT_EQ(output.substr(20, 5), "81403");
  EXPECT_EQ(output.substr(25, 4), std::string(4, '\0')) << "no flags without a flags column";
  EXPECT_EQ(output.substr(29, 2), "\r\n");
  EXPECT_NE(testutil::ReadFile(dir.File("rep.txt")).find("Records read from input file:"),
            std::string::npos);

  // An output file in a missing folder: the error box, no "Finished".
  ui.ClearEvents();
  // The name passes the window's check, which asks only for a filled box, so the failure comes
  // from the run itself.
  ui.SetText(TEntry::kOutputFile, dir.File("missing/out.txt"));
  testing::internal::CaptureStdout();
  run();
  testing::internal::GetCapturedStdout();
  const Messages shown = ui.Messages();
  ASSERT_EQ(shown.size(), 1u);
  const std::string& call_path = shown[0].first;
  const std::string tail = "Wrapper() of Cwrapper\r\npbRunClick of TfrmMain";
  // Without this check a call path shorter than the tail would make the subtraction below wrap
  // round, and substr would throw instead of the test failing with a readable message.
  ASSERT_GE(call_path.size(), tail.size());
  EXPECT_EQ(call_path.substr(call_path.size() - tail.size()), tail);
  EXPECT_FALSE(shown[0].second.empty());

  // A record length with a digit too many is refused before any file is made.
  ui.ClearEvents();
  ui.SetText(TEntry::kOutputFile, dir.File("out2.txt"));
  // The number is above 2147483647, the largest signed 32-bit value, and the message has to quote
  // it whole, so it may not be cut to that range before it is compared with the limit of 1048576.
  ui.SetText(TEntry::kOutLength, "2900000000");
  testing::internal::CaptureStdout();
  run();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].second,
            "Length of Output Record is 2900000000; it must be at most 1048576 bytes");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out2.txt")));
}

// --- Browse ------------------------------------------------------------------

TEST_F(ConvertFormLogicTest, BrowseButtonsSetTheirDialogsAndTrimTheChoice) {
  // One row describes one Browse button: the handler to call, the kind of dialog, the option bit
  // it must set, its title and the box that takes the choice.
  struct Case {
    void (TConvertFormLogic::*click)();
    const char* kind;
    unsigned option;
    const char* title;
    TEntry entry;
  };
  const Case cases[] = {
      {&TConvertFormLogic::pbInputBrowseClick, "open", ofFileMustExist, "Select Input File",
       TEntry::kInputFile},
      {&TConvertFormLogic::pbOutputBrowseClick, "save", ofOverwritePrompt, "Save Output File As",
       TEntry::kOutputFile},
      {&TConvertFormLogic::pbReportBrowseClick, "save", ofOverwritePrompt, "Save Report File As",
       TEntry::kReportFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ui_.ClearEvents();
    Set(c.entry, "before");
    // The box is filled first so that a cancelled dialog which cleared it would be noticed.
    ui_.Cancel();
    (logic_.*c.click)();
    EXPECT_EQ(Get(c.entry), "before") << "a cancelled dialog changes nothing";

    // Blanks, tabs and line ends around the chosen name are dropped, while the blank inside
    // "chosen file.txt" has to survive.
    ui_.Choose(" \t/data/chosen file.txt \r\n");
    (logic_.*c.click)();
    EXPECT_EQ(Get(c.entry), "/data/chosen file.txt");

    const auto dialogs = ui_.Dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& shown : dialogs) {
      EXPECT_EQ(shown.kind, c.kind);
      EXPECT_EQ(shown.dialog.Filter, "All Files (*.*)|*.*");
      EXPECT_EQ(shown.dialog.Title, c.title);
      EXPECT_EQ(shown.dialog.FileName, "");
      // Only the one bit is tested here; DialogOptionsAccumulateAndTheDefaultExtensionStays
      // compares the whole option value.
      EXPECT_NE(shown.dialog.Options & c.option, 0u);
    }
    EXPECT_TRUE(ui_.Messages().empty());
  }
}

TEST_F(ConvertFormLogicTest, BrowseOpensInTheFolderOfTheNamedFile) {
  const std::filesystem::path sub = dir_.path() / "sub";
  std::filesystem::create_directory(sub);
  const std::string here = std::filesystem::current_path().string();
  // The pairs hold a box text and the folder expected. The file need not exist but its folder
  // must, or the dialog gets no folder. Blanks around the name are ignored, "sub/../sub/x" is
  // reduced to "sub", and a name without a folder stands for the current one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {(sub / "in.txt").string(), sub.string()},
      {(sub / "not yet there.txt").string(), sub.string()},
      {"  " + (sub / "in.txt").string() + " ", sub.string()},
      {(dir_.path() / "sub" / ".." / "sub" / "x").string(), sub.string()},
      {"relative.txt", here},
      {(dir_.path() / "missing" / "in.txt").string(), ""},
  };
  for (const auto& [box, folder] : cases) {
    SCOPED_TRACE(box);
    for (TEntry entry : {TEntry::kInputFile, TEntry::kOutputFile, TEntry::kReportFile}) {
      Set(entry, box);
    }
    ui_.ClearEvents();
    // Nothing was chosen beforehand, so the dialogs are cancelled and the boxes keep the text for
    // the next button.
    logic_.pbInputBrowseClick();
    logic_.pbOutputBrowseClick();
    logic_.pbReportBrowseClick();
    const auto dialogs = ui_.Dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    for (const auto& shown : dialogs) {
      EXPECT_EQ(shown.dialog.InitialDir, folder);
      EXPECT_EQ(shown.dialog.FileName, "");
    }
  }
}

// --- Settings files ----------------------------------------------------------

constexpr char kTwelveLines[] =
    "[Conversion Information]\r\n"
    "Input File Name = /data/in put.txt\r\n"
    "Output File Name = out.txt\r\n"
    "Report File Name = rep.txt\r\n"
    "Site Column = 1\r\n"
    "Hist Column = 5\r\n"
    "Beh Column = 9\r\n"
    "Input File Length = 20\r\n"
    "ICDO2 Hist Column = 21\r\n"
    "ICDO2 Beh Column = 25\r\n"
    "Flags Column = \r\n"
    "Output Length = 29\r\n";

// The names are fixed texts, unlike those of FillAll, so that the saved file can be compared with
// kTwelveLines byte for byte. None of the files has to exist, because saving does not look for
// them.
void FillForSettings(TRecordingUi& ui) {
  const std::pair<TEntry, const char*> entries[] = {{TEntry::kInputFile, "/data/in put.txt"},
                                                    {TEntry::kOutputFile, "out.txt"},
                                                    {TEntry::kReportFile, "rep.txt"},
                                                    {TEntry::kSiteCol, "1"},
                                                    {TEntry::kHistCol, "5"},
                                                    {TEntry::kBehCol, "9"},
                                                    {TEntry::kInLength, "20"},
                                                    {TEntry::kICD2HistCol, "21"},
                                                    {TEntry::kICD2BehCol, "25"},
                                                    {TEntry::kFlagsCol, ""},
                                                    {TEntry::kOutLength, "29"}};
  for (const auto& [entry, text] : entries) ui.SetText(entry, text);
}

TEST_F(ConvertFormLogicTest, SaveAsWritesTheTwelveLinesAndOpenReadsThemBack) {
  FillForSettings(ui_);
  const std::string path = dir_.File("job.cvt");
  // The old content is far longer than the twelve lines, so any of it left behind after the new
  // text would make the comparison fail.
  testutil::WriteFile(path, std::string(5000, 'x'));  // whatever it held before
  ui_.Choose(path);
  logic_.SaveAsClick();

  EXPECT_EQ(testutil::ReadFile(path), kTwelveLines);
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str());
  const auto dialogs = ui_.Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "save");
  EXPECT_EQ(dialogs[0].dialog.Filter, "Conversion Settings (*.cvt)|*.cvt");
  EXPECT_EQ(dialogs[0].dialog.Title, "Save Conversion Setting File As");
  EXPECT_EQ(dialogs[0].dialog.DefaultExt, "*.cvt");
  EXPECT_EQ(dialogs[0].dialog.FileName, "");
  EXPECT_NE(dialogs[0].dialog.Options & ofOverwritePrompt, 0u);

  // Emptying the boxes first makes sure that the texts checked after opening come from the file
  // and are not left over. It also forgets the current file name.
  logic_.ClearClick();
  for (TEntry entry : kAllEntries) EXPECT_EQ(Get(entry), "");
  EXPECT_STREQ(logic_.GetCurrentFileName(), "");

  ui_.ClearEvents();
  ui_.Choose(path);
  logic_.OpenClick();
  const auto opened = ui_.Dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, "open");
  EXPECT_EQ(opened[0].dialog.Filter, "Conversion Settings (*.cvt)|*.cvt");
  EXPECT_EQ(opened[0].dialog.Title, "Select Conversion Setting File");
  EXPECT_EQ(opened[0].dialog.FileName, "");
  EXPECT_NE(opened[0].dialog.Options & ofFileMustExist, 0u);
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str());

  // The empty flags box comes back as "0"; everything else as saved.
  EXPECT_EQ(Get(TEntry::kInputFile), "/data/in put.txt");
  EXPECT_EQ(Get(TEntry::kOutputFile), "out.txt");
  EXPECT_EQ(Get(TEntry::kReportFile), "rep.txt");
  EXPECT_EQ(Get(TEntry::kSiteCol), "1");
  EXPECT_EQ(Get(TEntry::kHistCol), "5");
  EXPECT_EQ(Get(TEntry::kBehCol), "9");
  EXPECT_EQ(Get(TEntry::kInLength), "20");
  EXPECT_EQ(Get(TEntry::kICD2HistCol), "21");
  EXPECT_EQ(Get(TEntry::kICD2BehCol), "25");
  // The flags entry is one of the numbers, which are read with a default of 0, so an empty value
  // comes back as "0".
  EXPECT_EQ(Get(TEntry::kFlagsCol), "0");
  EXPECT_EQ(Get(TEntry::kOutLength), "29");
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ConvertFormLogicTest, SaveAfterOpenWritesWithoutADialog) {
  // The file has LF line ends and no blanks round the equals sign, which the reader accepts.
  // Saving writes the usual form, hence "Site Column = 12" with CR LF below.
  const std::string path =
      WriteSettingsFile("old.cvt", "[Conversion Information]\nSite Column=7\n");
  ui_.Choose(path);
  logic_.OpenClick();
  ASSERT_EQ(Get(TEntry::kSiteCol), "7");

  ui_.ClearEvents();
  Set(TEntry::kSiteCol, "12");
  logic_.SaveClick();
  EXPECT_TRUE(ui_.Dialogs().empty());
  EXPECT_NE(testutil::ReadFile(path).find("Site Column = 12\r\n"), std::string::npos);
}

TEST_F(ConvertFormLogicTest, SaveWithoutACurrentFileAsksForOne) {
  const std::string path = WriteSettingsFile("old.cvt", "[Conversion Information]\n");
  ui_.Choose(path);
  logic_.OpenClick();
  // Clear drops the current file name, so the Save that follows has nowhere to write and has to
  // ask as Save As does.
  logic_.ClearClick();

  ui_.ClearEvents();
  const std::string chosen = dir_.File("new.cvt");
  ui_.Choose(chosen);
  logic_.SaveClick();
  ASSERT_EQ(ui_.Dialogs().size(), 1u);
  EXPECT_EQ(ui_.Dialogs()[0].kind, "save");
  EXPECT_STREQ(logic_.GetCurrentFileName(), chosen.c_str());
  EXPECT_EQ(testutil::ReadFile(path), "[Conversion Information]\n") << "old file untouched";
  // The heading has 24 characters and CR LF adds two, which gives the 26 bytes compared.
  EXPECT_EQ(testutil::ReadFile(chosen).substr(0, 26), "[Conversion Information]\r\n");
}

TEST_F(ConvertFormLogicTest, SavingKeepsTheCharacterSetOfTheFileOpened) {
  const std::string cafe = "caf\xC3\xA9.txt";  // UTF-8
  // Outside Windows this stays the same bytes as cafe. On Windows it is converted to the system's
  // code page, and the file is then no longer valid UTF-8, which is how the reader tells that it
  // is in the older character set.
  std::string file_cafe = cafe;                // as an older program wrote it
#ifdef _WIN32
  if (!ZdOsUtf8ToAnsi(cafe, &file_cafe)) GTEST_SKIP() << "the system's code page has no e-acute";
#endif
  const std::string old_file = WriteSettingsFile(
      "old.cvt", "[Conversion Information]\r\nInput File Name = " + file_cafe + "\r\n");
  ui_.Choose(old_file);
  logic_.OpenClick();
  // With a code page the box must show the converted UTF-8 text; elsewhere the file's bytes arrive
  // unchanged.
  EXPECT_EQ(Get(TEntry::kInputFile), ZdOsHasAnsiCodePage() ? cafe : file_cafe);
  logic_.SaveClick();
  EXPECT_NE(testutil::ReadFile(old_file).find("Input File Name = " + file_cafe + "\r\n"),
            std::string::npos);

  // After Clear the window holds no file's character set: UTF-8.
  logic_.ClearClick();
  Set(TEntry::kInputFile, cafe);
  const std::string new_file = dir_.File("new.cvt");
  ui_.Choose(new_file);
  logic_.SaveClick();
  EXPECT_NE(testutil::ReadFile(new_file).find("Input File Name = " + cafe + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ConvertFormLogicTest, CancelledDialogsChangeNothing) {
  const std::string path = WriteSettingsFile("keep.cvt", "[Conversion Information]\n");
  ui_.Choose(path);
  logic_.OpenClick();
  // The boxes now differ from the file, so a save that went ahead in spite of the cancelled dialog
  // would change its bytes.
  FillAll();

  ui_.Cancel();
  logic_.SaveAsClick();
  ui_.Cancel();
  logic_.OpenClick();
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str());
  EXPECT_EQ(Get(TEntry::kOutLength), "29");
  EXPECT_EQ(testutil::ReadFile(path), "[Conversion Information]\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "only in.txt and keep.cvt";
}

TEST_F(ConvertFormLogicTest, MissingSectionFillsEmptyNamesAndZeros) {
  // The second text has a "Site Column" key, but in another section; the box must show "0" and not
  // 4.
  for (const char* bytes : {"", "[Other]\r\nSite Column = 4\r\n"}) {
    SCOPED_TRACE(bytes);
    // Every box is given a text first, so one that opening the file failed to overwrite would show
    // its old entry.
    FillAll();
    ui_.Choose(WriteSettingsFile("odd.cvt", bytes));
    logic_.OpenClick();
    for (TEntry entry : kAllEntries) {
      const bool is_name = entry == TEntry::kInputFile || entry == TEntry::kOutputFile ||
                           entry == TEntry::kReportFile;
      EXPECT_EQ(Get(entry), is_name ? "" : "0") << static_cast<int>(entry);
    }
    EXPECT_TRUE(ui_.Messages().empty());
  }
}

TEST_F(ConvertFormLogicTest, OpenOfAVanishedFileIsALibraryErrorAndCreatesNothing) {
  // The dialog chose a file that is gone by the time it is read.
  FillAll();
  const std::string before = Get(TEntry::kInputFile);
  const std::string path = dir_.File("vanished.cvt");
  ui_.Choose(path);
  // The settings are read completely before any box is filled, so a failed read leaves the
  // window's entries alone, as the check of the input box confirms.
  EXPECT_THROW(logic_.OpenClick(), ZdFileException);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Get(TEntry::kInputFile), before);
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ConvertFormLogicTest, NumberBoxesComeBackAsWholeNumbers) {
  // The pairs hold the text saved and the text after reopening. "12a" becomes "0" because the
  // settings reader takes no partial numbers, whereas a run would read 12 from the same box.
  const std::pair<const char*, const char*> cases[] = {
      {"12a", "0"}, {"0x1A", "26"}, {" 7 ", "7"}, {"-4", "-4"}, {"", "0"}};
  const std::string path = dir_.File("numbers.cvt");
  for (const auto& [saved, shown] : cases) {
    SCOPED_TRACE(saved);
    FillAll();
    Set(TEntry::kHistCol, saved);
    ui_.Choose(path);
    logic_.SaveAsClick();
    // A choice serves for one dialog, so the path has to be given again before the file is opened.
    ui_.Choose(path);
    logic_.OpenClick();
    EXPECT_EQ(Get(TEntry::kHistCol), shown);
  }
}

TEST_F(ConvertFormLogicTest, UnreadableFileLeavesTheBoxesButNamesTheFile) {
  FillAll();
  // The lone carriage return after the heading is no line end in this INI syntax, so the whole
  // file is refused as a syntax error.
  const std::string path =
      WriteSettingsFile("bad.cvt", "[Conversion Information]\rSite Column = 3\n");
  ui_.Choose(path);
  EXPECT_THROW(logic_.OpenClick(), ZdException);
  EXPECT_EQ(Get(TEntry::kSiteCol), "1");
  // The current name is taken from the dialog before the file is read, whereas the boxes are
  // filled after a successful read. That is why the name has changed here and the boxes have not.
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str());
}

TEST_F(ConvertFormLogicTest, FailedSaveThrowsAndKeepsWhatWasThere) {
  // The chosen name is a folder holding a file: the save must fail and leave
  // the folder as it was.
  const std::string folder = dir_.File("taken.cvt");
  // A folder at the chosen path cannot be opened for writing, which is tested before the temporary
  // file is made.
  std::filesystem::create_directory(folder);
  testutil::WriteFile(folder + "/inside", "keep me");
  FillAll();
  ui_.Choose(folder);
  EXPECT_THROW(logic_.SaveAsClick(), ZdException);
  EXPECT_EQ(testutil::ReadFile(folder + "/inside"), "keep me");
  // The iterator does not go into subfolders, so the two entries are in.txt and the folder itself;
  // the file inside it is not counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "no temporary file left behind";
}

// Save As shares its dialog object with the output Browse button, and Open shares one with the
// input Browse button. Whatever one handler sets is therefore still there when the other shows the
// dialog.
TEST_F(ConvertFormLogicTest, DialogOptionsAccumulateAndTheDefaultExtensionStays) {
  ui_.Cancel();
  logic_.SaveAsClick();
  ui_.Cancel();
  logic_.pbOutputBrowseClick();
  ui_.Cancel();
  logic_.OpenClick();
  ui_.Cancel();
  logic_.pbInputBrowseClick();
  EXPECT_EQ(logic_.GetSaveDialog().DefaultExt, "*.cvt");
  // Two handlers have set the same bit by now. Equality shows that setting it again leaves one
  // flag, and that no other option has joined it.
  EXPECT_EQ(logic_.GetSaveDialog().Options, unsigned{ofOverwritePrompt});
  EXPECT_EQ(logic_.GetOpenDialog().Options, unsigned{ofFileMustExist});
}

TEST_F(ConvertFormLogicTest, SettingsDialogsOpenInTheFolderOfTheCurrentFile) {
  const std::filesystem::path sub = dir_.path() / "jobs";
  std::filesystem::create_directory(sub);
  const std::string path = (sub / "job.cvt").string();
  testutil::WriteFile(path, kTwelveLines);
  // No choice is queued, so both dialogs count as cancelled and the current file stays what it
  // was. If the first one opened a file, the folder shown by the second would change.
  auto folders_shown = [this] {
    ui_.ClearEvents();
    logic_.OpenClick();
    logic_.SaveAsClick();
    std::vector<std::string> folders;
    for (const auto& shown : ui_.Dialogs()) folders.push_back(shown.dialog.InitialDir);
    return folders;
  };
  EXPECT_EQ(folders_shown(), (std::vector<std::string>{"", ""})) << "no current file yet";

  ui_.Choose(path);
  logic_.OpenClick();
  EXPECT_EQ(folders_shown(), (std::vector<std::string>{sub.string(), sub.string()}));

  logic_.ClearClick();
  EXPECT_EQ(folders_shown(), (std::vector<std::string>{"", ""}));
}

TEST_F(ConvertFormLogicTest, FileNamedAtStartOpensLikeFileOpen) {
  const std::string path = WriteSettingsFile("start.cvt", kTwelveLines);
  const std::filesystem::path old_current = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back right after the call. The
  // relative name has to become a full path while this folder is current, or the later Save would
  // look in the wrong place.
  std::filesystem::current_path(dir_.path());
  logic_.OpenSettingsFile("start.cvt");
  std::filesystem::current_path(old_current);

  EXPECT_EQ(Get(TEntry::kInputFile), "/data/in put.txt");
  EXPECT_EQ(Get(TEntry::kFlagsCol), "0");
  EXPECT_EQ(Get(TEntry::kOutLength), "29");
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str()) << "kept as a full path";
  // A file named at the start is opened without a dialog, a message or a busy cursor.
  EXPECT_TRUE(ui_.events().empty());

  // Save goes back to that file, without a dialog, from any current folder.
  Set(TEntry::kSiteCol, "3");
  logic_.SaveClick();
  EXPECT_TRUE(ui_.Dialogs().empty());
  EXPECT_NE(testutil::ReadFile(path).find("Site Column = 3\r\n"), std::string::npos);
}

TEST_F(ConvertFormLogicTest, MissingFileNamedAtStartIsALibraryErrorAndCreatesNothing) {
  FillAll();
  const std::string path = dir_.File("absent.cvt");
  EXPECT_THROW(logic_.OpenSettingsFile(path), ZdFileException);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Get(TEntry::kInputFile), input_);
  EXPECT_TRUE(ui_.events().empty());
}

TEST(ConvertFormLogicLibraryTest, ConstructionStartsTheLibraryAndFormDestroyStopsIt) {
  TRecordingUi ui;
  // With just two arguments the constructor uses its defaults for the run, the thread and the
  // clock. The flag type registry serves as the sign of the library's state: it is there after
  // construction and gone after FormDestroy.
  TConvertFormLogic logic(ui, ui);
  EXPECT_NE(GetFlagTypeRegistry(), nullptr);
  logic.FormDestroy();
  EXPECT_EQ(GetFlagTypeRegistry(), nullptr);
  EXPECT_TRUE(ui.events().empty());
}

// --- The format list ---------------------------------------------------------

constexpr TFormControl kColumnBoxes[] = {
    TFormControl::kSiteCol,     TFormControl::kHistCol,    TFormControl::kBehCol,
    TFormControl::kInLength,    TFormControl::kICD2HistCol, TFormControl::kICD2BehCol,
    TFormControl::kFlagsCol,    TFormControl::kOutLength};

// Tests name a format and not its place in the list, so they still hold if the list is reordered.
// The result is -1 for a format that the list does not offer.
int IndexOf(TJobFormat format) {
  for (int i = 0; i < TConvertFormLogic::kFormatChoiceCount; ++i) {
    if (TConvertFormLogic::kFormatChoices[i].format == format) return i;
  }
  return -1;
}

TEST_F(ConvertFormLogicTest, ANewWindowIsSetForFixedLengthRecords) {
  EXPECT_EQ(ui_.GetFormatIndex(), 0);
  EXPECT_EQ(std::string(TConvertFormLogic::kFormatChoices[0].text),
            "Fixed-length records (columns above)");
  for (TFormControl box : kColumnBoxes) EXPECT_TRUE(ui_.enabled(box));
  EXPECT_FALSE(ui_.enabled(TFormControl::kReplaceIcdo2));
  EXPECT_FALSE(ui_.GetReplaceChecked());
  EXPECT_TRUE(ui_.enabled(TFormControl::kRun));
  EXPECT_TRUE(ui_.enabled(TFormControl::kFileMenu));
  EXPECT_EQ(ui_.found(), "");
  EXPECT_EQ(ui_.status(), "");
  EXPECT_FALSE(ui_.timer_running());
}

TEST_F(ConvertFormLogicTest, FormatListEnablesTheControlsTheFormatTakes) {
  FillAll();
  // The name must not lead to a readable file. With input_ the automatic format would find
  // fixed-length records and enable the column boxes, and the loop's checks would fail for kAuto.
  Set(TEntry::kInputFile, dir_.File("not there yet.xml"));  // nothing found: no records
  for (TJobFormat format : {TJobFormat::kNaaccrXml, TJobFormat::kNaaccrFlat, TJobFormat::kCsv,
                            TJobFormat::kAuto}) {
    SCOPED_TRACE(JobFormatName(format));
    ui_.SetFormatIndex(IndexOf(format));
    logic_.FormatChanged();
    for (TFormControl box : kColumnBoxes) EXPECT_FALSE(ui_.enabled(box));
    EXPECT_TRUE(ui_.enabled(TFormControl::kReplaceIcdo2));
    EXPECT_EQ(Get(TEntry::kSiteCol), "1") << "greyed boxes keep their texts";
    EXPECT_TRUE(ui_.enabled(TFormControl::kInputFile));
    EXPECT_TRUE(ui_.enabled(TFormControl::kReviewFile));
  }
  // Ticked while the box is still usable, so the check at the end shows that the change back to
  // fixed-length records unticks it.
  ui_.SetReplaceChecked(true);
  ui_.SetFormatIndex(IndexOf(TJobFormat::kFixed));
  logic_.FormatChanged();
  for (TFormControl box : kColumnBoxes) EXPECT_TRUE(ui_.enabled(box));
  EXPECT_FALSE(ui_.enabled(TFormControl::kReplaceIcdo2));
  EXPECT_FALSE(ui_.GetReplaceChecked()) << "fixed-length records always get their columns";
}

TEST_F(ConvertFormLogicTest, FindFromTheInputFileShowsWhatWasFound) {
  const std::string xml = dir_.File("reg.xml");
  testutil::WriteFile(xml, "<?xml version=\"1.0\"?>\n<NaaccrData>\n</NaaccrData>\n");
  const std::string cut = dir_.File("cut.gz");
  // The length is passed because the last of the four bytes is NUL, where a conversion from a
  // plain C string would end.
  testutil::WriteFile(cut, std::string("\x1F\x8B\x08\x00", 4));
  ui_.SetFormatIndex(IndexOf(TJobFormat::kAuto));
  // The column boxes open up only when fixed-length records are found, and the Replace box is
  // their opposite. A missing file and a folder show no text at all, while a file that cannot be
  // read as any format says so.
  const struct {
    std::string input;
    const char* found;
    bool columns;  // the column boxes usable
  } cases[] = {
      {xml, "found: NAACCR XML", false},
      {input_, "found: fixed-length records", true},
      {dir_.File("not-yet.txt"), "", false},
      {dir_.path().string(), "", false},
      {cut, "found: nothing readable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Set(TEntry::kInputFile, c.input);
    logic_.InputFileChanged();
    EXPECT_EQ(ui_.found(), c.found);
    EXPECT_EQ(ui_.enabled(TFormControl::kSiteCol), c.columns);
    EXPECT_EQ(ui_.enabled(TFormControl::kReplaceIcdo2), !c.columns);
  }
  // Browse and dropping show it too; another format shows nothing.
  Set(TEntry::kInputFile, "");
  // The empty name clears the text left by the last case, so what shows next must come from the
  // Browse button's own look at the file.
  logic_.InputFileChanged();
  ui_.Choose(xml);
  logic_.pbInputBrowseClick();
  EXPECT_EQ(ui_.found(), "found: NAACCR XML");
  logic_.FilesDropped({input_});
  EXPECT_EQ(ui_.found(), "found: fixed-length records");
  ui_.SetFormatIndex(IndexOf(TJobFormat::kCsv));
  logic_.FormatChanged();
  EXPECT_EQ(ui_.found(), "");
}

// --- Run for the registry formats ----------------------------------------------

TEST_F(ConvertFormLogicTest, RegistryFormatsAreCheckedForTheirFilesOnly) {
  ui_.SetFormatIndex(IndexOf(TJobFormat::kCsv));
  logic_.FormatChanged();
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Input File Name must be specified.", "Error!"},
                                      {"Input File does not exsist.", "Error!"}}));
  ui_.ClearEvents();
  Set(TEntry::kInputFile, input_);
  // All column boxes are empty too, but for this format the output name is the next thing missing.
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Output File Name must be specified.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());

  // Neither a report nor any column is needed.
  ui_.ClearEvents();
  Set(TEntry::kOutputFile, dir_.File("out.csv"));
  ui_.SetText(TFormControl::kReviewFile, dir_.File("review.csv"));
  ui_.SetText(TFormControl::kSummaryFile, dir_.File("summary.csv"));
  ui_.SetReplaceChecked(true);
  Run();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Finished", "Convert"}}));
  ASSERT_EQ(runs_.size(), 1u);
  const TConversionJob& job = runs_[0];
  EXPECT_EQ(job.format, TJobFormat::kCsv);
  EXPECT_EQ(job.input.name, input_);
  // The report is optional for this format, and its empty box goes into the job as an empty name.
  EXPECT_EQ(job.report.name, "");
  EXPECT_EQ(job.review.name, dir_.File("review.csv"));
  EXPECT_EQ(job.summary.name, dir_.File("summary.csv"));
  EXPECT_TRUE(job.replace_icdo2);
}

TEST_F(ConvertFormLogicTest, AFixedJobTakesTheReviewListAndSummaryToo) {
  FillAll();
  ui_.SetText(TFormControl::kReviewFile, dir_.File("review.csv"));
  // The tick is set directly, without a call of FormatChanged that would remove it, so the job
  // itself has to leave the choice out for this format.
  ui_.SetReplaceChecked(true);  // greyed, and never sent for fixed-length records
  Run();
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].format, TJobFormat::kFixed);
  EXPECT_EQ(runs_[0].review.name, dir_.File("review.csv"));
  EXPECT_EQ(runs_[0].summary.name, "");
  EXPECT_FALSE(runs_[0].replace_icdo2);
}

// --- A run on its thread ---------------------------------------------------------

TEST_F(ConvertFormLogicTest, ARunLeavesTheWindowToCancelAndShowsItsProgress) {
  FillAll();
  ui_.SetText(TFormControl::kReviewFile, "/data/review.csv");
  // The click only hands the job to the deferred thread, which lets the test look at the window
  // between start and run.
  logic_.pbRunClick();
  // Started, not yet run: the window is the run's.
  ASSERT_TRUE(logic_.IsRunning());
  EXPECT_TRUE(thread_->pending());
  EXPECT_TRUE(ui_.timer_running());
  EXPECT_EQ(ui_.timer_ms(), TConvertFormLogic::kTimerMilliseconds);
  EXPECT_TRUE(ui_.busy());
  for (int i = 0; i < kFormControlCount; ++i) {
    const auto control = static_cast<TFormControl>(i);
    // The comparison works both ways: Cancel must be enabled and all other controls disabled.
    EXPECT_EQ(ui_.enabled(control), control == TFormControl::kCancel) << i;
  }
  EXPECT_EQ(ui_.focus(), TFormControl::kCancel);
  EXPECT_EQ(ui_.progress(), kProgressUnknown);
  logic_.TimerTick();
  EXPECT_EQ(ui_.progress(), kProgressUnknown) << "no size known yet";
  EXPECT_EQ(ui_.status(), "Converting: 0 records done");

  // Handlers that would change the window or start another run do nothing.
  logic_.pbRunClick();
  logic_.ClearClick();
  logic_.FilesDropped({"/elsewhere/x.txt"});
  EXPECT_FALSE(logic_.ExitClick());
  // Still one start, so the second click did not queue another run.
  EXPECT_EQ(thread_->starts(), 1);
  EXPECT_EQ(Get(TEntry::kInputFile), input_);
  EXPECT_TRUE(ui_.Dialogs().empty());

  // The run reports; each tick shows the share done and the time left.
  during_run_ = [this](TRunObserver* observer) {
    now_ = 10;
    // A quarter is done after 10 s, so the other three quarters need 10 * 750 / 250 = 30 s. The
    // third argument is the number of records and has no part in the estimate.
    observer->Progress(250, 1000, 42);
    logic_.TimerTick();
    EXPECT_EQ(ui_.progress(), 250);
    EXPECT_EQ(ui_.status(), "Converting: 42 records done, about 30 s left");
    now_ = 20;
    observer->Progress(1000, 1000, 300);
    logic_.TimerTick();
    EXPECT_EQ(ui_.progress(), kProgressFull);
    EXPECT_EQ(ui_.status(), "Converting: 300 records done");
  };
  result_.counts.records_read = 300;
  result_.counts.not_converted = 48;
  result_.counts.hand_review = 70;
  // The "busy" event of the click is removed here, so the list checked below starts with "idle".
  ui_.ClearEvents();
  thread_->RunNow();
  EXPECT_TRUE(logic_.IsRunning()) << "until the tick that sees the end";
  logic_.TimerTick();
  EXPECT_FALSE(logic_.IsRunning());
  EXPECT_FALSE(ui_.timer_running());
  // Converted records are the rest: 300 - 48 = 252. The 70 for hand review are counted separately
  // and are not taken off, so the three numbers need not add up to the total.
  EXPECT_EQ(ui_.status(),
            "300 records: 252 converted, 48 not converted, 70 for hand review; review list: "
            "/data/review.csv");
  EXPECT_EQ(ui_.progress(), kProgressFull);
  std::vector<std::string> kinds;
  for (const auto& e : ui_.events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"idle", "message"}));
  EXPECT_EQ(ui_.Messages(), (Messages{{"Finished", "Convert"}}));
  for (int i = 0; i < kFormControlCount; ++i) {
    const auto control = static_cast<TFormControl>(i);
    // Everything is usable again except the Replace box, which stays greyed for fixed-length
    // records.
    EXPECT_EQ(ui_.enabled(control), control != TFormControl::kReplaceIcdo2) << i;
  }
  EXPECT_EQ(ui_.focus(), TFormControl::kRun);
}

TEST_F(ConvertFormLogicTest, TimeLeftIsToldInSecondsMinutesOrHours) {
  FillAll();
  logic_.pbRunClick();
  // The clock stands at 0 when the run starts. In the second case 30 * 800 / 200 = 120 s, shown as
  // 2 min 0 s; in the third 100 * 990 / 10 = 9900 s, shown as 2 h 45 min. The share done falls
  // from case to case, so each estimate must come from the latest report alone.
  const struct {
    double now;
    uint64_t done;
    const char* status;
  } cases[] = {
      {0.5, 500, "Converting: 7 records done"},  // under a second: no estimate
      {30, 200, "Converting: 7 records done, about 2 min 0 s left"},
      {100, 10, "Converting: 7 records done, about 2 h 45 min left"},
  };
  during_run_ = [&](TRunObserver* observer) {
    for (const auto& c : cases) {
      now_ = c.now;
      observer->Progress(c.done, 1000, 7);
      logic_.TimerTick();
      EXPECT_EQ(ui_.status(), c.status);
    }
  };
  thread_->RunNow();
  logic_.TimerTick();
}

TEST_F(ConvertFormLogicTest, ErrorsOfTheRunAreShownOnceItHasEnded) {
  run_error_ = [] {
    try {
      RaiseICDException("Cannot read input file \"x\"", "Cwrapper");
    } catch (ICDException& e) {
      e.AddCallPath("Wrapper()", "Cwrapper");
      throw;
    }
  };
  FillAll();
  logic_.pbRunClick();
  // The exception must not leave this call: it is kept with the run and dealt with at the tick,
  // because message boxes belong to the window's own thread.
  thread_->RunNow();
  EXPECT_TRUE(ui_.Messages().empty()) << "nothing shown from the run's thread";
  testing::internal::CaptureStdout();
  logic_.TimerTick();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Wrapper() of Cwrapper\r\npbRunClick of TfrmMain",
                                       "Cannot read input file \"x\""}}));
  EXPECT_EQ(ui_.status(), "");
  EXPECT_TRUE(ui_.enabled(TFormControl::kRun));

  // Anything else passes out of the tick, as out of any handler.
  ui_.ClearEvents();
  run_error_ = [] { throw std::runtime_error("no memory"); };
  logic_.pbRunClick();
  thread_->RunNow();
  // The window has to be restored before the exception goes on. The checks that follow find no
  // run, no busy cursor and a usable Run button.
  EXPECT_THROW(logic_.TimerTick(), std::runtime_error);
  EXPECT_FALSE(logic_.IsRunning());
  EXPECT_FALSE(ui_.busy());
  EXPECT_TRUE(ui_.enabled(TFormControl::kRun));
}

// The real run, stopped: Cancel, and closing the window.
class ConvertFormLogicStopTest : public testing::Test {
 protected:
  // The real conversion is used here, and the output and report files exist beforehand with known
  // texts, so a stopped run that touched them would show.
  ConvertFormLogicStopTest()
      : thread_(new TDeferredThread),
        logic_(ui_, ui_, WrapperRunConversion(), std::unique_ptr<TRunThread>(thread_)) {
    testutil::WriteFile(dir_.File("in.txt"), kInputRecords);
    testutil::WriteFile(dir_.File("out.txt"), "old output");
    testutil::WriteFile(dir_.File("report.txt"), "old report");
    const std::pair<TEntry, std::string> entries[] = {
        {TEntry::kInputFile, dir_.File("in.txt")}, {TEntry::kOutputFile, dir_.File("out.txt")},
        {TEntry::kReportFile, dir_.File("report.txt")}, {TEntry::kSiteCol, "1"},
        {TEntry::kHistCol, "5"}, {TEntry::kBehCol, "9"}, {TEntry::kInLength, "20"},
        {TEntry::kICD2HistCol, "21"}, {TEntry::kICD2BehCol, "25"}, {TEntry::kFlagsCol, "26"},
        {TEntry::kOutLength, "29"}};
    for (const auto& [entry, text] : entries) ui_.SetText(entry, text);
    // The review list is named but not created, so if a stopped run left one behind it would be a
    // fourth file in the folder.
    ui_.SetText(TFormControl::kReviewFile, dir_.File("review.csv"));
  }

  // Every file as it was before the run, and nothing beside them.
  void ExpectFilesAsTheyWere() {
    EXPECT_EQ(testutil::ReadFile(dir_.File("in.txt")), kInputRecords);
    EXPECT_EQ(testutil::ReadFile(dir_.File("out.txt")), "old output");
    EXPECT_EQ(testutil::ReadFile(dir_.File("report.txt")), "old report");
    // The count of three catches what the comparisons above cannot: temporary files and a new
    // review list.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              3);
  }

  testutil::TempDir dir_;
  TRecordingUi ui_;
  TDeferredThread* thread_;
  TConvertFormLogic logic_;
};

TEST_F(ConvertFormLogicStopTest, CancelDuringARunStopsItAndChangesNoFile) {
  logic_.pbRunClick();
  ASSERT_TRUE(logic_.IsRunning());
  // The result tells whether the window is to close: false while a run has to be stopped first,
  // true when nothing is running, as at the end of this test.
  EXPECT_FALSE(logic_.pbCancelClick()) << "the window stays";
  EXPECT_EQ(ui_.status(), "Stopping...");
  EXPECT_NE(GetFlagTypeRegistry(), nullptr) << "no shut-down during a run";
  thread_->RunNow();  // the run sees the stop request
  logic_.TimerTick();
  EXPECT_FALSE(logic_.IsRunning());
  EXPECT_EQ(ui_.status(), "Stopped: no file was changed.");
  EXPECT_EQ(ui_.progress(), 0);
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_FALSE(ui_.busy());
  ExpectFilesAsTheyWere();

  // The next run runs whole; Cancel then closes the window as it always did.
  logic_.pbRunClick();
  thread_->RunNow();
  logic_.TimerTick();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Finished", "Convert"}}));
  // The first two input records convert and the third, whose codes are all invalid, does not.
  EXPECT_EQ(ui_.status(), "3 records: 2 converted, 1 not converted, 0 for hand review; review "
                          "list: " + dir_.File("review.csv"));
  EXPECT_TRUE(logic_.pbCancelClick());
  EXPECT_EQ(GetFlagTypeRegistry(), nullptr);
  AppLibraryStartup();  // for the tests after this one
}

TEST_F(ConvertFormLogicStopTest, ClosingDuringARunStopsItAndWaitsForIt) {
  logic_.pbRunClick();
  ASSERT_TRUE(thread_->pending());
  // No RunNow is called in this test: closing has to ask the run to stop and then wait for its end
  // by itself, as the window may not go away under a working thread.
  logic_.FormClosing();
  EXPECT_FALSE(thread_->pending()) << "waited for";
  EXPECT_FALSE(logic_.IsRunning());
  EXPECT_FALSE(ui_.timer_running());
  EXPECT_FALSE(ui_.busy());
  EXPECT_TRUE(ui_.Messages().empty());
  ExpectFilesAsTheyWere();
  logic_.TimerTick();  // a tick already queued finds nothing to do
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST(ConvertFormLogicThreadTest, ARealThreadRunsTheJobAwayFromTheGuiThread) {
  testutil::TempDir dir;
  TRecordingUi ui;
  const std::thread::id gui = std::this_thread::get_id();
  // Written on the run's thread and read after the loop has seen the run end, so the two threads
  // do not use it at the same time.
  std::thread::id ran_on;
  const TRunConversion wrapper = WrapperRunConversion();
  TConvertFormLogic logic(ui, ui, [&](const TConversionJob& job, TRunObserver* observer) {
    ran_on = std::this_thread::get_id();
    return wrapper(job, observer);
  });
  testutil::WriteFile(dir.File("in.csv"),
                      "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\nC181,8240,1\r\n");
  ui.SetFormatIndex(IndexOf(TJobFormat::kCsv));
  ui.SetText(TEntry::kInputFile, dir.File("in.csv"));
  ui.SetText(TEntry::kOutputFile, dir.File("out.csv"));
  logic.pbRunClick();
  // The loop plays the window's timer. Its limit of 3000 rounds, at least a millisecond each,
  // turns a run that does not end into a failed check instead of an endless wait.
  for (int i = 0; i < 3000 && logic.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    logic.TimerTick();
  }
  EXPECT_FALSE(logic.IsRunning());
  EXPECT_NE(ran_on, gui);
  EXPECT_EQ(ui.Messages(), (Messages{{"Finished", "Convert"}}));
  // A single record is told in the singular. It counts both as converted and as one for hand
  // review, so the two numbers overlap.
  EXPECT_EQ(ui.status(), "1 record: 1 converted, 0 not converted, 1 for hand review");
  EXPECT_EQ(testutil::ReadFile(dir.File("out.csv")),
            "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3,histologyIcdO2,behaviorIcdO2\r\n"
            "C181,8240,1,8240,1\r\n");
}

// --- Dropped files ------------------------------------------------------------------

TEST_F(ConvertFormLogicTest, ADroppedFileIsTheInputWithItsOutputsBesideIt) {
  // Only the first of several dropped files is taken. "-icdo2" goes before the whole ending
  // ".xml.gz", and the report name replaces that ending with "-report.txt".
  logic_.FilesDropped({"/data/reg.xml.gz", "/data/other.txt"});
  EXPECT_EQ(Get(TEntry::kInputFile), "/data/reg.xml.gz");
  EXPECT_EQ(Get(TEntry::kOutputFile), "/data/reg-icdo2.xml.gz");
  EXPECT_EQ(Get(TEntry::kReportFile), "/data/reg-report.txt");
  EXPECT_EQ(ui_.GetText(TFormControl::kReviewFile), "") << "optional files stay unnamed";

  // Names already given stay.
  Set(TEntry::kReportFile, "");
  // The output box is still filled and stays as it is, while the emptied report box gets a name
  // from the new input. The backslashes must count as folder separators on any system for that
  // name to come out right.
  logic_.FilesDropped({"C:\\registry\\cases.txt"});
  EXPECT_EQ(Get(TEntry::kInputFile), "C:\\registry\\cases.txt");
  EXPECT_EQ(Get(TEntry::kOutputFile), "/data/reg-icdo2.xml.gz");
  EXPECT_EQ(Get(TEntry::kReportFile), "C:\\registry\\cases-report.txt");
  EXPECT_TRUE(ui_.events().empty());
}

// --- The registry formats' entries in settings files ------------------------------

TEST_F(ConvertFormLogicTest, SettingsFilesKeepTheFormatReviewSummaryAndReplacing) {
  FillForSettings(ui_);
  ui_.SetFormatIndex(IndexOf(TJobFormat::kNaaccrXml));
  // Setting the index does not call the handler, so the test does it, as the window would after a
  // choice in the list.
  logic_.FormatChanged();
  ui_.SetText(TFormControl::kReviewFile, "review.csv");
  ui_.SetText(TFormControl::kSummaryFile, "summary.csv");
  ui_.SetReplaceChecked(true);
  const std::string path = dir_.File("registry.cvt");
  ui_.Choose(path);
  logic_.SaveAsClick();
  // The four extra lines appear because each value differs from a new window's; a fixed job with
  // none of them set writes just the twelve lines.
  EXPECT_EQ(testutil::ReadFile(path), std::string(kTwelveLines) +
                                          "File Format = naaccr-xml\r\n"
                                          "Review File Name = review.csv\r\n"
                                          "Summary File Name = summary.csv\r\n"
                                          "Replace ICD-O-2 Codes = Y\r\n");

  logic_.ClearClick();
  EXPECT_EQ(ui_.GetFormatIndex(), 0);
  EXPECT_FALSE(ui_.GetReplaceChecked());
  EXPECT_EQ(ui_.GetText(TFormControl::kReviewFile), "");
  EXPECT_TRUE(ui_.enabled(TFormControl::kSiteCol));

  ui_.Choose(path);
  logic_.OpenClick();
  EXPECT_EQ(ui_.GetFormatIndex(), IndexOf(TJobFormat::kNaaccrXml));
  EXPECT_EQ(ui_.GetText(TFormControl::kReviewFile), "review.csv");
  EXPECT_EQ(ui_.GetText(TFormControl::kSummaryFile), "summary.csv");
  EXPECT_TRUE(ui_.GetReplaceChecked());
  EXPECT_FALSE(ui_.enabled(TFormControl::kSiteCol));
  EXPECT_TRUE(ui_.enabled(TFormControl::kReplaceIcdo2));

  // An older file, of the twelve lines only, opens as the fixed job it is.
  std::string old_lines = kTwelveLines;
  // The 15 characters replaced are "Flags Column = " without a value. The entry needs a number,
  // because an empty one would come back as "0" and the saved file would no longer match byte for
  // byte.
  old_lines.replace(old_lines.find("Flags Column = "), 15, "Flags Column = 26");
  ui_.Choose(WriteSettingsFile("old.cvt", old_lines));
  // The window still holds the registry job, so the keys missing from this file must reset the
  // format, the review name and the tick to their defaults instead of leaving them.
  logic_.OpenClick();
  EXPECT_EQ(ui_.GetFormatIndex(), 0);
  EXPECT_EQ(ui_.GetText(TFormControl::kReviewFile), "");
  EXPECT_FALSE(ui_.GetReplaceChecked());
  EXPECT_TRUE(ui_.enabled(TFormControl::kSiteCol));
  logic_.SaveClick();
  EXPECT_EQ(testutil::ReadFile(dir_.File("old.cvt")), old_lines) << "saved back byte for byte";
  EXPECT_TRUE(ui_.Messages().empty());
}

}  // namespace
