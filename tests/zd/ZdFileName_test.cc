/*
 * Checks how a path is split into drive, directory, file name and extension, how the parts are
 * joined again, and how the path functions underneath build a full name. The larger tests are
 * tables: a loop feeds each row to the code and SCOPED_TRACE names the row in a failure. Where
 * separators, drives or network names differ, _WIN32 selects the rows. Error tests take the
 * exception from testutil::Caught and compare message, module and call path. Some tests change the
 * current directory or the allocation countdown, which belong to the whole process, and put them
 * back before they end.
 */
#include "zd/ZdFileName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "zd/ZdException.h"
#include "zd/os/ZdOsError.h"
#include "zd/os/ZdOsPath.h"
#include "tests/testutil.h"

namespace {

using testutil::Caught;

std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

// Runs the test body in a folder that is removed while it is current, so that
// relative names cannot be resolved; the former folder is restored after.
class RemovedCurrentDirectory {
 public:
  // The former folder is read in the initializer, before the body moves away. Once the current
  // folder is removed, current_path() has nothing to report and throws.
  RemovedCurrentDirectory() : former_(CurrentDirectory()) {
    std::filesystem::create_directory(dir_.path() / "gone");
    std::filesystem::current_path(dir_.path() / "gone");
    // The order matters: the process has to be inside the folder when it is removed. POSIX allows
    // that and leaves the process in a folder without a name.
    std::filesystem::remove(dir_.path() / "gone");
  }
  // A destructor body runs before the members are destroyed, so the process has left the temporary
  // folder by the time dir_ goes.
  ~RemovedCurrentDirectory() { std::filesystem::current_path(former_); }

 private:
  testutil::TempDir dir_;
  std::string former_;
};

// Expected results for one path. The pointers own nothing, so a text built at run time has to
// outlive the comparison.
struct Parts {
  const char* drive;
  const char* directory;
  const char* file_name;
  const char* extension;
};

// Uses EXPECT rather than ASSERT, so one wrong part does not hide the others.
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
#ifdef _WIN32
  // Two characters such as "C:", the drive expected for a path with a root but no drive. The last
  // row keeps drive.c_str(), so this string must live as long as rows.
  const std::string drive = CurrentDirectory().substr(0, 2);
  const Row rows[] = {
      {"C:\\data\\in.dat", {"C:", "\\data\\", "in", ".dat"}},
      {"C:/data/in.dat", {"C:", "\\data\\", "in", ".dat"}},          // both separators
      {"C:\\app.old\\readme", {"C:", "\\app.old\\", "readme", ""}},  // the dot is in a folder
      {"C:\\dir\\.cfg", {"C:", "\\dir\\", "", ".cfg"}},
      {"C:\\dir\\a.b.c", {"C:", "\\dir\\", "a.b", ".c"}},
      {"C:\\dir\\a|b.c", {"C:", "\\dir\\", "a|b", ".c"}},
      {"C:\\dir\\a.b|c", {"C:", "\\dir\\", "a.b|c", ""}},  // reserved character behind the dot
      {"C:\\dir\\a.b*?", {"C:", "\\dir\\", "a", ".b*?"}},  // * and ? are not reserved
      {"C:\\dir\\", {"C:", "\\dir\\", "", ""}},
      {"C:\\", {"C:", "\\", "", ""}},
      {"C:\\a\\.\\b\\..\\c\\d.txt", {"C:", "\\a\\c\\", "d", ".txt"}},
      {"C:\\..\\..\\x.y", {"C:", "\\", "x", ".y"}},
      {"C:\\data\\in.dat \t", {"C:", "\\data\\", "in", ".dat"}},       // blanks at the end go
      {"C:\\tmp\\caf\xC3\xA9", {"C:", "\\tmp\\", "caf\xC3\xA9", ""}},  // UTF-8 stays UTF-8
      {"\\\\srv\\share\\dir\\f.txt", {"\\\\srv\\share", "\\dir\\", "f", ".txt"}},
      {"//srv/share/dir/f.txt", {"\\\\srv\\share", "\\dir\\", "f", ".txt"}},
      {"\\\\srv\\sh\\f", {"\\\\srv\\sh", "\\", "f", ""}},
      {"\\\\srv\\share\\..\\..\\x", {"\\\\srv\\share", "\\", "x", ""}},
      // Drive-relative: the root of the current drive.
      {"\\data\\in.dat", {drive.c_str(), "\\data\\", "in", ".dat"}},
  };
  // 3 + 150 + 1 + 150 + 1 = 305 characters, beyond the classic Windows limit of 260, while each
  // folder name stays below 255.
  const std::string deep = "C:\\" + std::string(150, 'd') + "\\" + std::string(150, 'e') + "\\";
#else
  // "." and ".." are resolved in the text: "/dir/b/.." becomes "/dir", and without a separator at
  // the end "dir" counts as the file name. In "/x/. /.\x01" one round is not enough: dropping the
  // end byte and the last "." leaves "/x/. ", whose blank must go too before the "." resolves and
  // "/x" remains.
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
      {"/data/in.dat \t", {"", "/data/", "in", ".dat"}},  // blanks at the end go
      // Blanks going at the end may uncover "." and "..", which then resolve.
      {"/a/b/..\x01", {"", "/", "a", ""}},
      {"/x/. /.\x01", {"", "/", "x", ""}},
      {"/tmp/caf\xC3\xA9", {"", "/tmp/", "caf\xC3\xA9", ""}},  // UTF-8 bytes are not blanks
      {"/C:\\x.txt", {"", "/", "C:\\x", ".txt"}},              // no drives here
      // A leading "//" is the root: no network names here.
      {"//tmp/x.cvt", {"", "/tmp/", "x", ".cvt"}},
      {"//srv/share/../../x", {"", "/", "x", ""}},
      {"///srv/share/f", {"", "/srv/share/", "f", ""}},
  };
  // 1 + 150 + 1 + 150 + 1 = 303 characters. The folders are not created, as splitting a name does
  // not need them on disk.
  const std::string deep = "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ZdFileName name(row.path);
    ExpectParts(name, row.parts);
    // The full name it gives is a name it takes unchanged.
    ZdFileName again(name.GetFullPath());
    ExpectParts(again, row.parts);
  }
  ZdFileName long_name((deep + "file.ext").c_str());
  EXPECT_EQ(std::string(long_name.GetLocation()), deep);
  EXPECT_EQ(std::string(long_name.GetFullPath()), deep + "file.ext");
}

