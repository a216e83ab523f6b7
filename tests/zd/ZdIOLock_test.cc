// Counted byte-range locks: counting, the registry's type check, exclusion
// between two file objects of one process and between two processes, and
// release on close.
#include "zd/ZdIOLock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "zd/ZdException.h"
#include "zd/ZdIO.h"
#include "zd/os/ZdOsFault.h"
#include "tests/testutil.h"

namespace {

constexpr int32_t kRead = ZdIOLock::kReadLock;
constexpr int32_t kWrite = ZdIOLock::kWriteLock;

// Gives each test a new file of 1000 bytes and freshly detected capabilities. Locks are tested by
// asking through a second file object, since one object's own locks do not refuse it the same
// range and type again.
class ZdIOLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOSCapabilities();
    name_ = dir_.File("locked.dat");
    testutil::WriteFile(name_, std::string(1000, 'x'));
  }
  // Capabilities hold for the whole process, so a test that overrides them must not pass them on
  // to the next.
  void TearDown() override { SetOSCapabilities(); }

#ifndef _WIN32
  // Runs `probe` in a child process and returns its exit code.
  template <typename Probe>
  int InChild(Probe probe) {
    pid_t child = fork();
    if (child == 0) {
      // 99 reports a probe that threw; the caller gets -1 if the child did not exit normally.
      int code = 99;
      try {
        code = probe();
      } catch (...) {
      }
      _exit(code);  // no destructors: the parent's file objects stay untouched
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  testutil::TempDir dir_;
  std::string name_;
};

TEST_F(ZdIOLockTest, SetOSCapabilitiesReportsRangedLocks) {
  EXPECT_EQ(ZdGetOSCapabilities(), 7u);
  EXPECT_NE(std::string(ZdGetOSVersion()), "");
}

// UnLock() returns true when the range is no longer held. After two Lock() calls the first
// UnLock() takes the count from 2 to 1 and returns false, the second reaches 0 and frees the
// range.
TEST_F(ZdIOLockTest, CountedReleaseKeepsTheSystemLockUntilTheLast) {
  ZdIO holder(name_.c_str(), 3);
  ZdIO other(name_.c_str(), 3);
  holder.Lock(kRead);
  holder.Lock(kRead);
  EXPECT_FALSE(holder.UnLock(kRead));
  EXPECT_FALSE(other.TryLock(kWrite)) << "the first UnLock released the system lock";
  EXPECT_TRUE(holder.UnLock(kRead));
  EXPECT_TRUE(other.TryLock(kWrite));
}

TEST_F(ZdIOLockTest, TryLockCountsToo) {
  ZdIO holder(name_.c_str(), 3);
  ZdIO other(name_.c_str(), 3);
  // Offset 10 and length 5 cover bytes 10 to 14, so the request for byte 12 below falls inside.
  EXPECT_TRUE(holder.TryLock(kWrite, 10, 0, 5, 0));
  EXPECT_TRUE(holder.TryLock(kWrite, 10, 0, 5, 0));
  EXPECT_FALSE(holder.UnLock(kWrite, 10, 0, 5, 0));
  EXPECT_FALSE(other.TryLock(kRead, 12, 0, 1, 0));
  EXPECT_TRUE(holder.UnLock(kWrite, 10, 0, 5, 0));
  EXPECT_TRUE(other.TryLock(kRead, 12, 0, 1, 0));
}

// The registry is kept per file object and keyed by range, so this refusal is an exception about
// the object's own lock, not a wait for another holder.
TEST_F(ZdIOLockTest, TheOtherTypeOnAHeldRangeIsRefused) {
  ZdIO io(name_.c_str(), 3);
  io.Lock(kRead);
  bool caught = false;
  try {
    io.Lock(kWrite);
  } catch (const ZdException& e) {
    caught = true;
    EXPECT_EQ(std::string(e.GetErrorMessage()),
              "Could not establish a WRITE lock of length 0 at offset 0; READ lock already "
              "held! (" +
                  name_ + ")");
    EXPECT_STREQ(e.GetModuleName(), "ZdIOInterface");
    EXPECT_STREQ(e.GetCallPath(), "Lock() of ZdIOInterface");
  }
  EXPECT_TRUE(caught);
  // A different range is a different entry, and may hold the other type.
  io.Lock(kWrite, 0, 0, 10, 0);
  ZdIO other(name_.c_str(), 769);
  // Bytes 0 to 9 are now exclusive, while 20 to 29 are covered just by the shared lock on the
  // whole file, so a second reader gets those.
  EXPECT_FALSE(other.TryLock(kRead, 0, 0, 10, 0));
  EXPECT_TRUE(other.TryLock(kRead, 20, 0, 10, 0));
}

// If the refused READ were still counted as held, the last TryLock() would run into the check for
// the other type and throw.
TEST_F(ZdIOLockTest, ARefusedTryDoesNotBlockTheOtherTypeLater) {
  ZdIO holder(name_.c_str(), 3);
  ZdIO prober(name_.c_str(), 3);
  holder.Lock(kWrite);
  EXPECT_FALSE(prober.TryLock(kRead));
  EXPECT_TRUE(holder.UnLock(kWrite));
  EXPECT_TRUE(prober.TryLock(kWrite));
}

// True means that nothing is held for exactly this range, not that something was released. The
// call with length 6 leaves the lock of length 5 in place; the last call is the one that frees it.
TEST_F(ZdIOLockTest, UnlockingARangeNeverLockedIsTrue) {
  ZdIO io(name_.c_str(), 3);
  EXPECT_TRUE(io.UnLock(kWrite, 5, 0, 5, 0));
  io.Lock(kRead, 5, 0, 5, 0);
  EXPECT_TRUE(io.UnLock(kWrite, 5, 0, 6, 0));  // another length: not the held range
  EXPECT_TRUE(io.UnLock(kWrite, 5, 0, 5, 0));  // the type is not compared
}

TEST_F(ZdIOLockTest, LockingBeforeAnyOpenHasNoBaseLock) {
  ZdIO io;
  bool caught = false;
  try {
    io.Lock(kRead);
  } catch (const ZdException& e) {
    caught = true;
    // The brackets hold the file name, which is empty as no file was opened.
    EXPECT_STREQ(e.GetErrorMessage(), "Base lock not setup ()");
    EXPECT_STREQ(e.GetModuleName(), "ZdIOInterface");
  }
  EXPECT_TRUE(caught);
}

TEST_F(ZdIOLockTest, TwoFileObjectsInOneProcessExcludeEachOther) {
  ZdIO first(name_.c_str(), 3);
  ZdIO second(name_.c_str(), 769);
  struct Case {
    int32_t held;
    int32_t asked;
    bool granted;
  } cases[] = {
      {kRead, kRead, true},
      {kRead, kWrite, false},
      {kWrite, kRead, false},
      {kWrite, kWrite, false},
  };
  ZdIO writer(name_.c_str(), 3);
  for (const Case& c : cases) {
    first.Lock(c.held);
    ZdIO& asker = c.asked == kWrite ? writer : second;
    EXPECT_EQ(asker.TryLock(c.asked), c.granted) << c.held << " then " << c.asked;
    // A granted READ has to go before the next rounds: first.Lock(kWrite) in the third one would
    // otherwise wait for it forever.
    if (c.granted) asker.UnLock(c.asked);
    EXPECT_TRUE(first.UnLock(c.held));
  }
  // Disjoint ranges do not conflict.
  first.Lock(kWrite, 0, 0, 100, 0);
  // Bytes 0 to 99 and 100 to 199 touch but do not overlap.
  EXPECT_TRUE(writer.TryLock(kWrite, 100, 0, 100, 0));
}

// Plain POSIX record locks are dropped when the process closes any descriptor of the file, so a
// passing object could release the holder's lock. This test keeps that from happening.
TEST_F(ZdIOLockTest, ClosingOneFileObjectKeepsAnothersLocks) {
  ZdIO holder(name_.c_str(), 3);
  holder.Lock(kWrite);
  { ZdIO passer_by(name_.c_str(), 769); }
  ZdIO prober(name_.c_str(), 3);
  EXPECT_FALSE(prober.TryLock(kRead));
}

TEST_F(ZdIOLockTest, CloseReleasesEveryLock) {
  ZdIO holder(name_.c_str(), 3);
  holder.Lock(kWrite);
  holder.Lock(kRead, 10, 0, 10, 0);
  holder.Close();
  ZdIO prober(name_.c_str(), 3);
  EXPECT_TRUE(prober.TryLock(kWrite));
  EXPECT_TRUE(prober.TryLock(kWrite, 10, 0, 10, 0));
}

// To POSIX a new lock replaces the old type on the bytes it covers, and an unlock frees them
// whatever else was asked for. The inner READ on bytes 10 to 19 must therefore neither weaken the
// outer WRITE nor, on release, open a hole in it; byte 12 is probed after each step.
TEST_F(ZdIOLockTest, ASharedRangeInsideAnExclusiveOneKeepsItExclusive) {
  ZdIO holder(name_.c_str(), 3);
  ZdIO prober(name_.c_str(), 769);
  holder.Lock(kWrite);
  holder.Lock(kRead, 10, 0, 10, 0);
  EXPECT_FALSE(prober.TryLock(kRead, 12, 0, 1, 0));
  holder.UnLock(kRead, 10, 0, 10, 0);
  EXPECT_FALSE(prober.TryLock(kRead, 12, 0, 1, 0)) << "releasing the inner range freed it";
  holder.UnLock(kWrite);
  EXPECT_TRUE(prober.TryLock(kRead, 12, 0, 1, 0));
}

TEST_F(ZdIOLockTest, ALockWaitsUntilTheHolderReleases) {
  ZdIO holder(name_.c_str(), 3);
  ZdIO waiter(name_.c_str(), 3);
  holder.Lock(kWrite);
  std::atomic<bool> granted{false};
  std::thread thread([&] {
    waiter.Lock(kWrite);
    granted = true;
  });
  // Gives the thread time to reach its Lock(). If it is slower, the check below still passes, so
  // the pause cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(granted.load());
  // Must come before join(), since the thread cannot end until it gets the lock.
  holder.UnLock(kWrite);
  thread.join();
  EXPECT_TRUE(granted.load());
  EXPECT_TRUE(waiter.UnLock(kWrite));
}

TEST_F(ZdIOLockTest, TwoProcessesExcludeEachOther) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork; Windows locks belong to the handle, tested between file objects";
#else
  ZdIO holder(name_.c_str(), 3);
  holder.Lock(kWrite, 0, 0, 500, 0);
  const std::string name = name_;
  auto probe = [name](int32_t type, uint32_t offset) {
    return [=] {
      // The child opens the file itself, so the request comes from a lock owner of its own.
      ZdIO io(name.c_str(), 3);
      return io.TryLock(type, offset, 0, 10, 0) ? 1 : 0;
    };
  };
  EXPECT_EQ(InChild(probe(kRead, 0)), 0);
  // Bytes 490 to 499 are the last ten of the held 0 to 499; the next probe starts at 500, just
  // behind them.
  EXPECT_EQ(InChild(probe(kWrite, 490)), 0);
  EXPECT_EQ(InChild(probe(kWrite, 500)), 1);
  EXPECT_TRUE(holder.UnLock(kWrite, 0, 0, 500, 0));
  EXPECT_EQ(InChild(probe(kWrite, 0)), 1);

  holder.Lock(kRead);
  EXPECT_EQ(InChild(probe(kRead, 0)), 1);
  EXPECT_EQ(InChild(probe(kWrite, 0)), 0);
#endif
}

