// The list of files that a second stop request removes before it ends the
// process (ZdOsNoteScratchFile, ZdOsSignal.h), shared by both systems' signal
// files. Internal to the system layer.
//
// The list is read from a signal handler (POSIX) or the system's console
// thread (Windows) while the program's own thread changes it: it is a fixed
// array of slots whose state is a lock-free atomic, and a slot's name is
// written before the slot is marked ready and never changed while ready.
#ifndef ZD_OS_ZDOSSCRATCHFILES_H_
#define ZD_OS_ZDOSSCRATCHFILES_H_

#include <atomic>
#include <cstring>

#include "zd/os/ZdOsSignal.h"

namespace zdos_scratch {

// The longest name kept, with its terminating NUL.
constexpr size_t kLongestName = 4096;

enum State : int { kFree = 0, kWriting = 1, kReady = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kLongestName] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Constant-initialized (no guard to take on first use), so that a handler
// may be the first to reach it.
inline Slot* Slots() {
  static Slot slots[kZdOsScratchFiles];
  return slots;
}

inline int Note(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= kLongestName) return -1;
  Slot* slots = Slots();
  for (int i = 0; i < kZdOsScratchFiles; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kReady);
    return i;
  }
  return -1;
}

inline void Forget(int ticket) {
  if (ticket >= 0 && ticket < kZdOsScratchFiles) Slots()[ticket].state.store(kFree);
}

// The number of stop holds on (ZdOsHoldStopRequests): while above 0, a second
// request leaves the process and the noted files alone.
inline std::atomic<int>& Holds() {
  static std::atomic<int> holds{0};
  return holds;
}
inline bool Held() { return Holds().load() > 0; }

// True when no file is noted.
inline bool Empty() {
  Slot* slots = Slots();
  for (int i = 0; i < kZdOsScratchFiles; ++i) {
    if (slots[i].state.load() != kFree) return false;
  }
  return true;
}

// Calls `remove` (async-signal-safe where the caller needs it) with the name
// of every file noted.
template <typename Remove>
void RemoveAll(Remove remove) {
  Slot* slots = Slots();
  for (int i = 0; i < kZdOsScratchFiles; ++i) {
    if (slots[i].state.load() == kReady) remove(slots[i].path);
  }
}

}  // namespace zdos_scratch

#endif  // ZD_OS_ZDOSSCRATCHFILES_H_
