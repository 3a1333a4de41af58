/*
 * Checks the string helpers, mostly with tables of inputs and expected results that include null
 * pointers, empty strings and sizes too small for the text. The in-place editors, the splitter and
 * the tokenizers get writable arrays, because they work on the caller's text. Several cases use
 * one buffer as both source and target. The last test passes the buffer writers to
 * guarded_expect_cuts along with the text they are expected to produce.
 */
#include "datalib/strlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/guarded_buffer.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables fix only its sign and not its size: for
// -7 this is 0 - 1 = -1.
int strlib_test_sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(Strlib, NcasecmpComparesLowerCasedPrefixes) {
  struct Row {
    const char* s1;
    const char* s2;
    size_t n;
    int sign;
  };
  // A length beyond the terminator, as in the row with 100, must not read on. A null pointer
  // compares like an empty string. The last row needs unsigned comparison: 0xe9 is 233 and above
  // 'a' = 97, but would be negative as a signed char.
  const Row rows[] = {
      {".GZ", ".gz", 3, 0}, {".zip", ".Z", 2, 0}, {"", ".Z", 2, -1},    {"abc", "abd", 3, -1},
      {"abc", "abd", 2, 0}, {"B", "a", 1, 1},     {"ab", "abc", 3, -1}, {"ABC", "abc", 100, 0},
      {"x", "y", 0, 0},     {nullptr, "", 4, 0},  {"a", nullptr, 1, 1}, {nullptr, "A", 1, -1},
      {"\xe9", "a", 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.s1 ? r.s1 : "(null)") + " / " + (r.s2 ? r.s2 : "(null)"));
    EXPECT_EQ(strlib_test_sign(strlib_ncasecmp(r.s1, r.s2, r.n)), r.sign);
  }
}

TEST(Strlib, ConcatCutsAndAppendsInPlace) {
  char buf[8];
  // Ten characters go into eight bytes: seven are kept and the last byte holds the terminator.
  EXPECT_EQ(strlib_concat(buf, sizeof buf, "abcd", "efghij"), buf);
  EXPECT_STREQ(buf, "abcdefg");

  char grow[16] = "abc";
  strlib_concat(grow, sizeof grow, grow, "def");  // a is the buffer: b is appended
  EXPECT_STREQ(grow, "abcdef");
  strlib_concat(grow, sizeof grow, "x", grow);  // b is the buffer: read before it is overwritten
  EXPECT_STREQ(grow, "xabcdef");
  // grow holds "xabcdef" here, so the source starts one byte after the target and the text has to
  // move down over itself.
  strlib_concat(grow, sizeof grow, grow + 1, "!");  // a inside the buffer
  EXPECT_STREQ(grow, "abcdef!");

  // The 3 limits what is taken from the second string, not the whole result: "ab" plus "cde".
  strlib_nconcat(buf, sizeof buf, "ab", "cdefgh", 3);
  EXPECT_STREQ(buf, "abcde");
  strlib_nconcat(buf, sizeof buf, nullptr, nullptr, 3);
  EXPECT_STREQ(buf, "");
  // With size 0 there is no room even for a terminator, so null is returned instead of the buffer.
  EXPECT_EQ(strlib_concat(buf, 0, "a", "b"), nullptr);
  EXPECT_EQ(strlib_concat(nullptr, 8, "a", "b"), nullptr);
}

TEST(Strlib, ClassifiesCharactersAndWords) {
  for (char c : std::string(" \t\r\n\f\v")) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_TRUE(strlib_is_white(c));
    EXPECT_EQ(strlib_is_crlf(c) != 0, c == '\r' || c == '\n');
  }
  for (char c : std::string("a.#\x01\x7f")) EXPECT_FALSE(strlib_is_white(c));
  // The loops over std::string above do not visit a terminator, so it is tested separately.
  EXPECT_FALSE(strlib_is_white('\0'));
  EXPECT_FALSE(strlib_is_crlf('\0'));

  struct Row {
    const char* s;
    bool skip;   // strlib_is_no_skip gives 0
    bool empty;  // strlib_is_empty gives 1
  };
  // The whole string has to be one of the skip marks: one more dot or a trailing blank makes it
  // ordinary text. Null counts as empty but not as a skip mark.
  const Row rows[] = {{".", true, false},    {"-", true, false},           {"...", true, false},
                      {"--", false, false},  {"....", false, false},       {". ", false, false},
                      {"", false, true},     {" \t\r\n\f\v", false, true}, {" a ", false, false},
                      {nullptr, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.s ? r.s : "(null)");
    EXPECT_EQ(strlib_is_no_skip(r.s) == 0, r.skip);
    EXPECT_EQ(strlib_is_empty(r.s), r.empty ? 1 : 0);
  }
  // Two blanks and one tab precede the first other character, which makes 3.
  EXPECT_EQ(strlib_spn("  \tab", " \t"), 3u);
  EXPECT_EQ(strlib_spn("abc", ""), 0u);
  EXPECT_EQ(strlib_spn(nullptr, " "), 0u);
}

