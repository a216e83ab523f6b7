#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsWin32.h"

namespace {

constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();
// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces.
constexpr size_t kLargestTransfer = 1u << 30;

// Lock strength: none, shared, exclusive.
enum Level { kNone = 0, kShared = 1, kExclusive = 2 };

// A range granted through ZdOsLockRange, as asked.
struct HeldRange {
  Level level;
  uint64_t offset;
  uint64_t length;
  uint64_t start;
  uint64_t end;  // kEndless: through any size
};

// One lock the system holds for the handle. The system neither merges nor
// splits byte-range locks: each is released with exactly its own range.
struct KernelLock {
  uint64_t start;
  uint64_t end;
  Level level;
};

// What this layer knows of a descriptor it opened.
struct Descriptor {
  bool writable = false;
  bool append = false;
  std::vector<HeldRange> ranges;
  std::vector<KernelLock> kernel;  // never overlapping
};

// Descriptors opened here, by number. The system keeps no record of the
// ranges a handle asked for, nor of its append mode.
class DescriptorTable {
 public:
  std::mutex& mutex() { return mutex_; }
  // REQUIRES: mutex() held.
  Descriptor* Find(int fd) {
    auto it = table_.find(fd);
    return it == table_.end() ? nullptr : &it->second;
  }
  void Add(int fd, const Descriptor& descriptor) {
    std::lock_guard<std::mutex> guard(mutex_);
    table_[fd] = descriptor;
  }
  // Takes the descriptor's record out of the table (empty when none).
  Descriptor Take(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = table_.find(fd);
    if (it == table_.end()) return Descriptor();
    Descriptor taken = std::move(it->second);
    table_.erase(it);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::map<int, Descriptor> table_;
};

DescriptorTable& Descriptors() {
  static DescriptorTable* table = new DescriptorTable();  // lives as long as the process
  return *table;
}

// True when the failure injector refuses the call; errno then holds its
// error.
bool Refused(ZdOsCall kind) {
  const int code = ZdOsFaultCheck(kind);
  if (code == 0) return false;
  ZdWin32SetErrno(code);
  return true;
}

void Span(uint64_t offset, uint64_t length, uint64_t* start, uint64_t* end) {
  *start = offset;
  *end = length == 0 || length > kEndless - offset ? kEndless : offset + length;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// One system lock on [start, end); false with GetLastError set.
bool SystemLock(HANDLE handle, Level level, uint64_t start, uint64_t end, bool wait) {
  OVERLAPPED overlapped = At(start);
  const uint64_t length = end - start;
  DWORD flags = level == kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  return LockFileEx(handle, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                    &overlapped) != 0;
}

bool SystemUnlock(HANDLE handle, uint64_t start, uint64_t end) {
  OVERLAPPED overlapped = At(start);
  const uint64_t length = end - start;
  return UnlockFileEx(handle, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &overlapped) != 0;
}

bool IsBusy(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_LOCK_FAILED; }

void RemoveKernel(Descriptor* d, uint64_t start, uint64_t end) {
  d->kernel.erase(
      std::remove_if(d->kernel.begin(), d->kernel.end(),
                     [&](const KernelLock& k) { return k.start == start && k.end == end; }),
      d->kernel.end());
}

// The system lock of `d` covering [start, end), or null.
const KernelLock* Covering(const Descriptor& d, uint64_t start, uint64_t end) {
  for (const KernelLock& k : d.kernel) {
    if (k.start <= start && k.end >= end) return &k;
  }
  return nullptr;
}

struct Piece {
  uint64_t start;
  uint64_t end;
  Level level;
};

// [start, end) cut at every edge of `edges_of`, each piece with `level_at`
// of its first byte; neighbours of one level joined.
template <typename Ranges, typename LevelAt>
std::vector<Piece> Cut(const Ranges& edges_of, uint64_t start, uint64_t end, LevelAt level_at) {
  std::vector<uint64_t> edges = {start, end};
  for (const auto& r : edges_of) {
    if (r.start > start && r.start < end) edges.push_back(r.start);
    if (r.end > start && r.end < end) edges.push_back(r.end);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Piece> pieces;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const Level level = level_at(edges[i], edges[i + 1]);
    if (!pieces.empty() && pieces.back().level == level) {
      pieces.back().end = edges[i + 1];
    } else {
      pieces.push_back({edges[i], edges[i + 1], level});
    }
  }
  return pieces;
}

// The strongest level the ranges of `d` ask for on [start, end).
Level Wanted(const Descriptor& d, uint64_t start, uint64_t end) {
  Level level = kNone;
  for (const HeldRange& r : d.ranges) {
    if (r.start <= start && r.end >= end && r.level > level) level = r.level;
  }
  return level;
}

// A piece raised by ZdOsLockRange, to put back on a refusal.
struct Raised {
  uint64_t start;
  uint64_t end;
  Level from;
};

void PutBack(HANDLE handle, Descriptor* d, const std::vector<Raised>& raised) {
  for (auto it = raised.rbegin(); it != raised.rend(); ++it) {
    SystemUnlock(handle, it->start, it->end);
    RemoveKernel(d, it->start, it->end);
    if (it->from == kShared && SystemLock(handle, kShared, it->start, it->end, false)) {
      d->kernel.push_back({it->start, it->end, kShared});
    }
  }
}

// Opens (or creates) `path` the way ZdOsOpenFile does; the system handle.
HANDLE OpenHandle(const std::wstring& path, const ZdOsOpenMode& mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (mode.write) {
    access |= GENERIC_WRITE;
    if (mode.create && mode.exclusive) {
      disposition = CREATE_NEW;
    } else if (mode.create && mode.truncate) {
      disposition = CREATE_ALWAYS;
    } else if (mode.create) {
      disposition = OPEN_ALWAYS;
    } else if (mode.truncate) {
      disposition = TRUNCATE_EXISTING;
    }
  }
  // Others may read, write, rename and delete the file while it is open, as
  // on POSIX systems. The handle is not inherited by child processes. A
  // folder opens for reading too (and then fails to be read), as there.
  const DWORD flags = mode.write ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS;
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, flags, nullptr);
}

bool Writable(int fd) {
  std::lock_guard<std::mutex> guard(Descriptors().mutex());
  const Descriptor* descriptor = Descriptors().Find(fd);
  return descriptor != nullptr && descriptor->writable;
}

// The identity of an open file: volume and file index.
bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(handle, info) != 0;
}

bool PathIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return false;
  // No access asked: only the identity is read. Folders need the backup flag.
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = Identity(handle, info);
  CloseHandle(handle);
  return ok;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

HANDLE ZdWin32Handle(int fd) {
  const intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
  if (handle == -1 || handle == -2) {
    ZdWin32SetErrno(EBADF);
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(handle);
}

// --- file handles -------------------------------------------------------------

int ZdOsOpenFile(const char* path, const ZdOsOpenMode& mode) {
  // `lockable` needs nothing more: any handle may hold exclusive locks here.
  if (Refused(ZdOsCall::kOpen)) return -1;
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return -1;
  HANDLE handle = OpenHandle(wide, mode);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder cannot be opened as a file; say so as POSIX systems would.
    if (error == ERROR_ACCESS_DENIED && IsFolder(wide)) {
      ZdWin32SetErrno(EISDIR);
    } else {
      ZdWin32SetFailure(error);
    }
    return -1;
  }
  // Bytes pass untranslated: the descriptor is only a number for the handle.
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (mode.write ? 0 : _O_RDONLY));
  if (fd == -1) {
    CloseHandle(handle);
    ZdWin32SetErrno(EMFILE);
    return -1;
  }
  Descriptor descriptor;
  descriptor.writable = mode.write;
  descriptor.append = mode.write && mode.append;
  Descriptors().Add(fd, descriptor);
  return fd;
}

