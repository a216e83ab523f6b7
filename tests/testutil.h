// Helpers shared by the tests: temporary folders and files, whole-file reads,
// and checks that a call throws an error object of a given family and module.
#ifndef ICD_TESTS_TESTUTIL_H_
#define ICD_TESTS_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "zd/ZdException.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsFile.h"

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp; on Windows the user's temporary
// folder), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    const std::filesystem::path root = std::filesystem::temp_directory_path();
#else
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base != nullptr && *base != '\0' ? base : "/tmp";
#endif
    std::random_device rd;
    for (;;) {
      path_ = root / ("icdtest-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The name of `name` (UTF-8, may name subfolders) in the folder.
  std::string File(const std::string& name) const {
    return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator) + name;
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the object's life; the former value (or
// its absence) comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(name, value);
  }
  ~ScopedEnv() {
    if (had_) {
      Set(name_, old_.c_str());
    } else {
      Unset(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  static void Set(const char* name, const char* value) { _putenv_s(name, value); }
  static void Unset(const char* name) { _putenv_s(name, ""); }
#else
  static void Set(const char* name, const char* value) { setenv(name, value, 1); }
  static void Unset(const char* name) { unsetenv(name); }
#endif

  const char* name_;
  bool had_;
  std::string old_;
};

// The variable naming the system's temporary folder.
#ifdef _WIN32
constexpr char kTempVariable[] = "TMP";
#else
constexpr char kTempVariable[] = "TMPDIR";
#endif

// File names are UTF-8, as everywhere in the library.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The system's text for opening a file that is not there, as the library
// reports it: in a folder that exists (NoSuchFileText) or in one that does
// not (NoSuchFolderText). POSIX says "No such file or directory" to both;
// Windows has a text for each, worded by its version.
inline std::string MissingText(const char* name) {
  TempDir dir;
  const int fd = ZdOsOpenFile(dir.File(name).c_str(), ZdOsOpenMode());
  if (fd >= 0) ZdOsCloseFile(fd);
  return ZdSystemErrorText(ZdLastSystemError());
}
inline std::string NoSuchFileText() { return MissingText("missing"); }
inline std::string NoSuchFolderText() { return MissingText("missing/file"); }

// Runs `call`, which must throw a ZdException, and returns it for inspection.
template <typename Call>
ZdException Caught(Call&& call) {
  try {
    call();
  } catch (const ZdException& error) {
    return error;
  }
  ADD_FAILURE() << "no ZdException thrown";
  return ZdException("%s", "", 0, "none");
}

}  // namespace testutil

// EXPECT_THROW_MODULE(statement, ExceptionType, "Module"): `statement` throws
// ExceptionType (either error family) whose module is "Module". Evaluates to
// the caught message on failure output.
#define EXPECT_THROW_MODULE(statement, ExceptionType, module)                   \
  do {                                                                          \
    bool icd_caught_ = false;                                                   \
    try {                                                                       \
      statement;                                                                \
    } catch (const ExceptionType& icd_e_) {                                     \
      icd_caught_ = true;                                                       \
      EXPECT_STREQ(icd_e_.GetModuleName(), module) << icd_e_.GetErrorMessage(); \
    }                                                                           \
    EXPECT_TRUE(icd_caught_) << #statement " did not throw " #ExceptionType;    \
  } while (0)

// SKIP_ON_WINDOWS("reason"): skips the rest of the test on Windows, where
// what it needs (fork, /dev/full, permission bits, ...) does not exist.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << reason
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

#endif  // ICD_TESTS_TESTUTIL_H_
