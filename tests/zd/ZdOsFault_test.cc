// The test-only failure injector of the system layer: one chosen call fails
// without touching the disk, or every call after the Nth does.
#include "zd/os/ZdOsFault.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

namespace {

class ZdOsFaultTest : public ::testing::Test {
 protected:
  // The armed fault and the counters outlive the fixture, so a test that stops early at an ASSERT
  // would otherwise hand them on to the next one.
  void TearDown() override { ZdOsFaultClear(); }

  // Opens `path` for writing, writes `bytes` and closes; false at the first
  // refused call.
  static bool WriteWhole(const std::string& path, const std::string& bytes) {
    ZdOsOpenMode mode;
    mode.write = mode.create = mode.truncate = true;
    const int fd = ZdOsOpenFile(path.c_str(), mode);
    if (fd < 0) return false;
    const bool written =
        ZdOsWriteFile(fd, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
    // Closed after a refused write too, so no descriptor stays open. Callers read errno
    // afterwards, so the write's error must still be there after this call.
    ZdOsCloseFile(fd);
    return written;
  }

  testutil::TempDir dir_;
};

TEST_F(ZdOsFaultTest, OnlyTheChosenCallOfItsKindFailsWithTheChosenError) {
  const std::string path = dir_.File("a");
  ZdOsFaultFailNth(ZdOsCall::kWrite, 2, ENOSPC);
  EXPECT_TRUE(WriteWhole(path, "first"));
  EXPECT_FALSE(ZdOsFaultFired());
  // Zeroed so that the ENOSPC read below can't be left over from something earlier.
  errno = 0;
  EXPECT_FALSE(WriteWhole(path, "second"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(ZdOsFaultFired());
  // The refused write changed nothing; the open before it did empty the file.
  EXPECT_EQ(testutil::ReadFile(path), "");
  // The fault is spent after one refusal, so this write needs no ZdOsFaultClear first. The refused
  // write is counted as well, which makes the total 3 below.
  EXPECT_TRUE(WriteWhole(path, "third"));
  EXPECT_EQ(testutil::ReadFile(path), "third");
  EXPECT_EQ(ZdOsFaultCallCount(ZdOsCall::kWrite), 3);
  EXPECT_EQ(ZdOsFaultCallCount(ZdOsCall::kOpen), 3);
}

TEST_F(ZdOsFaultTest, EveryCallAfterTheCrashPointFailsAndChangesNothing) {
  const std::string path = dir_.File("a");
  const std::string renamed = dir_.File("b");
  ASSERT_TRUE(WriteWhole(path, "kept"));
  ZdOsFaultCrashAfter(0);
  // With 0 calls left even the open is refused, so it can't truncate the file and "kept" survives.
  EXPECT_FALSE(WriteWhole(path, "lost"));
  EXPECT_NE(ZdOsRename(path.c_str(), renamed.c_str()), 0);
  EXPECT_NE(ZdOsUnlink(path.c_str()), 0);
  EXPECT_NE(ZdOsSyncPath(path.c_str()), 0);
  EXPECT_EQ(errno, EIO);
  // Cleared before the checks, since ZdOsPathExists is a counted call too and would run into the
  // crash point.
  ZdOsFaultClear();
  EXPECT_EQ(testutil::ReadFile(path), "kept");
  EXPECT_FALSE(ZdOsPathExists(renamed.c_str()));
}

TEST_F(ZdOsFaultTest, TheCrashPointCountsCallsOfEveryKind) {
  const std::string path = dir_.File("a");
  ZdOsFaultCrashAfter(2);  // the open and the write go through, the rename not
  EXPECT_TRUE(WriteWhole(path, "data"));
  // The open is call 1 and the write call 2. The rename comes third and is refused, although no
  // rename came before it.
  EXPECT_NE(ZdOsRename(path.c_str(), dir_.File("b").c_str()), 0);
  ZdOsFaultClear();
  EXPECT_EQ(testutil::ReadFile(path), "data");
}

TEST_F(ZdOsFaultTest, CountsWithoutArmingAndClearResets) {
  ZdOsFaultClear();
  ZdOsPathExists(dir_.File("none").c_str());
  ZdOsPathExists(dir_.File("none").c_str());
  EXPECT_EQ(ZdOsFaultCallCount(ZdOsCall::kQuery), 2);
  EXPECT_EQ(ZdOsFaultTotalCalls(), 2);
  ZdOsFaultClear();
  EXPECT_EQ(ZdOsFaultTotalCalls(), 0);
  EXPECT_STREQ(ZdOsCallName(ZdOsCall::kTruncate), "truncate");
}

TEST_F(ZdOsFaultTest, ActionRunsOnceJustBeforeTheChosenCallWhichGoesAhead) {
  const std::string first = dir_.File("a");
  const std::string second = dir_.File("b");
  std::string seen = "not run";
  // Runs inside the second WriteWhole, between the open that empties `second` and its write. The
  // write made in here must not set the action off again.
  ZdOsFaultActBefore(ZdOsCall::kWrite, 2, [&] {
    seen = testutil::ReadFile(second);
    EXPECT_TRUE(WriteWhole(dir_.File("c"), "by the action")) << "its own calls go ahead";
  });
  EXPECT_TRUE(WriteWhole(first, "first"));
  EXPECT_FALSE(ZdOsFaultFired());
  EXPECT_TRUE(WriteWhole(second, "second"));
  EXPECT_TRUE(ZdOsFaultFired());
  EXPECT_EQ(seen, "") << "just before the second write, after its open";
  EXPECT_EQ(testutil::ReadFile(second), "second");
  EXPECT_EQ(testutil::ReadFile(dir_.File("c")), "by the action");
  seen = "not run";
  EXPECT_TRUE(WriteWhole(first, "third"));
  EXPECT_EQ(seen, "not run") << "once only";
  // The writes to `first`, to `second`, to "c" by the action and to `first` again make 4, so calls
  // made by an action are counted too.
  EXPECT_EQ(ZdOsFaultCallCount(ZdOsCall::kWrite), 4);
}

}  // namespace
