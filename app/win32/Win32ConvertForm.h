// TWin32ConvertForm: the program's one window on Windows (instance
// "frmConvert"), made with the Windows API itself so that it needs no library
// beside the system's. Three group boxes (input file, output file, report
// file) with their labels, edit boxes and Browse buttons, "Run" and "Cancel",
// and the File menu (Clear, Open..., Save, Save As..., Exit), at the classic
// window's pixel positions scaled to the monitor's DPI.
//
// Like the Qt window (Convertform.h) it is a thin face of TConvertFormLogic
// (ConvertFormLogic.h), which does the checks, the run and the settings
// files: the window maps its edit boxes to TEditBoxes, shows boxes, dialogs
// and the cursor through TWin32UiPort, and forwards clicks and menu commands.
// Constructing it runs the library start-up; Cancel and File > Exit run
// FormDestroy (the shut-down) and close it.
//
// Keyboard: Tab and Shift+Tab move through the controls in the order of the
// Qt window (the system's dialog navigation, IsDialogMessage); Alt+F opens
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
  // In the window
  pbRun,
  pbCancel,
  GroupBox1,
  GroupBox2,
  GroupBox3,
  kControlCount
};

class TWin32ConvertForm final : private TEditBoxes {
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

  // TEditBoxes
  std::string GetText(TEntry entry) const override;
  void SetText(TEntry entry, const std::string& text) override;
  HWND Box(TEntry entry) const;

  void pbCancelClick();
  void ExitClick();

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
