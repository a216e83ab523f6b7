// The failure-injection loop: runs a mutating operation once per injection
// point of the system layer (os/ZdOsFault.h) and checks that, whatever call
// failed, the operation reported the failure and the files, reopened with
// injection off, hold either the state before or the state after it.
#ifndef ICD_TESTS_FAULTLOOP_H_
#define ICD_TESTS_FAULTLOOP_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ICDException.h"
#include "ZdException.h"
#include "os/ZdOsFault.h"

namespace faultloop {

// Every kind of call, each failing with an error that fits it.
struct Injection {
  ZdOsCall kind;
  int error_code;
};

inline const std::vector<Injection>& Injections() {
  static const std::vector<Injection> all = {
      {ZdOsCall::kOpen, EACCES},  {ZdOsCall::kRead, EIO},      {ZdOsCall::kWrite, ENOSPC},
      {ZdOsCall::kSeek, EIO},     {ZdOsCall::kSync, EIO},      {ZdOsCall::kRename, EACCES},
      {ZdOsCall::kTruncate, EIO}, {ZdOsCall::kUnlink, EACCES}, {ZdOsCall::kLock, ENOLCK},
      {ZdOsCall::kQuery, EACCES},
  };
  return all;
}

struct Outcome {
  bool failed = false;
  std::string message;
};

inline Outcome Run(const std::function<void()>& operation) {
  Outcome outcome;
  try {
    operation();
  } catch (const ZdException& e) {
    outcome.failed = true;
    outcome.message = e.GetErrorMessage();
  } catch (const ICDException& e) {
    outcome.failed = true;
    outcome.message = e.GetErrorMessage();
  }
  return outcome;
}

// `setup` makes the files afresh; `operation` opens them, changes them and
// lets go of them (so that a simulated crash loses everything it held);
// `state` reopens them and describes what they hold. Checks every point where
// one call of a kind fails, then every point after which all calls fail (a
// killed process). A failure that the operation did not report must have
// left the state after it; a reported one, the state before or after.
// Returns the number of runs.
inline int ExpectBeforeOrAfter(const std::function<void()>& setup,
                               const std::function<void()>& operation,
                               const std::function<std::string()>& state) {
  ZdOsFaultClear();
  setup();
  const std::string before = state();
  ZdOsFaultClear();
  operation();
  std::vector<int64_t> counts;
  for (const Injection& injection : Injections()) {
    counts.push_back(ZdOsFaultCallCount(injection.kind));
  }
  const int64_t total = ZdOsFaultTotalCalls();
  ZdOsFaultClear();
  const std::string after = state();
  EXPECT_NE(before, after) << "the operation changed nothing";

  int runs = 0;
  auto check = [&](const std::string& point) {
    ++runs;
    const Outcome outcome = Run(operation);
    const bool fired = ZdOsFaultFired();
    ZdOsFaultClear();
    const std::string now = state();
    if (outcome.failed) {
      EXPECT_TRUE(now == before || now == after)
          << point << " failed with \"" << outcome.message << "\" and left\n"
          << now << "\nbefore:\n"
          << before << "\nafter:\n"
          << after;
    } else {
      EXPECT_EQ(now, after) << point << (fired ? " failed a call" : "")
                            << " but the operation reported success";
    }
  };
  for (size_t i = 0; i < Injections().size(); ++i) {
    const Injection& injection = Injections()[i];
    for (int64_t n = 1; n <= counts[i]; ++n) {
      setup();
      ZdOsFaultFailNth(injection.kind, n, injection.error_code);
      check(std::string(ZdOsCallName(injection.kind)) + " call " + std::to_string(n));
    }
  }
  for (int64_t n = 0; n < total; ++n) {
    setup();
    ZdOsFaultCrashAfter(n);
    check("crash after call " + std::to_string(n));
  }
  ZdOsFaultClear();
  return runs;
}

}  // namespace faultloop

#endif  // ICD_TESTS_FAULTLOOP_H_
