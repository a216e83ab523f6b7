/*
 * Carries out the layer's file, lock, path, mapping and system requests with POSIX calls.
 * Functions that take part in failure injection ask Refused first, which counts the call and sets
 * errno when it must fail. Byte-range locks combine two states: a process-wide LockTable keeps the
 * granted ranges of each descriptor, while the kernel keeps one level per byte. Locking and
 * unlocking cut the request into pieces along the recorded ranges and change only the pieces whose
 * kernel level must differ. ZdOsCloseFile drops a descriptor's ranges, because its number can be
 * given to another file.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsFile.h"

namespace {

// Being the largest value, it also compares as an end beyond every other, so ranges with and
// without an end need no separate cases.
constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kLargestOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

// Lock strength at a byte: none, shared, exclusive.
enum Level { kNone = 0, kShared = 1, kExclusive = 2 };

// Keeps the request twice: `offset` and `length` as the caller gave them, to match the later
// unlock, and the half-open [start, end) from Span, to compute overlaps.
struct HeldRange {
  Level level;
  uint64_t offset;
  uint64_t length;  // as asked, to find the range again
  uint64_t start;
  uint64_t end;  // kEndless: through any size
};

// Every range this process holds per descriptor. The kernel keeps one lock
// state per byte and description; this table lets each range live until it
// is itself released (see the header).
class LockTable {
 public:
  // Returns a copy, so the caller can make kernel calls, even one that waits for a lock, without
  // holding the mutex against other descriptors.
  std::vector<HeldRange> Ranges(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = table_.find(fd);
    return it == table_.end() ? std::vector<HeldRange>() : it->second;
  }
  void Add(int fd, const HeldRange& range) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Equal ranges are kept side by side: a range locked twice needs two unlocks.
    table_[fd].push_back(range);
  }
  // Removes one matching range; false when there is none.
  bool Remove(int fd, Level level, uint64_t offset, uint64_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = table_.find(fd);
    if (it == table_.end()) return false;
    auto& ranges = it->second;
    for (auto r = ranges.begin(); r != ranges.end(); ++r) {
      if (r->level == level && r->offset == offset && r->length == length) {
        ranges.erase(r);
        // Drops the empty entry, which ends the life of `ranges`; nothing may use it after this.
        if (ranges.empty()) table_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Forget(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    table_.erase(fd);
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<HeldRange>> table_;
};

LockTable& Locks() {
  static LockTable* table = new LockTable();  // lives as long as the process
  return *table;
}

// True when the injector refuses the call; errno then holds its error.
bool Refused(ZdOsCall kind) {
  // Each call of Refused counts as one system call for the injector, so a function asks once per
  // attempt.
  const int code = ZdOsFaultCheck(kind);
  if (code == 0) return false;
  errno = code;
  return true;
}

void Span(uint64_t offset, uint64_t length, uint64_t* start, uint64_t* end) {
  *start = offset;
  // Subtracts instead of adding, so the test itself cannot overflow. Offset 10 with length 5 gives
  // [10, 15); length 0 gives [10, kEndless).
  if (length == 0 || offset > kLargestOffset || length > kLargestOffset - offset) {
    *end = kEndless;
  } else {
    *end = offset + length;
  }
}

// One kernel call on [start, end) of `fd`.
int SetKernelLock(int fd, Level level, uint64_t start, uint64_t end, bool wait) {
  // Such a start would turn negative when cast to off_t.
  if (start > kLargestOffset) {
    errno = EOVERFLOW;
    return -1;
  }
#if defined(__EMSCRIPTEN__)
  // A WebAssembly module's files live in its own memory, where nothing else
  // can open them; its system has no locks (fcntl refuses the request).
  (void)fd, (void)level, (void)end, (void)wait;
  // Reports success, so the caller still records the range and a later unlock finds it.
  return 0;
#else
  struct flock lock = {};
  lock.l_type = level == kNone ? F_UNLCK : (level == kShared ? F_RDLCK : F_WRLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  // A length of 0 tells fcntl to lock to the end of the file however far it grows.
  lock.l_len = end == kEndless ? 0 : static_cast<off_t>(end - start);
  lock.l_pid = 0;  // required for open-file-description locks
  int result;
  do {
    // A call that waits can be interrupted by a signal; it is then issued again with the same
    // request.
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result == -1 && errno == EINTR);
  return result;
#endif
}

// A stretch of bytes over which the set of covering ranges does not change, so one level describes
// all of it.
struct Piece {
  uint64_t start;
  uint64_t end;
  Level level;  // the strongest level the held ranges give it
};

// [start, end) cut at every edge of `held`, each piece with its level.
std::vector<Piece> Pieces(const std::vector<HeldRange>& held, uint64_t start, uint64_t end) {
  // With shared [0, 10) and exclusive [5, 20) held, asking for [0, 30) gives the edges 0, 5, 10,
  // 20, 30 and the pieces [0, 5) shared, [5, 10) and [10, 20) exclusive, [20, 30) none.
  std::vector<uint64_t> edges = {start, end};
  for (const HeldRange& r : held) {
    if (r.start > start && r.start < end) edges.push_back(r.start);
    if (r.end > start && r.end < end) edges.push_back(r.end);
  }
  std::sort(edges.begin(), edges.end());
  // Ranges that share an edge would otherwise produce pieces of length zero, and a zero length
  // means "to the end of the file" to the kernel.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Piece> pieces;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    Piece piece{edges[i], edges[i + 1], kNone};
    for (const HeldRange& r : held) {
      // No range begins or ends inside a piece, so each range covers a piece whole or not at all.
      if (r.start <= piece.start && r.end >= piece.end && r.level > piece.level) {
        piece.level = r.level;
      }
    }
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

// --- file handles -------------------------------------------------------------

namespace {

int OpenWithFlags(const char* path, int flags) {
  int fd;
  do {
    // The system uses the permission bits, less the umask, only when the flags create a file.
    fd = open(path, flags, 0666);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

}  // namespace

int ZdOsOpenFile(const char* path, const ZdOsOpenMode& mode) {
  int flags = O_CLOEXEC;
  if (mode.write) {
    flags |= O_RDWR;
    if (mode.create) flags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT.
    if (mode.create && mode.exclusive) flags |= O_EXCL;
    if (mode.truncate) flags |= O_TRUNC;
    if (mode.append) flags |= O_APPEND;
  } else {
    flags |= O_RDONLY;
    // Exclusive record locks need a descriptor open for writing.
    if (mode.lockable && !Refused(ZdOsCall::kOpen)) {
      // A failure here, as for a file the user may only read, leads on to the read-only open
      // below. That attempt has its own check, so the fallback counts as a second kOpen call.
      const int fd = OpenWithFlags(path, O_CLOEXEC | O_RDWR);
      if (fd != -1) return fd;
    }
  }
  if (Refused(ZdOsCall::kOpen)) return -1;
  return OpenWithFlags(path, flags);
}

int ZdOsCloseFile(int fd) {
  // Forgotten before the close: afterwards another thread could be given the same number, and
  // stale ranges would make its lock requests look already granted.
  Locks().Forget(fd);
  // Never retried: on Linux the descriptor is released even when close fails.
  return close(fd);
}

int64_t ZdOsReadFile(int fd, void* buffer, size_t count) {
  if (Refused(ZdOsCall::kRead)) return -1;
  char* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, at + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are reported instead of the error; the caller sees a short count. An
      // error before the first byte gives -1.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t ZdOsWriteFile(int fd, const void* bytes, size_t count) {
  if (Refused(ZdOsCall::kWrite)) return -1;
  const char* at = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, at + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) {
      // A write that takes nothing sets no errno of its own. This gives the short count a reason,
      // and leaving the loop keeps it from spinning.
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t ZdOsSeekFile(int fd, int64_t offset, int origin) {
  if (Refused(ZdOsCall::kSeek)) return -1;
  int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : SEEK_END);
  // Checked because the choice above turns any other origin, such as 3, into SEEK_END.
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  return lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t ZdOsFileSize(int fd) {
  if (Refused(ZdOsCall::kQuery)) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int ZdOsTruncateFile(int fd, int64_t length) {
  if (Refused(ZdOsCall::kTruncate)) return -1;
  int result;
  do {
    // A negative length is left to the system, which refuses it with EINVAL.
    result = ftruncate(fd, static_cast<off_t>(length));
  } while (result == -1 && errno == EINTR);
  return result;
}

bool ZdOsFileIsWritable(int fd) {
  if (Refused(ZdOsCall::kQuery)) return false;
  int flags = fcntl(fd, F_GETFL);
  // O_RDONLY is 0 on common systems and cannot be tested as a bit, so the access mode is masked
  // out and compared. Write-only descriptors count as writable too.
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool ZdOsGetFileKind(int fd, ZdOsFileKind* kind) {
  if (Refused(ZdOsCall::kQuery)) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  *kind = S_ISREG(info.st_mode)                              ? ZdOsFileKind::kRegular
          : S_ISDIR(info.st_mode)                            ? ZdOsFileKind::kDirectory
          : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? ZdOsFileKind::kDevice
                                                             : ZdOsFileKind::kOther;
  return true;
}

int ZdOsSyncFile(int fd) {
  if (Refused(ZdOsCall::kSync)) return -1;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// --- standard streams ----------------------------------------------------------

int ZdOsStandardInput() { return STDIN_FILENO; }
int ZdOsStandardOutput() { return STDOUT_FILENO; }
int ZdOsStandardError() { return STDERR_FILENO; }

// --- byte-range locks ------------------------------------------------------------

bool ZdOsCanLockExclusively(int fd) { return ZdOsFileIsWritable(fd); }

// Example: with shared [0, 100) held, asking for exclusive [50, 150) gives the pieces [50, 100)
// shared and [100, 150) none. Both are raised in turn. If the second is refused, [50, 100) goes
// back to shared and the table stays as it was.
ZdOsLockResult ZdOsLockRange(int fd, bool exclusive, uint64_t offset, uint64_t length, bool wait) {
  if (Refused(ZdOsCall::kLock)) return ZdOsLockResult::kFailed;
  const Level want = exclusive ? kExclusive : kShared;
  HeldRange range{want, offset, length, 0, 0};
  Span(offset, length, &range.start, &range.end);

  // Raise only the pieces weaker than asked; on a refusal put back the ones
  // already raised (lowering never waits and never conflicts).
  std::vector<Piece> raised;
  for (const Piece& piece : Pieces(Locks().Ranges(fd), range.start, range.end)) {
    // Already as strong as asked. Setting it again could weaken it: a shared request would turn an
    // exclusive piece into a shared one.
    if (piece.level >= want) continue;
    if (SetKernelLock(fd, want, piece.start, piece.end, wait) != 0) {
      // The undo calls below may overwrite errno, so the cause of the refusal is kept aside.
      const int error = errno;
      for (const Piece& undo : raised) {
        SetKernelLock(fd, undo.level, undo.start, undo.end, false);
      }
      errno = error;
      // POSIX lets a system report a conflicting lock with either code. With `wait` set neither is
      // taken as busy.
      if (!wait && (error == EAGAIN || error == EACCES)) return ZdOsLockResult::kBusy;
      return ZdOsLockResult::kFailed;
    }
    raised.push_back(piece);
  }
  // Recorded only once the kernel has granted all pieces, so the table never lists a range that
  // was refused.
  Locks().Add(fd, range);
  return ZdOsLockResult::kGranted;
}

int ZdOsUnlockRange(int fd, bool exclusive, uint64_t offset, uint64_t length) {
  if (Refused(ZdOsCall::kLock)) return -1;
  const Level level = exclusive ? kExclusive : kShared;
  // Taken out first, so that the pieces below reflect only the ranges that remain.
  if (!Locks().Remove(fd, level, offset, length)) return 0;
  uint64_t start, end;
  Span(offset, length, &start, &end);
  int result = 0;
  // With exclusive [0, 100) and shared [50, 150) held, releasing the exclusive one frees [0, 50)
  // and lowers [50, 100) to shared. Bytes from 100 on are not touched.
  for (const Piece& piece : Pieces(Locks().Ranges(fd), start, end)) {
    // Another range still needs at least this strength here, so the kernel's lock stays.
    if (piece.level >= level) continue;
    // A failure does not stop the loop; the remaining pieces are still lowered and the result
    // tells of the failure.
    if (SetKernelLock(fd, piece.level, piece.start, piece.end, false) != 0) result = -1;
  }
  return result;
}

// --- file-system entries ---------------------------------------------------------

bool ZdOsPathExists(const char* path) {
  if (Refused(ZdOsCall::kQuery)) return false;
  return access(path, F_OK) == 0;
}

int64_t ZdOsPathSize(const char* path) {
  if (Refused(ZdOsCall::kQuery)) return -1;
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool ZdOsSameFile(const char* first, const char* second) {
  if (Refused(ZdOsCall::kQuery)) return false;
  struct stat a, b;
  // stat follows symbolic links, so a link and its target compare as the same file, as do two hard
  // links. A missing file makes the answer false.
  if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ZdOsIsFileOnDescriptor(const char* path, int fd) {
  if (Refused(ZdOsCall::kQuery)) return false;
  struct stat a, b;
  if (stat(path, &a) != 0 || fstat(fd, &b) != 0) return false;
  // Inode numbers are unique only within one device, so both numbers must agree.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ZdOsSameFileOnDescriptors(int a, int b) {
  struct stat first, second;
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool ZdOsPipeReaderGone(int fd) {
  struct stat info;
  // A descriptor that is no pipe gives false, whatever poll would say of it.
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  // The writing end of a pipe without a reader reports an error condition.
  struct pollfd probe = {fd, POLLOUT, 0};
  int ready;
  do {
    // The timeout of 0 makes poll answer at once instead of waiting for room in the pipe.
    ready = poll(&probe, 1, 0);
  } while (ready == -1 && errno == EINTR);
  return ready == 1 && (probe.revents & POLLERR) != 0;
}

bool ZdOsIsTerminal(int fd) { return isatty(fd) == 1; }

bool ZdOsFollowLinks(const char* path, std::string* file) {
  if (Refused(ZdOsCall::kQuery)) return false;
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    // A name that does not exist ends the walk as well, so a link to a file not yet created yields
    // that file's name.
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    // Forty links are followed; a forty-first gives ELOOP, which also ends a loop of links.
    if (hops == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    // One byte more than the reported size: readlink cuts silently, so only a result that leaves
    // room proves the target was read whole. Some file systems report a size of 0 for links, hence
    // the 255.
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) break;  // changed meanwhile: keep it
    std::string link(target.data(), static_cast<size_t>(n));
    // A relative target counts from the link's own folder: "a/b/link" pointing to "c" becomes
    // "a/b/c". A link without a slash in its name keeps the target as it is.
    if (link.empty() || link[0] != '/') {
      const size_t slash = current.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
    }
    current = link;
  }
  *file = current;
  return true;
}

bool ZdOsListFolder(const char* path, std::vector<std::string>* names) {
  if (Refused(ZdOsCall::kQuery)) return false;
  DIR* folder = opendir(path);
  if (folder == nullptr) return false;
  names->clear();
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const struct dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  // Saved because closedir may change errno. On failure `names` keeps the entries read so far.
  const int error = errno;
  closedir(folder);
  errno = error;
  return error == 0;
}

int ZdOsRename(const char* from, const char* to) {
  if (Refused(ZdOsCall::kRename)) return -1;
  return rename(from, to);
}

int ZdOsUnlink(const char* path) {
  if (Refused(ZdOsCall::kUnlink)) return -1;
  return unlink(path);
}

void ZdOsFailNextRenameForTesting(int error_code) {
  if (error_code == 0) {
    ZdOsFaultClear();
  } else {
    // The count restarts on arming, so 1 means the very next rename.
    ZdOsFaultFailNth(ZdOsCall::kRename, 1, error_code);
  }
}

// --- temporary names ---------------------------------------------------------------

bool ZdOsTempDirectory(std::string* directory) {
  if (Refused(ZdOsCall::kQuery)) return false;
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so `folder` is never empty and back() below is valid.
  std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (folder.back() != '/') folder += '/';
  *directory = folder;
  return true;
}

bool ZdOsCreateTempFile(const std::string& directory, const char* prefix, std::string* name) {
  if (Refused(ZdOsCall::kOpen)) return false;
  std::string pattern = directory;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix != nullptr ? prefix : "";
  pattern += "XXXXXX";
  // mkostemp replaces the six X's in place, so it needs a writable, null-terminated array.
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  int fd;
  do {
    fd = mkostemp(text.data(), O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return false;
  // The empty file stays behind and keeps the name taken; the caller opens it again by name.
  close(fd);
  *name = text.data();
  return true;
}

// --- memory mappings ---------------------------------------------------------------

uint32_t ZdOsAllocationGranularity() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint32_t>(size) : 4096;
}

void* ZdOsMapFile(int fd, uint64_t offset, size_t length, bool writable) {
  if (offset > kLargestOffset) {
    errno = EOVERFLOW;
    return nullptr;
  }
  void* address = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                       fd, static_cast<off_t>(offset));
  // mmap reports failure with MAP_FAILED, which is not null, so it is translated for callers that
  // test for null.
  return address == MAP_FAILED ? nullptr : address;
}

int ZdOsUnmapFile(void* address, size_t length) { return munmap(address, length); }

int ZdOsFlushMappedFile(void* address, size_t length) {
  if (Refused(ZdOsCall::kSync)) return -1;
  // MS_SYNC returns only after the write is done. The address must lie on a page boundary, as one
  // from ZdOsMapFile does.
  return msync(address, length, MS_SYNC);
}

// --- system -----------------------------------------------------------------------

void ZdOsSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 1500 milliseconds become 1 second and 500000000 nanoseconds; the nanosecond part must stay
  // below one second.
  struct timespec rest = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in `rest`, so the next round sleeps only the
  // remainder.
  while (nanosleep(&rest, &rest) == -1 && errno == EINTR) {
  }
}

bool ZdOsSystemVersion(std::string* text) {
  struct utsname names;
  if (uname(&names) != 0) return false;
  *text = std::string(names.sysname) + " " + names.release;
  return true;
}

int ZdOsCopyPermissions(const char* path, const char* model) {
  if (Refused(ZdOsCall::kWrite)) return -1;
  mode_t mode;
  struct stat info;
  if (::stat(model, &info) == 0) {
    // Keeps the permission, set-user, set-group and sticky bits and drops the file type.
    mode = info.st_mode & 07777;
    // Owner and group first: changing them clears the set-user and set-group
    // bits, which chmod then gives back. Where the process may not give the
    // owner (only root may), the group alone may still be allowed.
    if (::chown(path, info.st_uid, info.st_gid) != 0) {
      // Lack of the right to change the owner is tolerated; other errors, such as a missing
      // `path`, end the copy before chmod.
      if (errno != EPERM && errno != EINVAL) return -1;
      // An owner of -1 tells chown to leave the owner unchanged.
      if (::chown(path, static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM &&
          errno != EINVAL) {
        return -1;
      }
    }
  } else {
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives 0644.
    mode = 0666 & ~mask;
  }
  int result;
  do {
    result = ::chmod(path, mode);
  } while (result != 0 && errno == EINTR);
  return result;
}

namespace {

// Opens `path` with `flags`, forces it to the disk and closes it.
int SyncOpened(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // close may change errno, and the caller needs the reason fsync failed.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

}  // namespace

int ZdOsSyncPath(const char* path) {
  if (Refused(ZdOsCall::kSync)) return -1;
  // fsync does not need a descriptor open for writing, so a file the process may only read can be
  // synced too.
  return SyncOpened(path, O_RDONLY);
}

int ZdOsSyncDirectory(const char* path) {
  if (Refused(ZdOsCall::kSync)) return -1;
  // O_DIRECTORY makes the open fail with ENOTDIR when `path` is not a folder.
  return SyncOpened(path, O_RDONLY | O_DIRECTORY);
}
