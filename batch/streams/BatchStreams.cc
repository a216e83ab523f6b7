#include "batch/streams/BatchStreams.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <vector>

#include "zd/ICDException.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsPath.h"
#include "zd/os/ZdOsSignal.h"

namespace {

constexpr char kModule[] = "Cwrapper";

// The run does its own large-block buffering, so each Read goes to the
// system in one piece.
class TFileInputStream final : public TInputStream {
 public:
  // `shown` names the input in messages; `owned` streams are closed here.
  TFileInputStream(int fd, std::string shown, bool owned)
      : fd_(fd), shown_(std::move(shown)), owned_(owned) {
    // Only a file on disk has a size to hold it to; it is read from where
    // its descriptor stands (standard input may stand anywhere).
    ZdOsFileKind kind;
    if (ZdOsGetFileKind(fd, &kind) && kind == ZdOsFileKind::kRegular) {
      const int64_t size = ZdOsFileSize(fd);
      const int64_t at = ZdOsSeekFile(fd, 0, 1);
      if (size >= 0 && at >= 0 && at <= size) {
        start_ = static_cast<uint64_t>(at);
        expected_ = static_cast<uint64_t>(size - at);
        sized_ = true;
      }
    }
  }
  ~TFileInputStream() override {
    if (owned_) ZdOsCloseFile(fd_);
  }

  size_t Read(char* buffer, size_t n) override {
    int64_t got = ZdOsReadFile(fd_, buffer, n);
    if (got < 0) {
      int code = ZdLastSystemError();
      RaiseICDException("Cannot read %s: %s", kModule, shown_.c_str(),
                        ZdSystemErrorText(code).c_str());
    }
    read_ += static_cast<uint64_t>(got);
    if (sized_ && (read_ > expected_ || (got == 0 && n > 0 && read_ < expected_))) {
      const int64_t now = ZdOsFileSize(fd_);
      RaiseChanged(now >= 0 ? static_cast<uint64_t>(now) : start_ + read_);
    }
    return static_cast<size_t>(got);
  }

  uint64_t Size() const override { return sized_ ? expected_ : 0; }

  void CheckSize() const override {
    if (!sized_) return;
    const int64_t now = ZdOsFileSize(fd_);
    if (now >= 0 && static_cast<uint64_t>(now) != start_ + expected_) {
      RaiseChanged(static_cast<uint64_t>(now));
    }
  }

 private:
  [[noreturn]] void RaiseChanged(uint64_t now) const {
    RaiseICDException("Cannot read %s: the input file changed size during the run (%" PRIu64
                      " bytes when the run began, %" PRIu64 " now)",
                      kModule, shown_.c_str(), start_ + expected_, now);
  }

  const int fd_;
  const std::string shown_;
  const bool owned_;
  bool sized_ = false;     // a file on disk, held to expected_
  uint64_t start_ = 0;     // where reading began
  uint64_t expected_ = 0;  // bytes to read
  uint64_t read_ = 0;      // bytes read so far
};

// Splits a path into its folder ("." for a bare name) and its last
// component.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  // Windows names also part at a backslash and after a drive ("C:x").
  const bool windows = kZdOsPathSeparator == '\\';
  size_t slash = windows ? path.find_last_of("/\\") : path.find_last_of('/');
  if (slash == std::string::npos && windows && path.size() >= 2 && path[1] == ':') {
    *folder = path.substr(0, 2);
    *name = path.substr(2);
    return;
  }
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  // A root keeps its separator ("/", "\\", "C:\\").
  const bool root = slash == 0 || (windows && slash == 2 && path[1] == ':');
  *folder = path.substr(0, root ? slash + 1 : slash);
  *name = path.substr(slash + 1);
}

}  // namespace

const std::string& TPeekableInput::Peek(size_t n) {
  while (head_.size() < n && !ended_) {
    const size_t had = head_.size();
    head_.resize(n);
    const size_t got = source_.Read(&head_[had], n - had);
    head_.resize(had + got);
    ended_ = got == 0;
  }
  return head_;
}

