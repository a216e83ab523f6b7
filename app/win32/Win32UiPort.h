// TWin32UiPort: the Windows implementation of TUiPort (UiPort.h): a message
// box with one OK button and no icon (MessageBoxW), the common open and save
// dialogs (GetOpenFileNameW, GetSaveFileNameW) set up from a TFileDialog
// component, and the busy cursor (the arrow with the hourglass, since the
// window answers during a run). Texts are UTF-8 on our side and UTF-16 at
// every Windows call.
//
// Threads: GUI thread only.
#ifndef APP_WIN32_WIN32UIPORT_H_
#define APP_WIN32_WIN32UIPORT_H_

#include <string>

#include "app/UiPort.h"
#include "app/win32/Win32Api.h"

class TWin32UiPort final : public TUiPort {
 public:
  // Boxes and dialogs are owned by (modal to) `owner`; null shows them on
  // their own. `owner` may be set later, once the window exists.
  explicit TWin32UiPort(HWND owner = nullptr) : owner_(owner) {}
  void SetOwner(HWND owner) { owner_ = owner; }

  void MessageBox(const std::string& text, const std::string& caption) override;
  // Throw std::runtime_error when the system cannot show the dialog at all
  // (as opposed to the user cancelling it).
  bool ExecuteOpen(TFileDialog& dialog) override;
  bool ExecuteSave(TFileDialog& dialog) override;
  void SetBusy(bool busy) override;

  // True while a SetBusy(true) has not been undone; the window then keeps
  // the busy cursor when the system asks which cursor to show.
  bool IsBusy() const { return busy_depth_ > 0; }

 private:
  bool Execute(TFileDialog& dialog, bool save);

  HWND owner_;
  int busy_depth_ = 0;
};

// The filter of an OPENFILENAMEW for `filter` in the framework's notation:
// each description and its patterns (joined by ';') ended by a NUL, the whole
// ended by a second NUL. Empty for a filter without entries.
std::wstring Win32DialogFilter(const std::string& filter);

#endif  // APP_WIN32_WIN32UIPORT_H_
