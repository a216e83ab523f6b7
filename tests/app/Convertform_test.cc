// The real Qt window on the offscreen platform: its texts, menu, tab order,
// a real conversion through "Run" on its thread, Cancel and closing during a
// run, the format list, dropped files, errors at the Qt boundary, and the Qt
// file dialogs' settings.
#include "app/Convertform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QThread>
#include <QUrl>
#include <QImage>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/ConvertApplication.h"
#include "app/QtUiPort.h"
#include "tests/app/RecordingUi.h"
#include "app/TopLevelError.h"
#include "zd/ZdException.h"
#include "zd/db/ZdLibrary.h"
#include "tests/testutil.h"

namespace {

// One application for the whole test program; its own reports are recorded.
TRecordingUi& ApplicationUi() {
  // Built on the first call and never deleted, so the pointer handed to the application object
  // stays valid until the process ends. Because all tests share it, a test that counts messages
  // here must clear the recorded events first.
  static TRecordingUi* ui = new TRecordingUi;
  return *ui;
}

// May be called by any test, in any order: the first call builds the application and later calls
// do nothing. The application is never deleted either.
void EnsureApplication() {
  // Qt keeps references to argc and argv for as long as the application object lives, so these
  // three are static; plain locals would be gone after this function returned.
  static int argc = 1;
  static char name[] = "icdo3to2-gui-test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object per process, so a second one must not be built when another
  // test has already made it.
  if (QCoreApplication::instance() == nullptr) {
    new TConvertApplication(argc, argv, &ApplicationUi());
  }
}

// Lets the event loop run until `done` holds (at most 30 seconds).
bool Until(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running any events. After 30000 ms the answer is false, which callers turn into a failed
  // assertion instead of a test that hangs.
  while (!done()) {
    if (waited.elapsed() > 30000) return false;
    // Results from a run's thread reach the window only while events are processed here. The call
    // returns as soon as nothing is pending, so the short sleep below keeps the loop from using a
    // full processor while it waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

// The member order matters: the window is built last, with the address of `ui_`, and destroyed
// first, so the recorder and the temporary folder outlive it.
class ConvertformTest : public testing::Test {
 protected:
  // The comma expression makes sure the application exists before the window is built, since Qt
  // widgets cannot be created without one. Its value is simply `&ui_`.
  ConvertformTest() : window_((EnsureApplication(), &ui_)) {}

  // Looks through all descendants by object name and type. A miss is recorded as a non-fatal
  // failure and returns null, so tests that go on to use the pointer check it first.
  template <typename T>
  T* Find(const char* name) {
    T* child = window_.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void SetBox(const char* name, const std::string& text) {
    // Setting the text from code does not count as user editing in Qt (`textEdited` is not
    // emitted). The format list test therefore sends key events where typing itself matters.
    Find<QLineEdit>(name)->setText(QString::fromStdString(text));
  }
  std::string Box(const char* name) { return Find<QLineEdit>(name)->text().toStdString(); }
  QAction* MenuItem(const char* name) { return Find<QAction>(name); }

  testutil::TempDir dir_;
  TRecordingUi ui_;
  TfrmConvert window_;
};

TEST_F(ConvertformTest, CaptionGroupsLabelsAndButtons) {
  EXPECT_EQ(window_.windowTitle(), "ICD-O-3 to ICD-O-2 File Conversion");
  EXPECT_EQ(window_.objectName(), "frmConvert");
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowMinimizeButtonHint);

  const std::pair<const char*, const char*> groups[] = {
      {"GroupBox1", "Input File Information"},
      {"GroupBox2", "Output File Information"},
      {"GroupBox3", "Report File Information"},
      {"GroupBox4", "Registry Formats and Review"}};
  for (const auto& [name, text] : groups) {
    if (auto* group = Find<QGroupBox>(name)) {
      EXPECT_EQ(group->title(), text) << name;
    }
  }
  const std::pair<const char*, const char*> labels[] = {
      {"Label1", "Input File Name:"},
      {"Label2", "ICD-O-3 Topology Start Column (4 characters):"},
      {"Label3", "ICD-O-3 Histology Start Column (4 characters):"},
      {"Label4", "ICD-O-3 Behavior Column (1 character):"},
      {"Label5", "Length of Input Record:"},
      {"Label6", "Output File Name:"},
      {"Label7", "ICD-O-2 Histology Start Column (4 characters):"},
      {"Label8", "ICD-O-2 Behavior Column (1 character):"},
      {"Label9", "Conversion Flags Start Column (4 characters):"},
      {"Label10", "Length of Output Record:"},
      {"Label11", "Report File Name:"},
      {"Label12", "File Format:"},
      {"Label13", "Review List File Name:"},
      {"Label14", "Summary File Name:"}};
  for (const auto& [name, text] : labels) {
    QLabel* label = Find<QLabel>(name);
    if (label == nullptr) continue;
    EXPECT_EQ(label->text(), text) << name;
    // Every text fits: the label is given at least the room its font needs.
    window_.show();
    // Layouts settle the widths when the window is shown, so the check has to come after `show()`.
    // Calling it again for the next label changes nothing.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
  }
  const std::pair<const char*, const char*> buttons[] = {{"pbInputBrowse", "Browse..."},
                                                         {"pbOutputBrowse", "Browse..."},
                                                         {"pbReportBrowse", "Browse..."},
                                                         {"pbReviewBrowse", "Browse..."},
                                                         {"pbSummaryBrowse", "Browse..."},
                                                         {"pbRun", "Run"},
                                                         {"pbCancel", "Cancel"}};
  for (const auto& [name, text] : buttons) {
    QPushButton* button = Find<QPushButton>(name);
    if (button == nullptr) continue;
    EXPECT_EQ(button->text(), text) << name;
    // With neither flag set, Qt's default-button handling cannot turn Enter in a text box into a
    // press of Run or Cancel.
    EXPECT_FALSE(button->isDefault() || button->autoDefault()) << name;
  }
  for (const char* name :
       {"ebInputFile", "ebSiteCol", "ebHistCol", "ebBehCol", "ebInLength", "ebOutputFile",
        "ebICD2HistCol", "ebICD2BehCol", "ebFlagsCol", "ebOutLength", "ebReportFile",
        "ebReviewFile", "ebSummaryFile"}) {
    EXPECT_EQ(Box(name), "") << name;
  }
  QComboBox* formats = Find<QComboBox>("cbFileFormat");
  ASSERT_NE(formats, nullptr);
  QStringList items;
  for (int i = 0; i < formats->count(); ++i) items << formats->itemText(i);
  // The order is part of the contract, because other tests choose by index: 1 is NAACCR XML for
  // the held runs and 4 is the item that finds the format.
  EXPECT_EQ(items, (QStringList{"Fixed-length records (columns above)", "NAACCR XML",
                                "NAACCR flat records", "CSV with a header row",
                                "Find from the input file"}));
  EXPECT_EQ(formats->currentIndex(), 0);
  QCheckBox* replace = Find<QCheckBox>("cbReplaceIcdo2");
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->text(), "Replace existing ICD-O-2 codes");
  EXPECT_FALSE(replace->isChecked());
  // Greyed for the fixed-length format, which is the one selected at the start. The format list
  // test sees it become usable once the last item is chosen.
  EXPECT_FALSE(replace->isEnabled());
  window_.close();
}

TEST_F(ConvertformTest, ComponentsSitInTheirGroups) {
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"GroupBox1",
       {"Label1", "Label2", "Label3", "Label4", "Label5", "ebInputFile", "pbInputBrowse",
        "ebSiteCol", "ebHistCol", "ebBehCol", "ebInLength"}},
      {"GroupBox2",
       {"Label6", "Label7", "Label8", "Label9", "Label10", "ebOutputFile", "pbOutputBrowse",
        "ebICD2HistCol", "ebICD2BehCol", "ebFlagsCol", "ebOutLength"}},
      {"GroupBox3", {"Label11", "ebReportFile", "pbReportBrowse"}},
  };
  for (const auto& [group_name, members] : groups) {
    QGroupBox* group = Find<QGroupBox>(group_name);
    ASSERT_NE(group, nullptr);
    for (const char* member : members) {
      QWidget* widget = Find<QWidget>(member);
      ASSERT_NE(widget, nullptr);
      // `isAncestorOf` also accepts indirect children, so a layout with extra container widgets
      // between group and box would still pass.
      EXPECT_TRUE(group->isAncestorOf(widget)) << member << " in " << group_name;
    }
  }
  for (const char* outside : {"pbRun", "pbCancel"}) {
    QWidget* widget = Find<QWidget>(outside);
    ASSERT_NE(widget, nullptr);
    for (const char* group_name : {"GroupBox1", "GroupBox2", "GroupBox3"}) {
      EXPECT_FALSE(Find<QGroupBox>(group_name)->isAncestorOf(widget)) << outside;
    }
  }
}

