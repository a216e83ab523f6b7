#include <signal.h>

#include <atomic>
#include <cerrno>

#include "os/ZdOsSignal.h"

namespace {

// Written by the handler, so lock-free and nothing else.
std::atomic<int> g_request{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free data");

struct sigaction g_previous_interrupt;
struct sigaction g_previous_terminate;
bool g_caught = false;

extern "C" void NoteStopRequest(int signal_number) {
  const int request = signal_number == SIGINT ? kZdOsInterrupt : kZdOsTerminate;
  int none = 0;
  if (g_request.compare_exchange_strong(none, request)) return;
  // Asked again: the user will not wait for the clean stop (a read that never
  // returns, say). End as the signal would have; it arrives once this returns.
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
  if (g_caught) return true;
  if (!Catch(SIGINT, &g_previous_interrupt)) return false;
  if (!Catch(SIGTERM, &g_previous_terminate)) {
    const int error = errno;
    sigaction(SIGINT, &g_previous_interrupt, nullptr);
    errno = error;
    return false;
  }
  g_caught = true;
  return true;
}

int ZdOsStopRequest() { return g_request.load(std::memory_order_relaxed); }

void ZdOsReleaseStopRequests() {
  if (g_caught) {
    sigaction(SIGINT, &g_previous_interrupt, nullptr);
    sigaction(SIGTERM, &g_previous_terminate, nullptr);
    g_caught = false;
  }
  g_request.store(0);
}
