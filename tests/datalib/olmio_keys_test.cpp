/*
 * Checks how header keys are compared, how continuation depths are read from them and which keys
 * count as format keys. The comparison cases form one table, and a single loop runs each of them
 * in both directions. Only the sign of a comparison counts. An unknown mode ends the process, so
 * that case runs as a death test.
 */
#include <gtest/gtest.h>

#include <string>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Maps a result such as -7 to -1, so the tests do not depend on its size.
int sign_of(int x) {
  return (x > 0) - (x < 0);
}

struct CompareCase {
  const char* name;
  const char* key1;
  const char* key2;
  int mode;
  int expected;  // sign of the result
};

TEST(OlmCompareKeys, ModesCaseBlanksDepthsAndNumbers) {
  // The cases keep bare pointers into these strings, so the strings must outlive the table.
  const std::string long64(64, 'A');
  const std::string long_invalid = long64 + "~x";  // "~" beyond 64 characters: depth -1
  const std::string long_valid = long64 + "~1";    // depth 1, cut at "~"
  const std::string long_invalid2 = long64 + "~y";
  const std::string long_b = long64 + "B";
  const std::string long_c = long64 + "C";
  // A valid depth is cut off before the texts are compared, an invalid one stays part of the text.
  // So "Title~1" is compared as "Title", and the longer "Title~0" sorts after it. Depths decide
  // only between equal texts: 9 comes before 10 as a number, and -1 comes after the valid depths.
  // Text beyond 64 characters does not count.
  const CompareCase cases[] = {
      // Mode 0 keeps the case, ignores blanks and other non-graphic characters.
      {"mode 0 case differs", "abc", "ABC", 0, 1},
      {"mode 0 blanks ignored", "a b\tc", "abc", 0, 0},
      {"mode 0 plain order", "Alpha", "Beta", 0, -1},
      // Mode 1: case-insensitive.
      {"mode 1 case ignored", "Dim_1", "DIM_1", 1, 0},
      {"mode 1 inner blank", "Dim _1", "Dim_1", 1, 0},
      {"mode 1 shorter first", "Dim", "Dim_1", 1, -1},
      {"mode 1 OLM_ first", "OLM_Zeta", "Alpha", 1, -1},
      {"mode 1 OLM_ any case", "olm_zeta", "Alpha", 1, -1},
      {"mode 1 other key after OLM_", "Alpha", "OLM_Zeta", 1, 1},
      {"mode 1 blank before OLM_ is no prefix", " OLM_A", "OLM_B", 1, 1},
      {"mode 1 two OLM_ keys by text", "OLM_BinarySize", "OLM_BlockBoundary", 1, -1},
      // Continuation depths.
      {"key before its continuation", "Title", "Title~1", 1, -1},
      {"depth 1 before 2", "Title~1", "title~2", 1, -1},
      {"depth 9 before 10", "Title~9", "Title~10", 1, -1},
      {"same depth equal", "Title~3", "TITLE~3", 1, 0},
      {"leading zero depth", "Title~01", "Title~1", 1, 0},
      {"depth 0 is invalid, not cut", "Title~0", "Title~1", 1, 1},
      {"invalid depths compare as text", "A~x", "A~y", 1, -1},
      {"two invalid depths equal", long_invalid.c_str(), long_invalid2.c_str(), 1, 0},
      {"invalid depth after valid", long_invalid.c_str(), long_valid.c_str(), 1, 1},
      {"valid depth before invalid", long_valid.c_str(), long_invalid.c_str(), 1, -1},
      {"first 64 characters only", long_b.c_str(), long_c.c_str(), 1, 0},
      // Mode 2: numbers.
      {"9 before 10", "9", "10", 2, -1},
      {"10 after 9", "10", "9", 2, 1},
      {"-1 before 1", "-1", "1", 2, -1},
      {"-10 before -9", "-10", "-9", 2, -1},
      {"-9 after -10", "-9", "-10", 2, 1},
      {"leading zeros", "007", "7", 2, 0},
      {"plus sign dropped", "+5", "5", 2, 0},
      {"all zeros", "000", "0", 2, 0},
      {"empty is zero", "", "0", 2, 0},
      {"-0 below 0", "-0", "0", 2, -1},
      {"blanks inside numbers", " 1 2", "12", 2, 0},
      {"mode 2 case-insensitive", "a", "A", 2, 0},
      {"mode 2 block key depths", "1~1", "1", 2, 1},
      {"mode 1 numbers as text", "9", "10", 1, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_of(compare_keys(c.key1, c.key2, c.mode)), c.expected);
    // Swapping the keys must reverse the sign, which sorting relies on; equal keys stay at 0.
    EXPECT_EQ(sign_of(compare_keys(c.key2, c.key1, c.mode)), -c.expected);
  }
}

TEST(OlmCompareKeys, UnknownModeEndsTheProcess) {
  // The call runs in a child process, so the test program survives. An exit status keeps eight
  // bits, so exit(-1) would also be seen as 255. The empty pattern accepts any error output.
  EXPECT_EXIT(compare_keys("a", "b", 3), testing::ExitedWithCode(255), "");
}

// Without a tilde the depth is 0. With one, the rest must be a plain positive number that fits
// int32_t, otherwise the depth is -1. In "a~b~2" the 2 after the last tilde does not count as a
// depth.
TEST(OlmCompareKeys, DepthsAndFormatKeys) {
  struct DepthCase {
    const char* key;
    int32_t depth;
  } cases[] = {{"Title", 0},     {"Title~1", 1},           {"History-1~12", 12}, {"Title~", -1},
               {"Title~0", -1},  {"Title~1x", -1},         {"Title~-1", -1},     {"a~b~2", -1},
               {"Title~+1", -1}, {"Title~99999999999", -1}};
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(olm_key_depth(c.key), c.depth);
  }
  EXPECT_TRUE(olm_is_format_key("OLM_HeaderSize"));
  // The prefix must match in case here, whereas compare_keys in mode 1 accepts "olm_" as well.
  EXPECT_FALSE(olm_is_format_key("olm_HeaderSize"));
  EXPECT_FALSE(olm_is_format_key("OLM"));
}

}  // namespace
