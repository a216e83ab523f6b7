// Stop requests: noted instead of ending the process, a second one removing
// the noted files and ending it, an ignored signal left ignored, the default
// back after release, and broken pipes that fail a write instead of ending
// the process.
#include "zd/os/ZdOsSignal.h"

#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <thread>

namespace {

// The system calls console handlers on a thread of its own: wait for it.
int RequestWithin(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (ZdOsStopRequest() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ZdOsStopRequest();
}

TEST(ZdOsSignalTest, CtrlCIsNotedInsteadOfEndingTheProcess) {
  // A console of its own, so that the event reaches this process only.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C not ignored, as from a shell
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(RequestWithin(std::chrono::seconds(10)), kZdOsInterrupt);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0) << "catching anew forgets earlier requests";
  ZdOsReleaseStopRequests();
  EXPECT_EQ(ZdOsStopRequest(), 0);
  FreeConsole();
}

}  // namespace

#else

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

namespace {

TEST(ZdOsSignalTest, RequestsAreNotedInsteadOfEndingTheProcess) {
  // As a program started from a shell finds them, whatever the test runner did.
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0);
  raise(SIGTERM);
  EXPECT_EQ(ZdOsStopRequest(), kZdOsTerminate);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0) << "catching anew forgets earlier requests";
  raise(SIGINT);
  EXPECT_EQ(ZdOsStopRequest(), kZdOsInterrupt);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  raise(SIGHUP);  // the terminal closed
  EXPECT_EQ(ZdOsStopRequest(), kZdOsHangUp);
  ZdOsReleaseStopRequests();
  EXPECT_EQ(ZdOsStopRequest(), 0);
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default is back";
}

// The second request ends the process, but the files noted go first; a
// file forgotten again stays.
TEST(ZdOsSignalTest, ASecondRequestRemovesTheNotedFilesAndEndsTheProcess) {
  testutil::TempDir dir;
  const std::string noted = dir.File("noted");
  const std::string forgotten = dir.File("forgotten");
  testutil::WriteFile(noted, "a run's new file");
  testutil::WriteFile(forgotten, "now the user's");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    if (!ZdOsCatchStopRequests()) _exit(1);
    if (ZdOsNoteScratchFile(noted.c_str()) < 0) _exit(4);
    ZdOsForgetScratchFile(ZdOsNoteScratchFile(forgotten.c_str()));
    raise(SIGINT);
    if (ZdOsStopRequest() != kZdOsInterrupt) _exit(2);
    if (!std::filesystem::exists(noted)) _exit(5);  // not at the first request
    raise(SIGINT);
    _exit(3);  // not reached: the second request ends the process
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_FALSE(std::filesystem::exists(noted));
  EXPECT_TRUE(std::filesystem::exists(forgotten));
}

// With SIGPIPE ignored, writing to a pipe without a reader fails with EPIPE
// instead of ending the process.
TEST(ZdOsSignalTest, BrokenPipesFailTheWriteInsteadOfEndingTheProcess) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    ZdOsIgnoreBrokenPipes();
    int ends[2];
    if (pipe(ends) != 0) _exit(1);
    close(ends[0]);
    const char byte = 'x';
    if (ZdOsWriteFile(ends[1], &byte, 1) != -1) _exit(2);
    _exit(errno == EPIPE ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZdOsSignalTest, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore = {}, before;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &before);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  raise(SIGTERM);
  EXPECT_EQ(ZdOsStopRequest(), 0);
  ZdOsReleaseStopRequests();
  struct sigaction now;
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, &before, nullptr);
}

}  // namespace

#endif
