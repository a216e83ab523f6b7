#include "app/win32/Win32ConvertForm.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/TopLevelError.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

constexpr wchar_t kClassName[] = L"icdo3to2.TfrmConvert";
constexpr char kCaption[] = "ICD-O-3 to ICD-O-2 File Conversion";
// The icon resource (icdo3to2-gui.rc).
constexpr int kIconId = 1;

// The client area at 96 DPI: the components' extent plus the margin they
// leave on the left, so that Run and Cancel are fully visible whatever the
// size of today's title bars and frames. The classic window's 446 pixels, and
// the new group, the progress bar and the status line above Run and Cancel.
constexpr int kClientWidth = 521;
constexpr int kClientHeight = 623;
// The timer that follows a run.
constexpr UINT_PTR kRunTimerId = 1;
// "MS Sans Serif", 8 point.
constexpr wchar_t kFontName[] = L"MS Sans Serif";
constexpr int kFontPoints = 8;

// Control and menu identifiers. None is IDOK (1) or IDCANCEL (2): those are
// what the dialog navigation sends for Enter and Esc, which do nothing here.
constexpr int kFirstControlId = 1000;
enum TMenuId : int {
  kMenuClear = 2000,
  kMenuOpen,
  kMenuSave,
  kMenuSaveAs,
  kMenuExit,
};

// kText: a text of the program's own, whose room is fixed (a label's is its
// text's).
enum class TKind { kGroup, kLabel, kEdit, kButton, kCombo, kCheck, kProgress, kText };

// One child control: kind, caption, the group box it sits in (or
// kControlCount for the window) and its left, top, width and height at 96
// DPI, relative to that group box.
struct TControlRow {
  TControl control;
  TKind kind;
  const char* caption;
  TControl group;
  int left, top, width, height;
};

constexpr TControl kWindow = kControlCount;

