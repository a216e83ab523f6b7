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

#include "ZdException.h"

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base != nullptr && *base != '\0' ? base : "/tmp";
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
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
#define EXPECT_THROW_MODULE(statement, ExceptionType, module)                        \
  do {                                                                               \
    bool icd_caught_ = false;                                                        \
    try {                                                                            \
      statement;                                                                     \
    } catch (const ExceptionType& icd_e_) {                                          \
      icd_caught_ = true;                                                            \
      EXPECT_STREQ(icd_e_.GetModuleName(), module) << icd_e_.GetErrorMessage();      \
    }                                                                                \
    EXPECT_TRUE(icd_caught_) << #statement " did not throw " #ExceptionType;         \
  } while (0)

#endif  // ICD_TESTS_TESTUTIL_H_
