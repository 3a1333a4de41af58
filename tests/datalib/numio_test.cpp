/*
 * Checks the small text helpers: error messages, the compare that ignores case, and the version
 * text.
 */
#include "datalib/numio/numio.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NumioText, ErrorTextsAndCaseCompare) {
  struct Row {
    int errval;
    const char* text;
  };
  // Code 13 has the same text as codes outside the table, such as 18 and -1, so the text alone
  // does not identify the code.
  const Row rows[] = {
      {0, "success"},
      {1, "memory allocation failed"},
      {2, "error scanning expression"},
      {3, "missing comma in expression"},
      {4, "bad parenthesis in expression"},
      {5, "expression is not a float number"},
      {6, "unknown float function in expression"},
      {7, "domain error"},
      {8, "expression is not an integer number"},
      {9, "integer overflow"},
      {10, "division by zero"},
      {11, "error writing value"},
      {12, "undefined variable"},
      {13, "unknown error value"},
      {14, "error creating program"},
      {15, "unknown program instruction"},
      {16, "not enough program registers"},
      {17, "bad unit"},
      {18, "unknown error value"},
      {-1, "unknown error value"},
  };
  char buffer[64];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.errval);
    EXPECT_STREQ(num_errval2str(buffer, sizeof(buffer), row.errval), row.text);
  }
  // Without a buffer, or with one of size 0, there is nowhere to put the message and null is
  // returned.
  EXPECT_EQ(num_errval2str(nullptr, 10, 0), nullptr);
  EXPECT_EQ(num_errval2str(buffer, 0, 0), nullptr);

  EXPECT_EQ(num_strncasecmp("abc", "ABd", 2), 0);
  // Where one text is the start of the other, the shorter one counts as smaller, unless the length
  // limit ends the compare first.
  EXPECT_GT(num_strncasecmp("abc", "ab", 3), 0);
  EXPECT_LT(num_strncasecmp("ab", "abc", 3), 0);
  EXPECT_EQ(num_strncasecmp("YES", "yes", 3), 0);
  EXPECT_EQ(num_strncasecmp("x", "y", 0), 0);
  // A null text compares equal to an empty one.
  EXPECT_EQ(num_strncasecmp(nullptr, "", 5), 0);
  EXPECT_NE(std::strstr(numio_version(), "numio : V"), nullptr);
}

}  // namespace