TEST_F(ConvertformTest, FileMenuItems) {
  QMenu* file = Find<QMenu>("File1");
  ASSERT_NE(file, nullptr);
  // `title()` returns a copy, so removing the `&` that marks the keyboard shortcut letter leaves
  // the menu itself unchanged.
  EXPECT_EQ(file->title().remove('&'), "File");
  std::vector<std::pair<std::string, std::string>> items;
  for (QAction* action : file->actions()) {
    if (action->isSeparator()) continue;
    items.emplace_back(action->objectName().toStdString(),
                       action->text().remove('&').toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"Clear", "Clear"},
                                                                     {"Open", "Open..."},
                                                                     {"Save", "Save"},
                                                                     {"SaveAs", "Save As..."},
                                                                     {"Exit", "Exit"}}));
  // One action on the menu bar means File is the only top-level menu.
  EXPECT_EQ(window_.menuBar()->actions().size(), 1);
}

TEST_F(ConvertformTest, TabOrderRunsGroupByGroup) {
  std::vector<std::string> order;
  QWidget* widget = Find<QWidget>("ebInputFile");
  ASSERT_NE(widget, nullptr);
  // The focus chain is a ring that also holds labels, containers and unnamed inner widgets. The
  // walk therefore stops at 22 names, the length of the expected list, and `guard` ends it after
  // 200 steps if fewer are found.
  for (int guard = 0; guard < 200 && order.size() < 22; ++guard) {
    // Keeps only widgets that Tab can reach and that have a name; strong and wheel focus include
    // the Tab bit, while click-only focus does not.
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && !widget->objectName().isEmpty()) {
      order.push_back(widget->objectName().toStdString());
    }
    widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"ebInputFile", "pbInputBrowse", "ebSiteCol", "ebHistCol",
                                      "ebBehCol", "ebInLength", "ebOutputFile", "pbOutputBrowse",
                                      "ebICD2HistCol", "ebICD2BehCol", "ebFlagsCol", "ebOutLength",
                                      "ebReportFile", "pbReportBrowse", "cbFileFormat",
                                      "ebReviewFile", "pbReviewBrowse", "ebSummaryFile",
                                      "pbSummaryBrowse", "cbReplaceIcdo2", "pbRun", "pbCancel"}));
}

