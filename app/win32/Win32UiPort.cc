#include "app/win32/Win32UiPort.h"

#include <stdexcept>
#include <vector>

namespace {

// Room for a long (\\?\-style) path name; the dialog says when a name does
// not fit.
constexpr DWORD kMaxPathUnits = 32768;

}  // namespace

std::wstring Win32Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int bytes = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, &wide[0], units);
  return wide;
}

std::string Win32Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int units = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
  return narrow;
}

std::wstring Win32DialogFilter(const std::string& filter) {
  std::wstring result;
  for (const TFilterEntry& entry : ParseDialogFilter(filter)) {
    std::string patterns;
    for (const std::string& pattern : entry.patterns) {
      if (!patterns.empty()) patterns += ';';
      patterns += pattern;
    }
    if (patterns.empty()) patterns = "*.*";
    result += Win32Wide(entry.description);
    result += L'\0';
    result += Win32Wide(patterns);
    result += L'\0';
  }
  if (!result.empty()) result += L'\0';
  return result;
}

void TWin32UiPort::MessageBox(const std::string& text, const std::string& caption) {
  // MB_OK alone: one OK button and no icon. A box whose owner is the window
  // is modal to it.
  ::MessageBoxW(owner_, Win32Wide(text).c_str(), Win32Wide(caption).c_str(), MB_OK);
}

bool TWin32UiPort::ExecuteOpen(TFileDialog& dialog) { return Execute(dialog, false); }

bool TWin32UiPort::ExecuteSave(TFileDialog& dialog) { return Execute(dialog, true); }

bool TWin32UiPort::Execute(TFileDialog& dialog, bool save) {
  const std::wstring filter = Win32DialogFilter(dialog.Filter);
  const std::wstring title = Win32Wide(dialog.Title);
  const std::wstring folder = Win32Wide(dialog.InitialDir);
  const std::wstring extension = Win32Wide(DialogDefaultExtension(dialog));
  std::vector<wchar_t> name(kMaxPathUnits, L'\0');
  const std::wstring initial = Win32Wide(dialog.FileName);
  if (initial.size() < name.size()) initial.copy(name.data(), initial.size());

  OPENFILENAMEW request = {};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner_;
  request.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = name.data();
  request.nMaxFile = kMaxPathUnits;
  request.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  request.lpstrTitle = title.empty() ? nullptr : title.c_str();
  request.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  // The current folder stays where it was: relative names in the boxes mean
  // the same before and after a dialog.
  request.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if ((dialog.Options & ofFileMustExist) != 0) {
    request.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  }
  if ((dialog.Options & ofOverwritePrompt) != 0) request.Flags |= OFN_OVERWRITEPROMPT;

  const BOOL chosen = save ? GetSaveFileNameW(&request) : GetOpenFileNameW(&request);
  if (!chosen) {
    const DWORD error = CommDlgExtendedError();
    if (error == 0) return false;  // cancelled
    throw std::runtime_error("The file dialog could not be shown (common dialog error " +
                             std::to_string(error) + ").");
  }
  dialog.FileName = Win32Narrow(name.data(), std::char_traits<wchar_t>::length(name.data()));
  return true;
}

void TWin32UiPort::SetBusy(bool busy) {
  if (busy) {
    ++busy_depth_;
  } else if (busy_depth_ > 0) {
    --busy_depth_;
  }
  // The arrow with the hourglass: a run goes on its thread while the window
  // answers (Cancel among all); the window keeps it when asked (WM_SETCURSOR).
  SetCursor(LoadCursorW(nullptr, IsBusy() ? IDC_APPSTARTING : IDC_ARROW));
}
