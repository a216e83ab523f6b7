#include <atomic>

#include "os/ZdOsSignal.h"
#include "os/ZdOsWin32.h"

namespace {

std::atomic<int> g_request{0};
bool g_caught = false;

// The system calls this on a thread of its own for each console event.
BOOL WINAPI NoteStopRequest(DWORD event) {
  int request = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request = kZdOsInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request = kZdOsTerminate;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  if (!g_request.compare_exchange_strong(none, request)) {
    // Asked again: the user will not wait for the clean stop. The next
    // handler, the system's own, ends the process.
    return FALSE;
  }
  if (request == kZdOsTerminate) {
    // The system ends the process as soon as this returns (or after a few
    // seconds at most): hold on, so that the run can stop cleanly in that
    // time. The process's end ends this thread too.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

bool ZdOsCatchStopRequests() {
  g_request.store(0);
  if (g_caught) return true;
  // A Ctrl+C that the process was started to ignore never reaches a handler,
  // so it stays ignored.
  if (!SetConsoleCtrlHandler(NoteStopRequest, TRUE)) {
    ZdWin32SetLastFailure();
    return false;
  }
  g_caught = true;
  return true;
}

int ZdOsStopRequest() { return g_request.load(std::memory_order_relaxed); }

void ZdOsReleaseStopRequests() {
  if (g_caught) {
    SetConsoleCtrlHandler(NoteStopRequest, FALSE);
    g_caught = false;
  }
  g_request.store(0);
}