TEST_F(ConvertformTest, RunConvertsARealFile) {
  const std::string input = dir_.File("in.txt");
  // Each record is 20 characters plus CR LF: topology C181 in columns 1-4, histology 8140 in 5-8,
  // behavior 3 in 9, then 11 characters of other data that must be carried through.
  testutil::WriteFile(input,
                      "C18181403PATIENT0001\r\n"
                      "C50085003PATIENT0002\r\n");
  SetBox("ebInputFile", input);
  SetBox("ebOutputFile", dir_.File("out.txt"));
  SetBox("ebReportFile", dir_.File("report.txt"));
  SetBox("ebSiteCol", "1");
  SetBox("ebHistCol", "5");
  SetBox("ebBehCol", "9");
  SetBox("ebInLength", "20");
  // The output adds 9 characters to the 20 of the input: histology in 21-24, behavior in 25 and
  // flags in 26-29, which gives the output length of 29.
  SetBox("ebICD2HistCol", "21");
  SetBox("ebICD2BehCol", "25");
  SetBox("ebFlagsCol", "26");
  SetBox("ebOutLength", "29");
  window_.show();
  Find<QPushButton>("pbRun")->click();
  // The click returns before the run has ended, so the test runs the event loop until the closing
  // message arrives. The status, the progress bar and the files are read only after that.
  ASSERT_TRUE(Until([&] { return !ui_.Messages().empty(); }));

  EXPECT_EQ(ui_.Messages(),
            (std::vector<std::pair<std::string, std::string>>{{"Finished", "Convert"}}));
  EXPECT_EQ(Find<QLabel>("lbStatus")->text(),
            "2 records: 2 converted, 0 not converted, 0 for hand review");
  EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), kProgressFull);
  const std::string output = testutil::ReadFile(dir_.File("out.txt"));
  // Two records of 29 characters, each followed by the two characters CR LF, make 62 bytes.
  ASSERT_EQ(output.size(), 2u * 31u);
  // The untouched 20-character input record comes first, then 8140 and 3 in columns 21-25.
  EXPECT_EQ(output.substr(0, 25), "C18181403PATIENT000181403");
  EXPECT_EQ(output.substr(29, 2), "\r\n");
  const std::string report = testutil::ReadFile(dir_.File("report.txt"));
  EXPECT_NE(report.find("Records read from input file:                   2"), std::string::npos)
      << report;
  EXPECT_EQ(Box("ebFlagsCol"), "26");
  EXPECT_TRUE(window_.isVisible());
  window_.close();
}

