// TConvertFormLogic: everything the conversion window does, without the
// window. It holds the window's own state (the current settings-file name,
// the two file-dialog components, the run going on) and runs the window's
// handlers: the five Browse buttons, the format list, Run with its checks,
// Cancel, the File menu's Clear, Open..., Save and Save As... on conversion
// settings files, a file dropped on the window, and the timer that follows a
// run.
//
// It reaches the screen only through two borrowed interfaces (UiPort.h):
// TFormControls (the window's controls) and TUiPort (message box, file
// dialogs, busy cursor). TfrmConvert (Convertform.h) supplies both from Qt
// widgets on Linux, TWin32ConvertForm (win32/Win32ConvertForm.h) from
// Windows controls; tests supply doubles. The batch run is reached through a
// TRunConversion function, by default the real WrapperRunJob, on a
// TRunThread, by default a thread of its own.
//
// A run does not block the window: Run starts it on the run thread and
// returns; the run's observer writes only atomics, which TimerTick() reads on
// the GUI thread to show the progress, and which carry Cancel's stop request
// to the run. Whatever the run throws is caught on its thread and shown by
// TimerTick() once the run has ended.
//
// Errors: each handler catches the application's ICDException at its own
// boundary and shows it in the window's error report (the call path as text,
// the message as caption). Library errors (ZdException family) and anything
// else pass out of the handlers unchanged, for the caller's top-level handler
// (TopLevelError.h); so does the ICDException that SaveAsClick passes on.
//
// Threads: every member function on the GUI thread only.
#ifndef APP_CONVERTFORMLOGIC_H_
#define APP_CONVERTFORMLOGIC_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UiPort.h"
#include "batch/job/ConversionJob.h"
#include "settings/ConversionSettings.h"
#include "zd/ZdString.h"

class ICDException;

// The eleven edit boxes of the settings files' entries (kSettingsEntries),
// in the order File > Clear empties them.
using TEntry = TSettingsEntry;
constexpr int kEntryCount = kSettingsEntryCount;

// The control of one of the eleven entries.
constexpr TFormControl ControlOf(TEntry entry) { return static_cast<TFormControl>(entry); }
// ControlOf() holds while the controls begin with the entries in their order.
static_assert(ControlOf(TEntry::kInputFile) == TFormControl::kInputFile &&
                  ControlOf(TEntry::kOutputFile) == TFormControl::kOutputFile &&
                  ControlOf(TEntry::kReportFile) == TFormControl::kReportFile &&
                  ControlOf(TEntry::kSiteCol) == TFormControl::kSiteCol &&
                  ControlOf(TEntry::kHistCol) == TFormControl::kHistCol &&
                  ControlOf(TEntry::kBehCol) == TFormControl::kBehCol &&
                  ControlOf(TEntry::kInLength) == TFormControl::kInLength &&
                  ControlOf(TEntry::kICD2HistCol) == TFormControl::kICD2HistCol &&
                  ControlOf(TEntry::kICD2BehCol) == TFormControl::kICD2BehCol &&
                  ControlOf(TEntry::kFlagsCol) == TFormControl::kFlagsCol &&
                  ControlOf(TEntry::kOutLength) == TFormControl::kOutLength &&
                  static_cast<int>(TFormControl::kReviewFile) == kEntryCount,
              "the window's first controls are the eleven entries, in the settings' order");

// Runs the conversion job the window's entries describe, following it with
// `observer` (which may stop it); throws ICDException on errors.
using TRunConversion = std::function<TJobResult(const TConversionJob&, TRunObserver*)>;

// A TRunConversion that runs the job as Wrapper runs its eleven texts
// (WrapperRunJob, batch/job/Wrapper.h).
TRunConversion WrapperRunConversion();

// Where a run goes: away from the GUI thread, one at a time.
class TRunThread {
 public:
  TRunThread() = default;
  TRunThread(const TRunThread&) = delete;
  TRunThread& operator=(const TRunThread&) = delete;
  virtual ~TRunThread() = default;

