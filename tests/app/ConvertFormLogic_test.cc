// The conversion window's behaviour without a display: Run's checks and the
// run itself, the Browse buttons, and the settings files of the File menu.
#include "app/ConvertFormLogic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zd/ICDException.h"
#include "tests/app/RecordingUi.h"
#include "zd/ZdException.h"
#include "zd/db/ZdLibrary.h"
#include "zd/os/ZdOsCodePage.h"
#include "tests/testutil.h"

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

constexpr TEntry kAllEntries[] = {TEntry::kInputFile, TEntry::kOutputFile,  TEntry::kReportFile,
                                  TEntry::kSiteCol,   TEntry::kHistCol,     TEntry::kBehCol,
                                  TEntry::kInLength,  TEntry::kICD2HistCol, TEntry::kICD2BehCol,
                                  TEntry::kFlagsCol,  TEntry::kOutLength};

// Three 20-byte records: a plain conversion, one for hand review and one with
// every code invalid.
const char kInputRecords[] =
    "C18181403PATIENT0001\r\n"
    "C50085003PATIENT0002\r\n"
    "X99912347PATIENT0003\r\n";

class ConvertFormLogicTest : public testing::Test {
 protected:
  ConvertFormLogicTest()
      : logic_(ui_, ui_, [this](const TConversionJob& job) {
          runs_.push_back(job);
          busy_during_run_ = ui_.busy();
          if (run_error_) run_error_();
        }) {
    input_ = dir_.File("in.txt");
    testutil::WriteFile(input_, kInputRecords);
  }

  // Fills every box with a usable entry.
  void FillAll() {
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

  std::string WriteSettingsFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    testutil::WriteFile(path, bytes);
    return path;
  }

  testutil::TempDir dir_;
  std::string input_;
  TRecordingUi ui_;
  std::vector<TConversionJob> runs_;
  bool busy_during_run_ = false;
  std::function<void()> run_error_;
  TConvertFormLogic logic_;
};

// --- Run: the checks ---------------------------------------------------------

TEST_F(ConvertFormLogicTest, EveryBoxEmptyShowsExactlyTheTwoInputMessages) {
  logic_.pbRunClick();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Input File Name must be specified.", "Error!"},
                                      {"Input File does not exsist.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(ui_.Dialogs().empty());
}

TEST_F(ConvertFormLogicTest, MissingInputFileShowsOnlyTheExistenceMessage) {
  FillAll();
  Set(TEntry::kInputFile, dir_.File("no-such-file.txt"));
  logic_.pbRunClick();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Input File does not exsist.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ConvertFormLogicTest, FirstFailureStopsTheLaterChecks) {
  Set(TEntry::kInputFile, input_);
  logic_.pbRunClick();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Output File Name must be specified.", "Error!"}}));

  ui_.ClearEvents();
  FillAll();
  Set(TEntry::kReportFile, "");
  Set(TEntry::kSiteCol, "");
  logic_.pbRunClick();
  EXPECT_EQ(ui_.Messages(), (Messages{{"Report File Name must be specified.", "Error!"}}));
  EXPECT_TRUE(runs_.empty());
}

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
    FillAll();
    Set(entry, "");
    logic_.pbRunClick();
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
  logic_.pbRunClick();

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
  EXPECT_EQ(value(TLayoutEntry::kInLength), -3);
  EXPECT_EQ(value(TLayoutEntry::kOutLength), 0);
  EXPECT_EQ(value(TLayoutEntry::kSiteCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kHistCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kBehCol), 1);
  EXPECT_EQ(value(TLayoutEntry::kIcd2HistCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kIcd2BehCol), 0);
  EXPECT_EQ(value(TLayoutEntry::kFlagsCol), 0);
}

TEST_F(ConvertFormLogicTest, EmptyFlagsBoxPassesZero) {
  for (const char* flags : {"", "0"}) {
    SCOPED_TRACE(std::string("flags box '") + flags + "'");
    runs_.clear();
    FillAll();
    Set(TEntry::kFlagsCol, flags);
    logic_.pbRunClick();
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].layout.values[static_cast<int>(TLayoutEntry::kFlagsCol)], 0);
    EXPECT_EQ(Get(TEntry::kFlagsCol), flags) << "the box itself keeps its text";
  }
}

// --- Run: the run and its errors --------------------------------------------

