#include "app/win32/Win32ConvertForm.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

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
// size of today's title bars and frames.
constexpr int kClientWidth = 521;
constexpr int kClientHeight = 446;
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

enum class TKind { kGroup, kLabel, kEdit, kButton };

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
    {pbRun, TKind::kButton, "Run", kWindow, 150, 411, 75, 25},
    {pbCancel, TKind::kButton, "Cancel", kWindow, 300, 411, 75, 25},
    {GroupBox1, TKind::kGroup, "Input File Information", kWindow, 10, 3, 500, 180},
    {GroupBox2, TKind::kGroup, "Output File Information", kWindow, 10, 180, 500, 173},
    {GroupBox3, TKind::kGroup, "Report File Information", kWindow, 10, 351, 500, 51},
};
static_assert(sizeof kControls / sizeof kControls[0] == kControlCount, "one row per control");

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
      return L"STATIC";
    case TKind::kGroup:
    case TKind::kButton:
      return L"BUTTON";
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
  }
  return child;
}

}  // namespace

TWin32ConvertForm::TWin32ConvertForm(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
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
    logic_ = std::make_unique<TConvertFormLogic>(static_cast<TEditBoxes&>(*this), ui_);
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
  SetFocus(focused_);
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
      // Clicks (BN_CLICKED is 0), menu items (0) and shortcuts (1); IDOK and
      // IDCANCEL, Enter and Esc, fall through to nothing.
      if (code == 0 || code == 1) Command(id);
      return 0;
    }
    case WM_ACTIVATE:
      // Focus goes back to the control that had it when the window was left.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) focused_ = focus;
      } else if (focused_ != nullptr) {
        SetFocus(focused_);
      }
      return 0;
    case WM_SETFOCUS:
      if (focused_ != nullptr) SetFocus(focused_);
      return 0;
    case WM_SETCURSOR:
      if (ui_.IsBusy()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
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
  logic_->FormDestroy();
  DestroyWindow(window_);
}

void TWin32ConvertForm::ExitClick() {
  logic_->FormDestroy();
  DestroyWindow(window_);
}

HWND TWin32ConvertForm::Box(TEntry entry) const {
  switch (entry) {
    case TEntry::kInputFile:
      return controls_[ebInputFile];
    case TEntry::kOutputFile:
      return controls_[ebOutputFile];
    case TEntry::kReportFile:
      return controls_[ebReportFile];
    case TEntry::kSiteCol:
      return controls_[ebSiteCol];
    case TEntry::kHistCol:
      return controls_[ebHistCol];
    case TEntry::kBehCol:
      return controls_[ebBehCol];
    case TEntry::kInLength:
      return controls_[ebInLength];
    case TEntry::kICD2HistCol:
      return controls_[ebICD2HistCol];
    case TEntry::kICD2BehCol:
      return controls_[ebICD2BehCol];
    case TEntry::kFlagsCol:
      return controls_[ebFlagsCol];
    case TEntry::kOutLength:
      return controls_[ebOutLength];
  }
  return controls_[ebInputFile];  // not reached: every entry is listed
}

std::string TWin32ConvertForm::GetText(TEntry entry) const {
  HWND box = Box(entry);
  if (box == nullptr) return std::string();
  const int length = GetWindowTextLengthW(box);
  if (length <= 0) return std::string();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(box, &text[0], length + 1);
  return Win32Narrow(text.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

void TWin32ConvertForm::SetText(TEntry entry, const std::string& text) {
  HWND box = Box(entry);
  if (box != nullptr) SetWindowTextW(box, Win32Wide(text).c_str());
}
