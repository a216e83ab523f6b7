// The progress line: its text and how often it is drawn.
#include "cli/ProgressLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The rate is bytes done over seconds, and the time left is the remaining bytes at that rate:
// 1000000 bytes in 2.0 seconds give 0.5 MB/s, so the other 1000000 need 2 seconds. In the last
// case 7199000000 bytes remain at 1.0 MB/s, which is 7199 seconds or 1:59:59. The bar has 30 cells
// and rounds down, so 25% fills 7.
TEST(ProgressLineTest, ShowsRecordsRateAndTimeLeft) {
  const struct {
    uint64_t done, total;
    int64_t records;
    double seconds;
    const char* text;
  } cases[] = {
      {1000000, 2000000, 45454, 2.0,
       "[###############               ]  50%  45454 records  0.5 MB/s  0:02 left"},
      {0, 2000000, 0, 0.0, "[                              ]   0%  0 records"},
      {2000000, 2000000, 90909, 4.0,
       "[##############################] 100%  90909 records  0.5 MB/s"},
      // Too early for a rate.
      {500000, 2000000, 22727, 0.1, "[#######                       ]  25%  22727 records"},
      // Size unknown (a pipe): bytes instead of a percentage.
      {12000000, 0, 545454, 6.0, "545454 records  12.0 MB  2.0 MB/s"},
      {1000000, 7200000000, 45454, 1.0,
       "[                              ]   0%  45454 records  1.0 MB/s  1:59:59 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TProgressLine::Format(c.done, c.total, c.records, c.seconds), c.text);
  }
}

// A terminal narrower than the whole line gets fewer parts, never a line
// that wraps (the last column stays free).
TEST(ProgressLineTest, FitsTheTerminalsWidth) {
  // The whole line is 73 characters, so it needs 74 columns. As the width shrinks the bar goes
  // from 30 cells to 10, then disappears, followed by the rate, the records and the time left; at
  // last the text itself is cut to width - 1. A width of 0 sets no limit.
  const struct {
    int width;
    uint64_t total;
    const char* text;
  } cases[] = {
      {0, 2000000, "[###############               ]  50%  45454 records  0.5 MB/s  0:02 left"},
      {74, 2000000, "[###############               ]  50%  45454 records  0.5 MB/s  0:02 left"},
      {73, 2000000, "[#####     ]  50%  45454 records  0.5 MB/s  0:02 left"},
      {54, 2000000, "[#####     ]  50%  45454 records  0.5 MB/s  0:02 left"},
      {53, 2000000, "50%  45454 records  0.5 MB/s  0:02 left"},
      {40, 2000000, "50%  45454 records  0.5 MB/s  0:02 left"},
      {39, 2000000, "50%  45454 records  0:02 left"},
      {30, 2000000, "50%  45454 records  0:02 left"},
      {29, 2000000, "50%  0:02 left"},
      {15, 2000000, "50%  0:02 left"},
      {14, 2000000, "50%"},
      {3, 2000000, "50"},
      {80, 0, "45454 records  1.0 MB  0.5 MB/s"},
      {31, 0, "45454 records  1.0 MB"},
      {21, 0, "45454 records"},
      {13, 0, "45454 record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " columns: " + c.text);
    EXPECT_EQ(TProgressLine::Format(1000000, c.total, 45454, 2.0, c.width), c.text);
  }
}

TEST(ProgressLineTest, AskedForTheWidthAtEachDrawing) {
  std::ostringstream out;
  double now = 0.0;
  int columns = 80;
  TProgressLine line(
      out, [&] { return now; }, [&] { return columns; });
  now = 2.0;
  line.Update(1000000, 2000000, 45454);
  columns = 30;  // the user narrowed the window
  now = 4.0;
  line.Update(1500000, 2000000, 60000);
  // 30 columns leave 29 characters, exactly the length of this text without the rate. After
  // 1500000 bytes in 4 seconds the last 500000 need about 1.3 seconds, shown as 0:01.
  EXPECT_THAT(out.str(), ::testing::EndsWith("left\r75%  60000 records  0:01 left"));
}

TEST(ProgressLineTest, RedrawsAtMostTenTimesASecondButAlwaysTheLast) {
  std::ostringstream out;
  double now = 100.0;
  TProgressLine line(
      out, [&] { return now; }, [] { return 0; });
  line.Update(0, 1000, 0);
  now += 0.05;
  line.Update(500, 1000, 5);  // too soon: not drawn
  EXPECT_EQ(out.str(), "\r[                              ]   0%  0 records");
  // The clock still stands 0.05 seconds after the first drawing, so it is the fourth argument that
  // gets this one through. That is also too early for a rate, hence none in the text.
  line.Update(1000, 1000, 10, true);
  EXPECT_THAT(out.str(),
              ::testing::EndsWith("\r[##############################] 100%  10 records"));
  line.Finish();
  EXPECT_EQ(out.str().back(), '\n');
  std::ostringstream never;
  TProgressLine unused(never);
  unused.Finish();
  EXPECT_EQ(never.str(), "") << "no line ended that was never drawn";
}

}  // namespace