TEST_F(ConvertFormLogicTest, GoodRunShowsOneFinishedBoxAfterTheBusyCursor) {
  FillAll();
  logic_.pbRunClick();
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(busy_during_run_);
  EXPECT_FALSE(ui_.busy());
  std::vector<std::string> kinds;
  for (const auto& e : ui_.events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"busy", "idle", "message"}));
  EXPECT_EQ(ui_.Messages(), (Messages{{"Finished", "Convert"}}));
}

TEST_F(ConvertFormLogicTest, RunErrorShowsCallPathWithMessageAsCaption) {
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
  testing::internal::CaptureStdout();
  logic_.pbRunClick();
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
  run_error_ = [] { RaiseZdException("disk on fire", "ZdIO"); };
  FillAll();
  EXPECT_THROW(logic_.pbRunClick(), ZdException);
  EXPECT_FALSE(ui_.busy());
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST(ConvertFormLogicWrapperTest, RealRunConvertsAndReportsItsErrors) {
  testutil::TempDir dir;
  TRecordingUi ui;
  TConvertFormLogic logic(ui, ui);  // the real Wrapper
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

  logic.pbRunClick();
  EXPECT_EQ(ui.Messages(), (Messages{{"Finished", "Convert"}}));
  const std::string output = testutil::ReadFile(dir.File("out.txt"));
  ASSERT_EQ(output.size(), 3u * 31u);
  EXPECT_EQ(output.substr(0, 20), "C18181403PATIENT0001");
  EXPECT_EQ(output.substr(20, 5), "81403");
  EXPECT_EQ(output.substr(25, 4), std::string(4, '\0')) << "no flags without a flags column";
  EXPECT_EQ(output.substr(29, 2), "\r\n");
  EXPECT_NE(testutil::ReadFile(dir.File("rep.txt")).find("Records read from input file:"),
            std::string::npos);

  // An output file in a missing folder: the error box, no "Finished".
  ui.ClearEvents();
  ui.SetText(TEntry::kOutputFile, dir.File("missing/out.txt"));
  testing::internal::CaptureStdout();
  logic.pbRunClick();
  testing::internal::GetCapturedStdout();
  const Messages shown = ui.Messages();
  ASSERT_EQ(shown.size(), 1u);
  const std::string& call_path = shown[0].first;
  const std::string tail = "Wrapper() of Cwrapper\r\npbRunClick of TfrmMain";
  ASSERT_GE(call_path.size(), tail.size());
  EXPECT_EQ(call_path.substr(call_path.size() - tail.size()), tail);
  EXPECT_FALSE(shown[0].second.empty());

  // A record length with a digit too many is refused before any file is made.
  ui.ClearEvents();
  ui.SetText(TEntry::kOutputFile, dir.File("out2.txt"));
  ui.SetText(TEntry::kOutLength, "2900000000");
  testing::internal::CaptureStdout();
  logic.pbRunClick();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].second,
            "Length of Output Record is 2900000000; it must be at most 1048576 bytes");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out2.txt")));
}

// --- Browse ------------------------------------------------------------------

TEST_F(ConvertFormLogicTest, BrowseButtonsSetTheirDialogsAndTrimTheChoice) {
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
    ui_.Cancel();
    (logic_.*c.click)();
    EXPECT_EQ(Get(c.entry), "before") << "a cancelled dialog changes nothing";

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
      EXPECT_NE(shown.dialog.Options & c.option, 0u);
    }
    EXPECT_TRUE(ui_.Messages().empty());
  }
}

TEST_F(ConvertFormLogicTest, BrowseOpensInTheFolderOfTheNamedFile) {
  const std::filesystem::path sub = dir_.path() / "sub";
  std::filesystem::create_directory(sub);
  const std::string here = std::filesystem::current_path().string();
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
  EXPECT_EQ(Get(TEntry::kFlagsCol), "0");
  EXPECT_EQ(Get(TEntry::kOutLength), "29");
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ConvertFormLogicTest, SaveAfterOpenWritesWithoutADialog) {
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
  logic_.ClearClick();

  ui_.ClearEvents();
  const std::string chosen = dir_.File("new.cvt");
  ui_.Choose(chosen);
  logic_.SaveClick();
  ASSERT_EQ(ui_.Dialogs().size(), 1u);
  EXPECT_EQ(ui_.Dialogs()[0].kind, "save");
  EXPECT_STREQ(logic_.GetCurrentFileName(), chosen.c_str());
  EXPECT_EQ(testutil::ReadFile(path), "[Conversion Information]\n") << "old file untouched";
  EXPECT_EQ(testutil::ReadFile(chosen).substr(0, 26), "[Conversion Information]\r\n");
}