int ZdOsCloseFile(int fd) {
  Descriptor descriptor = Descriptors().Take(fd);
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // The system frees a closed handle's locks only when it gets round to it;
  // another process may be waiting for them now.
  for (const KernelLock& k : descriptor.kernel) SystemUnlock(handle, k.start, k.end);
  if (_close(fd) != 0) {
    ZdWin32SetErrno(EBADF);
    return -1;
  }
  return 0;
}

int64_t ZdOsReadFile(int fd, void* buffer, size_t count) {
  if (Refused(ZdOsCall::kRead)) return -1;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
    if (!ReadFile(handle, at + done, asked, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      if (done > 0) break;
      ZdWin32SetFailure(error);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t ZdOsWriteFile(int fd, const void* bytes, size_t count) {
  if (Refused(ZdOsCall::kWrite)) return -1;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  bool append = false;
  {
    std::lock_guard<std::mutex> guard(Descriptors().mutex());
    const Descriptor* descriptor = Descriptors().Find(fd);
    append = descriptor != nullptr && descriptor->append;
  }
  if (append) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
      ZdWin32SetLastFailure();
      return -1;
    }
  }
  const char* at = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    const DWORD asked = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
    if (!WriteFile(handle, at + done, asked, &put, nullptr)) {
      ZdWin32SetLastFailure();
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (put == 0) {
      ZdWin32SetFailure(ERROR_DISK_FULL);
      break;
    }
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t ZdOsSeekFile(int fd, int64_t offset, int origin) {
  if (Refused(ZdOsCall::kSeek)) return -1;
  if (origin < 0 || origin > 2) {
    ZdWin32SetErrno(EINVAL);
    return -1;
  }
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    ZdWin32SetErrno(ESPIPE);
    return -1;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER moved;
  const DWORD method = origin == 0 ? FILE_BEGIN : (origin == 1 ? FILE_CURRENT : FILE_END);
  if (!SetFilePointerEx(handle, distance, &moved, method)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return moved.QuadPart;
}

int64_t ZdOsFileSize(int fd) {
  if (Refused(ZdOsCall::kQuery)) return -1;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return size.QuadPart;
}

int ZdOsTruncateFile(int fd, int64_t length) {
  if (Refused(ZdOsCall::kTruncate)) return -1;
  if (length < 0) {
    ZdWin32SetErrno(EINVAL);
    return -1;
  }
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // The system ends the file at the handle's position; the position itself
  // must not move, as with ftruncate.
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  LARGE_INTEGER target;
  target.QuadPart = length;
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT) ||
      !SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    ZdWin32SetLastFailure();
    const int saved = errno;
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    errno = saved;
    return -1;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return 0;
}

bool ZdOsFileIsWritable(int fd) {
  if (Refused(ZdOsCall::kQuery)) return false;
  return Writable(fd);
}

bool ZdOsCanLockExclusively(int fd) { return ZdWin32Handle(fd) != INVALID_HANDLE_VALUE; }

bool ZdOsGetFileKind(int fd, ZdOsFileKind* kind) {
  if (Refused(ZdOsCall::kQuery)) return false;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    ZdWin32SetLastFailure();
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    *kind = type == FILE_TYPE_CHAR ? ZdOsFileKind::kDevice : ZdOsFileKind::kOther;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identity(handle, &info)) {
    ZdWin32SetLastFailure();
    return false;
  }
  *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ZdOsFileKind::kDirectory
                                                                  : ZdOsFileKind::kRegular;
  return true;
}

int ZdOsSyncFile(int fd) {
  if (Refused(ZdOsCall::kSync)) return -1;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // A handle that cannot write has nothing of its own to flush, and the
  // system refuses it the call.
  if (!Writable(fd)) return 0;
  if (!FlushFileBuffers(handle)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return 0;
}

// --- standard streams ----------------------------------------------------------

// The C run-time's descriptors of the standard handles, which it opened in
// binary mode for this layer (ZdOsUseBinaryStandardStreams) or the caller's.
int ZdOsStandardInput() { return 0; }
int ZdOsStandardOutput() { return 1; }
int ZdOsStandardError() { return 2; }

// --- byte-range locks ------------------------------------------------------------
//
// LockFileEx locks belong to the handle, as the open-file-description locks of
// the POSIX side do, but they neither merge nor convert: an exclusive lock may
// not overlap any other lock of the same handle, and each lock is released
// with exactly its own range. The system locks of a handle are therefore kept
// as pieces that never overlap, at the strongest level any granted range asks
// for there. Raising a shared piece takes the rest of it again first, so only
// the piece itself is briefly unheld. Lowering part of an exclusive piece
// (when a range inside a released exclusive one stays held) releases the
// piece and takes back the rest without waiting; another process may take it
// in between, which the result then reports. Locks here are mandatory: while
// another handle holds a range, reads (exclusive) or writes (any) of it
// through this handle fail.

ZdOsLockResult ZdOsLockRange(int fd, bool exclusive, uint64_t offset, uint64_t length, bool wait) {
  if (Refused(ZdOsCall::kLock)) return ZdOsLockResult::kFailed;
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return ZdOsLockResult::kFailed;
  const Level want = exclusive ? kExclusive : kShared;
  HeldRange range{want, offset, length, 0, 0};
  Span(offset, length, &range.start, &range.end);

  std::unique_lock<std::mutex> guard(Descriptors().mutex());
  Descriptor* d = Descriptors().Find(fd);
  if (d == nullptr) {
    ZdWin32SetErrno(EBADF);
    return ZdOsLockResult::kFailed;
  }
  const std::vector<Piece> pieces =
      Cut(d->kernel, range.start, range.end, [&](uint64_t start, uint64_t end) {
        const KernelLock* k = Covering(*d, start, end);
        return k == nullptr ? kNone : k->level;
      });
  std::vector<Raised> raised;
  auto refuse = [&](DWORD error) {
    PutBack(handle, d, raised);
    ZdWin32SetFailure(error);
    return !wait && IsBusy(error) ? ZdOsLockResult::kBusy : ZdOsLockResult::kFailed;
  };
  for (const Piece& piece : pieces) {
    if (piece.level >= want) continue;
    if (piece.level == kShared) {
      const KernelLock k = *Covering(*d, piece.start, piece.end);
      // Shared locks of one handle may overlap: hold the rest of the old
      // piece under new locks before the old one goes.
      if (k.start < piece.start && !SystemLock(handle, kShared, k.start, piece.start, false)) {
        return refuse(GetLastError());
      }
      if (piece.end < k.end && !SystemLock(handle, kShared, piece.end, k.end, false)) {
        const DWORD error = GetLastError();
        if (k.start < piece.start) SystemUnlock(handle, k.start, piece.start);
        return refuse(error);
      }
      SystemUnlock(handle, k.start, k.end);
      RemoveKernel(d, k.start, k.end);
      if (k.start < piece.start) d->kernel.push_back({k.start, piece.start, kShared});
      if (piece.end < k.end) d->kernel.push_back({piece.end, k.end, kShared});
      // Waiting while holding the descriptor table would stall every other
      // file's calls; the file object's own lock keeps this descriptor's
      // calls apart.
      guard.unlock();
      const bool granted = SystemLock(handle, kExclusive, piece.start, piece.end, wait);
      const DWORD error = GetLastError();
      guard.lock();
      if (!granted) {
        if (SystemLock(handle, kShared, piece.start, piece.end, false)) {
          d->kernel.push_back({piece.start, piece.end, kShared});
        }
        return refuse(error);
      }
    } else {
      guard.unlock();
      const bool granted = SystemLock(handle, want, piece.start, piece.end, wait);
      const DWORD error = GetLastError();
      guard.lock();
      if (!granted) return refuse(error);
    }
    d->kernel.push_back({piece.start, piece.end, want});
    raised.push_back({piece.start, piece.end, piece.level});
  }
  d->ranges.push_back(range);
  return ZdOsLockResult::kGranted;
}

int ZdOsUnlockRange(int fd, bool exclusive, uint64_t offset, uint64_t length) {
  if (Refused(ZdOsCall::kLock)) return -1;
  const Level level = exclusive ? kExclusive : kShared;
  std::lock_guard<std::mutex> guard(Descriptors().mutex());
  Descriptor* d = Descriptors().Find(fd);
  if (d == nullptr) return 0;
  auto match = std::find_if(d->ranges.begin(), d->ranges.end(), [&](const HeldRange& r) {
    return r.level == level && r.offset == offset && r.length == length;
  });
  if (match == d->ranges.end()) return 0;
  const HeldRange released = *match;
  d->ranges.erase(match);
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return -1;

  int result = 0;
  DWORD failure = 0;
  const std::vector<KernelLock> before = d->kernel;
  for (const KernelLock& k : before) {
    if (k.end <= released.start || k.start >= released.end) continue;
    const std::vector<Piece> pieces =
        Cut(d->ranges, k.start, k.end, [&](uint64_t s, uint64_t e) { return Wanted(*d, s, e); });
    if (pieces.size() == 1 && pieces[0].level == k.level) continue;
    RemoveKernel(d, k.start, k.end);
    if (k.level == kShared) {
      for (const Piece& p : pieces) {
        if (p.level == kNone) continue;
        if (SystemLock(handle, kShared, p.start, p.end, false)) {
          d->kernel.push_back({p.start, p.end, kShared});
        } else {
          failure = GetLastError();
        }
      }
      if (!SystemUnlock(handle, k.start, k.end)) failure = GetLastError();
    } else {
      if (!SystemUnlock(handle, k.start, k.end)) failure = GetLastError();
      for (const Piece& p : pieces) {
        if (p.level == kNone) continue;
        if (SystemLock(handle, p.level, p.start, p.end, false)) {
          d->kernel.push_back({p.start, p.end, p.level});
        } else {
          failure = GetLastError();
        }
      }
    }
  }
  if (failure != 0) {
    ZdWin32SetFailure(failure);
    result = -1;
  }
  return result;
}

// --- file-system entries ---------------------------------------------------------

bool ZdOsPathExists(const char* path) {
  if (Refused(ZdOsCall::kQuery)) return false;
  std::wstring wide;
  return ZdWin32FilePath(path, &wide) &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t ZdOsPathSize(const char* path) {
  if (Refused(ZdOsCall::kQuery)) return -1;
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

bool ZdOsSameFile(const char* first, const char* second) {
  if (Refused(ZdOsCall::kQuery)) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  return PathIdentity(first, &a) && PathIdentity(second, &b) && SameIdentity(a, b);
}

bool ZdOsIsFileOnDescriptor(const char* path, int fd) {
  if (Refused(ZdOsCall::kQuery)) return false;
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  return PathIdentity(path, &a) && Identity(reinterpret_cast<HANDLE>(handle), &b) &&
         SameIdentity(a, b);
}

bool ZdOsSameFileOnDescriptors(int a, int b) {
  const intptr_t first = _get_osfhandle(a);
  const intptr_t second = _get_osfhandle(b);
  if (first == -1 || first == -2 || second == -1 || second == -2) return false;
  // Pipes and consoles have no file identity: they are never one file.
  BY_HANDLE_FILE_INFORMATION x, y;
  return Identity(reinterpret_cast<HANDLE>(first), &x) &&
         Identity(reinterpret_cast<HANDLE>(second), &y) && SameIdentity(x, y);
}

bool ZdOsPipeReaderGone(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return false;
  if (GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_PIPE) return false;
  // A write of no bytes changes nothing, but fails like any other once the
  // reading end is gone.
  DWORD written = 0;
  char nothing = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(handle), &nothing, 0, &written, nullptr)) return false;
  const DWORD error = GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

bool ZdOsIsTerminal(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  DWORD mode;
  return handle != -1 && handle != -2 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode);
}

bool ZdOsFollowLinks(const char* path, std::string* file) {
  if (Refused(ZdOsCall::kQuery)) return false;
  // Symbolic links need rights that Windows users seldom have, and programs
  // there save over a link's own name; the name stands for itself.
  *file = path;
  return true;
}

bool ZdOsListFolder(const char* path, std::vector<std::string>* names) {
  if (Refused(ZdOsCall::kQuery)) return false;
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return false;
  if (wide.empty() || (wide.back() != L'\\' && wide.back() != L'/')) wide += L'\\';
  wide += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    ZdWin32SetLastFailure();
    return false;
  }
  names->clear();
  DWORD error = NO_ERROR;
  do {
    const std::string name =
        ZdWin32Narrow(entry.cFileName, std::char_traits<wchar_t>::length(entry.cFileName));
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &entry));
  error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    ZdWin32SetFailure(error);
    return false;
  }
  return true;
}

