/*
 * Feeds expression texts to num_str2double and num_str2long and compares the value, error code and
 * unread text with tables of expected results. The double tables share check_double_rows, which
 * allows for rounding, while the integer table has its own loop because its values must match
 * exactly. In both, a failed expression gives the value 0 beside its error code. The two readers
 * differ in division, casts and what may follow an expression, so a rule seen in one table need
 * not hold in the other.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "datalib/numio/numio.h"

namespace {

// Relative tolerance for results computed exactly up to double rounding.
constexpr double NUMIO_TOL = 1e-12;
// Relative tolerance for the gamma approximation.
constexpr double NUMIO_GAMMA_TOL = 1e-7;

constexpr double PI = std::numbers::pi;

// On an error row the value is 0, and the tail is often null because the place where reading
// stopped is not part of what is checked.
struct DoubleRow {
  const char* text;
  double value;
  int errval;
  const char* tail;  // text left after the expression; null: not checked
};

// Scales the tolerance with the expected value but never lets it fall below rtol itself, so an
// expected 0 still has some room. With rtol 1e-12, an expected 1000 may be off by 1e-9, while
// 0.005 may be off by 1e-12.
double numio_tol(double expected, double rtol) {
  return rtol * std::max(1.0, std::fabs(expected));
}

// The trace names the row's text in a failure message, since the line number alone would be the
// same for the whole table.
void check_double_rows(const DoubleRow* rows, size_t n, double rtol) {
  for (size_t i = 0; i < n; ++i) {
    const DoubleRow& row = rows[i];
    SCOPED_TRACE(row.text);
    const char* tail = nullptr;
    // Starting from -1, which no row expects, shows that the call really wrote its error code,
    // success included.
    int errval = -1;
    const double v = num_str2double(row.text, &tail, &errval);
    EXPECT_EQ(errval, row.errval);
    EXPECT_NEAR(v, row.value, numio_tol(row.value, rtol));
    if (row.tail != nullptr) {
      EXPECT_STREQ(tail, row.tail);
    }
  }
}

// A leading sign applies to the whole product after it, not just to the first number: "-7//2" is
// -(7//2) = -3, while "(-7)//2" rounds down to -4. In the same way "-7%2" is -1 and "(-7)%2" is 1,
// because the remainder takes the sign of the divisor. A sign straight after an operator such as *
// or % is refused, so a negative operand there needs parentheses.
TEST(NumioDouble, PrecedenceSignAndOperators) {
  // White space ends an expression without error, as in "1 + 2", which gives 1. Comparisons do not
  // chain: "1<2<3" stops after the first one and leaves "<3", but "1<2==1" is read whole because
  // equality is a separate, looser level. The (double) cast reads an integer operand, so
  // "(double)2.5" gives 2 and leaves ".5", and inside parentheses the same leftover is an error.
  const DoubleRow rows[] = {
      {"1 + 2 # comment", 1, NumSuccess, " + 2 # comment"},
      {"  2", 2, NumSuccess, ""},
      {"1+2*3", 7, NumSuccess, ""},
      {"(1+2)*3", 9, NumSuccess, ""},
      {"-2*3", -6, NumSuccess, ""},
      {"-2+3", 1, NumSuccess, ""},
      {"2*(-3)", -6, NumSuccess, ""},
      {"2*-3", 0, NumNoFloatNumber, nullptr},
      {"--3", 0, NumNoFloatNumber, nullptr},
      {"+3-1", 2, NumSuccess, ""},
      {"7//2", 3, NumSuccess, ""},
      {"(-7)//2", -4, NumSuccess, ""},
      {"-7//2", -3, NumSuccess, ""},
      {"(-7)%2", 1, NumSuccess, ""},
      {"7%(-2)", -1, NumSuccess, ""},
      {"-7%2", -1, NumSuccess, ""},
      {"7%-2", 0, NumNoFloatNumber, nullptr},
      {"7.5%2", 1.5, NumSuccess, ""},
      {"7/2", 3.5, NumSuccess, ""},
      {"0/0", 0, NumDivByZero, nullptr},
      {"1//0", 0, NumDivByZero, nullptr},
      {"1%0", 0, NumDivByZero, nullptr},
      {"1<2<3", 1, NumSuccess, "<3"},
      {"1<2==1", 1, NumSuccess, ""},
      {"2==2", 1, NumSuccess, ""},
      {"2!=2", 0, NumSuccess, ""},
      {"1<=1", 1, NumSuccess, ""},
      {"2>=3", 0, NumSuccess, ""},
      {"3>2", 1, NumSuccess, ""},
      {"1+1==2", 1, NumSuccess, ""},
      {"1==1==1", 1, NumSuccess, "==1"},
      {"1&&0", 0, NumSuccess, ""},
      {"0||2", 1, NumSuccess, ""},
      {"0&&1||1", 1, NumSuccess, ""},
      {"1||0&&0", 1, NumSuccess, ""},
      {"!0", 1, NumSuccess, ""},
      {"!3", 0, NumSuccess, ""},
      {"!0+1", 2, NumSuccess, ""},
      {"!!0", 0, NumNoFloatNumber, nullptr},
      {"1?2:3", 2, NumSuccess, ""},
      {"0?2:3", 3, NumSuccess, ""},
      {"1?2:3?4:5", 2, NumSuccess, "?4:5"},
      {"1?2:(0?4:5)", 2, NumSuccess, ""},
      {"0?2:(0?4:5)", 5, NumSuccess, ""},
      {"1?2", 0, NumScanError, nullptr},
      {"1<2?10:20", 10, NumSuccess, ""},
      {"3)", 0, NumBadParenthesis, ")"},
      {"(3", 0, NumBadParenthesis, ""},
      {"((3)", 0, NumBadParenthesis, ""},
      {"", 0, NumNoFloatNumber, ""},
      {".", 0, NumNoFloatNumber, "."},
      {"1e-10", 1e-10, NumSuccess, ""},
      {".5e1", 5, NumSuccess, ""},
      {"0x10", 16, NumSuccess, ""},
      {"1e", 1, NumSuccess, "e"},
      {"(double)7/2", 3.5, NumSuccess, ""},
      {"(double)(round)2.5", 3, NumSuccess, ""},
      {"(double)2.5", 2, NumSuccess, ".5"},
      {"(double)(3.5)", 0, NumScanError, nullptr},
  };
  check_double_rows(rows, sizeof(rows) / sizeof(rows[0]), NUMIO_TOL);
}

// A unit is joined to its number by an underscore; without it "5mm" is just 5 with "mm" left over.
// The exponent applies to the prefix as well, so "5_cm2" is 5 * 0.01 * 0.01 = 0.0005 and "2_km3"
// is 2 * 1000^3 = 2e9. In "1_zm2" the exponent is not taken and the "2" stays unread. Unit names
// also work alone as constants, and num_str2double has no variables, so "_x" is an undefined
// variable.
TEST(NumioDouble, UnitsAndConstants) {
  const DoubleRow rows[] = {
      {"5_mm", 0.005, NumSuccess, ""},
      {"5mm", 5, NumSuccess, "mm"},
      {"1.5_nm", 1.5e-9, NumSuccess, ""},
      {"30_deg", 0.5235987755982988, NumSuccess, ""},
      {"10_keV", 1.60217653e-15, NumSuccess, ""},
      {"1_m/2_s", 0.5, NumSuccess, ""},
      {"2*3_mm", 0.006, NumSuccess, ""},
      {"5_cm2", 0.0005, NumSuccess, ""},
      {"5_ml", 5e-06, NumSuccess, ""},
      {"2_km3", 2e9, NumSuccess, ""},
      {"1_zm2", 1e-21, NumSuccess, "2"},
      {"10_hr", 36000, NumSuccess, ""},
      {"1_d", 86400, NumSuccess, ""},
      {"1_KiB", 1024, NumSuccess, ""},
      {"1_kB", 1000, NumSuccess, ""},
      {"1_mile", 1609.344, NumSuccess, ""},
      {"kg", 1, NumSuccess, ""},
      {"g", 0.001, NumSuccess, ""},
      {"pi", PI, NumSuccess, ""},
      {"gamma", 0.5772156649015329, NumSuccess, ""},
      {"inf", DBL_MAX, NumSuccess, ""},
      {"-inf", -DBL_MAX, NumSuccess, ""},
      {"degF", 0.5555555555555556, NumSuccess, ""},
      {"2_x", 0, NumNoFloatNumber, "x"},
      {"xyz", 0, NumNoFloatNumber, "xyz"},
      {"_x", 0, NumNoVariable, "_x"},
      {"1__x", 0, NumNoVariable, "_x"},
  };
  check_double_rows(rows, sizeof(rows) / sizeof(rows[0]), NUMIO_TOL);
}

// A name followed by a parenthesis is looked up as a function, so "gamma(5)" is a function call
// where plain "gamma" is a constant. Function names are case sensitive. Halves round upwards, not
// away from zero: round(2.5) is 3 but round(-2.5) is -2. A negative base for pow needs a whole
// exponent, and pow(0,0) is 1. At 0 and -1 gamma gives DBL_MAX with success, not a domain error.
TEST(NumioDouble, Functions) {
  const DoubleRow rows[] = {
      {"pi()", PI, NumSuccess, ""},
      {"pi(1)", 0, NumBadParenthesis, nullptr},
      {"rad(180)", PI, NumSuccess, ""},
      {"deg(pi)", 180, NumSuccess, ""},
      {"sin(pi/2)", 1, NumSuccess, ""},
      {"cos(0)", 1, NumSuccess, ""},
      {"tan(pi/4)", 1, NumSuccess, ""},
      {"asin(1)", PI / 2, NumSuccess, ""},
      {"acos(-1)", PI, NumSuccess, ""},
      {"atan(1)", PI / 4, NumSuccess, ""},
      {"atan2(1,-1)", 3 * PI / 4, NumSuccess, ""},
      {"sinh(1)", std::sinh(1.0), NumSuccess, ""},
      {"cosh(1)", std::cosh(1.0), NumSuccess, ""},
      {"tanh(1)", std::tanh(1.0), NumSuccess, ""},
      {"floor(-1.5)", -2, NumSuccess, ""},
      {"ceil(-1.5)", -1, NumSuccess, ""},
      {"abs(-3)", 3, NumSuccess, ""},
      {"exp(1)", std::numbers::e, NumSuccess, ""},
      {"log(e)", 1, NumSuccess, ""},
      {"log10(1000)", 3, NumSuccess, ""},
      {"sqrt(16)", 4, NumSuccess, ""},
      {"round(2.5)", 3, NumSuccess, ""},
      {"round(-2.5)", -2, NumSuccess, ""},
      {"min(3,2)", 2, NumSuccess, ""},
      {"max(3,2)", 3, NumSuccess, ""},
      {"max(1,2,3)", 0, NumBadParenthesis, nullptr},
      {"max(1 2)", 0, NumCommaExpected, nullptr},
      {"sin(0", 0, NumBadParenthesis, nullptr},
      {"foo(1)", 0, NumNoFloatFunction, "foo(1)"},
      {"Sin(0)", 0, NumNoFloatFunction, nullptr},
      {"degC2K(0)", 273.15, NumSuccess, ""},
      {"K2degC(273.15)", 0, NumSuccess, ""},
      {"degF2K(32)", 273.15, NumSuccess, ""},
      {"K2degF(273.15)", 32, NumSuccess, ""},
      {"degK2K(5)", 5, NumSuccess, ""},
      {"K2degK(5)", 5, NumSuccess, ""},
      {"degF2degC(212)", 100, NumSuccess, ""},
      {"degC2degF(100)", 212, NumSuccess, ""},
      {"pow(2,10)", 1024, NumSuccess, ""},
      {"pow(2,-2)", 0.25, NumSuccess, ""},
      {"pow(0,0)", 1, NumSuccess, ""},
      {"pow(0,2)", 0, NumSuccess, ""},
      {"pow(0,-1)", 0, NumDomainError, nullptr},
      {"pow(-2,3)", -8, NumSuccess, ""},
      {"pow(-2,-2)", 0.25, NumSuccess, ""},
      {"pow(-8,1/3)", 0, NumDomainError, nullptr},
      {"sqrt(-1)", 0, NumDomainError, nullptr},
      {"log(0)", 0, NumDomainError, nullptr},
      {"log10(-1)", 0, NumDomainError, nullptr},
      {"asin(2)", 0, NumDomainError, nullptr},
      {"acos(-1.5)", 0, NumDomainError, nullptr},
      {"gamma(0)", DBL_MAX, NumSuccess, ""},
      {"gamma(-1)", DBL_MAX, NumSuccess, ""},
  };
  check_double_rows(rows, sizeof(rows) / sizeof(rows[0]), NUMIO_TOL);
  // These results come from an approximation and need the wider tolerance. It grows with the
  // value: gamma(25) is 24!, about 6.2e23, and may be off by about 6.2e16.
  const DoubleRow gamma_rows[] = {
      {"gamma(5)", 24, NumSuccess, ""},
      {"gamma(0.5)", std::sqrt(PI), NumSuccess, ""},
      {"gamma(-0.5)", -2 * std::sqrt(PI), NumSuccess, ""},
      {"gamma(25)", 6.204484017332394e23, NumSuccess, ""},
  };
  check_double_rows(gamma_rows, sizeof(gamma_rows) / sizeof(gamma_rows[0]), NUMIO_GAMMA_TOL);
}

// A null text is reported like an empty one, and both the tail and the error code may be left out
// by passing null.
TEST(NumioDouble, NullTextAndOptionalOutputs) {
  int errval = -1;
  EXPECT_EQ(num_str2double(nullptr, nullptr, &errval), 0.0);
  EXPECT_EQ(errval, NumNoFloatNumber);
  EXPECT_EQ(num_str2double("4", nullptr, nullptr), 4.0);
}

// The value is compared exactly, so rows at the ends of the 32-bit range really test the last
// unit.
struct LongRow {
  const char* text;
  int32_t value;
  int errval;
  const char* tail;  // null: not checked
};

// Division cuts towards zero here and the remainder follows the dividend, so "7%(-2)" is 1 where
// num_str2double gives -1. White space, a comma or a semicolon may follow the expression and stay
// unread; other leftovers such as "x" or ".5" are a scan error. A leading 0 does not mean octal.
// The (round) and (long int) casts read a double operand, and a negative one must stand in
// parentheses.
TEST(NumioLong, Grammar) {
  // Literals are range checked but sums and products wrap: "2147483647+1" gives INT32_MIN and
  // "65536*65536" gives 0, both with success. "-2147483648" is accepted alone or at the start of a
  // sum, but in "-2147483648*1" the sign belongs to the product, so the bare literal is too large.
  // Dividing INT32_MIN by -1 has no 32-bit result and is reported as overflow, while the remainder
  // is 0.
  const LongRow rows[] = {
      {"1+2*3", 7, NumSuccess, ""},
      {"(1+2)*3", 9, NumSuccess, ""},
      {" 12", 12, NumSuccess, ""},
      {"010", 10, NumSuccess, ""},
      {"-7/2", -3, NumSuccess, ""},
      {"-7%2", -1, NumSuccess, ""},
      {"7%(-2)", 1, NumSuccess, ""},
      {"7/2*2", 6, NumSuccess, ""},
      {"7%-2", 0, NumNoFloatNumber, nullptr},
      {"--1", 0, NumNoFloatNumber, nullptr},
      {"1/0", 0, NumDivByZero, nullptr},
      {"1%0", 0, NumDivByZero, nullptr},
      {"2.5", 0, NumScanError, ".5"},
      {"3x", 0, NumScanError, "x"},
      {"2_mm", 0, NumScanError, "_mm"},
      {"3 4", 3, NumSuccess, " 4"},
      {"3,4", 3, NumSuccess, ",4"},
      {"3;4", 3, NumSuccess, ";4"},
      {"3)", 0, NumBadParenthesis, ")"},
      {"(3", 0, NumBadParenthesis, nullptr},
      {"(3,4)", 0, NumBadParenthesis, nullptr},
      {"", 0, NumNoFloatNumber, nullptr},
      {"(round)2.5", 3, NumSuccess, ""},
      {"(round)-2.5", 0, NumNoFloatNumber, nullptr},
      {"(round)(-2.5)", -2, NumSuccess, ""},
      {"(long int)2.7", 2, NumSuccess, ""},
      {"(long int)-2.7", 0, NumNoFloatNumber, nullptr},
      {"(long int)(-2.7)", -2, NumSuccess, ""},
      {"(long int)2.7+1", 3, NumSuccess, ""},
      {"(longint)2.7", 2, NumSuccess, ""},
      {"(round)1_km", 1000, NumSuccess, ""},
      {"(round)(double)(round)2.5", 3, NumSuccess, ""},
      {"(round)3e9", 0, NumIntegerOverflow, nullptr},
      {"(long int)2147483647.5", 0, NumIntegerOverflow, nullptr},
      {"(long int)(-2147483648)", INT32_MIN, NumSuccess, ""},
      {"round(2.5)", 3, NumSuccess, ""},
      {"max(2,7)*2", 14, NumSuccess, ""},
      {"pow(10,10)", 0, NumIntegerOverflow, nullptr},
      {"foo(1)", 0, NumNoFloatFunction, nullptr},
      {"sqrt(-1)", 0, NumDomainError, nullptr},
      {"TRUE", 1, NumSuccess, ""},
      {"true", 1, NumSuccess, ""},
      {"False", 0, NumSuccess, ""},
      {"yes", 1, NumSuccess, ""},
      {"No", 0, NumSuccess, ""},
      {"yes+1", 2, NumSuccess, ""},
      {"pi", 3, NumSuccess, ""},
      {"-pi", -3, NumSuccess, ""},
      {"min", 60, NumSuccess, ""},
      {"kB*2", 2000, NumSuccess, ""},
      {"inf", 0, NumIntegerOverflow, nullptr},
      {"xyz", 0, NumNoFloatNumber, nullptr},
      {"2147483647", INT32_MAX, NumSuccess, ""},
      {"2147483648", 0, NumIntegerOverflow, nullptr},
      {"99999999999999999999", 0, NumIntegerOverflow, nullptr},
      {"-2147483648", INT32_MIN, NumSuccess, ""},
      {"-2147483648+1", INT32_MIN + 1, NumSuccess, ""},
      {"-2147483648*1", 0, NumIntegerOverflow, nullptr},
      {"-2147483647-1", INT32_MIN, NumSuccess, ""},
      {"1-2147483648", 0, NumIntegerOverflow, nullptr},
      {"2147483647+1", INT32_MIN, NumSuccess, ""},
      {"65536*65536", 0, NumSuccess, ""},
      {"(-2147483647-1)/(0-1)", 0, NumIntegerOverflow, nullptr},
      {"(-2147483647-1)%(0-1)", 0, NumSuccess, ""},
  };
  for (const LongRow& row : rows) {
    SCOPED_TRACE(row.text);
    const char* tail = nullptr;
    int errval = -1;
    EXPECT_EQ(num_str2long(row.text, &tail, &errval), row.value);
    EXPECT_EQ(errval, row.errval);
    if (row.tail != nullptr) {
      EXPECT_STREQ(tail, row.tail);
    }
  }
}

}  // namespace