// A run whose end the test decides: it reports no size, then waits until it
// is asked to stop or `finish` is set.
struct THeldRun {
  // These flags are atomic because the run sets or reads them on its own thread while the test
  // uses them on the window's thread.
  std::atomic<bool> started{false};
  std::atomic<bool> finish{false};
  std::atomic<bool> asked_to_stop{false};
  TRunConversion Run() {
    // The function captures `this`, so the `THeldRun` must outlive the window that runs it. The
    // tests declare it before the window for that reason.
    return [this](const TConversionJob&, TRunObserver* observer) {
      // Reported before `started` is set, so once a test sees `started` the report has been made.
      // The window may still have to process events before it shows.
      observer->Progress(0, 0, 0);
      started = true;
      while (!finish && !observer->StopRequested()) QThread::msleep(1);
      // Asked again after the loop, because the loop can also end through `finish`. A stop request
      // makes `done` false below, and an end through `finish` alone makes it true.
      asked_to_stop = observer->StopRequested();
      TJobResult result;
      result.done = !asked_to_stop;
      return result;
    };
  }
};

// Shows `window` set up for a NAACCR XML run, presses Run and waits for the
// run to have started.
void StartHeldRun(TfrmConvert& window, const testutil::TempDir& dir, const THeldRun& held) {
  testutil::WriteFile(dir.File("in.xml"), "<NaaccrData/>\n");
  // Index 1 is NAACCR XML. A run in this format starts with just the input and output names, with
  // no column numbers and no report name.
  window.findChild<QComboBox*>("cbFileFormat")->setCurrentIndex(1);
  window.findChild<QLineEdit*>("ebInputFile")->setText(QString::fromStdString(dir.File("in.xml")));
  window.findChild<QLineEdit*>("ebOutputFile")
      ->setText(QString::fromStdString(dir.File("out.xml")));
  window.show();
  window.activateWindow();
  window.findChild<QPushButton*>("pbRun")->click();
  // A fatal assertion can be used here because the function returns void; it leaves only this
  // helper, not the test that called it.
  ASSERT_TRUE(Until([&] { return held.started.load(); }));
}

TEST(ConvertformRunTest, DuringARunOnlyCancelIsUsableAndCancelStopsIt) {
  EnsureApplication();
  testutil::TempDir dir;
  TRecordingUi ui;
  THeldRun held;
  // The second argument replaces the real conversion with the held one. The fixture's window has
  // no such argument, so these tests build their own.
  TfrmConvert window(&ui, held.Run());
  StartHeldRun(window, dir, held);
  auto* progress = window.findChild<QProgressBar*>("ProgressBar1");
  // A maximum of 0 is Qt's busy indicator. The wait is needed because the report comes from the
  // run's thread and shows only after events are processed.
  ASSERT_TRUE(Until([&] { return progress->maximum() == 0; })) << "moving: no size known";
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const bool is_input = qobject_cast<QLineEdit*>(widget) || qobject_cast<QPushButton*>(widget) ||
                          qobject_cast<QComboBox*>(widget) || qobject_cast<QCheckBox*>(widget);
    // Unnamed widgets are inner parts that Qt makes for itself and are not among the window's own
    // controls.
    if (!is_input || widget->objectName().isEmpty()) continue;
    // The comparison works both ways: Cancel must be enabled, and every other named box, button,
    // list and check box must be disabled.
    EXPECT_EQ(widget->isEnabled(), widget->objectName() == "pbCancel")
        << widget->objectName().toStdString();
  }
  EXPECT_FALSE(window.findChild<QAction*>("Open")->isEnabled());
  // The window's own focus: whether the window system has made the window
  // active yet (under load it may not have) is not the window's doing.
  EXPECT_EQ(window.focusWidget(), window.findChild<QPushButton*>("pbCancel"));

  window.findChild<QPushButton*>("pbCancel")->click();
  auto* status = window.findChild<QLabel*>("lbStatus");
  // The click only asks for the stop. The run then ends on its own thread, and the window learns
  // of it through the event loop.
  ASSERT_TRUE(Until([&] { return status->text() == "Stopped: no file was changed."; }))
      << status->text().toStdString();
  EXPECT_TRUE(held.asked_to_stop);
  EXPECT_TRUE(window.isVisible()) << "Cancel during a run only stops it";
  // A finished run shows a "Finished" message, but a stopped one only changes the status text.
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_TRUE(window.findChild<QPushButton*>("pbRun")->isEnabled());
  // After the run the controls return to what the chosen format allows, not simply to enabled, so
  // the column boxes stay grey.
  EXPECT_FALSE(window.findChild<QLineEdit*>("ebSiteCol")->isEnabled()) << "NAACCR XML";
  EXPECT_TRUE(window.findChild<QAction*>("Open")->isEnabled());
  window.close();
}

