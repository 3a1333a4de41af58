/*
 * Exercises an error record that outlives the call that fills it: setters store a module, routine,
 * message or external error, and a later report prints them to stderr ahead of a status line. The
 * tests capture stderr and compare the text exactly, or read the stored fields back directly.
 * Because a record can survive from one test to the next, tests that depend on its content first
 * set or reset it. The last table provokes real failures in image and routine code and checks the
 * record they leave.
 */
#include "framework/OrvaError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"
#include "tests/support/header_blocks.h"

namespace {

// Uses EXPECT rather than ASSERT, so a wrong return value still reaches GetCapturedStderr. That
// call ends the capture, and gtest allows only one stderr capture at a time.
std::string orva_report_capture(int status) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReportOrvaStatus(status, 0), status);
  return testing::internal::GetCapturedStderr();
}

// Echoes the value, so the printed text proves which external error number reached the registered
// function.
std::string fixed_report(int value) {
  return "report " + std::to_string(value);
}

TEST(OrvaError, SuccessPrintsNothingAndKeepsContext) {
  SetOrvaError("OrvaImage", "ReadImage", "Center_1");
  EXPECT_EQ(orva_report_capture(Success), "");
  // A report of Success must not consume the record; a failing report does, as the next test
  // shows.
  EXPECT_EQ(OrvaErrorContext().Message, "Center_1");
}

TEST(OrvaError, ReportsContextOnceThenEmpty) {
  SetOrvaError("OrvaImage", "ReadImage", nullptr);
  // Sets the message alone; module and routine from the call before must survive into the report.
  SetOrvaErrorMessage("Offset_1");
  EXPECT_EQ(
      orva_report_capture(FileNotFound),
      "\nMODULE   : OrvaImage\nROUTINE  : ReadImage\nOffset_1\nStatus = 22 -- FileNotFound\n");
  // The first report used up the record, so the same status now prints without context.
  EXPECT_EQ(orva_report_capture(FileNotFound), "\nStatus = 22 -- FileNotFound\n");
}