size_t TPeekableInput::Read(char* buffer, size_t n) {
  if (head_at_ < head_.size()) {
    const size_t count = std::min(n, head_.size() - head_at_);
    std::memcpy(buffer, head_.data() + head_at_, count);
    head_at_ += count;
    if (head_at_ == head_.size()) {
      std::string().swap(head_);
      head_at_ = 0;
    }
    return count;
  }
  return source_.Read(buffer, n);
}

std::unique_ptr<TInputStream> OpenInputFile(const std::string& path) {
  int fd = ZdOsOpenFile(path.c_str(), ZdOsOpenMode{});
  if (fd < 0) {
    int code = ZdLastSystemError();
    RaiseICDException("Cannot open input file \"%s\": %s", kModule, path.c_str(),
                      ZdSystemErrorText(code).c_str());
  }
  ZdOsFileKind kind = ZdOsFileKind::kOther;
  if (ZdOsGetFileKind(fd, &kind) && kind == ZdOsFileKind::kDirectory) {
    ZdOsCloseFile(fd);
    RaiseICDException("Cannot read input file \"%s\": %s", kModule, path.c_str(),
                      ZdSystemErrorText(EISDIR).c_str());
  }
  return std::make_unique<TFileInputStream>(fd, "input file \"" + path + "\"", true);
}

std::unique_ptr<TInputStream> OpenStandardInput() {
  return std::make_unique<TFileInputStream>(ZdOsStandardInput(), "standard input", false);
}

namespace {

// How much of the target's name the names beside it repeat: enough to tell
// what they belong to, short enough for a name near the system's limit.
constexpr size_t kPrefixNameBytes = 64;
// The characters after the prefix: six random ones for a new file.
constexpr size_t kRandomCharacters = 6;
constexpr char kLockSuffix[] = "lock";
// Times a hold starts again when another run removed or replaced the file
// meanwhile.
constexpr int kHoldAttempts = 5;
// How long a hold waits before it starts again; on Windows a lock file
// another run is removing cannot be opened until that run has closed it.
constexpr uint32_t kHoldPauseMs = 20;

enum class TLock { kHeld, kBusy, kNone, kFailed };

// Locks the whole of `fd` without waiting. kNone: the file system has no
// locks, so the file is used unlocked; kFailed leaves errno set.
TLock LockWhole(int fd) {
  switch (ZdOsLockRange(fd, true, 0, 0, false)) {
    case ZdOsLockResult::kGranted:
      return TLock::kHeld;
    case ZdOsLockResult::kBusy:
      return TLock::kBusy;
    case ZdOsLockResult::kFailed:
      break;
  }
  const int code = ZdLastSystemError();
  return code == ENOLCK || code == EOPNOTSUPP || code == EINVAL ? TLock::kNone : TLock::kFailed;
}

[[noreturn]] void RaiseInUse(const std::string& shown) {
  RaiseICDException("Cannot lock %s: it is in use by another program", kModule, shown.c_str());
}

// `name` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string CutName(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// Eight hexadecimal digits of `text` (FNV-1a, 32 bits).
std::string ShortHash(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string digits(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) digits[static_cast<size_t>(i)] = kDigits[hash & 15];
  return digits;
}

bool IsRandomCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Opens `path` for writing, creating it when missing; -1 with errno set.
int OpenOrCreate(const std::string& path) {
  ZdOsOpenMode mode;
  mode.write = true;
  mode.create = true;
  return ZdOsOpenFile(path.c_str(), mode);
}

}  // namespace

std::string TOutputFile::ScratchPrefix(const std::string& target) {
  std::string folder, name;
  SplitPath(target, &folder, &name);
  // The hash of the name as the system compares names, so that every
  // spelling of one file (on Windows in any case) has one lock file.
  return "." + CutName(name, kPrefixNameBytes) + "." + ShortHash(ZdOsFileNameKey(name)) +
         ".icdo3to2-";
}

