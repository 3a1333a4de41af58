#include "framework/OrvaSignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "framework/OrvaError.h"

// A signal only asks for the stop: the check records where and gives Abort,
// the report gives 128 + the signal with its line; without a signal, or when
// the run ended with another status, nothing is reported. The state resets.
TEST(OrvaSignal, RequestCheckAndReport) {
  const int signals[] = {SIGINT, SIGTERM};
  const char* names[] = {"SIGINT", "SIGTERM"};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(names[k]);
    orva_signal_reset();
    orva_signal_install();
    int status = Success;
    EXPECT_FALSE(orva_stop_check("out.olm", 3, status));
    EXPECT_EQ(status, Success);
    EXPECT_EQ(orva_stop_report(Abort), 0);
    ASSERT_EQ(std::raise(signals[k]), 0);  // the process goes on
    EXPECT_EQ(orva_stop_requested(), signals[k]);
    EXPECT_EQ(orva_stop_report(Abort), 0);  // the loop has not stopped yet
    EXPECT_TRUE(orva_stop_check("out.olm", 3, status));
    EXPECT_EQ(status, Abort);
    EXPECT_EQ(OrvaErrorContext().RoutineName, "orva_stop_check");
    EXPECT_EQ(OrvaErrorContext().Message,
              std::string("stopped by ") + names[k] + " before writing out.olm, Image : 3");
    EXPECT_EQ(orva_stop_report(FileWriteError), 0);  // a later failure is reported as such
    testing::internal::CaptureStderr();
    EXPECT_EQ(orva_stop_report(Abort), 128 + signals[k]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("\nStopped by ") + names[k] + " before writing out.olm, Image : 3\n");
  }
  orva_signal_reset();
  EXPECT_EQ(orva_stop_requested(), 0);
  EXPECT_EQ(orva_stop_report(Abort), 0);
}

// The test hook: the forms it takes, and a pass hook that raises in its nth check.
TEST(OrvaSignal, TestHook) {
  const struct {
    const char* text;
    bool ok;
  } rows[] = {{"pass:2", true},       {"write:7", true},      {"pass:1:TERM", true},
              {"pass:3:INT:2", true}, {nullptr, false},       {"", false},
              {"pass", false},        {"pass:0", false},      {"read:2", false},
              {"pass:2:HUP", false},  {"pass:2:INT:0", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(null)");
    EXPECT_EQ(orva_signal_test_hook(row.text), row.ok);
    orva_signal_reset();
  }
  orva_signal_install();
  ASSERT_TRUE(orva_signal_test_hook("pass:2:TERM"));
  int status = Success;
  EXPECT_FALSE(orva_stop_check("a.olm", 1, status));
  EXPECT_TRUE(orva_stop_check("a.olm", 2, status));
  EXPECT_EQ(orva_stop_requested(), SIGTERM);
  orva_signal_reset();
}
