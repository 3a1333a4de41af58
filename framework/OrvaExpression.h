// OrvaExpression: the expression readers of the framework, which turn the expression library's
// error values into status codes; used for every option value, prompt answer and header value.
#pragma once

#include <cstdint>

// Status code (OrvaError.h) of an expression library error value: NumSuccess -> Success,
// NumScanError -> ScanError, ..., NumNoAccumulator -> NoAccumulator; NumBadUnit and any
// unknown value -> Failed.
int errval2status(int errval);

// Reads the floating-point expression `s` (null reads as empty text): the text is cut at the
// first "#" and every white-space character is removed, then it is evaluated. Status: Success;
// the status of the library's error value (ScanError, CommaExpected, BadParenthesis,
// NoFloatNumber, UnknownFloatFunction, DomainError, IntegerOverflow, DivByZero, NoVariable,
// ProgramError, NoAccumulator, ...); Failed when text other than a "," part follows the
// expression ("3,4" reads 3, "5mm" fails); NotEnoughMemoryAvailable when the text cannot be
// copied. The value is 0 on failure (except Failed, which keeps the value read).
double doubleexpr(const char* s, int& status);
// doubleexpr converted to single precision (an infinity beyond the single-precision range).
float floatexpr(const char* s, int& status);
// The same for an integer expression (32-bit); NoIntegerNumber is never produced, a
// floating-point text such as "2.5" is ScanError.
int32_t longexpr(const char* s, int& status);

// "OrvaExpression V1.03 2016-03-22".
const char* OrvaExpressionVersion();