constexpr TControlRow kControls[] = {
    {Label1, TKind::kLabel, "Input File Name:", GroupBox1, 10, 30, 77, 13},
    {ebInputFile, TKind::kEdit, "", GroupBox1, 100, 20, 300, 21},
    {pbInputBrowse, TKind::kButton, "Browse...", GroupBox1, 410, 18, 75, 25},
    {Label2, TKind::kLabel, "ICD-O-3 Topology Start Column (4 characters):", GroupBox1, 30, 57, 219,
     13},
    {ebSiteCol, TKind::kEdit, "", GroupBox1, 260, 50, 50, 21},
    {Label3, TKind::kLabel, "ICD-O-3 Histology Start Column (4 characters):", GroupBox1, 30, 87,
     218, 13},
    {ebHistCol, TKind::kEdit, "", GroupBox1, 260, 80, 50, 21},
    {Label4, TKind::kLabel, "ICD-O-3 Behavior Column (1 character):", GroupBox1, 30, 117, 187, 13},
    {ebBehCol, TKind::kEdit, "", GroupBox1, 260, 110, 50, 21},
    {Label5, TKind::kLabel, "Length of Input Record:", GroupBox1, 30, 147, 113, 13},
    {ebInLength, TKind::kEdit, "", GroupBox1, 260, 140, 50, 21},
    {Label6, TKind::kLabel, "Output File Name:", GroupBox2, 10, 30, 85, 13},
    {ebOutputFile, TKind::kEdit, "", GroupBox2, 100, 20, 300, 21},
    {pbOutputBrowse, TKind::kButton, "Browse...", GroupBox2, 410, 18, 75, 25},
    {Label7, TKind::kLabel, "ICD-O-2 Histology Start Column (4 characters):", GroupBox2, 30, 57,
     218, 13},
    {ebICD2HistCol, TKind::kEdit, "", GroupBox2, 260, 50, 50, 21},
    {Label8, TKind::kLabel, "ICD-O-2 Behavior Column (1 character):", GroupBox2, 30, 87, 187, 13},
    {ebICD2BehCol, TKind::kEdit, "", GroupBox2, 260, 80, 50, 21},
    {Label9, TKind::kLabel, "Conversion Flags Start Column (4 characters):", GroupBox2, 30, 117,
     215, 13},
    {ebFlagsCol, TKind::kEdit, "", GroupBox2, 260, 110, 50, 21},
    {Label10, TKind::kLabel, "Length of Output Record:", GroupBox2, 30, 147, 121, 13},
    {ebOutLength, TKind::kEdit, "", GroupBox2, 260, 140, 50, 21},
    {Label11, TKind::kLabel, "Report File Name:", GroupBox3, 10, 25, 85, 13},
    {ebReportFile, TKind::kEdit, "", GroupBox3, 100, 21, 300, 21},
    {pbReportBrowse, TKind::kButton, "Browse...", GroupBox3, 410, 18, 75, 25},
    // The combo box's height holds its open list.
    {Label12, TKind::kLabel, "File Format:", GroupBox4, 10, 25, 55, 13},
    {cbFileFormat, TKind::kCombo, "", GroupBox4, 130, 20, 200, 160},
    {lbFound, TKind::kText, "", GroupBox4, 340, 25, 150, 13},
    {Label13, TKind::kLabel, "Review List File Name:", GroupBox4, 10, 55, 113, 13},
    {ebReviewFile, TKind::kEdit, "", GroupBox4, 130, 51, 270, 21},
    {pbReviewBrowse, TKind::kButton, "Browse...", GroupBox4, 410, 49, 75, 25},
    {Label14, TKind::kLabel, "Summary File Name:", GroupBox4, 10, 85, 99, 13},
    {ebSummaryFile, TKind::kEdit, "", GroupBox4, 130, 81, 270, 21},
    {pbSummaryBrowse, TKind::kButton, "Browse...", GroupBox4, 410, 79, 75, 25},
    {cbReplaceIcdo2, TKind::kCheck, "Replace existing ICD-O-2 codes", GroupBox4, 10, 110, 250, 17},
    {ProgressBar1, TKind::kProgress, "", kWindow, 10, 543, 500, 18},
    {lbStatus, TKind::kText, "", kWindow, 10, 567, 500, 13},
    {pbRun, TKind::kButton, "Run", kWindow, 150, 588, 75, 25},
    {pbCancel, TKind::kButton, "Cancel", kWindow, 300, 588, 75, 25},
    {GroupBox1, TKind::kGroup, "Input File Information", kWindow, 10, 3, 500, 180},
    {GroupBox2, TKind::kGroup, "Output File Information", kWindow, 10, 180, 500, 173},
    {GroupBox3, TKind::kGroup, "Report File Information", kWindow, 10, 351, 500, 51},
    {GroupBox4, TKind::kGroup, "Registry Formats and Review", kWindow, 10, 400, 500, 137},
};
static_assert(sizeof kControls / sizeof kControls[0] == kControlCount, "one row per control");

// The window's control of each of the logic's (TFormControl, in its order);
// kControlCount for the File menu, which is no control.
constexpr TControl kControlOfForm[] = {
    ebInputFile,    ebOutputFile,   ebReportFile,   ebSiteCol,       ebHistCol,
    ebBehCol,       ebInLength,     ebICD2HistCol,  ebICD2BehCol,    ebFlagsCol,
    ebOutLength,    ebReviewFile,   ebSummaryFile,  pbInputBrowse,   pbOutputBrowse,
    pbReportBrowse, cbFileFormat,   pbReviewBrowse, pbSummaryBrowse, cbReplaceIcdo2,
    pbRun,          pbCancel,       kControlCount};
static_assert(sizeof kControlOfForm / sizeof kControlOfForm[0] == kFormControlCount,
              "one control for each of the logic's");

constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

