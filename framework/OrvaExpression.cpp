// OrvaExpression: expression readers that give status codes.
#include "framework/OrvaExpression.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "datalib/numio/numio.h"
#include "framework/OrvaError.h"

namespace {

constexpr const char* ORVAEXPRESSION_VERSION = "OrvaExpression V1.03 2016-03-22";

// Status of each error value 0 to 16, indexed by value.
constexpr int ORVAEXPRESSION_STATUS[] = {
    Success,                   // NumSuccess
    NotEnoughMemoryAvailable,  // NumMemoryAllocationError
    ScanError,                 // NumScanError
    CommaExpected,             // NumCommaExpected
    BadParenthesis,            // NumBadParenthesis
    NoFloatNumber,             // NumNoFloatNumber
    UnknownFloatFunction,      // NumNoFloatFunction
    DomainError,               // NumDomainError
    NoIntegerNumber,           // NumNoIntegerNumber
    IntegerOverflow,           // NumIntegerOverflow
    DivByZero,                 // NumDivByZero
    ExpressionWriteError,      // NumWriteError
    NoVariable,                // NumNoVariable
    VariableError,             // NumVariableError
    ProgramError,              // NumProgramError
    NoInstruction,             // NumNoInstruction
    NoAccumulator,             // NumNoAccumulator
};
constexpr int ORVAEXPRESSION_NSTATUS =
    sizeof(ORVAEXPRESSION_STATUS) / sizeof(ORVAEXPRESSION_STATUS[0]);

// The text cut at the first "#" and without white space; false when it cannot be copied.
bool orvaexpression_edit(const char* s, std::string& out) {
  try {
    out.clear();
    for (const char* c = (s != nullptr) ? s : ""; *c != '\0' && *c != '#'; ++c) {
      if (!std::isspace(static_cast<unsigned char>(*c))) out.push_back(*c);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Status of a reader's error value and the text left after the expression.
int orvaexpression_status(int errval, const char* tail) {
  const int status = errval2status(errval);
  if (status == Success && tail != nullptr && tail[0] != '\0' && tail[0] != ',') return Failed;
  return status;
}

}  // namespace

int errval2status(int errval) {
  if (errval >= 0 && errval < ORVAEXPRESSION_NSTATUS) return ORVAEXPRESSION_STATUS[errval];
  return Failed;
}

double doubleexpr(const char* s, int& status) {
  status = Success;
  std::string text;
  if (!orvaexpression_edit(s, text)) {
    status = NotEnoughMemoryAvailable;
    return 0.0;
  }
  const char* tail = nullptr;
  int errval = NumSuccess;
  const double value = num_str2double(text.c_str(), &tail, &errval);
  status = orvaexpression_status(errval, tail);
  return value;
}

float floatexpr(const char* s, int& status) {
  const double value = doubleexpr(s, status);
  // Beyond the single-precision range the result is an infinity of the same sign.
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

int32_t longexpr(const char* s, int& status) {
  status = Success;
  std::string text;
  if (!orvaexpression_edit(s, text)) {
    status = NotEnoughMemoryAvailable;
    return 0;
  }
  const char* tail = nullptr;
  int errval = NumSuccess;
  const int32_t value = num_str2long(text.c_str(), &tail, &errval);
  status = orvaexpression_status(errval, tail);
  return value;
}

const char* OrvaExpressionVersion() {
  return ORVAEXPRESSION_VERSION;
}
