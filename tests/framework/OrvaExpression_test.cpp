/*
 * Checks how expression text becomes a number and which status each kind of bad text gives. The
 * table tests fix results of doubleexpr, floatexpr and longexpr and the mapping from numio error
 * values to statuses. The robustness tests then feed generated text to these functions and to the
 * numio parser and program runner below them, checking only rules that hold for whatever text
 * comes in: error values in range, the tail pointer inside the text, and 0 as the result of an
 * error. A last table fixes the nesting bound.
 */
#include "framework/OrvaExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "datalib/numio/numio.h"
#include "framework/OrvaError.h"

namespace {

constexpr double ORVAEXPR_TOL = 1e-12;

// For status Failed, value is what was read before the unwanted rest of the text; the other errors
// in the table give 0.
struct DoubleRow {
  const char* text;
  double value;
  int status;
};

// White space and a # comment go before parsing, so "5 _ mm" is read as 5_mm. A comma may end the
// expression, but any other rest gives Failed: "1<2<3" reads 1<2 as 1 and leaves "<3", because
// comparisons do not chain. A nested ?: and a signed right operand need parentheses.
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
    // Starts from a number that is no expected status, so a call that forgets to set it shows up.
    int status = 12345;
    const double v = doubleexpr(row.text, status);
    EXPECT_EQ(status, row.status);
    // The tolerance is absolute for small values and relative above 1: 1e-6 for 0.005, but 2.4e-5
    // for 24.
    EXPECT_NEAR(v, row.value, 1e-6 * std::max(1.0, std::fabs(row.value)));
  }
  // A null text counts as an empty one and is not an error of its own kind.
  int status = 12345;
  EXPECT_EQ(doubleexpr(nullptr, status), 0.0);
  EXPECT_EQ(status, NoFloatNumber);
}

// The results are compared exactly where the nearest float is known: 0.1 must round to 0.1f, and
// infinities must survive the narrowing from double.
TEST(OrvaExpression, FloatexprRoundsToSinglePrecision) {
  int status = -7;
  EXPECT_EQ(floatexpr("0.1", status), 0.1f);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(floatexpr("inf", status), HUGE_VALF);
  EXPECT_EQ(floatexpr("-inf", status), -HUGE_VALF);
  EXPECT_NEAR(floatexpr("1.5_nm", status), 1.5e-9f, 1.5e-9 * 1e-6);
}

// A fraction needs an explicit cast or round(): plain 2.5 is refused, (round) gives 3 and (long
// int) cuts 2.7 to 2. A cast does not accept a bare sign, hence (long int)(-2.7). 3e9 exceeds the
// int32_t maximum of 2147483647 and gives IntegerOverflow with value 0.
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
  // The position in this array is the numio error value, so the order must follow those codes.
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
  // NumBadUnit is the last code looked up; a code added after it needs an entry in expected as
  // well, or it stays untested.
  for (int errval = 0; errval <= NumBadUnit; ++errval) {
    SCOPED_TRACE(errval);
    EXPECT_EQ(errval2status(errval), expected[errval]);
  }
  // Values on either side of the table fall back to Failed.
  EXPECT_EQ(errval2status(-1), Failed);
  EXPECT_EQ(errval2status(18), Failed);
  EXPECT_NE(std::strstr(OrvaExpressionVersion(), "OrvaExpression V"), nullptr);
}

}  // namespace

