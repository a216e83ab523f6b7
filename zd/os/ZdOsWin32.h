// Helpers shared by the Windows side of the system layer (*_win32.cc only):
// text conversion between the program's UTF-8 and the system's UTF-16, path
// names for the system's file calls, descriptors and failure recording.
#ifndef ZD_OS_ZDOSWIN32_H_
#define ZD_OS_ZDOSWIN32_H_

#ifndef _WIN32
#error "ZdOsWin32.h is for the Windows build only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// These build on the types of windows.h, so they come after it.
#include <bcrypt.h>
#include <shellapi.h>

#include <string>

// Records the system error `error` (a GetLastError code) as this thread's
// last failure: errno becomes its nearest equivalent (ENOENT, EACCES, EXDEV,
// ...) and ZdSystemErrorText of that errno gives the system's own message.
void ZdWin32SetFailure(DWORD error);

// ZdWin32SetFailure(GetLastError()).
void ZdWin32SetLastFailure();

// Sets errno to `code` with no system error behind it (the text is then the
// C run-time's).
void ZdWin32SetErrno(int code);

// `text` (UTF-8, NUL-terminated) as UTF-16. False for bytes that are not
// UTF-8, recorded as ERROR_NO_UNICODE_TRANSLATION.
bool ZdWin32Widen(const char* text, std::wstring* wide);

// `length` UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ZdWin32Narrow(const wchar_t* text, size_t length);

// The name to hand the system's file calls for the UTF-8 `path`: UTF-16, and
// a long name in the extended form (\\?\C:\..., \\?\UNC\server\share\...)
// that is not held to 260 characters. False with the failure recorded when
// the name is not UTF-8 or cannot be made absolute.
bool ZdWin32FilePath(const char* path, std::wstring* wide);

// The system handle behind the C run-time descriptor `fd`, or
// INVALID_HANDLE_VALUE with errno EBADF.
HANDLE ZdWin32Handle(int fd);

#endif  // ZD_OS_ZDOSWIN32_H_
