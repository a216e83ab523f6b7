// Texts in the system's ANSI code page: the single- or double-byte character
// set in which older Windows programs wrote their files (Windows-1252 in
// Western Europe, 932 in Japan, ...). The library works in UTF-8; these
// functions translate between the two for files that such programs share.
// POSIX systems have no ANSI code page: there nothing is translated and a
// file's bytes are taken as they are. Part of the thin platform layer; never
// throws, and no call is counted by the failure injector (nothing here
// touches a file).
#ifndef ZD_OS_ZDOSCODEPAGE_H_
#define ZD_OS_ZDOSCODEPAGE_H_

#include <string>

// True when the system has an ANSI code page other than UTF-8 (Windows,
// unless set to use UTF-8 throughout); false on POSIX.
bool ZdOsHasAnsiCodePage();

// The ANSI code page's name for messages ("Windows-1252"); empty without one.
std::string ZdOsAnsiCodePageName();

// Sets *utf8 to `ansi` (text in the ANSI code page) as UTF-8 and returns true.
// Returns false, leaving *utf8 as it was, without an ANSI code page or when
// `ansi` is not text in it (a byte that stands for no character).
bool ZdOsAnsiToUtf8(const std::string& ansi, std::string* utf8);

// Sets *ansi to the UTF-8 text `utf8` in the ANSI code page and returns true.
// Returns false, leaving *ansi as it was, without an ANSI code page, when
// `utf8` is not UTF-8, or when one of its characters has no exact equivalent
// in the code page (no look-alike is put in its place).
bool ZdOsUtf8ToAnsi(const std::string& utf8, std::string* ansi);

#endif  // ZD_OS_ZDOSCODEPAGE_H_