TEST(Strlib, InPlaceEditors) {
  using Editor = char* (*)(char*);
  struct Row {
    const char* name;
    Editor edit;
    const char* in;
    const char* out;
  };
  // uncomment cuts at the first # and keeps the blank before it. trimcrlf takes only line ends off
  // both sides, while collapse turns a run of white space into one blank, at the ends too.
  const Row rows[] = {
      {"uncomment", strlib_uncomment, "a = 1 # one # two", "a = 1 "},
      {"uncomment none", strlib_uncomment, "abc", "abc"},
      {"trim", strlib_trim, " \t a  b \r\n", "a  b"},
      {"trim white only", strlib_trim, " \v\f ", ""},
      {"trimcrlf", strlib_trimcrlf, "\r\n a \t\n", " a \t"},
      {"collapse", strlib_collapse, "  a \t\n b  ", " a b "},
      {"collapse none", strlib_collapse, "ab", "ab"},
      {"toupper", strlib_toupper, "Mixed 1.gz", "MIXED 1.GZ"},
      {"tolower", strlib_tolower, "Mixed 1.GZ", "mixed 1.gz"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The editors write to their argument, so each literal is copied, with its terminator, into a
    // buffer of its exact size.
    std::vector<char> buf(r.in, r.in + std::strlen(r.in) + 1);
    // The start of the buffer must come back, so trimming on the left has to move the text down,
    // not return a pointer further in.
    EXPECT_EQ(r.edit(buf.data()), buf.data());
    EXPECT_STREQ(buf.data(), r.out);
    EXPECT_EQ(r.edit(nullptr), nullptr);
  }
}

TEST(Strlib, SplitStoresAtMostScMinusOneWords) {
  struct Row {
    const char* in;
    int sc;
    std::vector<std::string> words;
  };
  // sc counts the entries of the array, one of which is needed for the closing null pointer: with
  // 3 only "a" and "bb" fit, with 1 no word does.
  const Row rows[] = {
      {"  a  bb c ", 3, {"a", "bb"}},
      {"  a  bb c ", 10, {"a", "bb", "c"}},
      {"one", 2, {"one"}},
      {"one two", 1, {}},
      {" \t\n ", 4, {}},
      {"", 4, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in) + " sc " + std::to_string(r.sc));
    std::vector<char> buf(r.in, r.in + std::strlen(r.in) + 1);
    // Filling the entries with a non-null pointer makes both checks below meaningful: sv[n] must
    // have been set to null, and sv[sc], just past the permitted entries, must still hold the
    // filler.
    std::vector<char*> sv(r.sc + 1, buf.data());  // one spare entry stays untouched
    const int n = strlib_split(sv.data(), r.sc, buf.data());
    ASSERT_EQ(n, static_cast<int>(r.words.size()));
    for (int i = 0; i < n; ++i) EXPECT_STREQ(sv[i], r.words[i].c_str());
    EXPECT_EQ(sv[n], nullptr);
    EXPECT_EQ(sv[r.sc], buf.data());
  }
  char* sv[2] = {nullptr, nullptr};
  char text[] = "a b";
  EXPECT_EQ(strlib_split(sv, 0, text), 0);
  EXPECT_EQ(strlib_split(nullptr, 2, text), 0);
  // A non-null start value shows that the call with null text really stores the closing null
  // pointer.
  sv[0] = text;
  EXPECT_EQ(strlib_split(sv, 2, nullptr), 0);
  EXPECT_EQ(sv[0], nullptr);
}