namespace {

// Pieces of expression text the robustness test strings together.
const char* const ORVAEXPR_PIECES[] = {
    "0",        "1",      "2",        "7",          "3.5",        ".5",          "1e3",
    "1e-400",   "1e400",  "0x1f",     "2147483647", "2147483648", "99999999999", "+",
    "-",        "*",      "/",        "//",         "%",          "!",           "<",
    "<=",       ">",      ">=",       "==",         "!=",         "&&",          "||",
    "?",        ":",      "(",        ")",          "(double)",   "(long int)",  "(longint)",
    "(round)",  "_",      "_x",       "_mm",        "_keV",       "_zm2",        "mm",
    "deg",      "inf",    "pi",       "gamma",      "e",          "sin(",        "pow(",
    "gamma(",   "atan2(", "max(",     "pi(",        "round(",     "log(",        "sqrt(",
    "asin(",    "foo(",   "degC2K(",  ",",          ";",          " ",           "\t",
    "#",        "[",      "]",        "[key]",      "true",       "No",          "x",
    "\xc3\xa9", "\xff",   "-inf*inf", "0/0",        "1_KiB",
};
constexpr size_t ORVAEXPR_NPIECES = sizeof(ORVAEXPR_PIECES) / sizeof(ORVAEXPR_PIECES[0]);

// Valid expressions that the robustness test mutates.
const char* const ORVAEXPR_SEEDS[] = {
    "1+2*3",        "(-7)//2",      "1?2:(0?4:5)",        "pow(-8,1/3)",
    "5_mm",         "(round)2.5*3", "(long int)(-2.7)",   "gamma(5)+pi()",
    "_x*2+3",       "2*3+_x",       "atan2(1,-1)_deg",    "max(1,min(2,3))",
    "!(1<2)||1==1", "1_m/2_s",      "(double)(round)2.5", "degF2degC(212)-1_keV",
};
constexpr size_t ORVAEXPR_NSEEDS = sizeof(ORVAEXPR_SEEDS) / sizeof(ORVAEXPR_SEEDS[0]);

// Builds one of eight long shapes, chosen by kind modulo 8, with a piece repeated 200 to 4000
// times. Some shapes stress recursion through nesting, others only length.
std::string orvaexpr_long_text(std::mt19937& rng, int kind) {
  std::uniform_int_distribution<int> count(200, 4000);
  const int k = count(rng);
  std::string s;
  auto repeat = [&](const char* piece) {
    for (int i = 0; i < k; ++i) s += piece;
  };
  switch (kind % 8) {
    case 0:
      repeat("(");
      s += "1";
      repeat(")");
      break;
    case 1:
      // These parentheses are left open on purpose of the shape, so the parser meets the end of
      // the text deep inside them.
      repeat("-(");
      s += "1";
      break;
    case 2:
      repeat("(round)(double)");
      s += "2.5";
      break;
    case 3:
      repeat("1+");
      s += "1";
      break;
    case 4:
      repeat("sin(");
      s += "0";
      repeat(")");
      break;
    case 5:
      // Up to 308 nines still fit a double and longer runs overflow it; an int32_t is exceeded in
      // each case.
      repeat("9");
      break;
    case 6:
      repeat("1_mm*");
      s += "2";
      break;
    default: {
      std::uniform_int_distribution<size_t> piece(0, ORVAEXPR_NPIECES - 1);
      for (int i = 0; i < k; ++i) s += ORVAEXPR_PIECES[piece(rng)];
    }
  }
  return s;
}

std::string orvaexpr_random_text(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> mode(0, 99);
  std::uniform_int_distribution<size_t> piece(0, ORVAEXPR_NPIECES - 1);
  // Every 500th text is a long one, starting with n = 0. The quotient walks through the shapes: n
  // = 500 gives kind 1, and n = 4000 gives kind 8, which is shape 0 again.
  if (n % 500 == 0) return orvaexpr_long_text(rng, n / 500);
  if (mode(rng) < 70) {
    std::uniform_int_distribution<int> count(1, 12);
    std::string s;
    for (int i = count(rng); i > 0; --i) s += ORVAEXPR_PIECES[piece(rng)];
    return s;
  }
  // The remaining 30 percent are valid expressions with one to three small edits, which get deeper
  // into the parser than random pieces tend to.
  std::uniform_int_distribution<size_t> seed(0, ORVAEXPR_NSEEDS - 1);
  std::string s = ORVAEXPR_SEEDS[seed(rng)];
  std::uniform_int_distribution<int> edits(1, 3);
  // Byte 0 is left out because it would end the C string early, while the end pointer in the test
  // is taken from the string's size.
  std::uniform_int_distribution<int> byte(1, 255);
  for (int i = edits(rng); i > 0; --i) {
    // Rebuilt on each pass because the edits change the length. The upper end is included so that
    // text can be appended; erasing has to skip that position.
    std::uniform_int_distribution<size_t> at(0, s.size());
    const size_t pos = at(rng);
    switch (mode(rng) % 3) {
      case 0:
        s.insert(pos, 1, static_cast<char>(byte(rng)));
        break;
      case 1:
        if (pos < s.size()) s.erase(pos, 1);
        break;
      default:
        s.insert(pos, ORVAEXPR_PIECES[piece(rng)]);
    }
  }
  return s;
}

// A range check only: it accepts the numbers between Failed and NoAccumulator and refuses the
// preset 12345.
bool orvaexpr_valid_status(int status) {
  return status >= Failed && status <= NoAccumulator;
}

TEST(OrvaExpressionRobustness, RandomAndMutatedInputs) {
  // The fixed seed repeats the same texts from run to run, so a failing one can be found again.
  std::mt19937 rng(424242);
  int parsed = 0;
  for (int n = 0; n < 100000; ++n) {
    const std::string text = orvaexpr_random_text(rng, n);
    const char* s = text.c_str();
    const char* end = s + text.size();
    const char* tail = nullptr;
    // Starts outside the valid range, so the parser has to set it even on success.
    int errval = -1;
    const double d = num_str2double(s, &tail, &errval);
    ASSERT_TRUE(errval >= NumSuccess && errval <= NumBadUnit) << text;
    ASSERT_TRUE(tail >= s && tail <= end) << text;
    if (errval != NumSuccess) {
      ASSERT_EQ(d, 0.0) << text;
    }
    // Counted so that the final check can tell whether enough texts parsed to make the success
    // path worth testing.
    parsed += (errval == NumSuccess);

    const int32_t l = num_str2long(s, &tail, &errval);
    ASSERT_TRUE(errval >= NumSuccess && errval <= NumBadUnit) << text;
    ASSERT_TRUE(tail >= s && tail <= end) << text;
    if (errval != NumSuccess) {
      ASSERT_EQ(l, 0) << text;
    }

    int status = 12345;
    doubleexpr(s, status);
    ASSERT_TRUE(orvaexpr_valid_status(status)) << text;
    longexpr(s, status);
    ASSERT_TRUE(orvaexpr_valid_status(status)) << text;

    // Compiled with x as its variable, so texts using _x, which the direct parse refuses with
    // NoVariable, can get as far as running. A null program and an error value must come together.
    NumProg* prog = num_str2prog("fuzz", s, &tail, &errval, 1, "x");
    ASSERT_TRUE(tail >= s && tail <= end) << text;
    if (prog == nullptr) {
      ASSERT_NE(errval, NumSuccess) << text;
      continue;
    }
    ASSERT_EQ(errval, NumSuccess) << text;
    // Running may still fail after a good compile, for instance on a division by zero, and must
    // then give 0 like the parser.
    const double r = num_runprog(prog, &errval, 1.5);
    ASSERT_TRUE(errval >= NumSuccess && errval <= NumBadUnit) << text;
    if (errval != NumSuccess) {
      ASSERT_EQ(r, 0.0) << text;
    }
  }
  // The stream is not all noise: a fair share of it is read as expressions.
  EXPECT_GT(parsed, 5000);
}

TEST(OrvaExpressionRobustness, DeepNestingIsBounded) {
  struct Row {
    const char* name;
    std::string text;
    int status;
  };
  // Repeats open and close the same number of times around inner: depth 2 with "(", "1", ")" gives
  // "((1))".
  auto nest = [](int depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // The first two rows sit on both sides of the bound: NUM_MAX_NESTING levels pass and one more
  // gives ScanError. Functions and casts must hit a bound too, even though the casts open no
  // parenthesis around their operand.
  const Row rows[] = {
      {"parentheses at the bound", nest(NUM_MAX_NESTING, "(", "1", ")"), Success},
      {"parentheses past the bound", nest(NUM_MAX_NESTING + 1, "(", "1", ")"), ScanError},
      {"very deep parentheses", nest(100000, "(", "1", ")"), ScanError},
      {"functions", nest(5000, "sin(", "0", ")"), ScanError},
      {"casts", nest(5000, "(double)(round)", "2.5", ""), ScanError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int status = 12345;
    doubleexpr(row.text.c_str(), status);
    EXPECT_EQ(status, row.status);
    longexpr(row.text.c_str(), status);
    EXPECT_EQ(status, row.status);
  }
}

}  // namespace