  // Starts `work`, which catches everything itself, and returns at once.
  virtual void Start(std::function<void()> work) = 0;
  // Returns once the work started last has returned (at once when none).
  virtual void Join() = 0;
};

// A TRunThread that runs each work on a thread of its own (std::thread);
// its destructor waits for the work.
std::unique_ptr<TRunThread> MakeRunThread();

// One item of the format list: the format and its text.
struct TFormatChoice {
  TJobFormat format;
  const char* text;
};

class TConvertFormLogic {
 public:
  // Dialog filter and title texts, as the window shows them.
  static constexpr const char* kAllFilesFilter = "All Files (*.*)|*.*";
  static constexpr const char* kSettingsFilter = "Conversion Settings (*.cvt)|*.cvt";
  static constexpr const char* kSettingsDefaultExt = "*.cvt";
  // The format list's items, in their order; a new window starts at the first.
  static constexpr TFormatChoice kFormatChoices[] = {
      {TJobFormat::kFixed, "Fixed-length records (columns above)"},
      {TJobFormat::kNaaccrXml, "NAACCR XML"},
      {TJobFormat::kNaaccrFlat, "NAACCR flat records"},
      {TJobFormat::kCsv, "CSV with a header row"},
      {TJobFormat::kAuto, "Find from the input file"},
  };
  static constexpr int kFormatChoiceCount = sizeof kFormatChoices / sizeof kFormatChoices[0];
  // How often the timer looks at a run.
  static constexpr int kTimerMilliseconds = 100;
  // The status text after a stopped run.
  static constexpr const char* kStoppedText = "Stopped: no file was changed.";

  // Runs the library start-up (AppLibrary.h) between making the current
  // settings-file name and setting it to the empty text, then sets the
  // controls as a new window has them; throws what the start-up throws.
  // `controls` and `ui` are borrowed and must outlive this object. `run`
  // must not be empty; `thread` null means MakeRunThread(); `clock` gives
  // seconds from any fixed point (empty: the system's monotonic clock), for
  // the time left.
  TConvertFormLogic(TFormControls& controls, TUiPort& ui,
                    TRunConversion run = WrapperRunConversion(),
                    std::unique_ptr<TRunThread> thread = nullptr,
                    std::function<double()> clock = {});
  TConvertFormLogic(const TConvertFormLogic&) = delete;
  TConvertFormLogic& operator=(const TConvertFormLogic&) = delete;
  // Stops a run still going and waits for it; touches no control.
  ~TConvertFormLogic();

  // Browse: shows OpenDialog (input) or SaveDialog (the others) with the
  // filter "All Files (*.*)|*.*", opening in the folder of the file the box
  // names when that folder exists, and puts the chosen full path, without
  // leading or trailing spaces and control characters, into the edit box.
  // A cancelled dialog leaves the box as it was.
  void pbInputBrowseClick();
  void pbOutputBrowseClick();
  void pbReportBrowseClick();
  void pbReviewBrowseClick();
  void pbSummaryBrowseClick();

  // Checks the entries and, when all pass, starts the run: the window's
  // checks for fixed-length records (each failure is one "Error!" box; after
  // the first failure only the existence check of the input file still
  // runs), for the other formats the input's two checks and then the job's
  // first problem (CheckJob), worded as the window words its own. During the
  // run the busy cursor shows and every control but Cancel is disabled;
  // Cancel has the focus. Does nothing while a run goes.
  void pbRunClick();

  // Follows the run: shows its progress and, once it has ended, its outcome:
  // after success the results in the status text and "Finished" (caption
  // "Convert"); after a stop kStoppedText; after an error the error report,
  // its diagnostic printed to standard output (library errors pass out, for
  // the top-level handler). The window calls it on its timer.
  void TimerTick();

  // During a run: asks the run to stop, and returns false (the window stays).
  // Otherwise runs FormDestroy() and returns true: the window then closes
  // itself. ExitClick does nothing during a run (its menu is disabled then).
  bool pbCancelClick();
  bool ExitClick();

  // The window is being closed: a run still going is stopped and waited for,
  // and its outcome is not shown.
  void FormClosing();

