/*
 * Reads errno and turns a code into text through strerror_r, with a buffer of its own per call.
 */
#include <cerrno>
#include <cstring>

#include "zd/os/ZdOsError.h"

int ZdLastSystemError() { return errno; }

std::string ZdSystemErrorText(int code) noexcept {
  if (code == 0) return std::string();
  char buffer[4096];
  try {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU variant returns the text, which may lie outside `buffer`.
    return std::string(strerror_r(code, buffer, sizeof buffer));
#else
    if (strerror_r(code, buffer, sizeof buffer) != 0) return std::string();
    return std::string(buffer);
#endif
  } catch (...) {
    return std::string();
  }
}
