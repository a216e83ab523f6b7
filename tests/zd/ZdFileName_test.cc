#include "ZdFileName.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "ZdException.h"
#include "os/ZdOsError.h"
#include "os/ZdOsPath.h"
#include "testutil.h"

namespace {

using testutil::Caught;

std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

// Runs the test body in a folder that is removed while it is current, so that
// relative names cannot be resolved; the former folder is restored after.
class RemovedCurrentDirectory {
 public:
  RemovedCurrentDirectory() : former_(CurrentDirectory()) {
    std::filesystem::create_directory(dir_.path() / "gone");
    std::filesystem::current_path(dir_.path() / "gone");
    std::filesystem::remove(dir_.path() / "gone");
  }
  ~RemovedCurrentDirectory() { std::filesystem::current_path(former_); }

 private:
  testutil::TempDir dir_;
  std::string former_;
};

struct Parts {
  const char* drive;
  const char* directory;
  const char* file_name;
  const char* extension;
};

void ExpectParts(const ZdFileName& name, const Parts& parts) {
  EXPECT_STREQ(name.GetDrive(), parts.drive);
  EXPECT_STREQ(name.GetDirectory(), parts.directory);
  EXPECT_STREQ(name.GetFileName(), parts.file_name);
  EXPECT_STREQ(name.GetExtension(), parts.extension);
}

TEST(ZdFileNameTest, SetSplitsAbsolutePaths) {
  struct Row {
    const char* path;
    Parts parts;
  };
  const std::string deep = "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
  const Row rows[] = {
      {"/data/in.dat", {"", "/data/", "in", ".dat"}},
      {"/app.old/readme", {"", "/app.old/", "readme", ""}},  // the dot is in a folder
      {"/dir/.cfg", {"", "/dir/", "", ".cfg"}},
      {"/dir/a.b.c", {"", "/dir/", "a.b", ".c"}},
      {"/dir/a|b.c", {"", "/dir/", "a|b", ".c"}},
      {"/dir/a.b|c", {"", "/dir/", "a.b|c", ""}},  // reserved character behind the dot
      {"/dir/a.b\\c", {"", "/dir/", "a.b\\c", ""}},
      {"/dir/a.b*?", {"", "/dir/", "a", ".b*?"}},  // * and ? are not reserved
      {"/dir/", {"", "/dir/", "", ""}},
      {"/", {"", "/", "", ""}},
      {"/f", {"", "/", "f", ""}},
      {"/a/./b/../c//d.txt", {"", "/a/c/", "d", ".txt"}},
      {"/../../x.y", {"", "/", "x", ".y"}},
      {"/dir/b/..", {"", "/", "dir", ""}},
      {"/data/in.dat \t", {"", "/data/", "in", ".dat"}},       // blanks at the end go
      // Blanks going at the end may uncover "." and "..", which then resolve.
      {"/a/b/..\x01", {"", "/", "a", ""}},
      {"/x/. /.\x01", {"", "/", "x", ""}},
      {"/tmp/caf\xC3\xA9", {"", "/tmp/", "caf\xC3\xA9", ""}},  // UTF-8 bytes are not blanks
      {"//srv/share/dir/f.txt", {"//srv/share", "/dir/", "f", ".txt"}},
      {"//srv/sh/f", {"//srv/sh", "/", "f", ""}},
      {"//srv/share/../../x", {"//srv/share", "/", "x", ""}},
      {"///srv/share/f", {"", "/srv/share/", "f", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ZdFileName name(row.path);
    ExpectParts(name, row.parts);
    // The full name it gives is a name it takes unchanged.
    ZdFileName again(name.GetFullPath());
    ExpectParts(again, row.parts);
  }
  ZdFileName long_name((deep + "file.ext").c_str());
  EXPECT_EQ(std::string(long_name.GetDirectory()), deep);
  EXPECT_EQ(std::string(long_name.GetFullPath()), deep + "file.ext");
}

TEST(ZdFileNameTest, RelativeNamesTakeTheCurrentDirectory) {
  const std::string cwd = CurrentDirectory();
  ZdFileName bare("in.dat");
  ExpectParts(bare, {"", (cwd + "/").c_str(), "in", ".dat"});
  EXPECT_EQ(std::string(bare.GetFullPath()), cwd + "/in.dat");

  ZdFileName windows_like("C:/x.txt");  // a folder named "C:" here
  ExpectParts(windows_like, {"", (cwd + "/C:/").c_str(), "x", ".txt"});

  ZdFileName dotted("./sub/../in.dat");
  EXPECT_EQ(std::string(dotted.GetFullPath()), cwd + "/in.dat");
}

TEST(ZdFileNameTest, EmptyPathLeavesAllPartsEmpty) {
  ZdFileName name("");
  ExpectParts(name, {"", "", "", ""});
  EXPECT_STREQ(name.GetFullPath(), "");
  ZdFileName none;
  EXPECT_STREQ(none.GetFullPath(), "");
  name.Set("/a/b.c");
  name.Set("");
  ExpectParts(name, {"", "", "", ""});
}

TEST(ZdFileNameTest, Setters) {
  struct Row {
    void (ZdFileName::*set)(const char*);
    const char* (ZdFileName::*get)() const;
    const char* text;
    const char* stored;
  };
  const Row rows[] = {
      {&ZdFileName::SetDrive, &ZdFileName::GetDrive, "C", "C:"},
      {&ZdFileName::SetDrive, &ZdFileName::GetDrive, "C:", "C:"},
      {&ZdFileName::SetDrive, &ZdFileName::GetDrive, "//srv/share", "//srv/share"},
      {&ZdFileName::SetDrive, &ZdFileName::GetDrive, "", ""},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "/data", "/data/"},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "/data/", "/data/"},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "", ""},
      {&ZdFileName::SetFileName, &ZdFileName::GetFileName, " a.b ", " a.b "},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, "txt", ".txt"},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, ".txt", ".txt"},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ZdFileName name("/x/y.z");
    (name.*row.set)(row.text);
    EXPECT_STREQ((name.*row.get)(), row.stored);
  }
}

