// The system's file layer: handles kept from child processes, the
// per-descriptor record of byte-range locks (overlaps, rollback), temporary
// files, the folder's entries, pipes without a reader and the test hook.
#include "zd/os/ZdOsFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "zd/os/ZdOsPath.h"
#include "tests/testutil.h"

namespace {

class ZdOsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = dir_.File("f");
    testutil::WriteFile(name_, std::string(100, 'x'));
    ZdOsOpenMode mode;
    mode.write = true;
    holder_ = ZdOsOpenFile(name_.c_str(), mode);
    prober_ = ZdOsOpenFile(name_.c_str(), mode);
    ASSERT_GE(holder_, 0);
    ASSERT_GE(prober_, 0);
  }
  void TearDown() override {
    ZdOsCloseFile(holder_);
    ZdOsCloseFile(prober_);
  }

  // Whether the prober could take the range now (released at once).
  bool Free(bool exclusive, uint64_t offset, uint64_t length) {
    ZdOsLockResult result = ZdOsLockRange(prober_, exclusive, offset, length, false);
    if (result == ZdOsLockResult::kGranted) ZdOsUnlockRange(prober_, exclusive, offset, length);
    EXPECT_NE(result, ZdOsLockResult::kFailed) << errno;
    return result == ZdOsLockResult::kGranted;
  }

  testutil::TempDir dir_;
  std::string name_;
  int holder_ = -1;
  int prober_ = -1;
};