TEST(Strlib, ParamTakesNumberedField) {
  struct Row {
    const char* s;
    char sep;
    int parno;
    const char* out;  // null: no field
  };
  // Fields count from 1, and neighbouring separators enclose an empty field. So "a," has two
  // fields and "" has one, while a number past the last gives null. A separator of '\0' never
  // splits, which leaves the whole string as field 1.
  const Row rows[] = {
      {"x,y,z", ',', 1, "x"},     {"x,y,z", ',', 2, "y"},     {"x,y,z", ',', 3, "z"},
      {"x,y,z", ',', 4, nullptr}, {"x,y,z", ',', 0, nullptr}, {"x,y,z", ',', -1, nullptr},
      {"a,,b", ',', 2, ""},       {"a,", ',', 2, ""},         {"a,", ',', 3, nullptr},
      {"", ',', 1, ""},           {"", ',', 2, nullptr},      {nullptr, ',', 1, ""},
      {"k=v", '=', 2, "v"},       {"x,y", '\0', 1, "x,y"},    {"x,y", '\0', 2, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.s ? r.s : "(null)") + " parno " + std::to_string(r.parno));
    // The old text makes sure that an empty field is really written and not just found there.
    char buf[16] = "unchanged";
    char* res = strlib_param(buf, sizeof buf, r.s, r.sep, r.parno);
    if (r.out == nullptr) {
      EXPECT_EQ(res, nullptr);
    } else {
      EXPECT_EQ(res, buf);
      EXPECT_STREQ(buf, r.out);
    }
  }
}

TEST(Strlib, TokenizerSkipsSeparatorsAndContinues) {
  char text[] = " ,a,, bb ,c, ";
  char* lasts = nullptr;
  std::vector<std::string> got;
  // Only the first call passes the text; later ones pass null and continue from lasts. Runs of
  // separators are skipped as a whole, so no empty token appears, unlike with strlib_param.
  for (char* t = strlib_tok_r(text, " ,", &lasts); t; t = strlib_tok_r(nullptr, " ,", &lasts)) {
    got.emplace_back(t);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "bb", "c"}));
  EXPECT_EQ(strlib_tok_r(nullptr, " ,", &lasts), nullptr);  // stays exhausted

  char other[] = "k=v;w";
  EXPECT_STREQ(strlib_tok(other, "=;"), "k");
  EXPECT_STREQ(strlib_tok(nullptr, "=;"), "v");
  // Without a separator set the remaining text comes back as one token.
  EXPECT_STREQ(strlib_tok(nullptr, nullptr), "w");
  EXPECT_EQ(strlib_tok(nullptr, "=;"), nullptr);
  EXPECT_EQ(strlib_tok_r(text, ",", nullptr), nullptr);
}

TEST(Strlib, NewstrCopiesAndVersion) {
  char src[] = "abc";
  auto copy = strlib_newstr(src);
  // Changing the source afterwards would show in the result if it shared the same memory.
  src[0] = 'x';
  EXPECT_STREQ(copy.get(), "abc");
  EXPECT_STREQ(strlib_newstr(nullptr).get(), "");
  EXPECT_EQ(std::string(strlib_version()).rfind("strlib : V", 0), 0u);
}

TEST(Strlib, BufferWritersCutTerminateAndStayInside) {
  // The lambdas take the size n they are given and never assume that the full text fits.
  guarded_expect_cuts(
      "abcdefghij", [](char* b, size_t n) { EXPECT_EQ(strlib_concat(b, n, "abcd", "efghij"), b); });
  guarded_expect_cuts("abcdefg", [](char* b, size_t n) {
    EXPECT_EQ(strlib_nconcat(b, n, "abcd", "efghij", 3), b);
  });
  guarded_expect_cuts("middle", [](char* b, size_t n) {
    EXPECT_EQ(strlib_param(b, n, "first,middle,last", ',', 2), b);
  });
  // a is the buffer itself: its own text may already fill it.
  guarded_expect_cuts("abcdefgh", [](char* b, size_t n) {
    // The first call writes at most "abcd" and the second appends to it. With n = 5 the buffer is
    // full after the first call, so the second must add nothing and keep the terminator in place.
    strlib_nconcat(b, n, "", "abcdefgh", 4);
    strlib_concat(b, n, b, "efgh");
  });
}

}  // namespace
