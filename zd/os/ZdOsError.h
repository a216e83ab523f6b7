// System error texts for the calling thread's last error (errno).
//
// Every function of this layer that fails leaves errno set, on every
// platform, so that callers can test the kind of failure (ENOENT, EXDEV, ...)
// the same way everywhere. On Windows the layer also remembers, per thread,
// which system error code (GetLastError) the errno stands for, and the text
// is the system's own message for that code.
#ifndef ZD_OS_ZDOSERROR_H_
#define ZD_OS_ZDOSERROR_H_

#include <string>

// The calling thread's last system error code (errno); 0 when none.
int ZdLastSystemError();

// The system's message text for `code`, empty for 0: strerror, or on Windows
// the message of the system error the layer last turned into `code` on this
// thread (FormatMessageW, as UTF-8, without the line end), else strerror.
// Never throws; returns an empty text when memory runs out.
std::string ZdSystemErrorText(int code) noexcept;

#endif  // ZD_OS_ZDOSERROR_H_
