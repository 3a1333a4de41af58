// OrvaProgress: the text of the status line.
#include "framework/OrvaProgress.h"

#include <gtest/gtest.h>

namespace {

TEST(OrvaProgress, StatusLineText) {
  struct Case {
    int64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {1, 40, 0.0, "images 1/40"},                               // no rate yet
      {7, 40, 2.0, "images 7/40, 3.0 frames/s, 0:11 left"},      // 6 frames in 2 s, 33 to go
      {2, 1000, 0.5, "images 2/1000, 2.0 frames/s, 8:19 left"},  // 998 frames at 2 a second
      {39, 40, 38.0, "images 39/40, 1.0 frames/s, 0:01 left"},
      {1, -1, 0.0, "images 1, following"},  // a series followed (+live)
      {9, -1, 4.0, "images 9, 2.0 frames/s, following"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(OrvaProgressLine(c.done, c.total, c.seconds), c.line);
  }
}

// The line of a series followed while it is written: what is not known yet
// is left out, the rest keeps its order.
TEST(OrvaProgress, LiveStatusLineText) {
  struct Case {
    int64_t done;
    double seconds;
    int64_t waiting;
    double latency;
    const char* line;
  };
  const Case cases[] = {
      {1, 0.0, -1, -1.0, "images 1, following"},  // nothing known yet
      {1, 0.0, 3, -1.0, "images 1, 3 waiting, following"},
      {1, 0.0, 0, 0.4, "images 1, 0 waiting, latency 0.40 s, following"},
      {9, 4.0, -1, -1.0, "images 9, 2.0 frames/s, following"},  // as without the live state
      {9, 4.0, 0, 0.034, "images 9, 0 waiting, 2.0 frames/s, latency 0.03 s, following"},
      {120, 10.0, 57, 12.5, "images 120, 57 waiting, 11.9 frames/s, latency 12.50 s, following"},
      {9, 4.0, -1, 0.25, "images 9, 2.0 frames/s, latency 0.25 s, following"},  // polled folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(OrvaProgressLiveLine(c.done, c.seconds, c.waiting, c.latency), c.line);
  }
}

// Standard error of a test run is no terminal: nothing is written, whatever
// the series (the terminal itself is tried by the program's tests).
TEST(OrvaProgress, NothingWithoutATerminal) {
  testing::internal::CaptureStderr();
  for (int64_t k = 1; k <= 10; k++) OrvaProgressPass(k, 10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
