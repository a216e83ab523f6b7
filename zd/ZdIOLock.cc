/*
 * Turns a counted lock object into system byte-range locks and holds the process-wide capability
 * bits that choose how. The base class does the counting and calls the True... methods only when
 * the system lock must be taken or released. The derived class builds a request from type, range
 * and capability bits, passes it to the system and keeps the granted request for the release. Each
 * layer that an exception crosses adds its own call-path entry and rethrows, so the path grows
 * from the innermost call outward.
 */
#include "zd/ZdIOLock.h"

#include <string>

#include "zd/ZdException.h"
#include "zd/os/ZdOsFile.h"

namespace {

// Written once by SetOSCapabilities (at start-up) and read without a lock.
uint32_t g_os_capabilities = 0;
// Allocated on the first successful SetOSCapabilities and then reused; it is not deleted here, so
// no destructor ends the text at process exit.
std::string* g_os_version = nullptr;

constexpr uint32_t kRangedLocks = 4;
// What the whole file means to the system: the largest 63-bit length.
constexpr uint64_t kWholeFile = 0x7FFFFFFFFFFFFFFFull;

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1 and
// low 5 give 4294967301.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

}  // namespace

// --- ZdIOLock --------------------------------------------------------------------

ZdIOLock::ZdIOLock(int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                   uint32_t length_high)
    : offset_(Join(offset_low, offset_high)),
      length_(Join(length_low, length_high)),
      type_(type),
      count_(0) {}

void ZdIOLock::Lock() {
  try {
    // The count rises only after TrueLock returns, so a failed attempt leaves it at 0 and the next
    // Lock asks the system again.
    if (count_ == 0) TrueLock();
    ++count_;
  } catch (ZdException& e) {
    e.AddCallPath("Lock()", "ZdIOLock");
    throw;
  }
}

bool ZdIOLock::TryLock() {
  try {
    if (count_ > 0) {
      ++count_;
      return true;
    }
    if (!TrueTryLock()) return false;
    count_ = 1;
    return true;
  } catch (ZdException& e) {
    e.AddCallPath("TryLock()", "ZdIOLock");
    throw;
  }
}

bool ZdIOLock::Unlock() {
  try {
    if (count_ > 1) {
      --count_;
    } else if (count_ == 1) {
      // Released before the count is cleared: if this throws, the count stays 1 and the lock still
      // counts as held, so a later Unlock or the destructor tries again.
      TrueUnlock();
      count_ = 0;
    }
    return count_ == 0;
  } catch (ZdException& e) {
    e.AddCallPath("Unlock()", "ZdIOLock");
    throw;
  }
}

void ZdIOLock::Reset(int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                     uint32_t length_high) {
  try {
    // One system unlock is enough whatever the count, since nested locks share one system lock. If
    // it throws, type, range and count keep their old values.
    if (count_ != 0) TrueUnlock();
    type_ = type;
    offset_ = Join(offset_low, offset_high);
    length_ = Join(length_low, length_high);
    count_ = 0;
  } catch (ZdException& e) {
    e.AddCallPath("Reset()", "ZdIOLock");
    throw;
  }
}

// --- ZdOSLock -------------------------------------------------------------------

ZdOSLock::ZdOSLock(int handle, int32_t type, uint32_t offset_low, uint32_t offset_high,
                   uint32_t length_low, uint32_t length_high)
    : ZdIOLock(type, offset_low, offset_high, length_low, length_high), handle_(handle) {}

// The release sits here because a base destructor can no longer reach the derived overrides. It
// calls the system function directly, so no exception can leave the destructor.
ZdOSLock::~ZdOSLock() {
  if (GetCount() != 0) {
    ZdOsUnlockRange(handle_, held_.exclusive, held_.offset, held_.length);
  }
}

// The count and the held request are not copied, so destroying the clone releases nothing that
// this object holds.
std::unique_ptr<ZdIOLock> ZdOSLock::Clone() const {
  return std::make_unique<ZdOSLock>(handle_, GetType(), GetOffsetLow(), GetOffsetHigh(),
                                    GetLengthLow(), GetLengthHigh());
}

// Example: a WRITE lock with offset high 1, offset low 16 and length 0 becomes offset 4294967312
// with length kWholeFile in the ranged form. In the older form it becomes offset 16 with length
// 4294967295, the low half of kWholeFile.
ZdOSLock::Held ZdOSLock::Request() const {
  Held request;
  const uint64_t length = GetLength() == 0 ? kWholeFile : GetLength();
  if (ZdGetOSCapabilities() & kRangedLocks) {
    request.exclusive = GetType() == kWriteLock;
    request.offset = GetOffset();
    request.length = length;
  } else {
    // The older form is always exclusive, but where a descriptor opened for
    // reading only cannot hold an exclusive lock a READ lock is shared.
    request.exclusive = GetType() == kWriteLock || ZdOsCanLockExclusively(handle_);
    request.offset = GetOffsetLow();
    request.length = static_cast<uint32_t>(length);
  }
  return request;
}

