#include <climits>

#include "zd/os/ZdOsCodePage.h"
#include "zd/os/ZdOsWin32.h"

namespace {

// The system's own converters take int lengths.
bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

}  // namespace

bool ZdOsHasAnsiCodePage() { return GetACP() != CP_UTF8; }

std::string ZdOsAnsiCodePageName() {
  if (!ZdOsHasAnsiCodePage()) return std::string();
  // Windows-<n> is how the single-byte code pages are known; the double-byte
  // ones are known by their numbers.
  const UINT code_page = GetACP();
  if (code_page >= 1250 && code_page <= 1258) return "Windows-" + std::to_string(code_page);
  return "code page " + std::to_string(code_page);
}

bool ZdOsAnsiToUtf8(const std::string& ansi, std::string* utf8) {
  if (!ZdOsHasAnsiCodePage() || !FitsInt(ansi.size())) return false;
  if (ansi.empty()) {
    utf8->clear();
    return true;
  }
  const int bytes = static_cast<int>(ansi.size());
  const int units =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), bytes, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), bytes, &wide[0], units) !=
      units) {
    return false;
  }
  *utf8 = ZdWin32Narrow(wide.data(), wide.size());
  return true;
}

bool ZdOsUtf8ToAnsi(const std::string& utf8, std::string* ansi) {
  if (!ZdOsHasAnsiCodePage() || !FitsInt(utf8.size())) return false;
  if (utf8.empty()) {
    ansi->clear();
    return true;
  }
  const int bytes = static_cast<int>(utf8.size());
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, &wide[0], units) !=
      units) {
    return false;
  }
  // No best-fit look-alikes ("e" for "ě"), and a character without an
  // equivalent makes the whole translation fail instead of becoming "?".
  BOOL used_default = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0,
                                       nullptr, &used_default);
  if (size <= 0 || used_default) return false;
  std::string result(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, &result[0], size,
                          nullptr, &used_default) != size ||
      used_default) {
    return false;
  }
  // A code page may still map a character to a look-alike the flag does not
  // cover; only a translation that comes back unchanged is exact.
  const int back = MultiByteToWideChar(CP_ACP, 0, result.data(), size, nullptr, 0);
  if (back != units) return false;
  std::wstring check(static_cast<size_t>(back), L'\0');
  MultiByteToWideChar(CP_ACP, 0, result.data(), size, &check[0], back);
  if (check != wide) return false;
  ansi->swap(result);
  return true;
}