TEST(ConvertformRunTest, ClosingTheWindowDuringARunStopsItFirst) {
  EnsureApplication();
  testutil::TempDir dir;
  TRecordingUi ui;
  THeldRun held;
  {
    TfrmConvert window(&ui, held.Run());
    StartHeldRun(window, dir, held);
    window.close();
    // Checked directly after `close()` with no events run in between, so `close()` itself must
    // wait for the run's thread to end.
    EXPECT_TRUE(held.asked_to_stop) << "stopped and waited for before the window closed";
    EXPECT_FALSE(window.isVisible());
  }
  // Checked after the window is destroyed at the end of the block, so a message shown during its
  // destruction would be noticed too.
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(ConvertformTest, FormatListGreysTheColumnsAndShowsWhatWasFound) {
  window_.show();
  const std::string xml = dir_.File("reg.xml");
  testutil::WriteFile(xml, "<NaaccrData>\n</NaaccrData>\n");
  QComboBox* formats = Find<QComboBox>("cbFileFormat");
  QLineEdit* site = Find<QLineEdit>("ebSiteCol");
  // Entered while the fixed-length format is still chosen, to show that greying the box keeps its
  // text.
  site->setText("21");
  // Chosen by the keyboard, as a user would: Down to the last item.
  formats->setFocus();
  // Each key press moves one item down, so four presses go from index 0 to 4. `sendEvent` delivers
  // at once, without needing the window to be active.
  for (int i = 0; i < 4; ++i) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(formats, &down);
  }
  ASSERT_EQ(formats->currentIndex(), 4);
  EXPECT_FALSE(site->isEnabled());
  EXPECT_EQ(site->text(), "21");
  EXPECT_TRUE(Find<QCheckBox>("cbReplaceIcdo2")->isEnabled());
  // Typed into the input box.
  QLineEdit* input = Find<QLineEdit>("ebInputFile");
  input->setFocus();
  for (const QChar c : QString::fromStdString(xml)) {
    // Key code 0 with a text is enough, because the line edit inserts the event's text. One event
    // per character makes the box change step by step, as with real typing.
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(input, &key);
  }
  EXPECT_EQ(Find<QLabel>("lbFound")->text(), "found: NAACCR XML");
  window_.close();
}

TEST_F(ConvertformTest, AFileDroppedOnTheWindowBecomesItsInput) {
  window_.show();
  QMimeData data;
  // The file is never created: the names of the output and the report are worked out from the path
  // alone.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.File("reg.xml.gz")))});
  // As a file manager drags it: entering the window, then dropped.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window_, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window_, &drop);
  EXPECT_EQ(Box("ebInputFile"), dir_.File("reg.xml.gz"));
  // The addition goes before the whole double extension: `reg.xml.gz` gives `reg-icdo2.xml.gz`,
  // not `reg.xml-icdo2.gz`. The report name drops both parts and becomes `reg-report.txt`.
  EXPECT_EQ(Box("ebOutputFile"), dir_.File("reg-icdo2.xml.gz"));
  EXPECT_EQ(Box("ebReportFile"), dir_.File("reg-report.txt"));
  window_.close();
}

