#include "framework/OrvaError.h"

#include <gtest/gtest.h>

#include "datalib/olmio/olmio.h"

namespace {

std::string orva_report_capture(int status) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReportOrvaStatus(status, 0), status);
  return testing::internal::GetCapturedStderr();
}

std::string fixed_report(int value) { return "report " + std::to_string(value); }

TEST(OrvaError, SuccessPrintsNothingAndKeepsContext) {
  SetOrvaError("OrvaImage", "ReadImage", "Center_1");
  EXPECT_EQ(orva_report_capture(Success), "");
  EXPECT_EQ(OrvaErrorContext().Message, "Center_1");
}

TEST(OrvaError, ReportsContextOnceThenEmpty) {
  SetOrvaError("OrvaImage", "ReadImage", nullptr);
  SetOrvaErrorMessage("Offset_1");
  EXPECT_EQ(orva_report_capture(FileNotFound),
            "\nMODULE   : OrvaImage\nROUTINE  : ReadImage\nOffset_1\nStatus = 22 -- FileNotFound\n");
  EXPECT_EQ(orva_report_capture(FileNotFound), "\nStatus = 22 -- FileNotFound\n");
}

TEST(OrvaError, StoppedAfterHelpHidesContext) {
  SetOrvaError("OrvaOption", "ReadOptions", "x");
  EXPECT_EQ(orva_report_capture(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
}

TEST(OrvaError, ExternalErrorUsesLibraryTextOrRegisteredFunction) {
  SetOrvaError("OrvaImage", "ReadImage", "Center_1");
  SetOrvaErrorExternal(CouldNotFindKeyword, nullptr);
  EXPECT_EQ(orva_report_capture(ExternalErrorReport),
            "\nMODULE   : OrvaImage\nROUTINE  : ReadImage\nCenter_1\n\nCouldNotFindKeyword\n\n"
            "Status = 100 -- ExternalErrorReport\n");
  SetOrvaErrorExternal(7, fixed_report);
  EXPECT_EQ(orva_report_capture(ExternalErrorReport),
            "\nreport 7\nStatus = 100 -- ExternalErrorReport\n");
}

TEST(OrvaError, SetOrvaErrorClearsExternalAndNullTextsStayAbsent) {
  SetOrvaErrorExternal(5, fixed_report);
  SetOrvaError(nullptr, "Routine", nullptr);
  EXPECT_EQ(OrvaErrorContext().ExternalError, 0);
  EXPECT_EQ(OrvaErrorContext().ReportError, nullptr);
  EXPECT_EQ(orva_report_capture(Failed), "\nROUTINE  : Routine\nStatus = -1 -- Failed: Routine failed\n");
}

TEST(OrvaError, StatusTexts) {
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
    EXPECT_EQ(ReportInputStatus(row.status, 1 - (row.status != 0)), row.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
  }
}

TEST(OrvaErrorDeathTest, ReportInputStatusExitsWithStatus) {
  EXPECT_EXIT(ReportInputStatus(FileNotFound, 1), testing::ExitedWithCode(22),
              "Status = 22 -- FileNotFound");
}

TEST(OlmioErrors, ReportTexts) {
  EXPECT_EQ(olm_report_data_error(-1), "\nRoutineFailed\n");
  EXPECT_EQ(olm_report_data_error(55), "\nNoKeyGiven\n");
  EXPECT_EQ(olm_report_data_error(11), "\nUnknownErrorValue : 11\n");
  EXPECT_EQ(olm_report_data_error(99), "\nUnknownErrorValue : 99\n");
}

}  // namespace
