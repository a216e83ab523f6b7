// TfrmConvert: the program's one window (instance "frmConvert"). Three groups
// of edit boxes (input file, output file, report file), the group "Registry
// Formats and Review" (the format list, the review list's and the summary's
// names, the check box for existing ICD-O-2 codes), a progress bar and a
// status line, "Run" and "Cancel", and the File menu (Clear, Open..., Save,
// Save As..., Exit). A file dropped on the window becomes its input.
//
// The window is the Qt face of TConvertFormLogic (ConvertFormLogic.h), which
// does the checks, the run and the settings files; the window supplies its
// controls (TFormControls), a TUiPort and the timer that follows a run.
// Constructing it runs the library start-up; Cancel and File > Exit run
// FormDestroy (the shut-down) and close it, except that Cancel during a run
// stops the run; closing the window during a run stops it and waits for it.
//
// Every handler is an entry from the Qt event loop: it reports any error that
// the logic lets through with the top-level handler (TopLevelError.h) and
// never lets an exception out, and the window stays open and usable.
//
// Ownership: child widgets belong to the window (Qt parent tree); the window
// owns its logic and, when none is given, its own TQtUiPort.
// Threads: GUI thread only.
#ifndef APP_CONVERTFORM_H_
#define APP_CONVERTFORM_H_

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/ConvertFormLogic.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class TQtUiPort;

class TfrmConvert : public QMainWindow, private TFormControls {
  Q_OBJECT

 public:
  // `ui`: the message boxes, dialogs and cursor to use, borrowed (must outlive
  // the window); null means the window's own TQtUiPort. `run`: the conversion
  // behind "Run" (Wrapper by default), run on a thread of its own. `clock`:
  // seconds from any fixed point, for the time left (empty: the system's
  // monotonic clock). Throws what the library start-up throws.
  explicit TfrmConvert(TUiPort* ui = nullptr, TRunConversion run = WrapperRunConversion(),
                       QWidget* parent = nullptr, std::function<double()> clock = {});
  ~TfrmConvert() override;

 public slots:  // NOLINT: Qt keyword
  void pbInputBrowseClick();
  void pbOutputBrowseClick();
  void pbReportBrowseClick();
  void pbReviewBrowseClick();
  void pbSummaryBrowseClick();
  void cbFileFormatChange();
  void ebInputFileChange();
  void pbRunClick();
  void pbCancelClick();
  void ExitClick();
  void ClearClick();
  void OpenClick();
  void SaveClick();
  void SaveAsClick();

 public:
  // Runs the library shut-down; only Cancel and File > Exit call it.
  void FormDestroy();
  // The save-as routine and the writer of the settings file behind File >
  // Save and Save As... (see TConvertFormLogic); errors are reported like the
  // handlers' own.
  void MySaveAs();
  void WriteSettings();
  // Fills the window from the settings file `file_name`, as File > Open...
  // does with a chosen file (for a file named on the command line).
  void OpenSettingsFile(const std::string& file_name);

 protected:
  // A run still going is stopped and waited for before the window closes.
  void closeEvent(QCloseEvent* event) override;
  // Files from a file manager: the first becomes the input.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createWidgets();
  void listControls();
  void createActions();
  void setTabOrders();
  void centreOnScreen();

  // TFormControls
  std::string GetText(TFormControl box) const override;
  void SetText(TFormControl box, const std::string& text) override;
  int GetFormatIndex() const override;
  void SetFormatIndex(int index) override;
  bool GetReplaceChecked() const override;
  void SetReplaceChecked(bool checked) override;
  void SetEnabled(TFormControl control, bool enabled) override;
  void SetFocus(TFormControl control) override;
  void SetFoundText(const std::string& text) override;
  void SetProgress(int value) override;
  void SetStatusText(const std::string& text) override;
  void StartTimer(int milliseconds) override;
  void StopTimer() override;
  // The widget of a control; null for the File menu, which is no widget.
  QWidget* Widget(TFormControl control) const;

  std::unique_ptr<TQtUiPort> own_ui_;  // set only when no port was given
  TUiPort* const ui_;                  // own_ui_ or the given port

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* ebInputFile = nullptr;
  QPushButton* pbInputBrowse = nullptr;
  QLineEdit* ebSiteCol = nullptr;
  QLineEdit* ebHistCol = nullptr;
  QLineEdit* ebBehCol = nullptr;
  QLineEdit* ebInLength = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label10 = nullptr;
  QLineEdit* ebOutputFile = nullptr;
  QPushButton* pbOutputBrowse = nullptr;
  QLineEdit* ebICD2HistCol = nullptr;
  QLineEdit* ebICD2BehCol = nullptr;
  QLineEdit* ebFlagsCol = nullptr;
  QLineEdit* ebOutLength = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QLabel* Label11 = nullptr;
  QLineEdit* ebReportFile = nullptr;
  QPushButton* pbReportBrowse = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label14 = nullptr;
  QComboBox* cbFileFormat = nullptr;
  QLabel* lbFound = nullptr;
  QLineEdit* ebReviewFile = nullptr;
  QPushButton* pbReviewBrowse = nullptr;
  QLineEdit* ebSummaryFile = nullptr;
  QPushButton* pbSummaryBrowse = nullptr;
  QCheckBox* cbReplaceIcdo2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lbStatus = nullptr;
  QPushButton* pbRun = nullptr;
  QPushButton* pbCancel = nullptr;
  QMenu* File1 = nullptr;
  QAction* Clear = nullptr;
  QAction* Open = nullptr;
  QAction* Save = nullptr;
  QAction* SaveAs = nullptr;
  QAction* Exit = nullptr;
  QTimer RunTimer;  // follows a run (TConvertFormLogic::TimerTick)
  // The widget of each TFormControl; null for the File menu.
  std::array<QWidget*, kFormControlCount> control_widgets_{};

  // Made after the widgets, because it reads and writes the edit boxes.
  std::unique_ptr<TConvertFormLogic> logic_;
};

#endif  // APP_CONVERTFORM_H_