int ZdOsRename(const char* from, const char* to) {
  if (Refused(ZdOsCall::kRename)) return -1;
  std::wstring wide_from, wide_to;
  if (!ZdWin32FilePath(from, &wide_from) || !ZdWin32FilePath(to, &wide_to)) return -1;
  // Replaces `to` in one step, and returns only when the new name is on disk.
  if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return 0;
}

int ZdOsUnlink(const char* path) {
  if (Refused(ZdOsCall::kUnlink)) return -1;
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return -1;
  if (!DeleteFileW(wide.c_str())) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return 0;
}

void ZdOsFailNextRenameForTesting(int error_code) {
  if (error_code == 0) {
    ZdOsFaultClear();
  } else {
    ZdOsFaultFailNth(ZdOsCall::kRename, 1, error_code);
  }
}

int ZdOsCopyPermissions(const char* path, const char* model) {
  if (Refused(ZdOsCall::kWrite)) return -1;
  std::wstring wide_path, wide_model;
  if (!ZdWin32FilePath(path, &wide_path)) return -1;
  // The new file must exist, as chmod would require.
  if (GetFileAttributesW(wide_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ZdWin32SetLastFailure();
    return -1;
  }
  // Windows files carry no permission bits: a file made beside the target
  // takes the folder's inherited access rules. A target with rules of its
  // own (made private, say) keeps them through its security descriptor.
  if (!ZdWin32FilePath(model, &wide_model) ||
      GetFileAttributesW(wide_model.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return 0;  // no target yet: a new file's rules
  }
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(wide_model.c_str(), wanted, nullptr, 0, &size);
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) {
    // A file system without access lists (FAT) has nothing to keep.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return 0;
    ZdWin32SetFailure(error);
    return -1;
  }
  std::vector<unsigned char> descriptor(size);
  if (!GetFileSecurityW(wide_model.c_str(), wanted, descriptor.data(), size, &size)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  if (!SetFileSecurityW(wide_path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data())) {
    ZdWin32SetLastFailure();
    return -1;
  }
  // Giving a file another owner takes a privilege most users lack: then it
  // stays the user's own, as the file just made is.
  SetFileSecurityW(wide_path.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                   descriptor.data());
  return 0;
}

int ZdOsSyncPath(const char* path) {
  if (Refused(ZdOsCall::kSync)) return -1;
  std::wstring wide;
  if (!ZdWin32FilePath(path, &wide)) return -1;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ZdWin32SetLastFailure();
    return -1;
  }
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!flushed) {
    ZdWin32SetFailure(error);
    return -1;
  }
  return 0;
}

