// The top-level report for errors no handler of the window caught.
#include "app/TopLevelError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zd/ICDException.h"
#include "tests/app/RecordingUi.h"
#include "zd/ZdException.h"

namespace {

// A port whose message box fails.
class FailingUi final : public TUiPort {
 public:
  void MessageBox(const std::string&, const std::string&) override {
    throw std::runtime_error("no display");
  }
  bool ExecuteOpen(TFileDialog&) override { return false; }
  bool ExecuteSave(TFileDialog&) override { return false; }
  void SetBusy(bool) override {}
};

// Raises the error the way a nested call would: the inner handler adds its place to the call path
// and passes the error on.
void ThrowLibraryError() {
  try {
    RaiseZdFileException("Could not open \"%s\"", "ZdIniFile", "/x/a.cvt", "/x/a.cvt");
  } catch (ZdException& e) {
    // The catch is by reference and the bare throw passes on the same object, so this entry is
    // still there when the report is made. It becomes "OpenClick of TfrmMain" after the blank
    // line.
    e.AddCallPath("OpenClick", "TfrmMain");
    throw;
  }
}

TEST(TopLevelErrorTest, ReportsEachKindInOneBox) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string text;
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer. The thrown
  // 42 has no exception class, so only a catch-all handler can take it.
  const Case cases[] = {
      {"library error", &ThrowLibraryError,
       "Could not open \"/x/a.cvt\"\r\n\r\nOpenClick of TfrmMain"},
      {"application error", [] { RaiseICDException("no memory", "TfrmConvert"); }, "no memory"},
      {"standard exception", [] { throw std::runtime_error("bad"); }, "bad"},
      {"anything else", [] { throw 42; }, "Unknown error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingUi ui;
    // Each capture must be ended before the next row starts one, as GoogleTest allows a single
    // stderr capture at a time.
    testing::internal::CaptureStderr();
    RunReportingErrors(ui, c.raise);
    testing::internal::GetCapturedStderr();
    // Must stop the test when it fails, because the next lines index the first message.
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].first, c.text);
    EXPECT_EQ(ui.Messages()[0].second, kTopLevelErrorCaption);
  }
}

// The box throws while the error is being reported. An exception leaving RunReportingErrors would
// fail the test, and the original error must still reach stderr.
TEST(TopLevelErrorTest, FailingMessageBoxStillLetsNothingOut) {
  FailingUi ui;
  testing::internal::CaptureStderr();
  RunReportingErrors(ui, &ThrowLibraryError);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Could not open"), std::string::npos) << printed;
}

TEST(TopLevelErrorTest, NothingThrownShowsNothing) {
  TRecordingUi ui;
  bool ran = false;
  RunReportingErrors(ui, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ui.events().empty());
}

}  // namespace
