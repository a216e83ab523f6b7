// Path names from the system's point of view: the current directory and the
// full (absolute, normalised) form of a path. Part of the thin POSIX layer.
#ifndef ZD_OS_ZDOSPATH_H_
#define ZD_OS_ZDOSPATH_H_

#include <string>

// The current working directory, any length. On failure returns false with
// errno set (ENOENT when the directory was removed, ENOMEM, ...).
bool ZdOsGetCurrentDirectory(std::string* directory);

// The absolute form of `path`: a relative path is taken against the current
// directory; "." components and repeated separators are dropped and ".." takes
// away the component before it (never above the root). Purely textual: no
// disk access, symbolic links are not followed, and the file need not exist.
// A trailing separator stays when the last component is a name. Exactly two
// leading separators are kept (a network name "//server/share/..."), and ".."
// does not climb above the share; three or more count as one.
// On failure returns false with errno set: ENOENT for an empty or null path,
// or the error of reading the current directory.
bool ZdOsGetFullPathName(const char* path, std::string* full_path);

#endif  // ZD_OS_ZDOSPATH_H_