TEST(ZdFileNameTest, RelativeNamesTakeTheCurrentDirectory) {
  // GetLocation() ends with a separator and current_path() does not, so it is added here once for
  // all comparisons.
  const std::string cwd = CurrentDirectory() + kZdOsPathSeparator;
  ZdFileName bare("in.dat");
  EXPECT_EQ(std::string(bare.GetLocation()), cwd);
  EXPECT_STREQ(bare.GetFileNameWithExtension(), "in.dat");
  EXPECT_EQ(std::string(bare.GetFullPath()), cwd + "in.dat");

  // There need not be a folder "sub": ".." removes the part before it in the text, without a look
  // at the disk.
  ZdFileName dotted("./sub/../in.dat");
  EXPECT_EQ(std::string(dotted.GetFullPath()), cwd + "in.dat");

#ifdef _WIN32
  // A drive other than the current one, without a folder: its root.
  const char other = cwd[0] == 'Q' ? 'R' : 'Q';
  const std::string other_drive = std::string(1, other) + ":";
  ZdFileName drive_relative((other_drive + "x.txt").c_str());
  ExpectParts(drive_relative, {other_drive.c_str(), "\\", "x", ".txt"});
#else
  ZdFileName windows_like("C:/x.txt");  // a folder named "C:" here
  // The temporary string behind the directory lives until the end of the full expression, so its
  // pointer stays valid throughout the call.
  ExpectParts(windows_like, {"", (cwd + "C:/").c_str(), "x", ".txt"});
#endif
}

// An empty path is a value of its own: unlike "in.dat", it does not take the current directory.
TEST(ZdFileNameTest, EmptyPathLeavesAllPartsEmpty) {
  ZdFileName name("");
  ExpectParts(name, {"", "", "", ""});
  EXPECT_STREQ(name.GetFullPath(), "");
  ZdFileName none;
  EXPECT_STREQ(none.GetFullPath(), "");
  // Fills the parts first, so that Set("") has something to clear; on a new object the check would
  // pass even if it did nothing.
  name.Set("/a/b.c");
  name.Set("");
  ExpectParts(name, {"", "", "", ""});
}

// Each row pairs a setter with its getter through member pointers. The setters complete a part
// without resolving it: a lone drive letter gets its colon, a directory its closing separator, an
// extension its dot, and what is already complete stays as it is. The file name is stored
// unchanged, with its blanks and inner dot.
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
#ifdef _WIN32
      {&ZdFileName::SetDrive, &ZdFileName::GetDrive, "\\\\srv\\share", "\\\\srv\\share"},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "\\data", "\\data\\"},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "\\data\\", "\\data\\"},
