/*
 * Counts calls of the system layer and decides whether each one fails, goes ahead or first runs a
 * test's action. ZdOsFaultCheck raises the counters without a lock and returns at once unless
 * `armed` is set; only then does it take the mutex and apply the mode. The arming functions fill
 * in the mode under that mutex, restart the counters and set `armed` last.
 */
#include "zd/os/ZdOsFault.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace {

constexpr int kKinds = static_cast<int>(ZdOsCall::kCount);

enum class Mode { kOff, kFailNth, kCrash, kAct };

struct Injector {
  std::mutex mutex;  // guards arming against concurrent checks
  // Lets an unarmed check skip the mutex. The release store on arming pairs with the acquire load
  // in ZdOsFaultCheck.
  std::atomic<bool> armed{false};
  Mode mode = Mode::kOff;
  ZdOsCall kind = ZdOsCall::kOpen;
  // The call number to act on, or in kCrash the number of calls let through.
  int64_t n = 0;
  int error_code = 0;
  std::function<void()> action;  // kAct
  std::atomic<int64_t> counts[kKinds] = {};
  std::atomic<int64_t> total{0};
  std::atomic<bool> fired{false};

  // Called with the mutex held while arming or clearing, so that `n` counts from that moment.
  void Reset() {
    for (auto& count : counts) count.store(0);
    total.store(0);
    fired.store(false);
  }
};

Injector& TheInjector() {
  static Injector* injector = new Injector();  // lives as long as the process
  return *injector;
}

}  // namespace

const char* ZdOsCallName(ZdOsCall kind) {
  static const char* const kNames[kKinds] = {"open",   "read",     "write",  "seek", "sync",
                                             "rename", "truncate", "unlink", "lock", "query"};
  const int index = static_cast<int>(kind);
  // kCount and values outside the enum give "?" instead of reading past the table.
  return index >= 0 && index < kKinds ? kNames[index] : "?";
}

int ZdOsFaultCheck(ZdOsCall kind) {
  Injector& in = TheInjector();
  // The numbers come from the increments themselves, so two threads never get the same one. `kind`
  // must be a real kind, as it indexes the array unchecked.
  const int64_t of_kind = ++in.counts[static_cast<int>(kind)];
  const int64_t overall = ++in.total;
  if (!in.armed.load(std::memory_order_acquire)) return 0;
  std::unique_lock<std::mutex> guard(in.mutex);
  switch (in.mode) {
    case Mode::kAct:
      if (kind == in.kind && of_kind == in.n) {
        // Disarmed first: the action's own calls come back here.
        std::function<void()> action = std::move(in.action);
        in.mode = Mode::kOff;
        in.armed.store(false, std::memory_order_release);
        in.fired = true;
        // The action may arm the injector again, which takes this same non-recursive mutex. It was
        // moved to a local, so arming cannot replace it while it runs.
        guard.unlock();
        action();
      }
      return 0;
    case Mode::kFailNth:
      if (kind == in.kind && of_kind == in.n) {
        in.fired = true;
        return in.error_code;
      }
      return 0;
    case Mode::kCrash:
      // With n = 2, calls 1 and 2 pass and call 3 and all later ones fail, whatever their kind.
      if (overall > in.n) {
        in.fired = true;
        return EIO;
      }
      return 0;
    // Reached when another thread disarmed the injector between the test of `armed` and the lock.
    case Mode::kOff:
      return 0;
  }
  return 0;
}

void ZdOsFaultFailNth(ZdOsCall kind, int64_t n, int error_code) {
  Injector& in = TheInjector();
  std::lock_guard<std::mutex> guard(in.mutex);
  in.mode = Mode::kFailNth;
  in.kind = kind;
  in.n = n;
  in.error_code = error_code;
  in.Reset();
  in.armed.store(true, std::memory_order_release);
}

void ZdOsFaultCrashAfter(int64_t n) {
  Injector& in = TheInjector();
  std::lock_guard<std::mutex> guard(in.mutex);
  in.mode = Mode::kCrash;
  in.n = n;
  in.error_code = EIO;
  in.Reset();
  in.armed.store(true, std::memory_order_release);
}

void ZdOsFaultActBefore(ZdOsCall kind, int64_t n, std::function<void()> action) {
  Injector& in = TheInjector();
  std::lock_guard<std::mutex> guard(in.mutex);
  in.mode = Mode::kAct;
  in.kind = kind;
  in.n = n;
  in.action = std::move(action);
  in.Reset();
  in.armed.store(true, std::memory_order_release);
}

void ZdOsFaultClear() {
  Injector& in = TheInjector();
  std::lock_guard<std::mutex> guard(in.mutex);
  in.armed.store(false, std::memory_order_release);
  in.mode = Mode::kOff;
  in.action = nullptr;
  in.Reset();
}

int64_t ZdOsFaultCallCount(ZdOsCall kind) {
  return TheInjector().counts[static_cast<int>(kind)].load();
}

int64_t ZdOsFaultTotalCalls() { return TheInjector().total.load(); }

bool ZdOsFaultFired() { return TheInjector().fired.load(); }