TEST_F(ConvertFormLogicTest, SavingKeepsTheCharacterSetOfTheFileOpened) {
  const std::string cafe = "caf\xC3\xA9.txt";  // UTF-8
  std::string file_cafe = cafe;                // as an older program wrote it
#ifdef _WIN32
  if (!ZdOsUtf8ToAnsi(cafe, &file_cafe)) GTEST_SKIP() << "the system's code page has no e-acute";
#endif
  const std::string old_file = WriteSettingsFile(
      "old.cvt", "[Conversion Information]\r\nInput File Name = " + file_cafe + "\r\n");
  ui_.Choose(old_file);
  logic_.OpenClick();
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
  for (const char* bytes : {"", "[Other]\r\nSite Column = 4\r\n"}) {
    SCOPED_TRACE(bytes);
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
  EXPECT_THROW(logic_.OpenClick(), ZdFileException);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Get(TEntry::kInputFile), before);
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ConvertFormLogicTest, NumberBoxesComeBackAsWholeNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"12a", "0"}, {"0x1A", "26"}, {" 7 ", "7"}, {"-4", "-4"}, {"", "0"}};
  const std::string path = dir_.File("numbers.cvt");
  for (const auto& [saved, shown] : cases) {
    SCOPED_TRACE(saved);
    FillAll();
    Set(TEntry::kHistCol, saved);
    ui_.Choose(path);
    logic_.SaveAsClick();
    ui_.Choose(path);
    logic_.OpenClick();
    EXPECT_EQ(Get(TEntry::kHistCol), shown);
  }
}

TEST_F(ConvertFormLogicTest, UnreadableFileLeavesTheBoxesButNamesTheFile) {
  FillAll();
  const std::string path =
      WriteSettingsFile("bad.cvt", "[Conversion Information]\rSite Column = 3\n");
  ui_.Choose(path);
  EXPECT_THROW(logic_.OpenClick(), ZdException);
  EXPECT_EQ(Get(TEntry::kSiteCol), "1");
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str());
}

TEST_F(ConvertFormLogicTest, FailedSaveThrowsAndKeepsWhatWasThere) {
  // The chosen name is a folder holding a file: the save must fail and leave
  // the folder as it was.
  const std::string folder = dir_.File("taken.cvt");
  std::filesystem::create_directory(folder);
  testutil::WriteFile(folder + "/inside", "keep me");
  FillAll();
  ui_.Choose(folder);
  EXPECT_THROW(logic_.SaveAsClick(), ZdException);
  EXPECT_EQ(testutil::ReadFile(folder + "/inside"), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "no temporary file left behind";
}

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
  EXPECT_EQ(logic_.GetSaveDialog().Options, unsigned{ofOverwritePrompt});
  EXPECT_EQ(logic_.GetOpenDialog().Options, unsigned{ofFileMustExist});
}

TEST_F(ConvertFormLogicTest, SettingsDialogsOpenInTheFolderOfTheCurrentFile) {
  const std::filesystem::path sub = dir_.path() / "jobs";
  std::filesystem::create_directory(sub);
  const std::string path = (sub / "job.cvt").string();
  testutil::WriteFile(path, kTwelveLines);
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
  std::filesystem::current_path(dir_.path());
  logic_.OpenSettingsFile("start.cvt");
  std::filesystem::current_path(old_current);

  EXPECT_EQ(Get(TEntry::kInputFile), "/data/in put.txt");
  EXPECT_EQ(Get(TEntry::kFlagsCol), "0");
  EXPECT_EQ(Get(TEntry::kOutLength), "29");
  EXPECT_STREQ(logic_.GetCurrentFileName(), path.c_str()) << "kept as a full path";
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
  TConvertFormLogic logic(ui, ui);
  EXPECT_NE(GetFlagTypeRegistry(), nullptr);
  logic.FormDestroy();
  EXPECT_EQ(GetFlagTypeRegistry(), nullptr);
  EXPECT_TRUE(ui.events().empty());
}

}  // namespace
