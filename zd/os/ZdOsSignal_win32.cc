#include <atomic>
#include <string>

#include "zd/os/ZdOsScratchFiles.h"
#include "zd/os/ZdOsSignal.h"
#include "zd/os/ZdOsWin32.h"

namespace {

std::atomic<int> g_request{0};
bool g_caught = false;

// How long the console-close handler waits for the clean stop before it
// removes the noted files itself: the system ends the process about five
// seconds after the console was closed.
constexpr DWORD kCleanStopWait = 3000;
constexpr DWORD kPollInterval = 50;

// Removes every noted file. The files are opened with FILE_SHARE_DELETE, so
// an open one goes as soon as its last handle is closed (at the latest when
// the process ends).
void RemoveScratchFiles() {
  zdos_scratch::RemoveAll([](const char* path) {
    std::wstring wide;
    if (ZdWin32FilePath(path, &wide)) DeleteFileW(wide.c_str());
  });
}

// The system calls this on a thread of its own for each console event.
BOOL WINAPI NoteStopRequest(DWORD event) {
  int request = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request = kZdOsInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
      request = kZdOsHangUp;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request = kZdOsTerminate;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  if (!g_request.compare_exchange_strong(none, request)) {
    if (zdos_scratch::Held()) {
      // The steps under a hold take microseconds; the run then ends as it
      // succeeded, with every file in place. A closed console ends the
      // process once this returns: only after the hold.
      if (request == kZdOsInterrupt) return TRUE;
      for (DWORD waited = 0; waited < kCleanStopWait && zdos_scratch::Held();
           waited += kPollInterval) {
        Sleep(kPollInterval);
      }
    }
    // Asked again: the user will not wait for the clean stop. The next
    // handler, the system's own, ends the process; what the run would have
    // removed goes first.
    RemoveScratchFiles();
    return FALSE;
  }
  if (request != kZdOsInterrupt) {
    // The system ends the process as soon as this returns (or after a few
    // seconds at most): hold on, so that the run can stop cleanly in that
    // time (or finish the steps under a hold), and remove its files here if
    // it has not done so in time. The process's end ends this thread too.
    for (DWORD waited = 0;
         waited < kCleanStopWait && (!zdos_scratch::Empty() || zdos_scratch::Held());
         waited += kPollInterval) {
      Sleep(kPollInterval);
    }
    if (!zdos_scratch::Held()) RemoveScratchFiles();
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

void ZdOsIgnoreBrokenPipes() {
  // Windows has no SIGPIPE: a write to a pipe without a reader fails with
  // ERROR_NO_DATA, which the file layer turns into EPIPE.
}

void ZdOsHoldStopRequests() { zdos_scratch::Holds().fetch_add(1); }

void ZdOsEndStopHold() { zdos_scratch::Holds().fetch_sub(1); }

int ZdOsNoteScratchFile(const char* path) { return zdos_scratch::Note(path); }

void ZdOsForgetScratchFile(int ticket) { zdos_scratch::Forget(ticket); }