#else
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "/data", "/data/"},
#endif
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "/data/", "/data/"},
      {&ZdFileName::SetDirectory, &ZdFileName::GetDirectory, "", ""},
      {&ZdFileName::SetFileName, &ZdFileName::GetFileName, " a.b ", " a.b "},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, "txt", ".txt"},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, ".txt", ".txt"},
      {&ZdFileName::SetExtension, &ZdFileName::GetExtension, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Starts with a directory and an extension in place, so the rows with an empty text show that
    // a setter clears the old value and adds no separator or dot.
    ZdFileName name("/x/y.z");
    (name.*row.set)(row.text);
    EXPECT_STREQ((name.*row.get)(), row.stored);
  }
}

// The getters that join several parts write into one text held by the object. A caller must use or
// copy one result before asking the same object for the next.
TEST(ZdFileNameTest, CompositeGettersShareOneScratchText) {
  testutil::TempDir dir;
  const std::string folder = dir.path().string() + kZdOsPathSeparator;
  ZdFileName name((folder + "f.txt").c_str());
  const char* full = name.GetFullPath();
  EXPECT_EQ(std::string(full), folder + "f.txt");
  const char* location = name.GetLocation();
  EXPECT_EQ(std::string(location), folder);
  // EXPECT_EQ on two char pointers compares addresses, not text: both calls returned the same
  // buffer.
  EXPECT_EQ(full, location);
  EXPECT_EQ(std::string(full), folder);  // the first pointer shows the second result
  EXPECT_STREQ(name.GetFileNameWithExtension(), "f.txt");
}

// The parts come from the setters and not from Set(), because Set() takes "//srv/share" as a
// network name on Windows only. This way the expected values hold on both platforms.
TEST(ZdFileNameTest, CopyAndAssignment) {
  ZdFileName a;
  a.SetDrive("//srv/share");
  a.SetDirectory("/dir/");
  a.SetFileName("f");
  a.SetExtension("txt");
  ZdFileName b(a);
  ExpectParts(b, {"//srv/share", "/dir/", "f", ".txt"});
  ZdFileName c;
  // Gives the target a value of its own, so the assignment has to replace something.
  c.SetFileName("g");
  c = a;
  EXPECT_STREQ(c.GetFullPath(), "//srv/share/dir/f.txt");
  const ZdFileName& same = c;
  c = same;  // self assignment
  ExpectParts(c, {"//srv/share", "/dir/", "f", ".txt"});
  // Changes the source after the copy; if c shared its texts, the next check would show
  // "/changed".
  a.Set("/changed");
  EXPECT_STREQ(c.GetFullPath(), "//srv/share/dir/f.txt");  // deep copies
}

// Unlike Set(), SetLocation() does not resolve: "rel/../dir/" keeps its ".." and stays relative.
// It does drop blanks at both ends and add a missing separator at the end. The row "C:/data/" also
// gives a drive on every platform, whereas Set() treats "C:" as a folder outside Windows. In
// "//srv/share/dir" on Windows the slashes stay and the added separator is a backslash, hence
// "/dir\\".
TEST(ZdFileNameTest, SetLocationTakesThePathAsPassed) {
  struct Row {
    const char* path;
    const char* drive;
    const char* directory;
  };
  const Row rows[] = {
      {"C:/data/", "C:", "/data/"},
      {"rel/../dir/", "", "rel/../dir/"},
      {"  /data/  ", "", "/data/"},
      {"", "", ""},
#ifdef _WIN32
      {"C:\\data", "C:", "\\data\\"},
      {"\\\\srv\\share\\dir", "\\\\srv\\share", "\\dir\\"},
      {"//srv/share/dir", "//srv/share", "/dir\\"},
#else
      {"//srv/share/dir", "", "//srv/share/dir/"},
#endif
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

// Setters leave a relative directory as it is, and this call resolves it later. "a/../b" with "f"
// and ".e" is joined to "a/../b/f.e", which gives the folder "b" below the current directory.
TEST(ZdFileNameTest, ConvertToAbsolutePath) {
  const std::string cwd = CurrentDirectory();
  ZdFileName name;
  name.SetDirectory("a/../b");
  name.SetFileName("f");
  name.SetExtension("e");
  name.ConvertToAbsolutePath();
  EXPECT_EQ(std::string(name.GetLocation()), cwd + kZdOsPathSeparator + "b" + kZdOsPathSeparator);
  EXPECT_STREQ(name.GetFileNameWithExtension(), "f.e");
}

// A null argument is reported by the method that received it, so each call path has a single
// entry. The wording differs: Set() and SetLocation() say "Null pointer", the four part setters
// "Null parameter".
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZdException error = Caught(row.call);
    EXPECT_STREQ(error.GetErrorMessage(), row.message);
    EXPECT_STREQ(error.GetModuleName(), row.module);
    EXPECT_STREQ(error.GetCallPath(), row.call_path);
  }
}

