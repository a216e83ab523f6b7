#include "BatchStreams.h"

#include <cerrno>
#include <cinttypes>

#include "ICDException.h"
#include "os/ZdOsError.h"
#include "os/ZdOsFile.h"
#include "os/ZdOsPath.h"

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
      RaiseICDException("Cannot read %s: the input file changed size during the run (%" PRIu64
                        " bytes when the run began, %" PRIu64 " %s)",
                        kModule, shown_.c_str(), expected_, read_,
                        read_ > expected_ ? "read so far" : "at its end");
    }
    return static_cast<size_t>(got);
  }

  uint64_t Size() const override { return sized_ ? expected_ : 0; }

 private:
  const int fd_;
  const std::string shown_;
  const bool owned_;
  bool sized_ = false;     // a file on disk, held to expected_
  uint64_t expected_ = 0;  // bytes to read
  uint64_t read_ = 0;      // bytes read so far
};

// Splits a full path name into its folder and its last component.
void SplitPath(const std::string& full, std::string* folder, std::string* name) {
  size_t slash = full.find_last_of('/');
  *folder = slash == 0 ? "/" : full.substr(0, slash);
  *name = full.substr(slash + 1);
}

}  // namespace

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

std::unique_ptr<TOutputFile> TOutputFile::Open(const std::string& path, const std::string& what) {
  // An existing file is opened as it is; a missing one is created, and only
  // a file this run made itself may be removed again by Discard().
  ZdOsOpenMode mode;
  mode.write = true;
  bool created = false;
  int fd = ZdOsOpenFile(path.c_str(), mode);
  if (fd < 0 && ZdLastSystemError() == ENOENT) {
    mode.create = true;
    mode.exclusive = true;
    fd = ZdOsOpenFile(path.c_str(), mode);
    created = fd >= 0;
    if (fd < 0 && ZdLastSystemError() == EEXIST) {
      // A link to a file not yet there, or a file made meanwhile.
      mode.exclusive = false;
      fd = ZdOsOpenFile(path.c_str(), mode);
    }
  }
  if (fd < 0) {
    int code = ZdLastSystemError();
    RaiseICDException("Cannot create %s \"%s\": %s", kModule, what.c_str(), path.c_str(),
                      ZdSystemErrorText(code).c_str());
  }
  std::unique_ptr<TOutputFile> file(
      new TOutputFile(fd, path, what + " \"" + path + "\"", true, created));
  file->Lock();
  return file;
}

std::unique_ptr<TOutputFile> TOutputFile::OpenStandardOutput() {
  const int fd = ZdOsStandardOutput();
  std::unique_ptr<TOutputFile> file(new TOutputFile(fd, "", "standard output", false, false));
  ZdOsFileKind kind;
  if (ZdOsGetFileKind(fd, &kind) && kind == ZdOsFileKind::kRegular) file->Lock();
  return file;
}

TOutputFile::TOutputFile(int fd, std::string path, std::string shown, bool owned, bool created)
    : fd_(fd), path_(std::move(path)), shown_(std::move(shown)), owned_(owned), created_(created) {}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0 && owned_) ZdOsCloseFile(fd_);
}

void TOutputFile::Lock() {
  switch (ZdOsLockRange(fd_, true, 0, 0, false)) {
    case ZdOsLockResult::kGranted:
      return;
    case ZdOsLockResult::kBusy:
      // Someone else holds it: what they write is theirs, even a file this
      // run created a moment ago, so it is not discarded.
      RaiseICDException("Cannot lock %s: it is in use by another program", kModule, shown_.c_str());
    case ZdOsLockResult::kFailed:
      break;
  }
  const int code = ZdLastSystemError();
  if (code == ENOLCK || code == EOPNOTSUPP || code == EINVAL) return;  // no locks here
  Discard();
  RaiseICDException("Cannot lock %s: %s", kModule, shown_.c_str(), ZdSystemErrorText(code).c_str());
}

void TOutputFile::Empty() {
  if (!owned_) return;
  ZdOsFileKind kind = ZdOsFileKind::kOther;
  if (!ZdOsGetFileKind(fd_, &kind)) Fail("empty");
  if (kind == ZdOsFileKind::kRegular && ZdOsTruncateFile(fd_, 0) != 0) Fail("empty");
}

void TOutputFile::Discard() {
  if (fd_ < 0 || !owned_) return;
  // Removed while still locked, so no other run can have started on it.
  if (created_) ZdOsUnlink(path_.c_str());
  ZdOsCloseFile(fd_);
  fd_ = -1;
}

// The run does its own large-block buffering, so each Write goes to the
// system in one piece.
void TOutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;
  if (ZdOsWriteFile(fd_, data, n) != static_cast<int64_t>(n)) Fail("write");
}

void TOutputFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (!owned_) return;
  // close reports late write errors (for instance of network file systems).
  if (ZdOsCloseFile(fd) != 0) Fail("close");
}

void TOutputFile::Fail(const char* verb) {
  int code = ZdLastSystemError();
  RaiseICDException("Cannot %s %s: %s", kModule, verb, shown_.c_str(),
                    ZdSystemErrorText(code).c_str());
}

bool IsSameFile(const std::string& a, const std::string& b) {
  const bool exists_a = ZdOsPathExists(a.c_str());
  const bool exists_b = ZdOsPathExists(b.c_str());
  if (exists_a && exists_b) return ZdOsSameFile(a.c_str(), b.c_str());
  if (exists_a != exists_b) return false;
  // Neither exists yet: the same name in the same folder.
  std::string full_a, full_b;
  if (!ZdOsGetFullPathName(a.c_str(), &full_a) || !ZdOsGetFullPathName(b.c_str(), &full_b)) {
    return a == b;
  }
  std::string folder_a, name_a, folder_b, name_b;
  SplitPath(full_a, &folder_a, &name_a);
  SplitPath(full_b, &folder_b, &name_b);
  if (name_a != name_b) return false;
  return folder_a == folder_b || ZdOsSameFile(folder_a.c_str(), folder_b.c_str());
}