TEST_F(ConvertformTest, FileMenuSavesAndOpensSettings) {
  const std::string path = dir_.File("job.cvt");
  SetBox("ebInputFile", "in put.txt");
  SetBox("ebOutLength", "29");
  // The answer must be set before the menu item is triggered, because the file dialog is answered
  // within that call.
  ui_.Choose(path);
  MenuItem("SaveAs")->trigger();
  MenuItem("Clear")->trigger();
  EXPECT_EQ(Box("ebInputFile"), "");

  ui_.Choose(path);
  MenuItem("Open")->trigger();
  EXPECT_EQ(Box("ebInputFile"), "in put.txt");
  EXPECT_EQ(Box("ebOutLength"), "29");
  // The column was empty when saved, but it comes back as 0, so an empty number box does not
  // survive saving and opening unchanged.
  EXPECT_EQ(Box("ebSiteCol"), "0");

  ui_.ClearEvents();
  SetBox("ebSiteCol", "3");
  MenuItem("Save")->trigger();
  EXPECT_TRUE(ui_.events().empty()) << "Save after Open asks nothing";
  // Settings are written with CR LF line ends, although the next test shows that a file with plain
  // LF is read as well.
  EXPECT_NE(testutil::ReadFile(path).find("Site Column = 3\r\n"), std::string::npos);
}

TEST_F(ConvertformTest, FileNamedAtStartFillsTheWindowOrIsReported) {
  const std::string path = dir_.File("start.cvt");
  testutil::WriteFile(path, "[Conversion Information]\nSite Column = 21\n");
  window_.OpenSettingsFile(path);
  EXPECT_EQ(Box("ebSiteCol"), "21");
  EXPECT_TRUE(ui_.events().empty());

  // Captured and dropped, so that anything the expected failure writes to standard error stays out
  // of the test output.
  testing::internal::CaptureStderr();
  window_.OpenSettingsFile(dir_.File("absent.cvt"));
  testing::internal::GetCapturedStderr();
  const auto shown = ui_.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, kTopLevelErrorCaption);
  EXPECT_NE(shown[0].first.find("absent.cvt"), std::string::npos) << shown[0].first;
  // A failed open leaves the values already in the window as they were.
  EXPECT_EQ(Box("ebSiteCol"), "21");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("absent.cvt")));
}

TEST_F(ConvertformTest, WindowHasTheProgramIcon) {
  const QImage icon = window_.windowIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(icon.isNull()) << "is Qt's SVG icon engine (libqt6svg6) installed?";
  // Drawn from our SVG: the blue ground at the edge, the white sheet in the middle.
  EXPECT_EQ(icon.pixelColor(2, 16).name(), "#23627f");
  EXPECT_EQ(icon.pixelColor(16, 4).name(), "#fdfdfd");
  EXPECT_FALSE(QApplication::windowIcon().isNull()) << "the application sets it for every window";
}

TEST_F(ConvertformTest, BoxesTakeTextsOfAnyLength) {
  // The name is 40001 characters long, more than the 32767 that a `QLineEdit` accepts by default.
  // With that limit the box would cut it short.
  const std::string long_name = "/" + std::string(40000, 'n');
  const std::string path = dir_.File("long.cvt");
  testutil::WriteFile(path, "[Conversion Information]\nInput File Name = " + long_name + "\n");
  ui_.Choose(path);
  MenuItem("Open")->trigger();
  EXPECT_EQ(Box("ebInputFile").size(), long_name.size());

  ui_.Choose(path);
  MenuItem("SaveAs")->trigger();
  // The file was first written with a plain LF, so finding CR LF after the name shows that Save As
  // really rewrote it.
  EXPECT_NE(testutil::ReadFile(path).find(long_name + "\r\n"), std::string::npos);
}