TEST(ZdFileNameTest, NetworkNameErrors) {
#ifndef _WIN32
  GTEST_SKIP() << "network names exist only on Windows";
#else
  struct Row {
    const char* name;
    void (*call)();
    const char* message;
    const char* module;
    const char* call_path;
  };
  // Call paths list the innermost call first, with "\r\n" between entries, so names passed to the
  // constructor end in its entry. The cut-short rows fail earlier than the others: the text ends
  // before the place where the search for the end of the share starts, so ZdString's Find() throws
  // and the error carries its module. In "\\\\srv\\f.txt" the last part is taken as the file name,
  // which leaves no share.
  const Row rows[] = {
      {"one-character share", [] { ZdFileName("\\\\srv\\s\\f.txt"); }, "Invalid UNC name",
       "ZdFileName", "Set() of ZdFileName\r\nConstructor of ZdFileName"},
      {"server only", [] { ZdFileName("\\\\srv"); }, "Invalid UNC name", "ZdFileName",
       "Set() of ZdFileName\r\nConstructor of ZdFileName"},
      {"location share", [] { ZdFileName().SetLocation("\\\\srv\\s\\"); }, "Invalid UNC name",
       "ZdFileName", "SetLocation() of ZdFileName"},
      {"location without share end", [] { ZdFileName().SetLocation("\\\\srv\\share"); },
       "Invalid UNC name", "ZdFileName", "SetLocation() of ZdFileName"},
      {"location share cut short", [] { ZdFileName().SetLocation("\\\\srv\\s"); },
       "Start position is longer than string", "ZdString",
       "Find() of ZdString\r\nSetLocation() of ZdFileName"},
      {"location no server end", [] { ZdFileName().SetLocation("\\\\srv"); }, "Invalid UNC name",
       "ZdFileName", "SetLocation() of ZdFileName"},
      {"share cut short", [] { ZdFileName("\\\\srv\\f.txt"); },
       "Start position is longer than string", "ZdString",
       "Find() of ZdString\r\nSet() of ZdFileName\r\nConstructor of ZdFileName"},
      {"slashes: one-character share", [] { ZdFileName().SetLocation("//srv/s/"); },
       "Invalid UNC name", "ZdFileName", "SetLocation() of ZdFileName"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZdException error = Caught(row.call);
    EXPECT_STREQ(error.GetErrorMessage(), row.message);
    EXPECT_STREQ(error.GetModuleName(), row.module);
    EXPECT_STREQ(error.GetCallPath(), row.call_path);
  }
#endif
}

TEST(ZdFileNameTest, FailedSetKeepsWhatItAssigned) {
#ifndef _WIN32
  GTEST_SKIP() << "only a network name can fail after the name is split";
#else
  ZdFileName name("C:\\x\\old.dat");
  // The exception is expected and dropped; what matters is the state it leaves behind.
  Caught([&] { name.Set("\\\\srv\\s\\new.txt"); });
  EXPECT_STREQ(name.GetFileName(), "new");
  EXPECT_STREQ(name.GetExtension(), ".txt");
  // File name and extension are assigned before the network name is checked, the directory after
  // it. A failed Set() therefore leaves the new name "new.txt" beside the old folder, and a caller
  // who catches the error should not go on using the object as if unchanged.
  EXPECT_STREQ(name.GetDirectory(), "\\x\\");
#endif
}

TEST(ZdFileNameTest, UnresolvableNamesReportTheSystemText) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not remove a folder that is a current directory";
#endif
  // ENOENT is what the system reports when the current directory no longer exists.
  const std::string missing = ZdSystemErrorText(ENOENT);
  RemovedCurrentDirectory gone;

  // The constructor resolves the name through Set(), so both appear in the call path.
  ZdException set = Caught([] { ZdFileName("in.dat"); });
  EXPECT_EQ(std::string(set.GetErrorMessage()), "Could not get full path name -- " + missing);
  EXPECT_STREQ(set.GetModuleName(), "ZdFileName");
  EXPECT_STREQ(set.GetCallPath(), "Set() of ZdFileName\r\nConstructor of ZdFileName");

  // The setters do not need the current directory, so the failure comes from
  // ConvertToAbsolutePath() alone, and its message quotes the name as joined from the parts.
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
  // Armed after both objects are built, so the allocation that fails is one made by the
  // assignment.
  ZdSetAllocFailureCountdownForTesting(1);  // the drive needs a larger buffer
  ZdException error = Caught([&] { target = source; });
  // Turned off before the checks, which may allocate memory themselves.
  ZdSetAllocFailureCountdownForTesting(0);
  // The comparison is exact, including "ZdFilename" with a small n in the copy entry, unlike the
  // entries around it.
  EXPECT_STREQ(error.GetCallPath(),
               "ZdCopyString of ZdAlloc\r\ncopy() of ZdString\r\nSetDrive() of ZdFileName\r\n"
               "Copy of ZdFilename\r\nAssignment operator of ZdFileName");
}