// Whether a child process would get the descriptor's file.
bool Inherited(int fd) {
#ifdef _WIN32
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

TEST_F(ZdOsFileTest, HandlesAreKeptFromChildProcesses) {
  EXPECT_FALSE(Inherited(holder_));
  EXPECT_TRUE(ZdOsFileIsWritable(holder_));
  int reader = ZdOsOpenFile(name_.c_str(), ZdOsOpenMode());
  EXPECT_FALSE(Inherited(reader));
  EXPECT_FALSE(ZdOsFileIsWritable(reader));
  ZdOsCloseFile(reader);
}

TEST_F(ZdOsFileTest, ReleasingOneRangeKeepsAnOverlappingOne) {
  ASSERT_EQ(ZdOsLockRange(holder_, false, 0, 60, true), ZdOsLockResult::kGranted);
  ASSERT_EQ(ZdOsLockRange(holder_, false, 40, 60, true), ZdOsLockResult::kGranted);
  EXPECT_EQ(ZdOsUnlockRange(holder_, false, 0, 60), 0);
  EXPECT_TRUE(Free(true, 0, 40));
  EXPECT_FALSE(Free(true, 40, 20)) << "the overlap went with the first range";
  EXPECT_EQ(ZdOsUnlockRange(holder_, false, 40, 60), 0);
  EXPECT_TRUE(Free(true, 0, 0));
}

TEST_F(ZdOsFileTest, SharedInsideExclusiveStaysExclusiveAndReleasesDowngrade) {
  ASSERT_EQ(ZdOsLockRange(holder_, true, 0, 0, true), ZdOsLockResult::kGranted);
  ASSERT_EQ(ZdOsLockRange(holder_, false, 10, 10, true), ZdOsLockResult::kGranted);
  EXPECT_FALSE(Free(false, 15, 1));
  EXPECT_EQ(ZdOsUnlockRange(holder_, true, 0, 0), 0);
  EXPECT_TRUE(Free(false, 15, 1)) << "the shared range was not lowered to shared";
  EXPECT_FALSE(Free(true, 15, 1));
  EXPECT_TRUE(Free(true, 0, 10));
  EXPECT_TRUE(Free(true, 20, 0));
}

TEST_F(ZdOsFileTest, ARefusalPutsBackWhatWasAlreadyRaised) {
  // The holder has [2,4) exclusive; asking for [0,10) exclusive raises [0,2)
  // and then meets the prober's shared [8,9).
  ASSERT_EQ(ZdOsLockRange(holder_, true, 2, 2, true), ZdOsLockResult::kGranted);
  ASSERT_EQ(ZdOsLockRange(prober_, false, 8, 1, true), ZdOsLockResult::kGranted);
  EXPECT_EQ(ZdOsLockRange(holder_, true, 0, 10, false), ZdOsLockResult::kBusy);
  EXPECT_EQ(ZdOsUnlockRange(prober_, false, 8, 1), 0);
  EXPECT_TRUE(Free(true, 0, 2)) << "[0,2) stayed locked after the refusal";
  EXPECT_FALSE(Free(true, 2, 2));
}

TEST_F(ZdOsFileTest, ReleasingARangeNeverTakenChangesNothing) {
  ASSERT_EQ(ZdOsLockRange(holder_, true, 0, 50, true), ZdOsLockResult::kGranted);
  EXPECT_EQ(ZdOsUnlockRange(holder_, true, 0, 10), 0);
  EXPECT_EQ(ZdOsUnlockRange(holder_, false, 0, 50), 0);  // other strength
  EXPECT_FALSE(Free(false, 0, 1));
}

TEST_F(ZdOsFileTest, ExclusiveNeedsWriteAccess) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows locks exclusively through read-only handles too";
#endif
  int reader = ZdOsOpenFile(name_.c_str(), ZdOsOpenMode());
  EXPECT_EQ(ZdOsLockRange(reader, true, 0, 0, false), ZdOsLockResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(ZdOsLockRange(reader, false, 0, 0, false), ZdOsLockResult::kGranted);
  ZdOsCloseFile(reader);  // forgets and drops its locks
  EXPECT_TRUE(Free(true, 0, 0));
}

TEST_F(ZdOsFileTest, ReadOnlyHandlesLockExclusivelyOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX needs write access for an exclusive lock";
#else
  int reader = ZdOsOpenFile(name_.c_str(), ZdOsOpenMode());
  ASSERT_EQ(ZdOsLockRange(reader, true, 0, 0, false), ZdOsLockResult::kGranted);
  EXPECT_FALSE(Free(false, 50, 1));
  EXPECT_EQ(ZdOsUnlockRange(reader, true, 0, 0), 0);
  EXPECT_TRUE(Free(true, 0, 0));
  ASSERT_EQ(ZdOsLockRange(reader, true, 10, 10, false), ZdOsLockResult::kGranted);
  ZdOsCloseFile(reader);  // releases its locks at once
  EXPECT_TRUE(Free(true, 0, 0));
#endif
}

TEST_F(ZdOsFileTest, TempFilesAreNewAndEmpty) {
  std::string first, second;
  ASSERT_TRUE(ZdOsCreateTempFile(dir_.path().string(), "pre", &first));
  ASSERT_TRUE(ZdOsCreateTempFile(dir_.path().string() + "/", nullptr, &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir_.path().string() + kZdOsPathSeparator + "pre", 0), 0u);
  EXPECT_EQ(ZdOsPathSize(first.c_str()), 0);
  EXPECT_EQ(ZdOsPathSize(second.c_str()), 0);
  std::string name;
  EXPECT_FALSE(ZdOsCreateTempFile(dir_.File("missing"), "", &name));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ZdOsFileTest, ListFolderNamesEveryEntry) {
  testutil::WriteFile(dir_.File(".hidden"), "");
  std::filesystem::create_directory(dir_.File("sub"));
  std::vector<std::string> names;
  ASSERT_TRUE(ZdOsListFolder(dir_.path().string().c_str(), &names));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {".hidden", "sub",
                                       std::filesystem::path(name_).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(ZdOsListFolder(dir_.File("missing").c_str(), &names));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ZdOsFileTest, PipeReaderGoneOnlyOnceItsReadingEndIsClosed) {
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(ends), 0);
#endif
  EXPECT_FALSE(ZdOsPipeReaderGone(ends[1]));
  EXPECT_FALSE(ZdOsPipeReaderGone(holder_)) << "a file is no pipe";
  close(ends[0]);
  EXPECT_TRUE(ZdOsPipeReaderGone(ends[1]));
  close(ends[1]);
}

TEST_F(ZdOsFileTest, TempDirectoryIsAFolder) {
  std::string folder;
  ASSERT_TRUE(ZdOsTempDirectory(&folder));
  EXPECT_EQ(folder.back(), kZdOsPathSeparator);
}

TEST_F(ZdOsFileTest, RenameFaultFailsOnceWithoutTouchingTheFiles) {
  std::string target = dir_.File("g");
  ZdOsFailNextRenameForTesting(EXDEV);
  EXPECT_EQ(ZdOsRename(name_.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_TRUE(ZdOsPathExists(name_.c_str()));
  EXPECT_EQ(ZdOsRename(name_.c_str(), target.c_str()), 0);
  EXPECT_TRUE(ZdOsPathExists(target.c_str()));
  EXPECT_TRUE(ZdOsSameFile(target.c_str(), target.c_str()));
  EXPECT_FALSE(ZdOsSameFile(target.c_str(), name_.c_str()));
}

TEST_F(ZdOsFileTest, ReadAndWriteMoveThePosition) {
  EXPECT_EQ(ZdOsSeekFile(holder_, 10, 0), 10);
  EXPECT_EQ(ZdOsWriteFile(holder_, "abc", 3), 3);
  EXPECT_EQ(ZdOsSeekFile(holder_, 0, 1), 13);
  char bytes[200];
  EXPECT_EQ(ZdOsSeekFile(holder_, -3, 1), 10);
  EXPECT_EQ(ZdOsReadFile(holder_, bytes, sizeof bytes), 90);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(ZdOsSeekFile(holder_, -1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ZdOsTruncateFile(holder_, 7), 0);
  EXPECT_EQ(ZdOsFileSize(holder_), 7);
}

TEST_F(ZdOsFileTest, ExclusiveCreateRefusesAnExistingFile) {
  ZdOsOpenMode mode;
  mode.write = mode.create = mode.exclusive = true;
  EXPECT_EQ(ZdOsOpenFile(name_.c_str(), mode), -1);
  EXPECT_EQ(errno, EEXIST);
  const std::string fresh = dir_.File("new");
  int fd = ZdOsOpenFile(fresh.c_str(), mode);
  ASSERT_GE(fd, 0);
  ZdOsCloseFile(fd);
}

TEST_F(ZdOsFileTest, KindTellsFilesFoldersAndStreamsApart) {
  const struct {
    std::string path;
    ZdOsFileKind kind;
  } cases[] = {{name_, ZdOsFileKind::kRegular},
               {dir_.path().string(), ZdOsFileKind::kDirectory},
#ifdef _WIN32
               {"NUL", ZdOsFileKind::kDevice}};
#else
               {"/dev/null", ZdOsFileKind::kDevice}};
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = ZdOsOpenFile(c.path.c_str(), ZdOsOpenMode());
    ASSERT_GE(fd, 0);
    ZdOsFileKind kind;
    EXPECT_TRUE(ZdOsGetFileKind(fd, &kind));
    EXPECT_EQ(kind, c.kind);
    ZdOsCloseFile(fd);
  }
}

TEST_F(ZdOsFileTest, DescriptorsOfOneFileAreTold) {
  EXPECT_TRUE(ZdOsSameFileOnDescriptors(holder_, prober_));
  int other = ZdOsOpenFile("/dev/null", ZdOsOpenMode());
  ASSERT_GE(other, 0);
  EXPECT_FALSE(ZdOsSameFileOnDescriptors(holder_, other));
  ZdOsCloseFile(other);
}

TEST_F(ZdOsFileTest, SystemVersionNamesTheSystem) {
  std::string text;
  ASSERT_TRUE(ZdOsSystemVersion(&text));
  EXPECT_NE(text.find(' '), std::string::npos);
}

}  // namespace