TEST_F(ConvertformTest, LibraryErrorIsReportedAndTheWindowStaysOpen) {
  const std::string path = dir_.File("bad.cvt");
  // The section line ends in a lone CR, unlike the files that open correctly, and this makes the
  // open fail. The value 3 differs from the 1 set below, so a partly loaded file would show.
  testutil::WriteFile(path, "[Conversion Information]\rSite Column = 3\n");
  SetBox("ebSiteCol", "1");
  window_.show();
  ui_.Choose(path);
  testing::internal::CaptureStderr();
  MenuItem("Open")->trigger();
  testing::internal::GetCapturedStderr();

  const auto shown = ui_.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, kTopLevelErrorCaption);
  EXPECT_FALSE(shown[0].first.empty());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(Box("ebSiteCol"), "1");

  // Still usable: Clear works after the error.
  MenuItem("Clear")->trigger();
  EXPECT_EQ(Box("ebSiteCol"), "");
  window_.close();
}

TEST_F(ConvertformTest, ExitAndCancelShutTheLibraryDownAndCloseTheWindow) {
  for (const char* how : {"Exit", "pbCancel", "title bar"}) {
    SCOPED_TRACE(how);
    TRecordingUi ui;
    TfrmConvert window(&ui);  // runs the library start-up again
    window.show();
    ASSERT_TRUE(window.isVisible());
    // The registry is global to the library. The case before may have shut it down, so this shows
    // that building a new window brings it back.
    ASSERT_NE(GetFlagTypeRegistry(), nullptr);
    const std::string way = how;
    if (way == "Exit") {
      window.findChild<QAction*>("Exit")->trigger();
    } else if (way == "pbCancel") {
      window.findChild<QPushButton*>("pbCancel")->click();
    } else {
      window.close();
    }
    EXPECT_FALSE(window.isVisible());
    // Only Cancel and File > Exit run the shut-down.
    EXPECT_EQ(GetFlagTypeRegistry() == nullptr, way != "title bar");
    EXPECT_TRUE(ui.events().empty());
  }
}

TEST_F(ConvertformTest, BrowseButtonsReachTheirOwnBoxes) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"pbInputBrowse", "open", "Select Input File", "ebInputFile"},
      {"pbOutputBrowse", "save", "Save Output File As", "ebOutputFile"},
      {"pbReportBrowse", "save", "Save Report File As", "ebReportFile"},
  };
  for (const auto& [button, kind, title, box] : cases) {
    SCOPED_TRACE(button);
    ui_.ClearEvents();
    // Each button gets a path named after its own box, so a button wired to the wrong box would
    // leave the expected one with different text.
    const std::string chosen = dir_.File(std::string(box) + ".txt");
    ui_.Choose(chosen);
    Find<QPushButton>(button)->click();
    const auto dialogs = ui_.Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, kind);
    EXPECT_EQ(dialogs[0].dialog.Title, title);
    EXPECT_EQ(Box(box), chosen);
  }
}

TEST_F(ConvertformTest, RunWithEmptyBoxesShowsTheTwoMessages) {
  Find<QPushButton>("pbRun")->click();
  // One press reports both problems, so the check of the file still runs after the empty name is
  // reported. The messages are there when `click()` returns, with no need to wait.
  EXPECT_EQ(ui_.Messages(), (std::vector<std::pair<std::string, std::string>>{
                                {"Input File Name must be specified.", "Error!"},
                                {"Input File does not exsist.", "Error!"}}));
}

// An object whose event handler throws, as a slot might.
class ThrowingObject final : public QObject {
 public:
  bool event(QEvent*) override { RaiseZdException("thrown in an event", "Test"); }
};

TEST(ConvertApplicationTest, NoExceptionCrossesEventDelivery) {
  EnsureApplication();
  ApplicationUi().ClearEvents();
  ThrowingObject object;
  QEvent event(QEvent::User);
  testing::internal::CaptureStderr();
  // Qt does not support exceptions passing through its event delivery. The application object has
  // to catch this one, report it through its own recorder and make `sendEvent` return false.
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(ApplicationUi().Messages().size(), 1u);
  EXPECT_EQ(ApplicationUi().Messages()[0].first, "thrown in an event");
}

// --- the Qt file dialogs ------------------------------------------------------

TEST(QtUiPortTest, FiltersInQtNotation) {
  // The input is a list of label and pattern pairs split by `|`. `*.*` becomes `*`, since as a
  // wildcard it would leave out names without a dot.
  EXPECT_EQ(ToQtNameFilters("All Files (*.*)|*.*"), QStringList{"All Files (*)"});
  EXPECT_EQ(ToQtNameFilters("Conversion Settings (*.cvt)|*.cvt"),
            QStringList{"Conversion Settings (*.cvt)"});
  // Four fields make two filters. The `;` between patterns becomes a space, and a label without
  // patterns in brackets gets them added: `Text` turns into `Text (*.txt *.dat)`.
  EXPECT_EQ(ToQtNameFilters("Text|*.txt;*.dat|All Files (*.*)|*.*"),
            (QStringList{"Text (*.txt *.dat)", "All Files (*)"}));
  EXPECT_TRUE(ToQtNameFilters("").isEmpty());
}