TEST(ZdFileNameTest, ReservedCharacters) {
  std::string reserved;
  // Covers each char value but 0, which ends a string. The characters are gathered in ascending
  // code order, so the expected text has to be in that order too.
  for (int c = 1; c < 256; ++c) {
    if (ZdFileName::GetIsReservedCharacter(static_cast<char>(c))) reserved += static_cast<char>(c);
  }
  EXPECT_EQ(reserved, "\"/:<>\\|");
}

TEST(ZdOsPathTest, FullPathNames) {
  const std::string cwd = CurrentDirectory();
  struct Row {
    std::string path;
    std::string expected;
  };
#ifdef _WIN32
  // The root that ".." cannot leave is the drive or, for a network name, the share:
  // "//srv/share/a/../../b" stays below "\\\\srv\\share".
  const Row rows[] = {
      {"C:\\", "C:\\"},
      {"C:/a/b/", "C:\\a\\b\\"},
      {"C:\\a\\b\\.", "C:\\a\\b"},
      {"C:\\a\\b\\..", "C:\\a"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\.\\.\\b", "C:\\a\\b"},
      {"\\\\srv\\share\\..", "\\\\srv\\share\\"},
      {"//srv/share/a/../../b", "\\\\srv\\share\\b"},
      {"a", cwd + "\\a"},
      {".", cwd},
      {"a/", cwd + "\\a\\"},
      {"C:\\no\\such\\link\\..\\file", "C:\\no\\such\\file"},
      {"C:\\caf\xC3\xA9\\\xE2\x82\xAC.txt", "C:\\caf\xC3\xA9\\\xE2\x82\xAC.txt"},
  };
#else
  // A separator at the end survives, but "." or ".." at the end leaves none: "/a/b/.." gives "/a"
  // and "/a/b/../" gives "/a/". Links are not followed, since "/no/such/link" does not exist and
  // still resolves.
  const Row rows[] = {
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"///a//b", "/a/b"},
      {"/a/./././b", "/a/b"},
      {"//srv/share/..", "/srv"},  // a leading "//" is the root
      {"//tmp/x.cvt", "/tmp/x.cvt"},
      {"//", "/"},
      {"a", cwd + "/a"},
      {".", cwd},
      {"a/", cwd + "/a/"},
      {"/no/such/link/../file", "/no/such/file"},
  };
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string full;
    ASSERT_TRUE(ZdOsGetFullPathName(row.path.c_str(), &full));
    EXPECT_EQ(full, row.expected);
  }
  std::string full = "kept";
  // Cleared first, so the ENOENT below must come from this call. A failure also leaves the output
  // string alone.
  errno = 0;
  EXPECT_FALSE(ZdOsGetFullPathName("", &full));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(full, "kept");
}

TEST(ZdOsPathTest, CurrentDirectoryOfAnyLength) {
  SKIP_ON_WINDOWS("Windows holds the current directory to 260 characters");
  testutil::TempDir dir;
  std::filesystem::path deep = dir.path();
  // 40 folders of 20 characters, each with a separator, add 40 * 21 = 840 characters, which is why
  // the full name must exceed 800.
  for (int i = 0; i < 40; ++i) deep /= std::string(20, static_cast<char>('a' + i % 26));
  std::filesystem::create_directories(deep);
  const std::string former = CurrentDirectory();
  std::filesystem::current_path(deep);
  std::string cwd;
  const bool ok = ZdOsGetCurrentDirectory(&cwd);
  ZdFileName name("f.txt");
  const std::string full = name.GetFullPath();
  // Goes back before the first ASSERT: a failing ASSERT returns at once and would leave the
  // process inside a folder that is about to be removed.
  std::filesystem::current_path(former);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cwd, deep.string());
  EXPECT_GT(full.size(), 800u);
  EXPECT_EQ(full, deep.string() + kZdOsPathSeparator + "f.txt");
}

}  // namespace
