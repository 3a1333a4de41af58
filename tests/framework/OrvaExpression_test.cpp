#include "framework/OrvaExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "datalib/numio/numio.h"
#include "framework/OrvaError.h"

namespace {

constexpr double ORVAEXPR_TOL = 1e-12;

struct DoubleRow {
  const char* text;
  double value;
  int status;
};

TEST(OrvaExpression, DoubleexprEditsTextAndChecksTail) {
  const DoubleRow rows[] = {
      {"1 + 2 # three", 3, Success},
      {" 5 _ mm ", 0.005, Success},
      {"3,4", 3, Success},
      {"3;4", 3, Failed},
      {"5mm", 5, Failed},
      {"1<2<3", 1, Failed},
      {"1?2:3?4:5", 2, Failed},
      {"1?2:(0?4:5)", 2, Success},
      {"2*-3", 0, NoFloatNumber},
      {"2*(-3)", -6, Success},
      {"sqrt(-1)", 0, DomainError},
      {"0/0", 0, DivByZero},
      {"pi(1)", 0, BadParenthesis},
      {"foo(2)", 0, UnknownFloatFunction},
      {"max(1 2)", 0, CommaExpected},  // white space goes first: max(12)
      {"1?2", 0, ScanError},
      {"_x", 0, NoVariable},
      {"#", 0, NoFloatNumber},
      {"", 0, NoFloatNumber},
      {"gamma(5)", 24, Success},
  };
  for (const DoubleRow& row : rows) {
    SCOPED_TRACE(row.text);
    int status = 12345;
    const double v = doubleexpr(row.text, status);
    EXPECT_EQ(status, row.status);
    EXPECT_NEAR(v, row.value, 1e-6 * std::max(1.0, std::fabs(row.value)));
  }
  int status = 12345;
  EXPECT_EQ(doubleexpr(nullptr, status), 0.0);
  EXPECT_EQ(status, NoFloatNumber);
}

TEST(OrvaExpression, FloatexprRoundsToSinglePrecision) {
  int status = -7;
  EXPECT_EQ(floatexpr("0.1", status), 0.1f);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(floatexpr("inf", status), HUGE_VALF);
  EXPECT_EQ(floatexpr("-inf", status), -HUGE_VALF);
  EXPECT_NEAR(floatexpr("1.5_nm", status), 1.5e-9f, 1.5e-9 * 1e-6);
}

TEST(OrvaExpression, LongexprStatuses) {
  struct Row {
    const char* text;
    int32_t value;
    int status;
  };
  const Row rows[] = {
      {"2.5", 0, ScanError},
      {"(round)2.5", 3, Success},
      {"(long int)2.7", 2, Success},
      {"round(2.5)", 3, Success},
      {"TRUE", 1, Success},
      {"No", 0, Success},
      {"(round)3e9", 0, IntegerOverflow},
      {"1 + 2 # c", 3, Success},
      {"(long int)-2.7", 0, NoFloatNumber},
      {"(long int)(-2.7)", -2, Success},
      {"3,4", 3, Success},
      {"3;4", 3, Failed},
      {"1/0", 0, DivByZero},
      {"3)", 0, BadParenthesis},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int status = 12345;
    EXPECT_EQ(longexpr(row.text, status), row.value);
    EXPECT_EQ(status, row.status);
  }
}

TEST(OrvaExpression, Errval2Status) {
  const int expected[] = {Success,
                          NotEnoughMemoryAvailable,
                          ScanError,
                          CommaExpected,
                          BadParenthesis,
                          NoFloatNumber,
                          UnknownFloatFunction,
                          DomainError,
                          NoIntegerNumber,
                          IntegerOverflow,
                          DivByZero,
                          ExpressionWriteError,
                          NoVariable,
                          VariableError,
                          ProgramError,
                          NoInstruction,
                          NoAccumulator,
                          Failed};
  for (int errval = 0; errval <= NumBadUnit; ++errval) {
    SCOPED_TRACE(errval);
    EXPECT_EQ(errval2status(errval), expected[errval]);
  }
  EXPECT_EQ(errval2status(-1), Failed);
  EXPECT_EQ(errval2status(18), Failed);
  EXPECT_NE(std::strstr(OrvaExpressionVersion(), "OrvaExpression V"), nullptr);
}

}  // namespace
