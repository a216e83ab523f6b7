// System error texts for the calling thread's last error (errno).
#ifndef ZD_OS_ZDOSERROR_H_
#define ZD_OS_ZDOSERROR_H_

#include <string>

// The calling thread's last system error code (errno); 0 when none.
int ZdLastSystemError();

// The system's message text for `code` (strerror), empty for 0. Never throws;
// returns an empty text when memory runs out.
std::string ZdSystemErrorText(int code) noexcept;

#endif  // ZD_OS_ZDOSERROR_H_
