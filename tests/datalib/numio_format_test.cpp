/*
 * Checks how numbers become text: doubles in a chosen unit, decimal and hexadecimal integers,
 * plain doubles, error texts and program instructions. The first tests compare fixed texts and
 * error values. check_buffer_lengths then runs the writers through every short buffer length,
 * using guard bytes to catch stray writes. The last test writes random values and reads them back
 * with num_str2double, so the written form must also be valid input for the reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "datalib/numio/numio.h"

namespace {

// A value written with 7 significant digits reads back within half a unit of the 7th digit.
constexpr double NUMFORMAT_ROUNDTRIP_RTOL = 5.0000001e-7;

// The value is divided by the value of the unit, and the unit text is appended after an
// underscore: 0.1 / 0.001 gives "100_mm". A sum as unit needs parentheses to read back as a
// product: 0.002002 / 1.001 gives "0.002_(1+mm)". An empty or null unit writes the bare number,
// and a negative digit count works like its magnitude.
TEST(NumioFormat, Double2strInUnits) {
  struct Row {
    double value;
    const char* unit;
    int ndigits;
    const char* text;
  };
  const Row rows[] = {
      {0.1, "mm", 7, "100_mm"},
      {0.1, "", 7, "0.1"},
      {0.1, nullptr, 7, "0.1"},
      {0.00001, "", 7, "1e-05"},
      {123456789, "", 7, "1.234568e+08"},
      {-0.5235987755982988, "deg", 7, "-30_deg"},
      {1.60217653e-15, "keV", 7, "10_keV"},
      {0.002002, "1+mm", 7, "0.002_(1+mm)"},
      {0.5, "1_m/2_s", 3, "1_1_m/2_s"},
      {2.5e-9, "nm", 0, "2.5_nm"},
      {1.0 / 3.0, "", -3, "0.333"},
      {0.001, "mm ", 7, "1_mm "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    char buffer[64];
    int errval = -1;
    EXPECT_EQ(num_double2str(buffer, sizeof(buffer), row.value, row.unit, row.ndigits, &errval),
              buffer);
    EXPECT_EQ(errval, NumSuccess);
    EXPECT_STREQ(buffer, row.text);
  }
}

// The unit is evaluated as an expression, so its own errors come through, and a unit of value 0
// such as "0_m" is refused because it would be the divisor.
TEST(NumioFormat, Double2strUnitErrors) {
  struct Row {
    const char* unit;
    int errval;
  };
  const Row rows[] = {
      {"xyz", NumNoFloatNumber}, {"mm x", NumBadUnit},  {"mm)", NumBadParenthesis},
      {"0_m", NumDivByZero},     {"1/0", NumDivByZero}, {"sqrt(-1)", NumDomainError},
      {" mm", NumNoFloatNumber},  // the unit itself reads, "0_ mm" does not
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.unit);
    // The preset text shows that a failure empties the buffer, so a caller never finds old content
    // in it.
    char buffer[32] = "untouched";
    int errval = -1;
    EXPECT_EQ(num_double2str(buffer, sizeof(buffer), 1.0, row.unit, 7, &errval), nullptr);
    EXPECT_EQ(errval, row.errval);
    EXPECT_STREQ(buffer, "");
  }
  int errval = -1;
  EXPECT_EQ(num_double2str(nullptr, 10, 1.0, "mm", 7, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
}

TEST(NumioFormat, IntegersAndDouble2s) {
  char buffer[NUM_DOUBLE2S_BUFLEN];
  int errval = -1;
  EXPECT_STREQ(num_long2hex(buffer, sizeof(buffer), 255, &errval), "0xff");
  EXPECT_EQ(errval, NumSuccess);
  // Negative numbers appear as their 32-bit two's complement pattern, hence eight digits for -1.
  EXPECT_STREQ(num_long2hex(buffer, sizeof(buffer), -1, &errval), "0xffffffff");
  EXPECT_STREQ(num_long2hex(buffer, sizeof(buffer), 0, &errval), "0x0");
  EXPECT_STREQ(num_long2str(buffer, sizeof(buffer), -7, &errval), "-7");
  EXPECT_STREQ(num_long2str(buffer, sizeof(buffer), INT32_MIN, &errval), "-2147483648");
  // Integers written this way read back.
  for (int32_t v : {INT32_MIN, -7, 0, 255, INT32_MAX}) {
    SCOPED_TRACE(v);
    int e = -1;
    EXPECT_EQ(num_str2long(num_long2str(buffer, sizeof(buffer), v, nullptr), nullptr, &e), v);
    EXPECT_EQ(e, NumSuccess);
  }

  // The sign of the digit count is ignored, and 0 means the six digits that %g uses by default.
  EXPECT_STREQ(double2s(buffer, sizeof(buffer), 1.0 / 3.0, -3), "0.333");
  EXPECT_STREQ(double2s(buffer, sizeof(buffer), 1.0 / 3.0, 3), "0.333");
  EXPECT_STREQ(double2s(buffer, sizeof(buffer), 1.0 / 3.0, 0), "0.333333");
  char expected[NUM_DOUBLE2S_BUFLEN];
  std::snprintf(expected, sizeof(expected), "%.80g", 1.0 / 3.0);
  EXPECT_STREQ(double2s(buffer, sizeof(buffer), 1.0 / 3.0, 200), expected);
  // INT32_MIN has no positive counterpart in 32 bits, yet it must end at the same limit of 80
  // digits as 200 does.
  EXPECT_STREQ(double2s(buffer, sizeof(buffer), 1.0 / 3.0, INT32_MIN), expected);
  // The longest texts fit into NUM_DOUBLE2S_BUFLEN.
  for (double v : {-1.2345678901234567e-4, -1.2345678901234567e-300, -1.2345678901234567e79,
                   -4.9406564584124654e-324}) {
    SCOPED_TRACE(v);
    // In exponent form, 80 digits of a negative number near 1e-300 take up to 87 characters: sign,
    // first digit, point, 79 digits and "e-300". The terminator comes on top.
    EXPECT_NE(double2s(buffer, sizeof(buffer), v, 80), nullptr);
  }
}

// Calls `write` with every buffer length from 1 to a little past the full text inside a larger
// array with guard bytes: the text must be cut to buflen - 1, terminated, and nothing written
// outside the buffer. `fails_when_cut`: the function returns null for a cut text.
void check_buffer_lengths(const char* name, const std::function<char*(char*, size_t)>& write,
                          bool fails_when_cut) {
  // The call with the large array supplies the reference text for all shorter lengths. For
  // "-2147483647", 11 characters long, a length of 11 still cuts one character, and 12 is the
  // first that fits.
  SCOPED_TRACE(name);
  constexpr size_t GUARD = 16;
  constexpr char GUARD_BYTE = '\x5a';
  char full[512];
  ASSERT_EQ(write(full, sizeof(full)), full);
  const size_t len = std::strlen(full);
  ASSERT_GT(len, 0u);
  for (size_t buflen = 1; buflen <= len + 4; ++buflen) {
    SCOPED_TRACE(buflen);
    char area[512 + 2 * GUARD];
    std::memset(area, GUARD_BYTE, sizeof(area));
    char* buffer = area + GUARD;
    char* result = write(buffer, buflen);
    const size_t expect_len = std::min(len, buflen - 1);
    EXPECT_EQ(std::string(buffer, expect_len), std::string(full, expect_len));
    EXPECT_EQ(buffer[expect_len], '\0');
    const bool cut = buflen <= len;
    EXPECT_EQ(result, (cut && fails_when_cut) ? nullptr : buffer);
    for (size_t i = 0; i < GUARD; ++i) EXPECT_EQ(area[i], GUARD_BYTE) << "before, byte " << i;
    // Bytes between the terminator and buflen belong to the buffer and may change, so the check
    // starts only at buflen. ASSERT stops at the first damaged byte instead of reporting each one
    // of a long overrun.
    for (size_t i = GUARD + buflen; i < sizeof(area); ++i) {
      ASSERT_EQ(area[i], GUARD_BYTE) << "after, byte " << i - GUARD;
    }
  }
}

TEST(NumioFormat, BufferLengthsAreHonoured) {
  int errval = 0;
  check_buffer_lengths(
      "num_long2str", [&](char* b, size_t n) { return num_long2str(b, n, -2147483647, &errval); },
      true);
  check_buffer_lengths(
      "num_long2hex", [&](char* b, size_t n) { return num_long2hex(b, n, -17, &errval); }, true);
  check_buffer_lengths(
      "double2s", [](char* b, size_t n) { return double2s(b, n, -1.0 / 3.0e-10, 12); }, true);
  check_buffer_lengths(
      "num_double2str plain",
      [&](char* b, size_t n) { return num_double2str(b, n, 123456789, "", 7, &errval); }, true);
  check_buffer_lengths(
      "num_double2str unit",
      [&](char* b, size_t n) { return num_double2str(b, n, 0.123, "mm", 7, &errval); }, true);
  check_buffer_lengths(
      "num_double2str unit in parentheses",
      [&](char* b, size_t n) { return num_double2str(b, n, -2.5, "1+mm", 7, &errval); }, true);
  // The functions passed with false have no error value to set: they return the buffer even when
  // the text is cut.
  check_buffer_lengths(
      "num_errval2str", [](char* b, size_t n) { return num_errval2str(b, n, NumNoAccumulator); },
      false);
  check_buffer_lengths(
      "num_errval2str unknown", [](char* b, size_t n) { return num_errval2str(b, n, 99); }, false);
  const NumInstr ins[] = {{static_cast<int>(NumCmd::PUSHVAL), 0, -1.5e-7, nullptr},
                          {static_cast<int>(NumCmd::DEGF2DEGC), 1, 0.0, nullptr}};
  for (const NumInstr& i : ins) {
    check_buffer_lengths(
        "numprog_ins2str", [&](char* b, size_t n) { return numprog_ins2str(b, n, &i); }, false);
  }
  // A cut result of a function with an error value reports NumWriteError.
  char small[4];
  EXPECT_EQ(num_double2str(small, sizeof(small), 0.1, "mm", 7, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
  // The cut text "100" still looks like a complete number but has lost its unit, so callers must
  // go by the null result and not by the buffer.
  EXPECT_STREQ(small, "100");
  EXPECT_EQ(num_long2str(small, 0, 1, &errval), nullptr);
  EXPECT_EQ(errval, NumWriteError);
}

TEST(NumioFormat, RoundTripInUnits) {
  // The fixed seed repeats the same values on each run of a build, so a failure can be reproduced.
  std::mt19937_64 rng(20160322);
  std::uniform_real_distribution<double> decade(-20.0, 20.0);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  const char* units[] = {"", "mm", "deg", "nm", "keV"};
  char buffer[128];
  int failures = 0;
  for (int i = 0; i < 4000; ++i) {
    const double sign = (i % 2 == 0) ? 1.0 : -1.0;
    // The mantissa lies in [1, 10) and the exponent runs from -20 to 19.
    const double v = sign * mantissa(rng) * std::pow(10.0, std::floor(decade(rng)));
    for (const char* unit : units) {
      int errval = -1;
      if (num_double2str(buffer, sizeof(buffer), v, unit, 7, &errval) == nullptr) {
        ADD_FAILURE() << "value " << v << " unit '" << unit << "' errval " << errval;
        ++failures;
        continue;
      }
      const char* tail = nullptr;
      const double back = num_str2double(buffer, &tail, &errval);
      // The worst case is a mantissa near 1: 1.0000005 rounded to 7 digits is off by 5e-7, and the
      // tolerance adds only a sliver for dividing and multiplying by the unit. The tail must be
      // empty, which shows that the unit was read too.
      if (errval != NumSuccess || *tail != '\0' ||
          std::fabs(back - v) > NUMFORMAT_ROUNDTRIP_RTOL * std::fabs(v)) {
        ADD_FAILURE() << "value " << v << " written as '" << buffer << "' reads " << back;
        ++failures;
      }
    }
    // Ends the run early, so that a general fault does not print up to 20000 messages.
    ASSERT_LT(failures, 10);
  }
}

}  // namespace
