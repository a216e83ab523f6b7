// Test-only failure injection for the system layer. Every function of
// ZdOsFile.h asks ZdOsFaultCheck before it touches the system; normally the
// answer is "go ahead" and the only cost is one counter increment. A test
// arms the injector to make one chosen call fail with a chosen error, or to
// stop every call after the Nth, which is how a killed process looks to the
// files it had open: nothing after that point reaches the disk; or to act
// just before one chosen call, as another program would.
//
// The counting and choosing live here and know nothing of the platform; each
// platform file calls ZdOsFaultCheck at the top of its functions and, when it
// returns an error code, fails with it (errno on POSIX) without doing
// anything. Closing a descriptor is never refused (it changes no file and a
// killed process loses its descriptors too).
//
// Thread-safe: counters are atomic and arming takes a mutex.
#ifndef ZD_OS_ZDOSFAULT_H_
#define ZD_OS_ZDOSFAULT_H_

#include <cstdint>
#include <functional>

// The kinds of system call the injector tells apart.
enum class ZdOsCall : int {
  kOpen,      // opening or creating a file (also temporary files)
  kRead,      // reading file data
  kWrite,     // writing file data or attributes (permissions)
  kSeek,      // moving a descriptor's position
  kSync,      // forcing data to the disk
  kRename,    // renaming a file
  kTruncate,  // setting a file's size
  kUnlink,    // removing a file
  kLock,      // taking or releasing a byte-range lock
  kQuery,     // asking about a file or folder (exists, size, identity)
  kCount      // number of kinds; not a kind
};

// The name of a kind ("open", "write", ...), for test messages.
const char* ZdOsCallName(ZdOsCall kind);

// 0 when the call may go ahead; otherwise the error code it must fail with.
// Counts the call.
int ZdOsFaultCheck(ZdOsCall kind);

// --- for tests ---------------------------------------------------------------

// Makes the `n`-th call of `kind` from now (1 = the next one) fail with
// `error_code`; only that call fails. Resets the counters.
void ZdOsFaultFailNth(ZdOsCall kind, int64_t n, int error_code);

// Lets the next `n` calls of any kind go ahead and fails every later one
// with EIO, as if the process had been killed after its n-th call. Resets
// the counters.
void ZdOsFaultCrashAfter(int64_t n);

// Runs `action` just before the `n`-th call of `kind` from now (1 = the next
// one) goes to the system, which then goes ahead: another program acting at
// that very moment, such as one that replaces a file between a caller's open
// and lock. `action` runs once, on the calling thread, with the injector
// disarmed (its own calls of this layer are counted, never refused). Resets
// the counters.
void ZdOsFaultActBefore(ZdOsCall kind, int64_t n, std::function<void()> action);

// Disarms the injector and resets the counters.
void ZdOsFaultClear();

// Calls of `kind` counted since the injector was last armed or cleared.
int64_t ZdOsFaultCallCount(ZdOsCall kind);

// Calls of every kind counted since then.
int64_t ZdOsFaultTotalCalls();

// True when an armed failure has been given to at least one call (or the
// armed action has run) since arming.
bool ZdOsFaultFired();

#endif  // ZD_OS_ZDOSFAULT_H_