namespace {

// POSIX needs a descriptor open for writing for an exclusive lock; ZdIO has
// one wherever the user may write the file.
void CheckExclusiveAllowed(int handle, bool exclusive, const char* module) {
  // Only a WRITE lock can fail here: Request already makes a READ lock shared wherever the
  // descriptor cannot hold an exclusive one.
  if (exclusive && !ZdOsCanLockExclusively(handle)) {
    RaiseZdException(
        "Could not lock file -- a write lock needs write access, and this file may only be read",
        module);
  }
}

}  // namespace

void ZdOSLock::TrueLock() {
  try {
    Held request = Request();
    CheckExclusiveAllowed(handle_, request.exclusive, "ZdIO");
    if (ZdGetOSCapabilities() & kRangedLocks) {
      if (ZdOsLockRange(handle_, request.exclusive, request.offset, request.length, true) !=
          ZdOsLockResult::kGranted) {
        RaiseZdSystemException("Could not lock file -- ", false, "ZdIO");
      }
    } else {
      OldLock(request);
    }
    // Stored only once granted, so the held request describes a lock the system really gave.
    held_ = request;
  } catch (ZdException& e) {
    e.AddCallPath("TrueLock()", "ZdOSLock");
    throw;
  }
}

bool ZdOSLock::TrueTryLock() {
  try {
    Held request = Request();
    CheckExclusiveAllowed(handle_, request.exclusive, "ZdIO");
    if (ZdGetOSCapabilities() & kRangedLocks) {
      ZdOsLockResult result =
          ZdOsLockRange(handle_, request.exclusive, request.offset, request.length, false);
      // Busy is an ordinary answer, not an error: the count stays 0 and the held request is
      // untouched.
      if (result == ZdOsLockResult::kBusy) return false;
      if (result == ZdOsLockResult::kFailed) {
        RaiseZdSystemException("Could not lock file -- ", false, "ZdIO");
      }
    } else if (!OldTryLock(request)) {
      return false;
    }
    held_ = request;
    return true;
  } catch (ZdException& e) {
    e.AddCallPath("TrueTryLock()", "ZdOSLock");
    throw;
  }
}

void ZdOSLock::TrueUnlock() {
  try {
    if (ZdGetOSCapabilities() & kRangedLocks) {
      if (ZdOsUnlockRange(handle_, held_.exclusive, held_.offset, held_.length) != 0) {
        RaiseZdSystemException("Could not unlock file -- ", false, "ZdIO");
      }
    } else {
      OldUnlock();
    }
  } catch (ZdException& e) {
    e.AddCallPath("TrueUnlock()", "ZdOSLock");
    throw;
  }
}

void ZdOSLock::OldLock(const Held& request) {
  try {
    // The older form polls; waiting in the kernel gives the same result
    // without spinning.
    if (ZdOsLockRange(handle_, request.exclusive, request.offset, request.length, true) !=
        ZdOsLockResult::kGranted) {
      RaiseZdSystemException("Could not lock file -- ", false, "ZdOSLock");
    }
  } catch (ZdException& e) {
    e.AddCallPath("OldLock()", "ZdOSLock");
    throw;
  }
}

bool ZdOSLock::OldTryLock(const Held& request) {
  try {
    ZdOsLockResult result =
        ZdOsLockRange(handle_, request.exclusive, request.offset, request.length, false);
    if (result == ZdOsLockResult::kFailed) {
      RaiseZdSystemException("Could not lock file -- ", false, "ZdOSLock");
    }
    return result == ZdOsLockResult::kGranted;
  } catch (ZdException& e) {
    e.AddCallPath("OldTryLock()", "ZdOSLock");
    throw;
  }
}

void ZdOSLock::OldUnlock() {
  try {
    // Uses the held request like the ranged branch, so a lock taken under one setting of the
    // capability bits is released correctly under the other.
    if (ZdOsUnlockRange(handle_, held_.exclusive, held_.offset, held_.length) != 0) {
      RaiseZdSystemException("Could not unlock file -- ", false, "ZdOSLock");
    }
  } catch (ZdException& e) {
    e.AddCallPath("OldUnlock()", "ZdOSLock");
    throw;
  }
}

// --- OS capabilities ------------------------------------------------------------

void SetOSCapabilities() {
  try {
    std::string version;
    // Read into a local first, so a failure leaves the earlier text and capability bits in place.
    if (!ZdOsSystemVersion(&version)) {
      RaiseZdSystemException("Could not retrieve OS version -- ", false, "ZdIOSystem");
    }
    if (g_os_version == nullptr) g_os_version = new std::string();
    *g_os_version = version;
    // Every platform but the old consumer Windows family has ranged shared
    // and exclusive locks.
    g_os_capabilities = 7;
  } catch (ZdException& e) {
    e.AddCallPath("SetOSCapabilities()", "ZdIOSystem");
    throw;
  }
}

uint32_t ZdGetOSCapabilities() { return g_os_capabilities; }

// The pointer refers to the stored string itself; a later SetOSCapabilities assigns to that string
// and may invalidate it.
const char* ZdGetOSVersion() { return g_os_version != nullptr ? g_os_version->c_str() : ""; }

void ZdSetOSCapabilitiesForTesting(uint32_t bits) { g_os_capabilities = bits; }
