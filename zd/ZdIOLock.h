// ZdIOLock: a counted lock on a byte range of a file, and ZdOSLock, the
// implementation over the system's byte-range locks. Also the process-wide
// OS capability bits that choose how ZdOSLock calls the system.
//
// A ZdIOLock takes the system lock the first time it is locked and releases
// it when the count falls back to 0, so nested users of one range share one
// system lock. ZdIOInterface keeps one per locked range of an open file.
//
// Choice of system lock: open-file-description locks (F_OFD_SETLK and
// F_OFD_SETLKW, see os/ZdOsFile.h). They belong to the file object's own
// descriptor, so two file objects exclude each other even inside one process,
// and closing one file object never drops another's locks (classic fcntl
// locks would fail on both counts). A shared lock is a READ lock (type 256),
// an exclusive one a WRITE lock (type 512). A length of 0 means the whole
// file, from the offset through any size.
//
// Ownership: a ZdOSLock borrows the descriptor of the file object that made
// it; that file must stay open while the lock lives. Destroying a held lock
// releases it.
// Threads: a lock object is used by one thread at a time; ZdIOInterface runs
// all its lock calls inside its critical section.
#ifndef ZD_ZDIOLOCK_H_
#define ZD_ZDIOLOCK_H_

#include <cstdint>
#include <memory>

class ZdIOLock {
 public:
  static constexpr int32_t kReadLock = 256;   // shared
  static constexpr int32_t kWriteLock = 512;  // exclusive

  ZdIOLock(int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
           uint32_t length_high);
  ZdIOLock(const ZdIOLock&) = delete;
  ZdIOLock& operator=(const ZdIOLock&) = delete;
  virtual ~ZdIOLock() = default;

  // A new unlocked lock (count 0) on the same file with the same type and
  // range; the caller owns it.
  virtual std::unique_ptr<ZdIOLock> Clone() const = 0;

  // Takes the system lock when the count is 0 (waiting until granted), then
  // adds 1. Errors from the system pass with "Lock()" of "ZdIOLock".
  void Lock();
  // Count above 0: adds 1 and returns true. Count 0: tries the system lock
  // without waiting; true (count 1) when granted, false when another holds
  // the range. Entry "TryLock()".
  bool TryLock();
  // Count above 1: subtracts 1. Count 1: releases the system lock, count 0.
  // Count 0: nothing. Returns whether the count is now 0. Entry "Unlock()".
  bool Unlock();
  // Releases a held system lock, then takes the new type and range with
  // count 0. Entry "Reset()".
  void Reset(int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
             uint32_t length_high);

  int32_t GetType() const { return type_; }
  int32_t GetCount() const { return count_; }
  uint64_t GetOffset() const { return offset_; }
  // 0 means the whole file.
  uint64_t GetLength() const { return length_; }
  uint32_t GetOffsetLow() const { return static_cast<uint32_t>(offset_); }
  uint32_t GetOffsetHigh() const { return static_cast<uint32_t>(offset_ >> 32); }
  uint32_t GetLengthLow() const { return static_cast<uint32_t>(length_); }
  uint32_t GetLengthHigh() const { return static_cast<uint32_t>(length_ >> 32); }

 protected:
  // The system calls. TrueTryLock returns false when another holds the range.
  virtual void TrueLock() = 0;
  virtual bool TrueTryLock() = 0;
  virtual void TrueUnlock() = 0;

 private:
  uint64_t offset_;
  uint64_t length_;  // 0: the whole file
  int32_t type_;     // kReadLock or kWriteLock (anything but 512 reads as READ)
  int32_t count_;    // how many times the range is held; 0: not held
};

class ZdOSLock final : public ZdIOLock {
 public:
  // An unlocked lock (count 0) on the open descriptor `handle`, which must
  // outlive it.
  ZdOSLock(int handle, int32_t type, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
           uint32_t length_high);
  // Releases the system lock when the count is not 0 (errors ignored).
  ~ZdOSLock() override;

  std::unique_ptr<ZdIOLock> Clone() const override;

 protected:
  // With OS capability bit 2: a shared lock for READ, an exclusive one for
  // WRITE, on the full 64-bit range. Without it (before SetOSCapabilities):
  // the older form, on the low 32 bits of offset and length only and always
  // exclusive, except that a READ lock on a file opened for reading only is
  // shared (the system refuses an exclusive lock there). Failures: "Could not
  // lock file -- " / "Could not unlock file -- " with the system text behind,
  // module "ZdIO" ("ZdOSLock" for the older form, with the entries
  // "OldLock()", "OldTryLock()", "OldUnlock()"); each adds "TrueLock()",
  // "TrueTryLock()" or "TrueUnlock()" of "ZdOSLock".
  void TrueLock() override;
  bool TrueTryLock() override;
  void TrueUnlock() override;

 private:
  // What the system was asked for, so that the release matches it even if
  // the range, type or capability bits changed since.
  struct Held {
    bool exclusive = false;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  // The system range for this lock under the current capability bits.
  Held Request() const;
  void OldLock(const Held& request);
  bool OldTryLock(const Held& request);
  void OldUnlock();

  const int handle_;  // borrowed descriptor of the owning file object
  Held held_;         // valid while the count is not 0
};

// Sets the OS capability bits: 7 here (ranged shared and exclusive locks are
// available), and records the system's version text. Called by the library
// start-up. Error: "Could not retrieve OS version -- " with the system text
// behind (module "ZdIOSystem"), entry "SetOSCapabilities()" of "ZdIOSystem".
void SetOSCapabilities();

// The OS capability bits: 0 before SetOSCapabilities, then 7. Bit 2 (value 4)
// set means ranged shared and exclusive locks.
uint32_t ZdGetOSCapabilities();

// The system's version text recorded by SetOSCapabilities ("" before).
const char* ZdGetOSVersion();

// For tests: sets the OS capability bits directly (0 selects the older lock
// calls). Not for production use.
void ZdSetOSCapabilitiesForTesting(uint32_t bits);

#endif  // ZD_ZDIOLOCK_H_
