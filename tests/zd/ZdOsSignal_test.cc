// Stop requests: noted instead of ending the process, a second one ending it, an ignored signal
// left ignored, and the default back after release.
#include "os/ZdOsSignal.h"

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

namespace {

TEST(ZdOsSignalTest, RequestsAreNotedInsteadOfEndingTheProcess) {
  // As a program started from a shell finds them, whatever the test runner did.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0);
  raise(SIGTERM);
  EXPECT_EQ(ZdOsStopRequest(), kZdOsTerminate);
  ASSERT_TRUE(ZdOsCatchStopRequests());
  EXPECT_EQ(ZdOsStopRequest(), 0) << "catching anew forgets earlier requests";
  raise(SIGINT);
  EXPECT_EQ(ZdOsStopRequest(), kZdOsInterrupt);
  ZdOsReleaseStopRequests();
  EXPECT_EQ(ZdOsStopRequest(), 0);
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default is back";
}

TEST(ZdOsSignalTest, ASecondRequestEndsTheProcess) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    if (!ZdOsCatchStopRequests()) _exit(1);
    raise(SIGINT);
    if (ZdOsStopRequest() != kZdOsInterrupt) _exit(2);
    raise(SIGINT);
    _exit(3);  // not reached: the second request ends the process
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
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
