// TUiPort: the few services of the windowing framework that the conversion
// window uses, behind an interface of our own: the application message box,
// the common open and save file dialogs, and the busy (hourglass) cursor.
// TFormControls: the window's own controls as its logic reads and sets them:
// the edit boxes, the format list, the check box, which controls may be
// used, the progress bar, the status line and the window's timer.
//
// TQtUiPort (QtUiPort.h) implements TUiPort on Linux and TWin32UiPort
// (win32/Win32UiPort.h) on Windows; each window (Convertform.h,
// win32/Win32ConvertForm.h) implements TFormControls; tests implement both
// with a recording double, so the window's checks, messages, dialog settings
// and runs can be tested without a display.
//
// TFileDialog is the state of one dialog component. The window owns its two
// dialogs for its whole life, so a setting made for one use (an option bit,
// the default extension) stays for the later ones, as with the original
// framework's components.
//
// Threads: GUI thread only.
#ifndef APP_UIPORT_H_
#define APP_UIPORT_H_

#include <string>
#include <vector>

// Option bits of a file dialog, at the framework's bit positions.
enum TFileDialogOption : unsigned {
  // The save dialog asks before it returns the name of an existing file.
  ofOverwritePrompt = 1u << 1,
  // The open dialog accepts only the name of an existing file.
  ofFileMustExist = 1u << 9,
};

// One file-dialog component. `Filter` is in the framework's notation: pairs of
// a description and a pattern, all separated by '|' ("All Files (*.*)|*.*").
// `DefaultExt` is the extension given to a typed name that has none; it is
// stored as the window sets it ("*.cvt"). `FileName` is the initial name
// before the dialog is shown and the chosen full path after it was accepted.
// `InitialDir` is the absolute folder the dialog opens in; empty leaves that
// to the platform.
struct TFileDialog {
  std::string Filter;
  std::string Title;
  std::string FileName;
  std::string DefaultExt;
  unsigned Options = 0;
  std::string InitialDir;
};

// One entry of a dialog's filter: a description and the patterns it shows.
struct TFilterEntry {
  std::string description;
  std::vector<std::string> patterns;
};

// The entries of `filter` in the framework's notation: pairs of a description
// and its patterns, the patterns separated by ';'. Blanks around each part are
// dropped; a last description without patterns is ignored.
std::vector<TFilterEntry> ParseDialogFilter(const std::string& filter);

// The extension (without "*." or ".") that `dialog` gives a typed name that
// has none: its DefaultExt, but only while one of the filter's patterns is
// that extension ("*.cvt" with the settings filter, any case), so that the
// Browse buttons, which share the save dialog with Save As, never turn a
// record file's name into a settings file's name. Empty for none.
std::string DialogDefaultExtension(const TFileDialog& dialog);

class TUiPort {
 public:
  TUiPort() = default;
  TUiPort(const TUiPort&) = delete;
  TUiPort& operator=(const TUiPort&) = delete;
  virtual ~TUiPort() = default;

  // Shows a modal box with `text`, the title `caption` and one OK button, no
  // icon; returns when the user has closed it. Texts are shown as plain text.
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;

  // Shows `dialog` as an open dialog (ExecuteOpen) or a save dialog
  // (ExecuteSave) with its filter, title, initial folder and name, default
  // extension and options. Returns false when the user cancels, leaving `dialog` unchanged;
  // returns true and stores the chosen full path in dialog.FileName otherwise.
  virtual bool ExecuteOpen(TFileDialog& dialog) = 0;
  virtual bool ExecuteSave(TFileDialog& dialog) = 0;

  // Shows the hourglass over the whole application (SetBusy(true)) or the
  // default cursor again (SetBusy(false)). Prefer TBusyCursor.
  virtual void SetBusy(bool busy) = 0;
};

// The window's controls, as its logic names them: the eleven edit boxes of
// the settings files' entries first, in their order (TSettingsEntry), then
// the two of the review list and the summary, then the other controls.
enum class TFormControl : int {
  kInputFile,
  kOutputFile,
  kReportFile,
  kSiteCol,
  kHistCol,
  kBehCol,
  kInLength,
  kICD2HistCol,
  kICD2BehCol,
  kFlagsCol,
  kOutLength,
  kReviewFile,   // "Review List File Name:"
  kSummaryFile,  // "Summary File Name:"
  kInputBrowse,
  kOutputBrowse,
  kReportBrowse,
  kFormatList,  // "File Format:"
  kReviewBrowse,
  kSummaryBrowse,
  kReplaceIcdo2,  // "Replace existing ICD-O-2 codes"
  kRun,
  kCancel,
  kFileMenu,  // the File menu, its items and their shortcuts
};
constexpr int kFormControlCount = static_cast<int>(TFormControl::kFileMenu) + 1;
// The edit boxes are the controls before this one.
constexpr int kEditBoxCount = static_cast<int>(TFormControl::kInputBrowse);

// The progress bar's range; kProgressUnknown: moving, share not known.
constexpr int kProgressFull = 1000;
constexpr int kProgressUnknown = -1;

class TFormControls {
 public:
  TFormControls() = default;
  TFormControls(const TFormControls&) = delete;
  TFormControls& operator=(const TFormControls&) = delete;
  virtual ~TFormControls() = default;

  // The text of an edit box (one of the first kEditBoxCount controls),
  // single-byte text (UTF-8 on Windows).
  virtual std::string GetText(TFormControl box) const = 0;
  virtual void SetText(TFormControl box, const std::string& text) = 0;

  // The format list's chosen item, 0 for the first; and the check box.
  virtual int GetFormatIndex() const = 0;
  virtual void SetFormatIndex(int index) = 0;
  virtual bool GetReplaceChecked() const = 0;
  virtual void SetReplaceChecked(bool checked) = 0;

  // Greys a control out (an edit box keeps its text) or makes it usable.
  virtual void SetEnabled(TFormControl control, bool enabled) = 0;
  // Gives a control the keyboard focus.
  virtual void SetFocus(TFormControl control) = 0;

  // The text beside the format list ("found: NAACCR XML"; empty: none).
  virtual void SetFoundText(const std::string& text) = 0;
  // The progress bar: 0 to kProgressFull, or kProgressUnknown.
  virtual void SetProgress(int value) = 0;
  // The one-line status text below the progress bar.
  virtual void SetStatusText(const std::string& text) = 0;

  // A timer on the GUI thread: from StartTimer() on, the window calls its
  // logic's TimerTick() every `milliseconds` until StopTimer(). Starting a
  // running timer starts it afresh.
  virtual void StartTimer(int milliseconds) = 0;
  virtual void StopTimer() = 0;
};

// Shows the busy cursor for its lifetime; the default cursor comes back on
// every way out of the scope, a thrown error included.
class TBusyCursor {
 public:
  // `ui` must outlive the guard.
  explicit TBusyCursor(TUiPort& ui) : ui_(ui) { ui_.SetBusy(true); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
  ~TBusyCursor() { ui_.SetBusy(false); }

 private:
  TUiPort& ui_;
};

#endif  // APP_UIPORT_H_
