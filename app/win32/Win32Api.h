// The Windows API as the window shell includes it: windows.h without the
// macros that would rename our own names (min, max, and MessageBox, which
// TUiPort declares), the common controls, the common dialogs and the shell's
// dropped files. For the files of app/win32/ only.
#ifndef APP_WIN32_WIN32API_H_
#define APP_WIN32_WIN32API_H_

#ifndef _WIN32
#error "app/win32/ is for the Windows build only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// These build on the types of windows.h, so they come after it.
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#undef MessageBox

#include <string>

// UTF-16 for the UTF-8 `text`; bytes that are not UTF-8 show as U+FFFD, so
// that any text can still be shown.
std::wstring Win32Wide(const std::string& text);

// UTF-8 for `length` UTF-16 units at `text`; an unpaired surrogate becomes
// U+FFFD.
std::string Win32Narrow(const wchar_t* text, size_t length);

#endif  // APP_WIN32_WIN32API_H_