// Two pipes set the order: the child reports on "ready" once it holds the lock, and keeps it until
// the parent writes to "done".
TEST_F(ZdIOLockTest, AnotherProcessesLockIsSeenHere) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork; Windows locks belong to the handle, tested between file objects";
#else
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ZdIO io(name_.c_str(), 3);
    io.Lock(kWrite);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    if (read(done[0], &byte, 1) != 1) _exit(3);
    // Exits without UnLock(), leaving the release to the system. The codes 2 and 3 above tell the
    // parent which pipe call failed.
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ZdIO prober(name_.c_str(), 3);
  EXPECT_FALSE(prober.TryLock(kRead));
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = 0;
  // Waits for the child's end first; before that its lock may still be there.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(prober.TryLock(kWrite)) << "the child's lock outlived the child";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
#endif
}

TEST_F(ZdIOLockTest, AFileOpenedForReadingTakesAWriteLockWhereItMayBeWritten) {
  ZdIO reader(name_.c_str(), 769);
  reader.Lock(kWrite);
  ZdIO other(name_.c_str(), 3);
  EXPECT_FALSE(other.TryLock(kRead));
  EXPECT_TRUE(reader.UnLock(kWrite));
  EXPECT_TRUE(other.TryLock(kRead));
  // Reading only, all the same.
  EXPECT_THROW_MODULE(reader.Write("x", 1), ZdException, "ZdIO");
}