// The DPI functions of Windows 10 (1607 and later), looked up at run time so
// that the program still starts on older systems, which then get the
// system-wide DPI.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT WindowDpi(HWND window) {
  static const auto get_dpi = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr) {
    const UINT dpi = get_dpi(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

bool AdjustRectForDpi(RECT* rect, UINT dpi) {
  static const auto adjust = User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (adjust != nullptr) return adjust(rect, kWindowStyle, TRUE, kWindowExStyle, dpi) != FALSE;
  return AdjustWindowRectEx(rect, kWindowStyle, TRUE, kWindowExStyle) != FALSE;
}

const wchar_t* WindowClassOf(TKind kind) {
  switch (kind) {
    case TKind::kEdit:
      return L"EDIT";
    case TKind::kLabel:
    case TKind::kText:
      return L"STATIC";
    case TKind::kGroup:
    case TKind::kButton:
    case TKind::kCheck:
      return L"BUTTON";
    case TKind::kCombo:
      return WC_COMBOBOXW;
    case TKind::kProgress:
      return PROGRESS_CLASSW;
  }
  return L"STATIC";
}

// The buttons never become the window's default button: the dialog
// navigation makes a focused push button the default one, which Enter would
// then press, so they say they are not and refuse the default style.
LRESULT CALLBACK PlainButtonProc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR) {
  if (message == WM_GETDLGCODE) {
    const LRESULT code = DefSubclassProc(button, message, wparam, lparam);
    return (code & ~static_cast<LRESULT>(DLGC_DEFPUSHBUTTON)) | DLGC_UNDEFPUSHBUTTON;
  }
  if (message == BM_SETSTYLE && (wparam & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
    wparam = (wparam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_PUSHBUTTON;
  }
  return DefSubclassProc(button, message, wparam, lparam);
}

DWORD StyleOf(TKind kind) {
  const DWORD child = WS_CHILD | WS_VISIBLE;
  switch (kind) {
    case TKind::kEdit:
      return child | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
    case TKind::kLabel:
      // One line, cut at the right rather than wrapped.
      return child | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    case TKind::kGroup:
      // Beneath its controls in the drawing order: never paints over them.
      return child | BS_GROUPBOX | WS_CLIPSIBLINGS;
    case TKind::kButton:
      return child | WS_TABSTOP | BS_PUSHBUTTON;
    case TKind::kCombo:
      // A list to choose from, not to type into.
      return child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    case TKind::kCheck:
      return child | WS_TABSTOP | BS_AUTOCHECKBOX;
    case TKind::kProgress:
      return child;
    case TKind::kText:
      // Cut with "..." when longer than its room.
      return child | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS;
  }
  return child;
}

}  // namespace

TWin32ConvertForm::TWin32ConvertForm(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &TWin32ConvertForm::WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(kIconId));
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance_, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("The window class could not be registered.");
  }

  HMENU menu_bar = CreateFileMenu();
  window_ = CreateWindowExW(kWindowExStyle, kClassName, Win32Wide(kCaption).c_str(), kWindowStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                            menu_bar, instance_, this);
  if (window_ == nullptr) {
    DestroyMenu(menu_bar);
    throw std::runtime_error("The window could not be created.");
  }
  ui_.SetOwner(window_);

  const ACCEL keys[] = {
      {FCONTROL | FVIRTKEY, 'N', kMenuClear}, {FCONTROL | FVIRTKEY, 'O', kMenuOpen},
      {FCONTROL | FVIRTKEY, 'S', kMenuSave},  {FCONTROL | FSHIFT | FVIRTKEY, 'S', kMenuSaveAs},
      {FCONTROL | FVIRTKEY, 'Q', kMenuExit},
  };
  accelerators_ = CreateAcceleratorTableW(const_cast<ACCEL*>(keys), sizeof keys / sizeof keys[0]);

  try {
    CreateControls();
    ApplyDpi(WindowDpi(window_));
    // The logic makes the current settings-file name and runs the start-up.
    logic_ = std::make_unique<TConvertFormLogic>(static_cast<TFormControls&>(*this), ui_);
    DragAcceptFiles(window_, TRUE);
  } catch (...) {
    DestroyWindow(window_);
    if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
    if (font_ != nullptr) DeleteObject(font_);
    throw;
  }
}

TWin32ConvertForm::~TWin32ConvertForm() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  if (font_ != nullptr) DeleteObject(font_);
}

