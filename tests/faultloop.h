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

#include "zd/ICDException.h"
#include "zd/ZdException.h"
#include "zd/os/ZdOsFault.h"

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

// What an operation may leave besides the states before and after it.
struct Leeway {
  // When given: the state after a simulated crash, leaving out what a killed
  // process may leave behind (named so that it can be recognised).
  std::function<std::string()> crash_state;
  // When given: true for a state between before and after that a reported
  // failure may also leave (one the operation documents).
  std::function<bool(const std::string& state)> between;
};

// `setup` makes the files afresh; `operation` opens them, changes them and
// lets go of them (so that a simulated crash loses everything it held);
// `state` reopens them and describes what they hold. Checks every point where
// one call of a kind fails, then every point after which all calls fail (a
// killed process). A failure that the operation did not report must have
// left the state after it; a reported one, the state before or after (or
// one `leeway` allows).
// Returns the number of runs.
inline int ExpectBeforeOrAfter(const std::function<void()>& setup,
                               const std::function<void()>& operation,
                               const std::function<std::string()>& state,
                               const Leeway& leeway = {}) {
  const std::function<std::string()>& crash_state = leeway.crash_state ? leeway.crash_state : state;
  ZdOsFaultClear();
  setup();
  const std::string before = state();
  const std::string crash_before = crash_state();
  ZdOsFaultClear();
  operation();
  std::vector<int64_t> counts;
  for (const Injection& injection : Injections()) {
    counts.push_back(ZdOsFaultCallCount(injection.kind));
  }
  const int64_t total = ZdOsFaultTotalCalls();
  ZdOsFaultClear();
  const std::string after = state();
  const std::string crash_after = crash_state();
  EXPECT_NE(before, after) << "the operation changed nothing";

  int runs = 0;
  auto check = [&](const std::string& point, bool crash) {
    ++runs;
    const Outcome outcome = Run(operation);
    const bool fired = ZdOsFaultFired();
    ZdOsFaultClear();
    if (outcome.failed) {
      const std::string now = crash ? crash_state() : state();
      const bool allowed =
          crash ? now == crash_before || now == crash_after : now == before || now == after;
      EXPECT_TRUE(allowed || (leeway.between && leeway.between(now)))
          << point << " failed with \"" << outcome.message << "\" and left\n"
          << now << "\nbefore:\n"
          << (crash ? crash_before : before) << "\nafter:\n"
          << (crash ? crash_after : after);
    } else {
      EXPECT_EQ(state(), after) << point << (fired ? " failed a call" : "")
                                << " but the operation reported success";
    }
  };
  for (size_t i = 0; i < Injections().size(); ++i) {
    const Injection& injection = Injections()[i];
    for (int64_t n = 1; n <= counts[i]; ++n) {
      setup();
      ZdOsFaultFailNth(injection.kind, n, injection.error_code);
      check(std::string(ZdOsCallName(injection.kind)) + " call " + std::to_string(n), false);
    }
  }
  for (int64_t n = 0; n < total; ++n) {
    setup();
    ZdOsFaultCrashAfter(n);
    check("crash after call " + std::to_string(n), true);
  }
  ZdOsFaultClear();
  return runs;
}

}  // namespace faultloop

#endif  // ICD_TESTS_FAULTLOOP_H_