TEST_F(ZdIOLockTest, AWriteLockOnAFileThatMayOnlyBeReadSaysWhy) {
  SKIP_ON_WINDOWS("Windows locks exclusively through read-only files too");
  // The system refuses the read-write open (no permission), so the file is
  // open for reading only.
  ZdOsFaultFailNth(ZdOsCall::kOpen, 1, EACCES);
  // The injected EACCES hits the first open, and the constructor still succeeds with a file that
  // may only be read.
  ZdIO reader(name_.c_str(), 769);
  ZdOsFaultClear();
  bool caught = false;
  try {
    reader.Lock(kWrite);
  } catch (const ZdException& e) {
    caught = true;
    EXPECT_EQ(std::string(e.GetErrorMessage()),
              "Could not lock file -- a write lock needs write access, and this file may only be "
              "read (" +
                  name_ + ")");
    EXPECT_STREQ(e.GetModuleName(), "ZdIO");
    EXPECT_STREQ(e.GetCallPath(),
                 "TrueLock() of ZdOSLock\r\nLock() of ZdIOLock\r\nLock() of ZdIOInterface");
  }
  EXPECT_TRUE(caught);
  // The failed entry stays, untaken: the same range and type can be tried again.
  EXPECT_TRUE(reader.UnLock(kWrite));
  // The entry left by the failed WRITE does not count as held, so the other type is accepted as
  // well.
  EXPECT_TRUE(reader.TryLock(kRead));
}