TEST(ZdFileNameTest, CompositeGettersShareOneScratchText) {
  ZdFileName name("//srv/share/dir/f.txt");
  const char* full = name.GetFullPath();
  EXPECT_STREQ(full, "//srv/share/dir/f.txt");
  const char* location = name.GetLocation();
  EXPECT_STREQ(location, "//srv/share/dir/");
  EXPECT_EQ(full, location);
  EXPECT_STREQ(full, "//srv/share/dir/");  // the first pointer shows the second result
  EXPECT_STREQ(name.GetFileNameWithExtension(), "f.txt");
}

TEST(ZdFileNameTest, CopyAndAssignment) {
  ZdFileName a("//srv/share/dir/f.txt");
  ZdFileName b(a);
  ExpectParts(b, {"//srv/share", "/dir/", "f", ".txt"});
  ZdFileName c("/other/g");
  c = a;
  EXPECT_STREQ(c.GetFullPath(), "//srv/share/dir/f.txt");
  const ZdFileName& same = c;
  c = same;  // self assignment
  ExpectParts(c, {"//srv/share", "/dir/", "f", ".txt"});
  a.Set("/changed");
  EXPECT_STREQ(c.GetFullPath(), "//srv/share/dir/f.txt");  // deep copies
}

TEST(ZdFileNameTest, SetLocationTakesThePathAsPassed) {
  struct Row {
    const char* path;
    const char* drive;
    const char* directory;
  };
  const Row rows[] = {
      {"C:/data", "C:", "/data/"},
      {"//srv/share/dir", "//srv/share", "/dir/"},
      {"rel/../dir", "", "rel/../dir/"},
      {"  /data/  ", "", "/data/"},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ZdFileName name("/x/f.txt");
    name.SetLocation(row.path);
    EXPECT_STREQ(name.GetDrive(), row.drive);
    EXPECT_STREQ(name.GetDirectory(), row.directory);
    EXPECT_STREQ(name.GetFileNameWithExtension(), "f.txt");  // untouched
  }
}

