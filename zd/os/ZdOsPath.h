// Path names from the system's point of view: how paths are spelled here, the
// current directory and the full (absolute, normalised) form of a path.
#ifndef ZD_OS_ZDOSPATH_H_
#define ZD_OS_ZDOSPATH_H_

#include <string>

#ifdef _WIN32
// Full path names use the backslash; the slash separates components too.
// Drive letters ("C:") and network names ("\\server\share") exist.
constexpr char kZdOsPathSeparator = '\\';
constexpr bool kZdOsHasNetworkNames = true;
#else
// A leading "//" is the root like "/": there are no network names.
constexpr char kZdOsPathSeparator = '/';
constexpr bool kZdOsHasNetworkNames = false;
#endif

// True for a byte that separates path components here: '/' everywhere, and
// also '\\' on Windows.
constexpr bool ZdOsIsPathSeparator(char c) {
  return c == '/' || (kZdOsPathSeparator == '\\' && c == '\\');
}

// The current working directory, any length. On failure returns false with
// errno set (ENOENT when the directory was removed, ENOMEM, ...).
bool ZdOsGetCurrentDirectory(std::string* directory);

// The absolute form of `path`: a relative path is taken against the current
// directory; "." components and repeated separators are dropped and ".." takes
// away the component before it (never above the root). No symbolic link is
// followed and the file need not exist. A trailing separator stays when the
// last component is a name.
// POSIX: purely textual, with '/' only; any number of leading separators is
// the root.
// Windows: the system's own rules (GetFullPathNameW): both separators, the
// result spelled with '\\'; drive-relative names ("C:x", "\\x") take the
// drive's current folder or the current drive; ".." does not climb above a
// network share "\\server\share"; trailing dots and blanks of a component go.
// On failure returns false with errno set: ENOENT for an empty or null path,
// or the error of reading the current directory.
bool ZdOsGetFullPathName(const char* path, std::string* full_path);

// The file name `name` (one component, UTF-8) in the form that is the same
// for every spelling under which the system finds one entry of a folder, so
// that two names are one entry exactly when their keys are equal. POSIX: the
// name itself. Windows: upper-cased, as its file systems ignore case (bytes
// that are not UTF-8 stay as they are).
std::string ZdOsFileNameKey(const std::string& name);

#endif  // ZD_OS_ZDOSPATH_H_
