// Test fixtures for record files: a temporary folder with the library
// started, and writers for structure (.zds) and text record (.txd) files.
#ifndef ICD_TESTS_ZD_DB_TXDFIXTURE_H_
#define ICD_TESTS_ZD_DB_TXDFIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "zd/db/TXDFile.h"
#include "zd/ZdException.h"
#include "zd/db/ZdLibrary.h"
#include "tests/testutil.h"

namespace testutil {

// Read and write access (open flags 1 | 2).
constexpr uint32_t kReadWriteMode = ZdIO::kRead | ZdIO::kReadWrite;

// Name (10, A), Age (5, I), Flag (1, L), Score (4, N, precision 1): 20 bytes.
inline std::string PeopleFields() {
  return "[Field1]\r\nFieldName=Name\r\nType=A\r\nLength=10\r\nByteOffset=0\r\n"
         "[Field2]\r\nFieldName=Age\r\nType=I\r\nLength=5\r\nByteOffset=10\r\n"
         "[Field3]\r\nFieldName=Flag\r\nType=L\r\nLength=1\r\nByteOffset=15\r\n"
         "[Field4]\r\nFieldName=Score\r\nType=N\r\nLength=4\r\nByteOffset=16\r\n"
         "Precision=1\r\n";
}

inline std::string PeopleStructure(const std::string& file_info_extra = "") {
  return "[FileInfo]\r\nRecordLength=20\r\n" + file_info_extra + PeopleFields();
}

// Records of 20 bytes (the People layout) joined with `end` after each.
inline std::string PeopleData(const std::string& end, int records = 2) {
  static const char* const kRows[] = {"Smith     42   1 3.5", "Jones     7    0 10 ",
                                      "Brown     100  1 0.5"};
  std::string data;
  for (int i = 0; i < records; ++i) data += std::string(kRows[i % 3]) + end;
  return data;
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ZdLibraryStartup(); }
  void TearDown() override { ZdLibraryShutdown(); }

  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Writes `name`.zds and `name`.txd; returns the .txd path.
  std::string WriteTxd(const std::string& name, const std::string& structure,
                       const std::string& data) {
    WriteFile(Path(name + ".zds"), structure);
    WriteFile(Path(name + ".txd"), data);
    return Path(name + ".txd");
  }

  TempDir dir_;
};

// The message of the ZdException `statement` throws ("" when none).
#define ZD_MESSAGE_OF(statement)         \
  [&]() -> std::string {                 \
    try {                                \
      statement;                         \
    } catch (const ZdException& zd_e_) { \
      return zd_e_.GetErrorMessage();    \
    }                                    \
    return std::string();                \
  }()

}  // namespace testutil

#endif  // ICD_TESTS_ZD_DB_TXDFIXTURE_H_