HMENU TWin32ConvertForm::CreateFileMenu() {
  HMENU file = CreatePopupMenu();
  // The shortcuts are shown after a tab, as the system's own menus show them.
  AppendMenuW(file, MF_STRING, kMenuClear, L"&Clear\tCtrl+N");
  AppendMenuW(file, MF_STRING, kMenuOpen, L"&Open...\tCtrl+O");
  AppendMenuW(file, MF_STRING, kMenuSave, L"&Save\tCtrl+S");
  AppendMenuW(file, MF_STRING, kMenuSaveAs, L"Save &As...\tCtrl+Shift+S");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, kMenuExit, L"E&xit\tCtrl+Q");
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  return bar;
}

void TWin32ConvertForm::CreateControls() {
  for (const TControlRow& row : kControls) {
    DWORD ex_style = row.kind == TKind::kEdit ? WS_EX_CLIENTEDGE : 0;
    HWND control = CreateWindowExW(
        ex_style, WindowClassOf(row.kind), Win32Wide(row.caption).c_str(), StyleOf(row.kind), 0, 0,
        0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + row.control)),
        instance_, nullptr);
    if (control == nullptr) throw std::runtime_error("The window's controls could not be created.");
    controls_[row.control] = control;
    // The boxes take texts of any length (the system's default stops at
    // 32767 characters).
    if (row.kind == TKind::kEdit) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
    if (row.kind == TKind::kButton) SetWindowSubclass(control, &PlainButtonProc, 1, 0);
  }
  for (const TFormatChoice& choice : TConvertFormLogic::kFormatChoices) {
    SendMessageW(controls_[cbFileFormat], CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(Win32Wide(choice.text).c_str()));
  }
  SendMessageW(controls_[ProgressBar1], PBM_SETRANGE32, 0, kProgressFull);
  focused_ = controls_[ebInputFile];
}

int TWin32ConvertForm::Scale(int pixels) const {
  return MulDiv(pixels, static_cast<int>(dpi_), 96);
}

