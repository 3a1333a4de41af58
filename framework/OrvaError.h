// OrvaError: status codes shared by the whole program and the process-wide
// error context that the program entry reports once, at the end.
#pragma once

#include <string>

// Status codes. A status is a plain int; these are the assigned values.
enum OrvaStatus : int {
  Failed = -1,
  Success = 0,
  Abort = 1,
  SkipInput = 2,
  ScanError = 3,
  ScanEmpty = 4,
  NoDefault = 5,
  NoOption = 6,
  NoFloatNumber = 7,
  NoIntegerNumber = 8,
  InvalidOrientation = 9,
  BadParenthesis = 10,
  DivByZero = 11,
  NoFlag = 12,
  CommaExpected = 13,
  FloatingPointError = 14,
  DomainError = 15,
  IntegerOverflow = 16,
  UnknownFloatFunction = 17,
  UnknownIntegerFunction = 18,
  WrongImageNumber = 19,
  NotEnoughBlocks = 20,
  NotEnoughMemoryAvailable = 21,
  FileNotFound = 22,
  ImageProtected = 23,
  FileProtected = 24,
  FileOpeningError = 25,
  FileAlreadyOpen = 26,
  FileMustBeOpen = 27,
  HeaderNotInitialized = 28,
  FilePositioningError = 29,
  FileReadError = 30,
  FileClosingError = 31,
  KeywordMissing = 32,
  UnknownDataType = 33,
  UnsupportedDataType = 34,
  UnknownUnit = 35,
  SizeMismatch = 36,
  FileWriteError = 37,
  OutOfRange = 38,
  TypeConversionFailed = 39,
  StoppedAfterHelp = 40,
  CannotFindHeader = 41,
  FileNameError = 42,
  NotWaxsProjection = 43,
  NotNormalReference = 44,
  NotSaxsReference = 45,
  ReferenceNotSupported = 46,
  ExpressionWriteError = 47,
  NoVariable = 48,
  VariableError = 49,
  ProgramError = 50,
  NoInstruction = 51,
  NoAccumulator = 52,
  ExternalErrorReport = 100,
};

// Turns the data-file library's error number into a text.
using OrvaReportErrorFn = std::string (*)(int ExternalError);

// Text printed for a status in the status line ("..." for unassigned codes).
const char* OrvaStatusText(int Status);

// Declares the module and routine that run now; replaces the message and
// clears the external error. Absent (null) texts are stored as absent.
void SetOrvaError(const char* ModuleName, const char* RoutineName, const char* Message);
// Records a failure where it is found: declares module and routine, sets the
// message (null: none) and clears the external error, as SetOrvaError does,
// and sets status to Failure. Keeps every failure record complete.
void orva_fail(int Failure, const char* ModuleName, const char* RoutineName, const char* Message,
               int& status);
// Replaces the message; null clears it.
void SetOrvaErrorMessage(const char* Message);
// Stores the data-file library's error number and the function describing it
// (null: the library's own olm_report_data_error).
void SetOrvaErrorExternal(int ExternalError, OrvaReportErrorFn ReportError);

// Prints the context and the status line on the error stream (nothing for
// Success) and returns Status; exits with Status when ExitFlag is non-zero.
int ReportOrvaStatus(int Status, int ExitFlag);
// Prints "Status = %d -- %s\n" on the error stream; exits with Status when
// ExitFlag is non-zero and Status is not Success, else returns Status.
int ReportInputStatus(int Status, int ExitFlag);

// "OrvaError V1.55 <date>".
const char* OrvaErrorVersion();

// Read access to the context, for callers and tests.
struct OrvaErrBlk {
  bool HasModule = false;
  std::string ModuleName;
  bool HasRoutine = false;
  std::string RoutineName;
  bool HasMessage = false;
  std::string Message;
  int ExternalError = 0;
  OrvaReportErrorFn ReportError = nullptr;
};
const OrvaErrBlk& OrvaErrorContext();
// Sets the context to a saved one (module, routine, message, external error).
void orva_error_restore(const OrvaErrBlk& saved);
// Empties the context (tests).
void ResetOrvaError();