int ZdOsSyncDirectory(const char* path) {
  if (Refused(ZdOsCall::kSync)) return -1;
  // Windows has no call to flush a folder's entries; ZdOsRename asks for
  // write-through instead, so a rename is on disk when it returns.
  (void)path;
  return 0;
}

// --- temporary names ---------------------------------------------------------------

bool ZdOsTempDirectory(std::string* directory) {
  if (Refused(ZdOsCall::kQuery)) return false;
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    ZdWin32SetLastFailure();
    return false;
  }
  std::wstring folder(buffer, length);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ZdWin32SetLastFailure();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ZdWin32SetErrno(ENOTDIR);
    return false;
  }
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  *directory = ZdWin32Narrow(folder.data(), folder.size());
  return true;
}

bool ZdOsCreateTempFile(const std::string& directory, const char* prefix, std::string* name) {
  if (Refused(ZdOsCall::kOpen)) return false;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string base = directory;
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
  base += prefix != nullptr ? prefix : "";
  // A name the system has not given out yet: six random characters, created
  // only if no file has it (the system's own GetTempFileNameW keeps just
  // three characters of the prefix and counts in sixteen bits).
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      ZdWin32SetFailure(ERROR_GEN_FAILURE);
      return false;
    }
    std::string candidate = base;
    for (unsigned char r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
    std::wstring wide;
    if (!ZdWin32FilePath(candidate.c_str(), &wide)) return false;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      *name = candidate;
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      ZdWin32SetFailure(error);
      return false;
    }
  }
  ZdWin32SetFailure(ERROR_FILE_EXISTS);
  return false;
}

