// Stop requests: noted instead of ending the process, a second one ending it, an ignored signal
// left ignored, and the default back after release.
#include "os/ZdOsSignal.h"

#include <gtest/gtest.h>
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