TEST(OrvaError, StoppedAfterHelpHidesContext) {
  SetOrvaError("OrvaOption", "ReadOptions", "x");
  EXPECT_EQ(orva_report_capture(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
}

TEST(OrvaError, ExternalErrorUsesLibraryTextOrRegisteredFunction) {
  SetOrvaError("OrvaImage", "ReadImage", "Center_1");
  // Has to follow SetOrvaError, which clears the external error. With no function given, the text
  // comes from the library and brings its own newlines, hence the blank lines around
  // CouldNotFindKeyword.
  SetOrvaErrorExternal(CouldNotFindKeyword, nullptr);
  EXPECT_EQ(orva_report_capture(ExternalErrorReport),
            "\nMODULE   : OrvaImage\nROUTINE  : ReadImage\nCenter_1\n\nCouldNotFindKeyword\n\n"
            "Status = 100 -- ExternalErrorReport\n");
  // The context went out with the previous report, so only the function's text for 7 and the
  // status line remain.
  SetOrvaErrorExternal(7, fixed_report);
  EXPECT_EQ(orva_report_capture(ExternalErrorReport),
            "\nreport 7\nStatus = 100 -- ExternalErrorReport\n");
}

TEST(OrvaError, SetOrvaErrorClearsExternalAndNullTextsStayAbsent) {
  SetOrvaErrorExternal(5, fixed_report);
  // A null module or message drops its line from the report instead of printing an empty one.
  SetOrvaError(nullptr, "Routine", nullptr);
  EXPECT_EQ(OrvaErrorContext().ExternalError, 0);
  EXPECT_EQ(OrvaErrorContext().ReportError, nullptr);
  EXPECT_EQ(orva_report_capture(Failed),
            "\nROUTINE  : Routine\nStatus = -1 -- Failed: Routine failed\n");
}

TEST(OrvaError, StatusTexts) {
  // Numbers without a known text print "...": 53 lies just past NoAccumulator, while -2 and 101
  // lie just outside Failed and ExternalErrorReport.
  struct Row {
    int status;
    const char* line;
  } rows[] = {
      {-1, "Status = -1 -- Failed: Routine failed\n"},
      {0, "Status = 0 -- Success: Normal successful operation\n"},
      {12, "Status = 12 -- NoFlag: No flag (true|false|yes|no)\n"},
      {13, "Status = 13 -- CommaExpected\n"},
      {52, "Status = 52 -- NoAccumulator\n"},
      {53, "Status = 53 -- ...\n"},
      {77, "Status = 77 -- ...\n"},
      {-2, "Status = -2 -- ...\n"},
      {100, "Status = 100 -- ExternalErrorReport\n"},
      {101, "Status = 101 -- ...\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    testing::internal::CaptureStderr();
    // The second argument works out as 1 for status 0 and 0 for the rest. A failing status passed
    // with 1 would end the process, as the death test below shows, while Success returns even with
    // 1.
    EXPECT_EQ(ReportInputStatus(row.status, 1 - (row.status != 0)), row.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
  }
}

TEST(OrvaErrorDeathTest, ReportInputStatusExitsWithStatus) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not stop the test run.
  EXPECT_EXIT(ReportInputStatus(FileNotFound, 1), testing::ExitedWithCode(22),
              "Status = 22 -- FileNotFound");
}

TEST(OlmioErrors, ReportTexts) {
  EXPECT_EQ(olm_report_data_error(-1), "\nRoutineFailed\n");
  EXPECT_EQ(olm_report_data_error(55), "\nNoKeyGiven\n");
  EXPECT_EQ(olm_report_data_error(11), "\nUnknownErrorValue : 11\n");
  EXPECT_EQ(olm_report_data_error(99), "\nUnknownErrorValue : 99\n");
}

TEST(OrvaError, FailRecordsStatusModuleRoutineAndMessageTogether) {
  ResetOrvaError();
  // Leaves an external error behind so that the checks below can show orva_fail clearing it.
  SetOrvaErrorExternal(7, fixed_report);
  int status = Success;
  orva_fail(SizeMismatch, "OrvaImage", "condition_2d", "arrays", status);
  EXPECT_EQ(status, SizeMismatch);
  const OrvaErrBlk& c = OrvaErrorContext();
  EXPECT_EQ(c.ModuleName, "OrvaImage");
  EXPECT_EQ(c.RoutineName, "condition_2d");
  EXPECT_TRUE(c.HasMessage);
  EXPECT_EQ(c.Message, "arrays");
  EXPECT_EQ(c.ExternalError, 0);
  EXPECT_EQ(c.ReportError, nullptr);
  // A null message must also remove "arrays", left by the previous failure.
  orva_fail(Failed, "OrvaRoutine", "GetReferenceC", nullptr, status);
  EXPECT_EQ(status, Failed);
  EXPECT_FALSE(OrvaErrorContext().HasMessage);
}

// Each failure is found after another routine left its record behind: the
// record must name the routine that found it, not the stale one.
TEST(OrvaError, FailuresRecordModuleRoutineAndMessage) {
  struct Row {
    const char* name;
    std::function<int()> fail;  // runs the failing call, returns its status
    int status;
    const char* module;
    const char* routine;
    const char* message;
  };
  const Row rows[] = {
    {"condition_2d, arrays shorter than the dimensions",
     [] {
       ImgHeadBlk b = support_header_blocks(1)[0];
       b.Dim[1] = 3;
       b.Dim[2] = 3;
       // Dimensions 3 x 3 need 9 values; 8 leaves the array one short.
       b.Data.assign(8, 1.0f);
       const IO_float off{0.0f, 0};
       const IO_long none{0, 0};
       int status = Success;
       condition_2d(&b, off, off, none, none, none, none, IO_prog{nullptr, 0}, IO_prog{nullptr, 0},
                    IO_float{1.0f, 0}, off, 1, 0, 0, status);
       return status;
     },
     SizeMismatch, "OrvaImage", "condition_2d", "image arrays do not match the dimensions"},
    {"GetReferenceC, coordinate 3",
     [] {
       auto ihb = support_header_blocks(1);
       float off = 0.0f, ps = 0.0f;
       int status = Success;
       GetReferenceC(IO_Array, ihb.data(), 3, 0, off, ps, status);
       return status;
     },
     Failed, "OrvaRoutine", "GetReferenceC", "GetReferenceC: coordinate must be 1 or 2"},
    {"alloc_image_memory, negative dimension",
     [] {
       ImgHeadBlk b = support_header_blocks(1)[0];
       // One negative dimension is enough, and it is reported with the same status as a failed
       // allocation.
       const int32_t dim[3] = {2, -1, 4};
       int status = Success;
       alloc_image_memory(nullptr, dim, &b, 0.0f, 0, 0, 0.0f, 0, status);
       return status;
     },
     NotEnoughMemoryAvailable, "OrvaImage", "alloc_image_memory", "negative image dimensions"},
#if !defined(__SANITIZE_ADDRESS__)
    // The mask of a 2^31-1 x 2^31-1 image cannot be allocated (the
    // sanitizer aborts on such a request instead of failing it).
    {"gnaw_data_2d, mask cannot be allocated",
     [] {
       // One float stands against about 4.6e18 claimed pixels, so the case relies on the failure
       // coming before the data is walked.
       float data[1] = {0.0f};
       int status = Success;
       gnaw_data_2d(data, nullptr, INT32_MAX, INT32_MAX, -1.0f, 0.1f, 1, 1, status);
       return status;
     },
     NotEnoughMemoryAvailable, "OrvaImage", "gnaw_data_2d", "no memory for the gnaw mask"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetOrvaError();
    // This record already sets the three Has flags, so the text comparisons below are what prove
    // it was replaced.
    SetOrvaError("Stale", "EarlierRoutine", "earlier message");
    EXPECT_EQ(row.fail(), row.status);
    const OrvaErrBlk& c = OrvaErrorContext();
    EXPECT_TRUE(c.HasModule);
    EXPECT_EQ(c.ModuleName, row.module);
    EXPECT_TRUE(c.HasRoutine);
    EXPECT_EQ(c.RoutineName, row.routine);
    EXPECT_TRUE(c.HasMessage);
    EXPECT_EQ(c.Message, row.message);
  }
  // Keeps the last row's record from reaching a later test.
  ResetOrvaError();
}

}  // namespace