TEST(ZdFileNameTest, ConvertToAbsolutePath) {
  const std::string cwd = CurrentDirectory();
  ZdFileName name;
  name.SetDirectory("a/../b");
  name.SetFileName("f");
  name.SetExtension("e");
  name.ConvertToAbsolutePath();
  ExpectParts(name, {"", (cwd + "/b/").c_str(), "f", ".e"});
}

TEST(ZdFileNameTest, Errors) {
  struct Row {
    const char* name;
    void (*call)();
    const char* message;
    const char* module;
    const char* call_path;
  };
  const Row rows[] = {
      {"null path", [] { ZdFileName().Set(nullptr); }, "Null pointer", "ZdFileName",
       "Set() of ZdFileName"},
      {"null location", [] { ZdFileName().SetLocation(nullptr); }, "Null pointer", "ZdFileName",
       "SetLocation() of ZdFileName"},
      {"null drive", [] { ZdFileName().SetDrive(nullptr); }, "Null parameter", "ZdFileName",
       "SetDrive() of ZdFileName"},
      {"null directory", [] { ZdFileName().SetDirectory(nullptr); }, "Null parameter", "ZdFileName",
       "SetDirectory() of ZdFileName"},
      {"null file name", [] { ZdFileName().SetFileName(nullptr); }, "Null parameter", "ZdFileName",
       "SetFileName() of ZdFileName"},
      {"null extension", [] { ZdFileName().SetExtension(nullptr); }, "Null parameter", "ZdFileName",
       "SetExtension() of ZdFileName"},
      {"one-character share", [] { ZdFileName("//srv/s/f.txt"); }, "Invalid UNC name", "ZdFileName",
       "Set() of ZdFileName\r\nConstructor of ZdFileName"},
      {"server only", [] { ZdFileName("//srv"); }, "Invalid UNC name", "ZdFileName",
       "Set() of ZdFileName\r\nConstructor of ZdFileName"},
      {"location share", [] { ZdFileName().SetLocation("//srv/s/"); }, "Invalid UNC name",
       "ZdFileName", "SetLocation() of ZdFileName"},
      {"location without share end", [] { ZdFileName().SetLocation("//srv/share"); },
       "Invalid UNC name", "ZdFileName", "SetLocation() of ZdFileName"},
      {"location share cut short", [] { ZdFileName().SetLocation("//srv/s"); },
       "Start position is longer than string", "ZdString",
       "Find() of ZdString\r\nSetLocation() of ZdFileName"},
      {"location no server end", [] { ZdFileName().SetLocation("//srv"); }, "Invalid UNC name",
       "ZdFileName", "SetLocation() of ZdFileName"},
      // The share itself, like "//srv/f.txt" below.
      {"share uncovered by a stripped blank", [] { ZdFileName("//srv/share/x/..\x01"); },
       "Start position is longer than string", "ZdString",
       "Find() of ZdString\r\nSet() of ZdFileName\r\nConstructor of ZdFileName"},
      {"share cut short", [] { ZdFileName("//srv/f.txt"); }, "Start position is longer than string",
       "ZdString", "Find() of ZdString\r\nSet() of ZdFileName\r\nConstructor of ZdFileName"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZdException error = Caught(row.call);
    EXPECT_STREQ(error.GetErrorMessage(), row.message);
    EXPECT_STREQ(error.GetModuleName(), row.module);
    EXPECT_STREQ(error.GetCallPath(), row.call_path);
  }
}

TEST(ZdFileNameTest, FailedSetKeepsWhatItAssigned) {
  ZdFileName name("/x/old.dat");
  Caught([&] { name.Set("//srv/s/new.txt"); });
  EXPECT_STREQ(name.GetFileName(), "new");
  EXPECT_STREQ(name.GetExtension(), ".txt");
  EXPECT_STREQ(name.GetDirectory(), "/x/");
}

TEST(ZdFileNameTest, UnresolvableNamesReportTheSystemText) {
  const std::string missing = ZdSystemErrorText(ENOENT);
  RemovedCurrentDirectory gone;

  ZdException set = Caught([] { ZdFileName("in.dat"); });
  EXPECT_EQ(std::string(set.GetErrorMessage()), "Could not get full path name -- " + missing);
  EXPECT_STREQ(set.GetModuleName(), "ZdFileName");
  EXPECT_STREQ(set.GetCallPath(), "Set() of ZdFileName\r\nConstructor of ZdFileName");

  ZdException convert = Caught([] {
    ZdFileName name;
    name.SetFileName("in");
    name.SetExtension("dat");
    name.ConvertToAbsolutePath();
  });
  EXPECT_EQ(std::string(convert.GetErrorMessage()),
            "Could not convert \"in.dat\" into an absolute name -- " + missing);
  EXPECT_STREQ(convert.GetCallPath(), "ConvertToAbsolutePath() of ZdFileName");

  ZdFileName absolute("/still/fine.txt");  // absolute names need no current directory
  EXPECT_STREQ(absolute.GetFullPath(), "/still/fine.txt");
}

TEST(ZdFileNameTest, CopyFailureNamesCopyUnderItsOwnModule) {
  ZdFileName source;
  source.SetDrive(("//" + std::string(40, 's') + "/share").c_str());
  ZdFileName target;
  ZdSetAllocFailureCountdownForTesting(1);  // the drive needs a larger buffer
  ZdException error = Caught([&] { target = source; });
  ZdSetAllocFailureCountdownForTesting(0);
  EXPECT_STREQ(error.GetCallPath(),
               "ZdCopyString of ZdAlloc\r\ncopy() of ZdString\r\nSetDrive() of ZdFileName\r\n"
               "Copy of ZdFilename\r\nAssignment operator of ZdFileName");
}

TEST(ZdFileNameTest, ReservedCharacters) {
  std::string reserved;
  for (int c = 1; c < 256; ++c) {
    if (ZdFileName::GetIsReservedCharacter(static_cast<char>(c))) reserved += static_cast<char>(c);
  }
  EXPECT_EQ(reserved, "\"/:<>\\|");
}

TEST(ZdOsPathTest, FullPathNameIsLexical) {
  const std::string cwd = CurrentDirectory();
  struct Row {
    std::string path;
    std::string expected;
  };
  const Row rows[] = {
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"///a//b", "/a/b"},
      {"/a/./././b", "/a/b"},
      {"//srv/share/..", "//srv/share"},
      {"//srv/share/", "//srv/share/"},
      {"//srv/share/a/../../b", "//srv/share/b"},
      {"a", cwd + "/a"},
      {".", cwd},
      {"a/", cwd + "/a/"},
      {"/no/such/link/../file", "/no/such/file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string full;
    ASSERT_TRUE(ZdOsGetFullPathName(row.path.c_str(), &full));
    EXPECT_EQ(full, row.expected);
  }
  std::string full = "kept";
  errno = 0;
  EXPECT_FALSE(ZdOsGetFullPathName("", &full));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(full, "kept");
}

TEST(ZdOsPathTest, CurrentDirectoryOfAnyLength) {
  testutil::TempDir dir;
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 40; ++i) deep /= std::string(20, static_cast<char>('a' + i % 26));
  std::filesystem::create_directories(deep);
  const std::string former = CurrentDirectory();
  std::filesystem::current_path(deep);
  std::string cwd;
  const bool ok = ZdOsGetCurrentDirectory(&cwd);
  ZdFileName name("f.txt");
  const std::string full = name.GetFullPath();
  std::filesystem::current_path(former);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cwd, deep.string());
  EXPECT_GT(full.size(), 800u);
  EXPECT_EQ(full, deep.string() + "/f.txt");
}

}  // namespace