  // The format list's choice changed, or the input box's text: enables the
  // controls that the format takes and, for "Find from the input file",
  // shows the format found in the input ("found: NAACCR XML").
  void FormatChanged();
  void InputFileChanged();

  // Files dropped on the window: the first goes into Input File Name, and
  // Output File Name and Report File Name, where empty, get the names beside
  // it (ProposedOutputNames: NAME-icdo2.EXT, NAME-report.txt). Nothing
  // during a run.
  void FilesDropped(const std::vector<std::string>& files);

  // True from Run to the tick that shows the run's end.
  bool IsRunning() const { return run_ != nullptr; }

  // Runs the library shut-down. The window closes itself afterwards.
  void FormDestroy();

  // File menu on conversion settings files. Clear empties the boxes, sets
  // the format list and check box as a new window has them and empties the
  // current settings-file name. Open fills the window from a chosen file
  // (library errors while reading pass out; the window then keeps what it
  // showed). Save writes to the current settings-file name, or asks for one
  // like Save As when there is none. A cancelled dialog changes nothing. The
  // Open and Save As dialogs open in the folder of the current settings
  // file, if any. Save and Save As write the character set of the file last
  // opened (on Windows, the ANSI code page for a file an older program
  // wrote), UTF-8 after Clear or when no file was opened. Nothing during a
  // run.
  void ClearClick();
  void OpenClick();
  void SaveClick();
  void SaveAsClick();
  void MySaveAs();
  void WriteSettings();

  // Opens `file_name` (relative names against the current directory) as
  // File > Open... does with a chosen file; for a file named when the program
  // starts. Library errors pass out; the window then keeps what it showed.
  void OpenSettingsFile(const std::string& file_name);

  // The settings file last opened or saved; empty when there is none.
  const char* GetCurrentFileName() const { return current_file_name_.GetCString(); }
  const TFileDialog& GetOpenDialog() const { return OpenDialog_; }
  const TFileDialog& GetSaveDialog() const { return SaveDialog_; }

 private:
  struct TRunState;

  std::string Text(TEntry entry) const { return controls_.GetText(ControlOf(entry)); }
  void SetText(TEntry entry, const std::string& text) {
    controls_.SetText(ControlOf(entry), text);
  }
  // The format the list names.
  TJobFormat ChosenFormat() const;
  // Whether the column and length boxes apply: fixed-length records, chosen
  // or found in the input.
  bool LayoutApplies() const;
  // Every control usable but those the format does not take; or, during a
  // run, only Cancel.
  void UpdateEnabled();
  // The entries of the window, as a settings file holds them.
  TConversionSettings Entries() const;
  // Makes `full_path` the current settings-file name and fills the window
  // from it. Throws what reading the file throws.
  void OpenChosenFile(const std::string& full_path);
  void Browse(TFileDialog& dialog, bool save, unsigned option, const char* title,
              TFormControl box);
  void StartRun(const TConversionJob& job);
  void ShowProgress();
  // The run has ended: the window usable again and the outcome shown.
  void FinishRun();
  // Asks the run to stop and waits for it; its outcome is dropped.
  void StopAndWait();
  // The window's error report: adds the call-path entry, shows the call path
  // as text and the message as caption.
  void ReportError(ICDException& error, const char* function, const char* module);

  TFormControls& controls_;
  TUiPort& ui_;
  const TRunConversion run_conversion_;
  std::unique_ptr<TRunThread> thread_;
  std::function<double()> clock_;
  TFileDialog OpenDialog_;
  TFileDialog SaveDialog_;
  ZdString current_file_name_;  // full path a dialog returned; empty: none yet
  // The character set of the file last opened; saving keeps it.
  TSettingsEncoding settings_encoding_ = TSettingsEncoding::kUtf8;
  // What "Find from the input file" found in the input; false: nothing.
  bool found_ = false;
  TJobFormat found_format_ = TJobFormat::kFixed;
  std::shared_ptr<TRunState> run_;  // the run going on; null: none
  double run_started_ = 0;          // clock_() when it started
};

#endif  // APP_CONVERTFORMLOGIC_H_
