// TWin32ConvertForm: the program's one window on Windows (instance
// "frmConvert"), made with the Windows API itself so that it needs no library
// beside the system's. Three group boxes (input file, output file, report
// file) with their labels, edit boxes and Browse buttons, the group box
// "Registry Formats and Review" (a combo box of the formats, the review
// list's and the summary's names, a check box), a progress bar
// (PROGRESS_CLASS) and a status line, "Run" and "Cancel", and the File menu
// (Clear, Open..., Save, Save As..., Exit), at the classic window's pixel
// positions scaled to the monitor's DPI, the window taller by the new group.
// Files dropped on it (WM_DROPFILES) become its input.
//
// Like the Qt window (Convertform.h) it is a thin face of TConvertFormLogic
// (ConvertFormLogic.h), which does the checks, the run and the settings
// files: the window supplies its controls and timer (TFormControls), shows
// boxes, dialogs and the cursor through TWin32UiPort, and forwards clicks,
// changes, the timer and menu commands. Constructing it runs the library
// start-up; Cancel and File > Exit run FormDestroy (the shut-down) and close
// it, except that Cancel during a run stops the run; closing the window
// during a run stops it and waits for it.
//
// Keyboard: Tab and Shift+Tab move through the controls in the order of the
// Qt window (the system's dialog navigation, IsDialogMessage), skipping
// those disabled; the arrow keys choose in the format list; Alt+F opens
// the File menu; Ctrl+N, Ctrl+O, Ctrl+S, Ctrl+Shift+S and Ctrl+Q are its
// items. There is no default or cancel button: Enter and Esc do nothing.
//
// Every entry from the message loop into the logic reports any error that
// the logic lets through with the top-level handler (TopLevelError.h); no
// exception ever returns into the system's code, and the window stays open.
//
// Ownership: the object owns its window, the child controls (through the
// window), its font, its menu accelerators, its TWin32UiPort and its logic.
// Threads: GUI thread only; one window per process.
#ifndef APP_WIN32_WIN32CONVERTFORM_H_
#define APP_WIN32_WIN32CONVERTFORM_H_

#include <memory>
#include <string>

#include "app/ConvertFormLogic.h"
#include "app/win32/Win32Api.h"
#include "app/win32/Win32UiPort.h"

// The window's child controls, in the order they are made: the Tab order of
// the Qt window, with the labels before their boxes and the group boxes last,
// so that they lie beneath the controls drawn over them.
enum TControl : int {
  // In GroupBox1
  Label1,
  ebInputFile,
  pbInputBrowse,
  Label2,
  ebSiteCol,
  Label3,
  ebHistCol,
  Label4,
  ebBehCol,
  Label5,
  ebInLength,
  // In GroupBox2
  Label6,
  ebOutputFile,
  pbOutputBrowse,
  Label7,
  ebICD2HistCol,
  Label8,
  ebICD2BehCol,
  Label9,
  ebFlagsCol,
  Label10,
  ebOutLength,
  // In GroupBox3
  Label11,
  ebReportFile,
  pbReportBrowse,
  // In GroupBox4
  Label12,
  cbFileFormat,
  lbFound,
  Label13,
  ebReviewFile,
  pbReviewBrowse,
  Label14,
  ebSummaryFile,
  pbSummaryBrowse,
  cbReplaceIcdo2,
  // In the window
  ProgressBar1,
  lbStatus,
  pbRun,
  pbCancel,
  GroupBox1,
  GroupBox2,
  GroupBox3,
  GroupBox4,
  kControlCount
};

class TWin32ConvertForm final : private TFormControls {
 public:
  // Creates the window (hidden), its controls and menu, and the logic, which
  // runs the library start-up. `instance` holds the icon resource. Throws
  // std::runtime_error when the system refuses to create the window, and
  // what the start-up throws.
  explicit TWin32ConvertForm(HINSTANCE instance);
  TWin32ConvertForm(const TWin32ConvertForm&) = delete;
  TWin32ConvertForm& operator=(const TWin32ConvertForm&) = delete;
  ~TWin32ConvertForm() override;

  // Shows the window, centred on its monitor, with the input file's box
  // focused. `show` is a ShowWindow command (SW_SHOWDEFAULT: as the program
  // was started).
  void Show(int show);

  // Fills the window from the settings file `file_name`, as File > Open...
  // does with a chosen file (for a file named on the command line). Errors
  // are reported, not thrown.
  void OpenSettingsFile(const std::string& file_name);

  // Runs the message loop until the window is closed; returns the exit code
  // it carries (0).
  int RunMessageLoop();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept;
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Command(int id);

  void CreateControls();
  HMENU CreateFileMenu();
  // Positions the window's size, every control and the font for `dpi`.
  void ApplyDpi(UINT dpi);
  int Scale(int pixels) const;
  // The window's outer size for its client area at the current DPI.
  SIZE OuterSize() const;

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
  // The window's control of a logic's control; kControlCount for the File
  // menu, which is no control.
  static TControl Win32ControlOf(TFormControl control);
  void SetControlText(TControl control, const std::string& text);

  void pbCancelClick();
  void ExitClick();
  void FilesDropped(HDROP drop);

  HINSTANCE instance_;
  HWND window_ = nullptr;              // null once the window is destroyed
  HWND controls_[kControlCount] = {};  // by TControl
  HWND focused_ = nullptr;             // control to refocus when reactivated
  HFONT font_ = nullptr;
  HACCEL accelerators_ = nullptr;
  UINT dpi_ = 96;
  TWin32UiPort ui_;
  // Made after the controls, because it reads and writes the edit boxes.
  std::unique_ptr<TConvertFormLogic> logic_;
};

#endif  // APP_WIN32_WIN32CONVERTFORM_H_