std::unique_ptr<TOutputFile> TOutputFile::Open(const std::string& path, const std::string& what) {
  std::unique_ptr<TOutputFile> file(new TOutputFile(-1, what + " \"" + path + "\"", true));
  // Through a link the file it names is replaced, as writing to the name
  // would; the link stays.
  if (!ZdOsFollowLinks(path.c_str(), &file->target_)) file->Fail("create");
  // A device or a pipe (/dev/null, a named pipe) cannot be replaced, and must
  // never be renamed over, nor get a lock file beside it: it gets the
  // records as they come.
  ZdOsOpenMode mode;
  mode.write = true;
  const int existing = ZdOsOpenFile(file->target_.c_str(), mode);
  if (existing < 0 && ZdLastSystemError() != ENOENT) file->Fail("create");
  if (existing >= 0) {
    file->fd_ = existing;  // closed by the destructor from here
    ZdOsFileKind kind = ZdOsFileKind::kRegular;
    if (!ZdOsGetFileKind(existing, &kind)) file->Fail("create");
    // A device is everyone's (two runs may well write to /dev/null at
    // once); a pipe is locked, so that two runs do not mix their records.
    if (kind == ZdOsFileKind::kDevice) return file;
    if (kind != ZdOsFileKind::kRegular) {
      switch (LockWhole(existing)) {
        case TLock::kHeld:
        case TLock::kNone:
          return file;
        case TLock::kBusy:
          RaiseInUse(file->shown_);
        case TLock::kFailed:
          file->Fail("lock");
      }
    }
    // Held again below, once no other run can replace it meanwhile.
    ZdOsCloseFile(existing);
    file->fd_ = -1;
  }
  std::string name;
  SplitPath(file->target_, &file->folder_, &name);
  file->prefix_ = ScratchPrefix(file->target_);
  file->lock_name_ = file->folder_;
  if (!ZdOsIsPathSeparator(file->lock_name_.back())) file->lock_name_ += kZdOsPathSeparator;
  file->lock_name_ += file->prefix_ + kLockSuffix;
  // On failure from here the destructor lets go of what is held.
  file->HoldLockFile();
  file->HoldTarget();
  file->replaced_ = true;
  return file;
}

void TOutputFile::Start() {
  if (!replaced_) return;
  // Without a lock a live run's new files look like a killed one's.
  if (lock_held_) RemoveLeftovers();
  MakeNewFile();
}

std::unique_ptr<TOutputFile> TOutputFile::OpenStandardOutput() {
  const int fd = ZdOsStandardOutput();
  std::unique_ptr<TOutputFile> file(new TOutputFile(fd, "standard output", false));
  ZdOsFileKind kind;
  if (ZdOsGetFileKind(fd, &kind) && kind == ZdOsFileKind::kRegular) {
    switch (LockWhole(fd)) {
      case TLock::kHeld:
      case TLock::kNone:
        break;
      case TLock::kBusy:
        RaiseInUse(file->shown_);
      case TLock::kFailed:
        file->Fail("lock");
    }
  }
  return file;
}

TOutputFile::TOutputFile(int fd, std::string shown, bool owned)
    : fd_(fd), shown_(std::move(shown)), owned_(owned) {}

TOutputFile::~TOutputFile() { Discard(); }

void TOutputFile::HoldLockFile() {
  for (int attempt = 1;; ++attempt) {
    lock_fd_ = OpenOrCreate(lock_name_);
    if (lock_fd_ < 0) {
      // Windows keeps the name of a file being removed until its last
      // handle is closed, and refuses to open it meanwhile.
      if (ZdLastSystemError() == EACCES && attempt < kHoldAttempts) {
        ZdOsSleep(kHoldPauseMs);
        continue;
      }
      Fail("create");
    }
    const TLock lock = LockWhole(lock_fd_);
    if (lock == TLock::kNone) return;  // used unlocked, and never removed
    if (lock != TLock::kHeld) {
      // Another run's lock file (or one that cannot be locked) is let go
      // as found: closed here, never removed.
      const int code = ZdLastSystemError();
      ZdOsCloseFile(lock_fd_);
      lock_fd_ = -1;
      if (lock == TLock::kBusy) RaiseInUse(shown_);
      FailWith("lock", code);
    }
    // A run that ended between the open and the lock has removed the file
    // locked here: lock the one under the name instead.
    if (ZdOsIsFileOnDescriptor(lock_name_.c_str(), lock_fd_)) {
      lock_held_ = true;
      lock_ticket_ = ZdOsNoteScratchFile(lock_name_.c_str());
      return;
    }
    ZdOsCloseFile(lock_fd_);
    lock_fd_ = -1;
    if (attempt == kHoldAttempts) RaiseInUse(shown_);
  }
}

