/*
 * Carries paths between the program's UTF-8 and the UTF-16 of the Windows calls, and asks the
 * system for full names and the current directory. Widening is strict and fails on bytes that are
 * not UTF-8; narrowing has no way to report a failure. ZdWin32FilePath builds on widening and
 * FullPath, and changes only long names. The bool functions record a failure before they return
 * false.
 */
#include <cerrno>
#include <new>
#include <vector>

#include "zd/os/ZdOsPath.h"
#include "zd/os/ZdOsWin32.h"

namespace {

// Names at least this long go to the system in the extended form: the
// classic limit is 260 characters, and a folder needs room for an 8.3 name.
constexpr size_t kLongName = MAX_PATH - 12;

// GetFullPathNameW into a string of any length; false with the failure
// recorded.
bool FullPath(const std::wstring& path, std::wstring* full) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      ZdWin32SetLastFailure();
      return false;
    }
    // On success the length leaves out the terminating NUL and so is below the buffer size. When
    // the buffer is too small it is the size needed, and the call is repeated in a loop, as the
    // current directory may change in between.
    if (length < buffer.size()) {
      full->assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length + 1);
  }
}

}  // namespace

bool ZdWin32Widen(const char* text, std::wstring* wide) {
  const int bytes = static_cast<int>(std::char_traits<char>::length(text));
  // MultiByteToWideChar reports a length of zero as an error, so empty text is answered here.
  if (bytes == 0) {
    wide->clear();
    return true;
  }
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
  if (units == 0) {
    ZdWin32SetLastFailure();
    return false;
  }
  // The byte count passed leaves out the NUL, so `units` is exactly the length of the string.
  std::wstring result(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, &result[0], units);
  wide->swap(result);
  return true;
}

std::string ZdWin32Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int units = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, &result[0], bytes, nullptr, nullptr);
  return result;
}

bool ZdWin32FilePath(const char* path, std::wstring* wide) {
  try {
    std::wstring name;
    if (!ZdWin32Widen(path, &name)) return false;
    // The limit is 260 - 12 = 248 units: shorter names stay as given, even relative ones, and a
    // name already in extended form is not prefixed twice.
    if (name.size() < kLongName || name.compare(0, 4, L"\\\\?\\") == 0) {
      wide->swap(name);
      return true;
    }
    std::wstring full;
    // The extended prefix turns off the system's own parsing, so slashes, "." and ".." must be
    // resolved before it goes on.
    if (!FullPath(name, &full)) return false;
    // Device and extended names pass as they are; "\\server\share\f" becomes
    // "\\?\UNC\server\share\f", and "C:\d\f" becomes "\\?\C:\d\f".
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) {
      wide->swap(full);
    } else if (full.compare(0, 2, L"\\\\") == 0) {
      *wide = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
      *wide = L"\\\\?\\" + full;
    }
    return true;
  } catch (const std::bad_alloc&) {
    ZdWin32SetFailure(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool ZdOsGetCurrentDirectory(std::string* directory) {
  try {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) {
        ZdWin32SetLastFailure();
        return false;
      }
      if (length < buffer.size()) {
        *directory = ZdWin32Narrow(buffer.data(), length);
        return true;
      }
      buffer.resize(length + 1);
    }
  } catch (const std::bad_alloc&) {
    ZdWin32SetFailure(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool ZdOsGetFullPathName(const char* path, std::string* full_path) {
  if (path == nullptr || path[0] == '\0') {
    ZdWin32SetFailure(ERROR_FILE_NOT_FOUND);
    return false;
  }
  try {
    std::wstring wide, full;
    if (!ZdWin32Widen(path, &wide) || !FullPath(wide, &full)) return false;
    *full_path = ZdWin32Narrow(full.data(), full.size());
    return true;
  } catch (const std::bad_alloc&) {
    ZdWin32SetFailure(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

std::string ZdOsFileNameKey(const std::string& name) {
  std::wstring wide;
  if (name.empty() || !ZdWin32Widen(name.c_str(), &wide)) return name;
  // The invariant upper case, as the file system's own table has it: the
  // same whatever the user's language.
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  // The first call only measures; should either call fail, the name itself serves as the key.
  if (length <= 0) return name;
  std::wstring upper(static_cast<size_t>(length), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                    static_cast<int>(wide.size()), upper.data(), length, nullptr, nullptr,
                    0) != length) {
    return name;
  }
  return ZdWin32Narrow(upper.data(), upper.size());
}