TEST(QtUiPortTest, DialogSettingsReachQt) {
  EnsureApplication();
  struct Case {
    const char* name;
    TFileDialog dialog;
    bool save;
    QFileDialog::FileMode mode;
    bool confirm_overwrite;
    const char* suffix;
  };
  // The first two cases both carry `*.cvt` as the default extension but differ in filter. Only the
  // one whose filter is for settings files may pass the suffix `cvt` on to Qt.
  const Case cases[] = {
      {"settings save",
       {"Conversion Settings (*.cvt)|*.cvt", "Save Conversion Setting File As", "", "*.cvt",
        ofOverwritePrompt, ""},
       true,
       QFileDialog::AnyFile,
       true,
       "cvt"},
      {"output browse after a settings save",
       {"All Files (*.*)|*.*", "Save Output File As", "", "*.cvt", ofOverwritePrompt, ""},
       true,
       QFileDialog::AnyFile,
       true,
       ""},
      {"input browse",
       {"All Files (*.*)|*.*", "Select Input File", "", "", ofFileMustExist, ""},
       false,
       QFileDialog::ExistingFile,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFileDialog qt_dialog;
    ConfigureFileDialog(qt_dialog, c.dialog, c.save);
    EXPECT_EQ(qt_dialog.acceptMode(), c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    EXPECT_EQ(qt_dialog.fileMode(), c.mode);
    EXPECT_EQ(qt_dialog.windowTitle().toStdString(), c.dialog.Title);
    // Qt's option is the negative of `ofOverwritePrompt`, hence the `!`: the flag set means the
    // option is off and Qt asks before overwriting.
    EXPECT_EQ(!qt_dialog.testOption(QFileDialog::DontConfirmOverwrite), c.confirm_overwrite);
    EXPECT_EQ(qt_dialog.defaultSuffix().toStdString(), c.suffix);
  }
}

TEST(QtUiPortTest, InitialFolderReachesQt) {
  EnsureApplication();
  testutil::TempDir dir;
  TFileDialog dialog;
  dialog.Filter = "All Files (*.*)|*.*";
  dialog.InitialDir = dir.path().string();
  QFileDialog qt_dialog;
  // Uses Qt's own dialog instead of the platform's, so that the folder can be read back without
  // showing anything.
  qt_dialog.setOption(QFileDialog::DontUseNativeDialog);
  ConfigureFileDialog(qt_dialog, dialog, false);
  EXPECT_EQ(qt_dialog.directory().absolutePath().toStdString(), dir.path().string());
}

TEST(QtUiPortTest, TypedNameGetsTheExtensionOnlyInTheSettingsDialog) {
  EnsureApplication();
  testutil::TempDir dir;
  const std::pair<TFileDialog, const char*> cases[] = {
      {{"Conversion Settings (*.cvt)|*.cvt", "Save Conversion Setting File As", "", "*.cvt",
        ofOverwritePrompt, ""},
       "job.cvt"},
      {{"All Files (*.*)|*.*", "Save Output File As", "", "*.cvt", ofOverwritePrompt, ""},
       "job"},
  };
  for (const auto& [dialog, expected] : cases) {
    SCOPED_TRACE(dialog.Title);
    QFileDialog qt_dialog;
    qt_dialog.setOption(QFileDialog::DontUseNativeDialog);
    ConfigureFileDialog(qt_dialog, dialog, true);
    // Set after the configuration, which was given no folder here, so that the result can be
    // compared with a full path in the temporary folder.
    qt_dialog.setDirectory(QString::fromStdString(dir.path().string()));
    // Stands for typing `job` into the name box. Qt adds the default suffix to a name without an
    // extension, so the settings dialog returns `job.cvt` and the output dialog returns `job`.
    qt_dialog.selectFile(QStringLiteral("job"));
    const QStringList chosen = qt_dialog.selectedFiles();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().toStdString(), dir.File(expected));
  }
}

}  // namespace
