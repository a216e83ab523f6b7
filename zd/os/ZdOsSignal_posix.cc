#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "zd/os/ZdOsScratchFiles.h"
#include "zd/os/ZdOsSignal.h"

namespace {

// Written by the handler, so lock-free and nothing else.
std::atomic<int> g_request{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free data");

// The signals caught, each with what it stood for before.
struct Caught {
  int signal_number;
  struct sigaction previous;
};
Caught g_caught[] = {{SIGINT, {}}, {SIGHUP, {}}, {SIGTERM, {}}};
bool g_catching = false;

extern "C" void NoteStopRequest(int signal_number) {
  const int request = signal_number == SIGINT   ? kZdOsInterrupt
                      : signal_number == SIGHUP ? kZdOsHangUp
                                                : kZdOsTerminate;
  int none = 0;
  if (g_request.compare_exchange_strong(none, request)) return;
  // The steps under a hold take microseconds; the run then ends as it
  // succeeded, with every file in place.
  if (zdos_scratch::Held()) return;
  // Asked again: the user will not wait for the clean stop (a read that never
  // returns, say). Remove what the run would have removed (unlink is safe in
  // a handler), then end as the signal would have; it arrives once this
  // returns.
  zdos_scratch::RemoveAll([](const char* path) { unlink(path); });
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Installs the handler for `signal_number` unless the signal is ignored (as
// for a job started in the background with nohup): what was ignored stays so.
bool Catch(int signal_number, struct sigaction* previous) {
  if (sigaction(signal_number, nullptr, previous) != 0) return false;
  if (previous->sa_handler == SIG_IGN) return true;
  struct sigaction action = {};
  action.sa_handler = NoteStopRequest;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on (the file layer retries them); the
  // caller looks at the request between blocks.
  action.sa_flags = SA_RESTART;
  return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool ZdOsCatchStopRequests() {
  g_request.store(0);
  if (g_catching) return true;
  for (size_t i = 0; i < sizeof g_caught / sizeof g_caught[0]; ++i) {
    if (!Catch(g_caught[i].signal_number, &g_caught[i].previous)) {
      const int error = errno;
      while (i-- > 0) sigaction(g_caught[i].signal_number, &g_caught[i].previous, nullptr);
      errno = error;
      return false;
    }
  }
  g_catching = true;
  return true;
}

int ZdOsStopRequest() { return g_request.load(std::memory_order_relaxed); }

void ZdOsReleaseStopRequests() {
  if (g_catching) {
    for (const Caught& c : g_caught) sigaction(c.signal_number, &c.previous, nullptr);
    g_catching = false;
  }
  g_request.store(0);
}

void ZdOsIgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void ZdOsHoldStopRequests() { zdos_scratch::Holds().fetch_add(1); }

void ZdOsEndStopHold() { zdos_scratch::Holds().fetch_sub(1); }

int ZdOsNoteScratchFile(const char* path) { return zdos_scratch::Note(path); }

void ZdOsForgetScratchFile(int ticket) { zdos_scratch::Forget(ticket); }
