// OrvaError: the process-wide error context and the final status report.
#include "framework/OrvaError.h"

#include <cstdio>
#include <cstdlib>

#include "datalib/olmio/olmio.h"

namespace {

// Keeps one process-wide record of the latest failure and turns status codes into text on the
// error stream. A failing routine fills the record through SetOrvaError or orva_fail, and the
// status code itself travels back to the caller as a plain int. ReportOrvaStatus then joins the
// two: it prints the stored texts, adds the status line through ReportInputStatus and empties the
// record.
constexpr const char* ORVAERROR_VERSION = "OrvaError V1.55 2026-12-15";

// Texts of the status codes -1 to 52, indexed by code + 1.
constexpr const char* ORVAERROR_TEXTS[] = {
    "Failed: Routine failed",
    "Success: Normal successful operation",
    "Abort: Input aborted",
    "SkipInput: Input skipped",
    "ScanError: Input conversion error",
    "ScanEmpty: Unexpected end of argument list",
    "NoDefault: No default possible",
    "NoOption: Unknown option",
    "NoFloatNumber: This is not a float number",
    "NoIntegerNumber: This is not an integer number",
    "InvalidOrientation: Invalid orientation",
    "BadParenthesis: Wrong number of parentheses",
    "DivByZero: Division by zero",
    "NoFlag: No flag (true|false|yes|no)",
    "CommaExpected",
    "FloatingPointError",
    "DomainError",
    "IntegerOverflow",
    "UnknownFloatFunction",
    "UnknownIntegerFunction",
    "WrongImageNumber",
    "NotEnoughBlocks",
    "NotEnoughMemoryAvailable",
    "FileNotFound",
    "ImageProtected",
    "FileProtected",
    "FileOpeningError",
    "FileAlreadyOpen",
    "FileMustBeOpen",
    "HeaderNotInitialized",
    "FilePositioningError",
    "FileReadError",
    "FileClosingError",
    "KeywordMissing",
    "UnknownDataType",
    "UnsupportedDataType",
    "UnknownUnit",
    "SizeMismatch",
    "FileWriteError",
    "OutOfRange",
    "TypeConversionFailed",
    "StoppedAfterHelp",
    "CannotFindHeader",
    "FileNameError",
    "NotWaxsProjection",
    "NotNormalReference",
    "NotSaxsReference",
    "ReferenceNotSupported",
    "ExpressionWriteError",
    "NoVariable",
    "VariableError",
    "ProgramError",
    "NoInstruction",
    "NoAccumulator",
};
constexpr int ORVAERROR_NTEXTS = sizeof(ORVAERROR_TEXTS) / sizeof(ORVAERROR_TEXTS[0]);

// The function-local static is built on first use, so the context is ready even when a failure is
// recorded during static initialisation.
OrvaErrBlk& orvaerror_context() {
  static OrvaErrBlk context;
  return context;
}

// Presence is kept apart from the text: null gives absent and empty, while "" counts as present
// and is later printed as an empty entry.
void orvaerror_store(bool& has, std::string& field, const char* text) {
  has = text != nullptr;
  field = has ? text : "";
}

}  // namespace

// ExternalErrorReport (100) lies outside the table and is tested first. Code 52 reads index 53,
// the last of 54 entries; code 53 already gives "...".
const char* OrvaStatusText(int Status) {
  if (Status == ExternalErrorReport) return "ExternalErrorReport";
  if (Status >= -1 && Status + 1 < ORVAERROR_NTEXTS) return ORVAERROR_TEXTS[Status + 1];
  return "...";
}

// The external error is cleared last, so a caller that has one must call SetOrvaErrorExternal
// after this, not before.
void SetOrvaError(const char* ModuleName, const char* RoutineName, const char* Message) {
  OrvaErrBlk& c = orvaerror_context();
  orvaerror_store(c.HasModule, c.ModuleName, ModuleName);
  orvaerror_store(c.HasRoutine, c.RoutineName, RoutineName);
  SetOrvaErrorMessage(Message);
  SetOrvaErrorExternal(0, nullptr);
}

void orva_fail(int Failure, const char* ModuleName, const char* RoutineName, const char* Message,
               int& status) {
  SetOrvaError(ModuleName, RoutineName, Message);
  status = Failure;
}

void SetOrvaErrorMessage(const char* Message) {
  OrvaErrBlk& c = orvaerror_context();
  orvaerror_store(c.HasMessage, c.Message, Message);
}

void SetOrvaErrorExternal(int ExternalError, OrvaReportErrorFn ReportError) {
  OrvaErrBlk& c = orvaerror_context();
  c.ExternalError = ExternalError;
  c.ReportError = ReportError;
}

const OrvaErrBlk& OrvaErrorContext() {
  return orvaerror_context();
}

// `saved` must be a copy of the context, not the reference from OrvaErrorContext: SetOrvaError
// clears the live external error before the last line reads it from `saved`.
void orva_error_restore(const OrvaErrBlk& saved) {
  SetOrvaError(saved.HasModule ? saved.ModuleName.c_str() : nullptr,
               saved.HasRoutine ? saved.RoutineName.c_str() : nullptr,
               saved.HasMessage ? saved.Message.c_str() : nullptr);
  SetOrvaErrorExternal(saved.ExternalError, saved.ReportError);
}

void ResetOrvaError() {
  orvaerror_context() = OrvaErrBlk{};
}

// On POSIX systems the parent process sees only the low 8 bits of the exit code, so Failed (-1)
// arrives as 255.
int ReportInputStatus(int Status, int ExitFlag) {
  std::fprintf(stderr, "Status = %d -- %s\n", Status, OrvaStatusText(Status));
  if (ExitFlag && Status != Success) {
    std::fflush(stderr);
    std::exit(Status);
  }
  return Status;
}

// Success returns before anything is touched, so a context recorded earlier survives the call.
int ReportOrvaStatus(int Status, int ExitFlag) {
  if (Status == Success) return Success;
  OrvaErrBlk& c = orvaerror_context();
  std::fputs("\n", stderr);
  // A stop after help is no failure: the stored texts are skipped, but the status line still
  // follows.
  if (Status != StoppedAfterHelp) {
    if (c.HasModule) std::fprintf(stderr, "MODULE   : %s\n", c.ModuleName.c_str());
    if (c.HasRoutine) std::fprintf(stderr, "ROUTINE  : %s\n", c.RoutineName.c_str());
    if (c.HasMessage) std::fprintf(stderr, "%s\n", c.Message.c_str());
    c.HasModule = c.HasRoutine = c.HasMessage = false;
    c.ModuleName.clear();
    c.RoutineName.clear();
    c.Message.clear();
  }
  // The number and its describing function are still in the context here, because the clearing
  // above covers the three texts only.
  if (Status == ExternalErrorReport) {
    std::string text =
        c.ReportError ? c.ReportError(c.ExternalError) : olm_report_data_error(c.ExternalError);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  // With ExitFlag set this call does not return, since Status cannot be Success here; the reset
  // below serves callers that carry on.
  ReportInputStatus(Status, ExitFlag);
  ResetOrvaError();
  return Status;
}

const char* OrvaErrorVersion() {
  return ORVAERROR_VERSION;
}