SIZE TWin32ConvertForm::OuterSize() const {
  RECT rect = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustRectForDpi(&rect, dpi_);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void TWin32ConvertForm::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  HFONT font =
      CreateFontW(-MulDiv(kFontPoints, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL, FALSE,
                  FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kFontName);
  HDC dc = GetDC(window_);
  HGDIOBJ previous_font = dc != nullptr && font != nullptr ? SelectObject(dc, font) : nullptr;
  for (const TControlRow& row : kControls) {
    int left = Scale(row.left);
    int top = Scale(row.top);
    int width = Scale(row.width);
    if (row.group != kWindow) {
      const TControlRow& group = kControls[row.group];
      left += Scale(group.left);
      top += Scale(group.top);
    }
    // Labels take the width of their text, as the classic labels sized
    // themselves, so that a font wider than the one they were laid out for
    // does not cut them.
    if (row.kind == TKind::kLabel && dc != nullptr) {
      const std::wstring text = Win32Wide(row.caption);
      SIZE extent;
      if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent)) {
        width = extent.cx + 1;
      }
    }
    HWND control = controls_[row.control];
    SetWindowPos(control, nullptr, left, top, width, Scale(row.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (dc != nullptr) {
    if (previous_font != nullptr) SelectObject(dc, previous_font);
    ReleaseDC(window_, dc);
  }
  InvalidateRect(window_, nullptr, TRUE);
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

void TWin32ConvertForm::Show(int show) {
  // Centred on the monitor the window was made on, in its work area (the
  // screen without the task bar).
  const SIZE size = OuterSize();
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  int left = 0;
  int top = 0;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    const RECT& work = monitor.rcWork;
    left = work.left + std::max<LONG>(0, (work.right - work.left - size.cx) / 2);
    top = work.top + std::max<LONG>(0, (work.bottom - work.top - size.cy) / 2);
  }
  SetWindowPos(window_, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, show);
  UpdateWindow(window_);
  ::SetFocus(focused_);
}

void TWin32ConvertForm::OpenSettingsFile(const std::string& file_name) {
  RunReportingErrors(ui_, [this, &file_name] { logic_->OpenSettingsFile(file_name); });
}

int TWin32ConvertForm::RunMessageLoop() {
  MSG message = {};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // Menu shortcuts first, then Tab and the other keys of the dialog
    // navigation, then the usual translation.
    if (window_ != nullptr && accelerators_ != nullptr &&
        TranslateAcceleratorW(window_, accelerators_, &message)) {
      continue;
    }
    if (window_ != nullptr && IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK TWin32ConvertForm::WindowProc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* form = static_cast<TWin32ConvertForm*>(create->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TWin32ConvertForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // The system's code called us: nothing may be thrown back into it.
  LRESULT result = 0;
  RunReportingErrors(form->ui_, [&] { result = form->HandleMessage(message, wparam, lparam); });
  return result;
}

LRESULT TWin32ConvertForm::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      // Clicks (BN_CLICKED is 0), menu items (0), shortcuts (1) and a new
      // choice in the format list (CBN_SELCHANGE is 1: only the user's);
      // IDOK and IDCANCEL, Enter and Esc, fall through to nothing.
      if (code == 0 || code == 1) Command(id);
      // Typing in the input box (EN_CHANGE; the logic's own changes too,
      // which it follows anyway).
      if (code == EN_CHANGE && id == kFirstControlId + ebInputFile && logic_ != nullptr) {
        logic_->InputFileChanged();
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam == kRunTimerId && logic_ != nullptr) logic_->TimerTick();
      return 0;
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_CLOSE:
      // A run still going is stopped and waited for; then the window goes.
      if (logic_ != nullptr) logic_->FormClosing();
      break;
    case WM_ACTIVATE:
      // Focus goes back to the control that had it when the window was left.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) focused_ = focus;
      } else if (focused_ != nullptr) {
        ::SetFocus(focused_);
      }
      return 0;
    case WM_SETFOCUS:
      if (focused_ != nullptr) ::SetFocus(focused_);
      return 0;
    case WM_SETCURSOR:
      // The arrow with the hourglass: a run goes, and the window answers.
      if (ui_.IsBusy()) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system suggests where the
      // window goes; the controls and the font follow.
      ApplyDpi(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      // Ends the message loop; not for a window whose making failed, where
      // the quit message would close the error box at once.
      if (logic_ != nullptr) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      for (HWND& control : controls_) control = nullptr;
      focused_ = nullptr;
      ui_.SetOwner(nullptr);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void TWin32ConvertForm::Command(int id) {
  if (logic_ == nullptr) return;  // still being made
  switch (id) {
    case kFirstControlId + pbInputBrowse:
      logic_->pbInputBrowseClick();
      break;
    case kFirstControlId + pbOutputBrowse:
      logic_->pbOutputBrowseClick();
      break;
    case kFirstControlId + pbReportBrowse:
      logic_->pbReportBrowseClick();
      break;
    case kFirstControlId + pbReviewBrowse:
      logic_->pbReviewBrowseClick();
      break;
    case kFirstControlId + pbSummaryBrowse:
      logic_->pbSummaryBrowseClick();
      break;
    case kFirstControlId + cbFileFormat:
      logic_->FormatChanged();
      break;
    case kFirstControlId + pbRun:
      logic_->pbRunClick();
      break;
    case kFirstControlId + pbCancel:
      pbCancelClick();
      break;
    case kMenuClear:
      logic_->ClearClick();
      break;
    case kMenuOpen:
      logic_->OpenClick();
      break;
    case kMenuSave:
      logic_->SaveClick();
      break;
    case kMenuSaveAs:
      logic_->SaveAsClick();
      break;
    case kMenuExit:
      ExitClick();
      break;
    default:
      break;
  }
}

void TWin32ConvertForm::pbCancelClick() {
  if (logic_->pbCancelClick()) DestroyWindow(window_);
}

void TWin32ConvertForm::ExitClick() {
  if (logic_->ExitClick()) DestroyWindow(window_);
}

void TWin32ConvertForm::FilesDropped(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(static_cast<size_t>(length) + 1, L'\0');
    const UINT copied = DragQueryFileW(drop, i, &name[0], length + 1);
    files.push_back(Win32Narrow(name.data(), copied));
  }
  DragFinish(drop);
  if (logic_ != nullptr) logic_->FilesDropped(files);
}

TControl TWin32ConvertForm::Win32ControlOf(TFormControl control) {
  return kControlOfForm[static_cast<int>(control)];
}

std::string TWin32ConvertForm::GetText(TFormControl box) const {
  const TControl control = Win32ControlOf(box);
  HWND edit = control == kControlCount ? nullptr : controls_[control];
  if (edit == nullptr) return std::string();
  const int length = GetWindowTextLengthW(edit);
  if (length <= 0) return std::string();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(edit, &text[0], length + 1);
  return Win32Narrow(text.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

void TWin32ConvertForm::SetText(TFormControl box, const std::string& text) {
  SetControlText(Win32ControlOf(box), text);
}

void TWin32ConvertForm::SetControlText(TControl control, const std::string& text) {
  if (control != kControlCount && controls_[control] != nullptr) {
    SetWindowTextW(controls_[control], Win32Wide(text).c_str());
  }
}

int TWin32ConvertForm::GetFormatIndex() const {
  return static_cast<int>(SendMessageW(controls_[cbFileFormat], CB_GETCURSEL, 0, 0));
}

void TWin32ConvertForm::SetFormatIndex(int index) {
  SendMessageW(controls_[cbFileFormat], CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool TWin32ConvertForm::GetReplaceChecked() const {
  return SendMessageW(controls_[cbReplaceIcdo2], BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWin32ConvertForm::SetReplaceChecked(bool checked) {
  SendMessageW(controls_[cbReplaceIcdo2], BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TWin32ConvertForm::SetEnabled(TFormControl control, bool enabled) {
  const TControl own = Win32ControlOf(control);
  if (own != kControlCount) {
    if (controls_[own] != nullptr) EnableWindow(controls_[own], enabled ? TRUE : FALSE);
    return;
  }
  // The File menu and each item, so that their shortcuts do nothing either.
  HMENU bar = window_ != nullptr ? GetMenu(window_) : nullptr;
  if (bar == nullptr) return;
  const UINT state = enabled ? MF_ENABLED : MF_GRAYED;
  EnableMenuItem(bar, 0, MF_BYPOSITION | state);
  for (int id : {kMenuClear, kMenuOpen, kMenuSave, kMenuSaveAs, kMenuExit}) {
    EnableMenuItem(bar, static_cast<UINT>(id), MF_BYCOMMAND | state);
  }
  DrawMenuBar(window_);
}

void TWin32ConvertForm::SetFocus(TFormControl control) {
  const TControl own = Win32ControlOf(control);
  if (own == kControlCount || controls_[own] == nullptr) return;
  // Remembered too, for when the window is activated again.
  focused_ = controls_[own];
  ::SetFocus(focused_);
}

void TWin32ConvertForm::SetFoundText(const std::string& text) { SetControlText(lbFound, text); }

void TWin32ConvertForm::SetProgress(int value) {
  // The marquee style is the bar that moves without a share.
  HWND bar = controls_[ProgressBar1];
  if (bar == nullptr) return;
  const bool moving = value == kProgressUnknown;
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  SetWindowLongPtrW(bar, GWL_STYLE, moving ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
  SendMessageW(bar, PBM_SETMARQUEE, moving ? TRUE : FALSE, 30);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::max(value, 0)), 0);
}

void TWin32ConvertForm::SetStatusText(const std::string& text) { SetControlText(lbStatus, text); }

void TWin32ConvertForm::StartTimer(int milliseconds) {
  if (window_ != nullptr) SetTimer(window_, kRunTimerId, static_cast<UINT>(milliseconds), nullptr);
}

void TWin32ConvertForm::StopTimer() {
  if (window_ != nullptr) KillTimer(window_, kRunTimerId);
}