void TOutputFile::HoldTarget() {
  for (int attempt = 1;; ++attempt) {
    ZdOsOpenMode mode;
    mode.write = true;
    held_ = ZdOsOpenFile(target_.c_str(), mode);
    if (held_ < 0) {
      // Nothing to lock: the lock file keeps other runs away.
      if (ZdLastSystemError() == ENOENT) return;
      Fail("create");
    }
    switch (LockWhole(held_)) {
      case TLock::kHeld:
        break;
      case TLock::kNone:
        return;
      case TLock::kBusy:
        RaiseInUse(shown_);
      case TLock::kFailed:
        Fail("lock");
    }
    // Another program that put a new file in place of the one opened here
    // before it was locked: hold that one instead, or the lock would guard a
    // file no longer under the name.
    if (ZdOsIsFileOnDescriptor(target_.c_str(), held_)) return;
    ZdOsCloseFile(held_);
    held_ = -1;
    if (attempt == kHoldAttempts) RaiseInUse(shown_);
  }
}

void TOutputFile::RemoveLeftovers() {
  std::vector<std::string> names;
  if (!ZdOsListFolder(folder_.c_str(), &names)) return;
  const std::string key = ZdOsFileNameKey(prefix_);
  for (const std::string& name : names) {
    if (name.size() != prefix_.size() + kRandomCharacters) continue;
    if (ZdOsFileNameKey(name.substr(0, prefix_.size())) != key) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix_.size()), name.end(),
                     IsRandomCharacter)) {
      continue;
    }
    std::string path = folder_;
    if (!ZdOsIsPathSeparator(path.back())) path += kZdOsPathSeparator;
    path += name;
    // A new file some process holds locked is a live run's, whatever became
    // of its lock file: it stays.
    ZdOsOpenMode mode;
    mode.write = true;
    const int fd = ZdOsOpenFile(path.c_str(), mode);
    if (fd < 0) continue;
    const TLock lock = LockWhole(fd);
    ZdOsCloseFile(fd);
    if (lock == TLock::kHeld || lock == TLock::kNone) ZdOsUnlink(path.c_str());
  }
}

void TOutputFile::MakeNewFile() {
  if (!ZdOsCreateTempFile(folder_, prefix_.c_str(), &new_name_)) {
    new_name_.clear();
    Fail("create");
  }
  new_ticket_ = ZdOsNoteScratchFile(new_name_.c_str());
  ZdOsOpenMode mode;
  mode.write = true;
  fd_ = ZdOsOpenFile(new_name_.c_str(), mode);
  if (fd_ < 0) Fail("create");
  // Marks the file as a live run's for RemoveLeftovers(). A file system
  // without locks has only the lock file's word for it.
  LockWhole(fd_);
}

void TOutputFile::Prepare() {
  if (!replaced_) return;
  if (ZdOsCopyPermissions(new_name_.c_str(), target_.c_str()) != 0) Fail("create");
}

void TOutputFile::Commit() {
  if (!replaced_) return;
  // Windows refuses to replace a file that is open, also through this run's
  // own handle: the held target is let go just before the rename. The lock
  // file still keeps other runs away.
  if (!kZdOsCanReplaceOpenFiles && held_ >= 0) {
    ZdOsCloseFile(held_);
    held_ = -1;
  }
  if (ZdOsRename(new_name_.c_str(), target_.c_str()) != 0) Fail("replace");
  // Forgotten only now: a second stop request in between finds no file
  // under the name any more, and removes nothing.
  ZdOsForgetScratchFile(new_ticket_);
  new_ticket_ = -1;
  new_name_.clear();
}

