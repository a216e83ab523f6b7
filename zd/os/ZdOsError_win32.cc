/*
 * Keeps errno and the Windows error code side by side, so that callers can test a portable errno
 * and still get the system's own message. The ZdWin32Set functions write both on the calling
 * thread: a Windows failure is recorded with the errno it maps to, a plain errno clears the
 * record. ZdSystemErrorText uses the record when it belongs to the code asked about and otherwise
 * falls back to strerror.
 */
#include <cerrno>
#include <cstring>

#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsWin32.h"

namespace {

// The system error behind the errno this layer set last on this thread.
struct LastFailure {
  int errno_value = 0;
  DWORD error = 0;
};

// Per thread, like errno itself, so one thread's failure cannot lend its message to another's.
thread_local LastFailure t_last_failure;

// The errno a system error means to callers that test the kind of failure.
int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_USER_MAPPED_FILE:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_SEEK_ON_DEVICE:
      return ESPIPE;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_NO_UNICODE_TRANSLATION:
    case ERROR_FILE_INVALID:
      return EINVAL;
    // Any code not listed, 0 included, becomes EIO; the exact code survives in the record.
    default:
      return EIO;
  }
}

// The system's message for `error` in UTF-8, without the line end; empty
// when the system has none.
std::string MessageFor(DWORD error) {
  wchar_t buffer[2048];
  // Inserts such as %1 stay as they are, since no arguments are passed to fill them. The length is
  // 0 when the system has no message.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     buffer, sizeof buffer / sizeof buffer[0], nullptr);
  // The trim below compares as unsigned char because UTF-8 bytes from 0x80 up would be negative in
  // a signed char and be cut off.
  std::string text = ZdWin32Narrow(buffer, length);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

}  // namespace

void ZdWin32SetFailure(DWORD error) {
  const int code = ErrnoFor(error);
  t_last_failure.errno_value = code;
  t_last_failure.error = error;
  errno = code;
}

// To be called straight after the failing call, before another system call replaces the thread's
// last error.
void ZdWin32SetLastFailure() { ZdWin32SetFailure(GetLastError()); }

void ZdWin32SetErrno(int code) {
  // Without this, an older Windows failure with the same errno would supply the text for `code`.
  t_last_failure = LastFailure();
  errno = code;
}

int ZdLastSystemError() { return errno; }

std::string ZdSystemErrorText(int code) noexcept {
  if (code == 0) return std::string();
  try {
    // After ERROR_SHARING_VIOLATION the record holds EACCES: asking for EACCES gives the sharing
    // message, asking for ENOENT goes to strerror.
    if (t_last_failure.error != 0 && t_last_failure.errno_value == code) {
      std::string text = MessageFor(t_last_failure.error);
      if (!text.empty()) return text;
    }
    const char* text = std::strerror(code);
    return text != nullptr ? std::string(text) : std::string();
  } catch (...) {
    return std::string();
  }
}
