#include "BatchStreams.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ICDException.h"
#include "os/ZdOsError.h"

namespace {

constexpr char kModule[] = "Cwrapper";

// The run does its own large-block buffering, so the C streams are left
// unbuffered and each Read/Write goes to the system in one piece.
class TFileInputStream final : public TInputStream {
 public:
  TFileInputStream(std::FILE* file, std::string path, uint64_t size)
      : file_(file), path_(std::move(path)), size_(size) {}
  ~TFileInputStream() override { std::fclose(file_); }

  size_t Read(char* buffer, size_t n) override {
    size_t got = std::fread(buffer, 1, n, file_);
    if (got < n && std::ferror(file_)) {
      int code = ZdLastSystemError();
      RaiseICDException("Cannot read input file \"%s\": %s", kModule, path_.c_str(),
                        ZdSystemErrorText(code).c_str());
    }
    return got;
  }

  uint64_t Size() const override { return size_; }

 private:
  std::FILE* const file_;
  const std::string path_;
  const uint64_t size_;  // 0 when the size could not be learned
};

class TFileOutputStream final : public TOutputStream {
 public:
  TFileOutputStream(std::FILE* file, std::string path, std::string what)
      : file_(file), path_(std::move(path)), what_(std::move(what)) {}
  ~TFileOutputStream() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  void Write(const char* data, size_t n) override {
    if (n == 0) return;
    if (std::fwrite(data, 1, n, file_) != n) Fail("write");
  }

  void Close() override {
    std::FILE* file = file_;
    file_ = nullptr;
    bool flushed = std::fflush(file) == 0;
    int code = flushed ? 0 : ZdLastSystemError();
    // fclose reports late write errors (for instance of network file systems).
    if (std::fclose(file) != 0 && flushed) code = ZdLastSystemError();
    if (!flushed || code != 0) {
      errno = code;
      Fail("close");
    }
  }

 private:
  [[noreturn]] void Fail(const char* verb) {
    int code = ZdLastSystemError();
    RaiseICDException("Cannot %s %s \"%s\": %s", kModule, verb, what_.c_str(), path_.c_str(),
                      ZdSystemErrorText(code).c_str());
  }

  std::FILE* file_;  // null once closed
  const std::string path_;
  const std::string what_;
};

}  // namespace

std::unique_ptr<TInputStream> OpenInputFile(const std::string& path) {
  // "e": close-on-exec, so a child process never inherits the descriptor.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    int code = ZdLastSystemError();
    RaiseICDException("Cannot open input file \"%s\": %s", kModule, path.c_str(),
                      ZdSystemErrorText(code).c_str());
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) size = 0;
  return std::make_unique<TFileInputStream>(file, path, size);
}

std::unique_ptr<TOutputStream> CreateOutputFile(const std::string& path, const std::string& what) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) {
    int code = ZdLastSystemError();
    RaiseICDException("Cannot create %s \"%s\": %s", kModule, what.c_str(), path.c_str(),
                      ZdSystemErrorText(code).c_str());
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::make_unique<TFileOutputStream>(file, path, what);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool exists_a = fs::exists(a, ec);
  bool exists_b = fs::exists(b, ec);
  if (exists_a && exists_b) {
    bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  } else if (exists_a != exists_b) {
    return false;
  }
  std::error_code ec_a;
  std::error_code ec_b;
  fs::path canon_a = fs::weakly_canonical(fs::absolute(a, ec_a), ec_a);
  fs::path canon_b = fs::weakly_canonical(fs::absolute(b, ec_b), ec_b);
  if (ec_a || ec_b)
    return fs::absolute(a, ec_a).lexically_normal() == fs::absolute(b, ec_b).lexically_normal();
  return canon_a == canon_b;
}