void TOutputFile::Discard() {
  if (fd_ >= 0 && owned_) ZdOsCloseFile(fd_);
  fd_ = -1;
  if (!new_name_.empty()) ZdOsUnlink(new_name_.c_str());
  ZdOsForgetScratchFile(new_ticket_);
  new_ticket_ = -1;
  new_name_.clear();
  if (held_ >= 0) ZdOsCloseFile(held_);
  held_ = -1;
  if (lock_fd_ >= 0) {
    // Removed while still locked, so no other run holds it; one that opened
    // it meanwhile finds, once it has the lock, that the name is gone. Only
    // the file this run locked, and only while the name still names it.
    if (lock_held_ && ZdOsIsFileOnDescriptor(lock_name_.c_str(), lock_fd_)) {
      ZdOsUnlink(lock_name_.c_str());
    }
    ZdOsForgetScratchFile(lock_ticket_);
    ZdOsCloseFile(lock_fd_);
  }
  lock_ticket_ = -1;
  lock_fd_ = -1;
  lock_held_ = false;
}

// The run does its own large-block buffering, so each Write goes to the
// system in one piece.
void TOutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;
  const int64_t done = ZdOsWriteFile(fd_, data, n);
  if (done > 0) written_ += static_cast<uint64_t>(done);
  if (done == static_cast<int64_t>(n)) return;
  if (!replaced_ && ZdLastSystemError() == EPIPE) {
    // Whoever read the records wants no more (`| head`): a stop, not a
    // failure. The run says what it left.
    reader_gone_ = true;
    try {
      RaiseICDException("Stopped: %s was closed", kModule, shown_.c_str());
    } catch (ICDException& e) {
      e.SetLevel(1);  // halted, as by the user
      throw;
    }
  }
  Fail("write");
}

void TOutputFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (!owned_) return;
  // close reports late write errors (for instance of network file systems).
  if (ZdOsCloseFile(fd) != 0) Fail("close");
}

void TOutputFile::Fail(const char* verb) { FailWith(verb, ZdLastSystemError()); }

void TOutputFile::FailWith(const char* verb, int code) {
  RaiseICDException("Cannot %s %s: %s", kModule, verb, shown_.c_str(),
                    ZdSystemErrorText(code).c_str());
}

bool IsSameFile(const std::string& a, const std::string& b) {
  // A link to a file not there yet names that file.
  std::string file_a = a, file_b = b;
  if (!ZdOsFollowLinks(a.c_str(), &file_a)) file_a = a;
  if (!ZdOsFollowLinks(b.c_str(), &file_b)) file_b = b;
  const bool exists_a = ZdOsPathExists(file_a.c_str());
  const bool exists_b = ZdOsPathExists(file_b.c_str());
  if (exists_a && exists_b) return ZdOsSameFile(file_a.c_str(), file_b.c_str());
  if (exists_a != exists_b) return false;
  // Neither exists yet: the same name in the same folder. The names as the
  // system takes them (Windows drops trailing dots and ignores case); the
  // folders as the system finds them (a ".." after a linked folder leads
  // where the link points), else by their absolute names.
  std::string full_a, full_b;
  if (!ZdOsGetFullPathName(file_a.c_str(), &full_a) ||
      !ZdOsGetFullPathName(file_b.c_str(), &full_b)) {
    return file_a == file_b;
  }
  std::string folder_a, name_a, folder_b, name_b;
  SplitPath(full_a, &folder_a, &name_a);
  SplitPath(full_b, &folder_b, &name_b);
  if (ZdOsFileNameKey(name_a) != ZdOsFileNameKey(name_b)) return false;
  std::string given_folder_a, given_folder_b, unused;
  SplitPath(file_a, &given_folder_a, &unused);
  SplitPath(file_b, &given_folder_b, &unused);
  if (ZdOsPathExists(given_folder_a.c_str()) && ZdOsPathExists(given_folder_b.c_str())) {
    return ZdOsSameFile(given_folder_a.c_str(), given_folder_b.c_str());
  }
  return folder_a == folder_b;
}