TEST_F(ZdIOLockTest, ASystemRefusalNamesTheFileAndTheReason) {
  ZdIO writer(name_.c_str(), 3);
  ZdOsFaultFailNth(ZdOsCall::kLock, 1, ENOLCK);
  const ZdException e = testutil::Caught([&] { writer.Lock(kWrite); });
  // TearDown() does not clear faults, so the test does it, before any other file is used.
  ZdOsFaultClear();
  EXPECT_EQ(std::string(e.GetErrorMessage()),
            "Could not lock file -- " + std::string(std::strerror(ENOLCK)) + " (" + name_ + ")");
}

TEST_F(ZdIOLockTest, ReadOnlyFilesTakeWriteLocksOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX needs write access for a WRITE lock";
#else
  ZdIO reader(name_.c_str(), 769);
  ZdIO prober(name_.c_str(), 769);
  reader.Lock(kWrite);
  EXPECT_FALSE(prober.TryLock(kRead));
  EXPECT_TRUE(reader.UnLock(kWrite));
  EXPECT_TRUE(prober.TryLock(kRead));
#endif
}

TEST_F(ZdIOLockTest, OlderLockCallsAreExclusiveWhereTheFileAllows) {
  // Without ranged locks reported, a READ lock is taken as an exclusive one wherever the file may
  // be written.
  ZdSetOSCapabilitiesForTesting(0);
  ZdIO writer(name_.c_str(), 3);
  ZdIO other_reader(name_.c_str(), 769);
  // A READ lock through a file that may be written is exclusive.
  writer.Lock(kRead);
  EXPECT_FALSE(other_reader.TryLock(kRead));
  EXPECT_TRUE(writer.UnLock(kRead));
#ifdef _WIN32
  // Windows locks exclusively through any file: always exclusive.
  ZdIO reader(name_.c_str(), 769);
  reader.Lock(kRead);
  EXPECT_FALSE(other_reader.TryLock(kRead));
#else
  // Through a file that may only be read it can only be shared.
  ZdOsFaultFailNth(ZdOsCall::kOpen, 1, EACCES);
  ZdIO reader(name_.c_str(), 769);
  ZdOsFaultClear();
  reader.Lock(kRead);
  // other_reader was opened before the fault was set. Its READ asks for an exclusive lock, which
  // the shared one held by reader refuses.
  EXPECT_FALSE(other_reader.TryLock(kRead));  // other_reader may write: exclusive
#endif
  EXPECT_FALSE(writer.TryLock(kWrite));
  EXPECT_TRUE(reader.UnLock(kRead));
  EXPECT_TRUE(writer.TryLock(kWrite));
}

// The lock is taken as exclusive under capabilities 0 and released after they are restored. The
// release has to go by what was taken; the new capabilities would suggest a shared lock.
TEST_F(ZdIOLockTest, AReleaseMatchesWhatWasTakenEvenIfCapabilitiesChange) {
  ZdSetOSCapabilitiesForTesting(0);
  ZdIO holder(name_.c_str(), 3);
  holder.Lock(kRead);
  SetOSCapabilities();
  EXPECT_TRUE(holder.UnLock(kRead));
  ZdIO prober(name_.c_str(), 3);
  EXPECT_TRUE(prober.TryLock(kWrite));
}

}  // namespace