// --- memory mappings ---------------------------------------------------------------

uint32_t ZdOsAllocationGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

void* ZdOsMapFile(int fd, uint64_t offset, size_t length, bool writable) {
  if (length == 0) {
    ZdWin32SetErrno(EINVAL);
    return nullptr;
  }
  HANDLE handle = ZdWin32Handle(fd);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // A mapping object of the file's present size (never growing the file),
  // unnamed so that no other process can hand us its own under that name.
  // The view keeps it alive after its handle is closed.
  HANDLE mapping =
      CreateFileMappingW(handle, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    ZdWin32SetLastFailure();
    return nullptr;
  }
  void* address =
      MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                    static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), length);
  const DWORD error = GetLastError();
  CloseHandle(mapping);
  if (address == nullptr) ZdWin32SetFailure(error);
  return address;
}

int ZdOsUnmapFile(void* address, size_t length) {
  (void)length;
  if (!UnmapViewOfFile(address)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return 0;
}

int ZdOsFlushMappedFile(void* address, size_t length) {
  if (Refused(ZdOsCall::kSync)) return -1;
  if (!FlushViewOfFile(address, length)) {
    ZdWin32SetLastFailure();
    return -1;
  }
  return 0;
}

// --- system -----------------------------------------------------------------------

void ZdOsSleep(uint32_t milliseconds) { Sleep(milliseconds); }

bool ZdOsSystemVersion(std::string* text) {
  // GetVersionExW reports what the program's manifest claims to know, not
  // what runs; the kernel's own call tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll == nullptr
                         ? nullptr
                         : reinterpret_cast<RtlGetVersionFunction>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) {
    ZdWin32SetFailure(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  *text = "Windows " + std::to_string(info.dwMajorVersion) + "." +
          std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
  return true;
}
