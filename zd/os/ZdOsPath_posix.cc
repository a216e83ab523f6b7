/*
 * Makes a path absolute by work on its text alone, with getcwd as the one question put to the
 * system. A relative path is joined to the current directory, the joined text is cut at its
 * slashes, and the names are kept as a stack that is spelled out again. Both public functions that
 * can fail turn std::bad_alloc into ENOMEM.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "zd/os/ZdOsPath.h"

namespace {

// Splits `text` at '/' into its non-empty components.
std::vector<std::string> Components(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) parts.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return parts;
}

bool EndsWithSeparator(const char* path) {
  const size_t n = std::strlen(path);
  return n > 0 && path[n - 1] == '/';
}

}  // namespace

bool ZdOsGetCurrentDirectory(std::string* directory) {
  try {
    std::vector<char> buffer(256);
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        directory->assign(buffer.data());
        return true;
      }
      // ERANGE means the buffer was too small: it doubles (256, 512, 1024) until the path fits.
      if (errno != ERANGE) return false;
      buffer.resize(buffer.size() * 2);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

bool ZdOsGetFullPathName(const char* path, std::string* full_path) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  try {
    std::string joined;
    if (path[0] != '/') {
      if (!ZdOsGetCurrentDirectory(&joined)) return false;
      joined += '/';
    }
    joined += path;

    std::vector<std::string> parts;
    // In "/home/u", "../x/./y/" pops "u" and yields "/home/x/y/".
    for (std::string& part : Components(joined)) {
      if (part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back(std::move(part));
      }
    }

    std::string result;
    for (const std::string& part : parts) {
      result += '/';
      result += part;
    }
    // "dir/" keeps its separator; "dir/." and "dir/.." name the folder itself.
    if (result.empty()) {
      result = "/";
    } else if (EndsWithSeparator(path)) {
      result += '/';
    }
    // Swapped last, so a failure leaves the caller's string untouched and `path` may point into
    // it.
    full_path->swap(result);
    return true;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

std::string ZdOsFileNameKey(const std::string& name) { return name; }
