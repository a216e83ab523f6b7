// File copies, renames and INI rewrites under injected system failures: the
// destination is always either as it was or an exact copy, and an INI file
// is never left half written. Also: values an INI file could not read back
// are refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zd/ZdException.h"
#include "zd/ZdIO.h"
#include "zd/ZdIniFile.h"
#include "tests/faultloop.h"
#include "zd/os/ZdOsFault.h"
#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

namespace {

constexpr int32_t kRead = 769;

class ZdIOFaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { ZdOsFaultClear(); }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  // The file's bytes, or "missing".
  std::string Bytes(const std::string& name) const {
    return ZdIOInterface::GetFileExists(Path(name).c_str()) ? testutil::ReadFile(Path(name))
                                                            : "missing";
  }

  testutil::TempDir dir_;
};

TEST_F(ZdIOFaultsTest, CopyLeavesTheDestinationAsItWasOrAnExactCopy) {
  const std::string source = std::string(5000, 'a') + std::string(5000, 'b');
  faultloop::ExpectBeforeOrAfter(
      [&] {
        testutil::WriteFile(Path("source"), source);
        testutil::WriteFile(Path("destination"), "the old destination");
      },
      [&] { ZdIOInterface::Copy(Path("destination").c_str(), Path("source").c_str(), nullptr); },
      [&] {
        // Short enough to read in a failure message, exact all the same.
        const std::string destination = Bytes("destination");
        return Bytes("source") == source ? std::to_string(destination.size()) + " bytes, " +
                                               (destination == source ? "a copy" : destination)
                                         : "source changed";
      });
}

TEST_F(ZdIOFaultsTest, RenameMovesTheFileOrLeavesIt) {
  faultloop::ExpectBeforeOrAfter(
      [&] {
        ZdOsUnlink(Path("new").c_str());
        testutil::WriteFile(Path("old"), "contents");
      },
      [&] { ZdIOInterface::Rename(Path("new").c_str(), Path("old").c_str()); },
      [&] { return Bytes("old") + "|" + Bytes("new"); });
}

TEST_F(ZdIOFaultsTest, IniWriteReplacesTheFileWhole) {
  faultloop::ExpectBeforeOrAfter(
      [&] { testutil::WriteFile(Path("f.ini"), "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n\r\n"); },
      [&] {
        ZdIniFile ini(Path("f.ini").c_str(), true, false, kRead);
        ini.GetSection("A")->SetString("x", "changed");
        ini.GetSection("C")->SetString("z", "3");
        ini.Write(true, kRead);
      },
      [&] { return Bytes("f.ini"); });
}

TEST_F(ZdIOFaultsTest, IniValuesThatWouldNotReadBackAreRefusedBeforeWriting) {
  const std::string original = "[A]\r\nx=1\r\n\r\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "x", "a\rb"},     {"A", "x", "a\r\n[Evil]\r\nk=v"}, {"A", "x", "line\n"},
      {"A", "new\nkey", "v"}, {"Bad\rName", "k", "v"},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(Path("f.ini"), original);
    ZdIniFile ini(Path("f.ini").c_str(), true, false, kRead);
    ini.GetSection(c.section)->SetString(c.key, c.value);
    const ZdException e = testutil::Caught([&] { ini.Write(true, kRead); });
    EXPECT_STREQ(e.GetModuleName(), "ZdIniSection") << c.value;
    EXPECT_NE(std::string(e.GetErrorMessage()).find("carriage return or line feed"),
              std::string::npos)
        << e.GetErrorMessage();
    EXPECT_EQ(testutil::ReadFile(Path("f.ini")), original) << c.value;
  }
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
