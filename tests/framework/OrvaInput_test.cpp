/*
 * Checks the text side of the input library, first its string helpers and then the prompts that
 * read answers from a stream. Most tests walk a table of rows, with a trace naming the row that
 * failed. Helpers that write into a caller's buffer are also run on guarded memory, and EditLine
 * gets a long run of generated lines judged by properties instead of fixed results. The prompt
 * tests feed scripted answers through a temporary file and capture standard output, so nobody has
 * to type and the prompt text itself can be compared.
 */
#include "framework/OrvaInput.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/OrvaError.h"
#include "tests/support/guarded_buffer.h"

namespace {

// EditLine on a copy of in.
std::string edit(int flags, const std::string& in) {
  // EditLine works in place, so it needs writable memory with a terminator. The added null also
  // makes empty input a valid one-byte text.
  std::vector<char> buf(in.begin(), in.end());
  buf.push_back('\0');
  EXPECT_EQ(EditLine(flags, buf.data()), buf.data());
  return buf.data();
}

// The rows pin the single flag bits: 1 drops all white space, 2 trims both ends, 4 and 8 change
// case, 16 cuts from the hash sign. With 12 both case bits are set and lower case wins. Even with
// flags 0 a tab becomes a blank and an inner run shrinks to one, but leading white space keeps its
// length: tab, blank, "a  b" and two tabs give two blanks, "a b" and one blank.
TEST(OrvaInput, EditLineFlags) {
  struct Row {
    int flags;
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {ORVAINPUT_EDIT_PROMPT, "  one\t two   # a comment", "one two"},
      {ORVAINPUT_EDIT_PROMPT, "\t\t", ""},
      {ORVAINPUT_EDIT_PROMPT, "#only a comment", ""},
      {ORVAINPUT_EDIT_EXPRESSION, " 2 * pi\t# half turn", "2*pi"},
      {ORVAINPUT_EDIT_FLAG, " TRUE\t# c", " true "},
      {0, "a\tb", "a b"},
      {0, "\t a  b\t\t", "  a b "},
      {0, "a\n\r\vb", "a b"},
      {0, "a#b", "a#b"},
      {1, " a b\tc \n", "abc"},
      {2, "  a  b  ", "a b"},
      {2, "\n\r\v\f", ""},
      {16, "ab  # c", "ab "},
      {4, "Mixed Case", "MIXED CASE"},
      {8, "Mixed Case", "mixed case"},
      {12, "Mixed", "mixed"},
      {31, " A b\t# C", "ab"},
      {0, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.flags) + " \"" + r.in + "\"");
    EXPECT_EQ(edit(r.flags, r.in), r.out);
  }
  EXPECT_EQ(EditLine(ORVAINPUT_EDIT_PROMPT, nullptr), nullptr);
}

// The length counts the terminator, so "Hello" with 3 gives "He" and with 6 still fits whole. A
// negative conversion lowers, a positive one raises, and 0 keeps the case. A null source yields an
// empty text, while a length of 0 or less writes nothing and returns null.
TEST(OrvaInput, CopyLineCutsAndConverts) {
  struct Row {
    const char* in;
    int len;
    int conversion;
    const char* out;  // null: nothing written
  };
  const Row rows[] = {
      {"Hello", 10, 0, "Hello"}, {"Hello", 3, 0, "He"},    {"Hello", 10, -1, "hello"},
      {"Hello", 10, 1, "HELLO"}, {"Hello", 6, 1, "HELLO"}, {nullptr, 5, 0, ""},
      {"Hello", 1, 0, ""},       {"Hello", 0, 0, nullptr}, {"Hello", -3, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in ? r.in : "(null)") + " len " + std::to_string(r.len));
    // The preset text shows whether the call wrote at all; an empty result would replace it with
    // "".
    char buf[16] = "untouched";
    const char* res = CopyLine(r.in, buf, r.len, r.conversion);
    if (r.out == nullptr) {
      EXPECT_EQ(res, nullptr);
      EXPECT_STREQ(buf, "untouched");
    } else {
      EXPECT_EQ(res, buf);
      EXPECT_STREQ(buf, r.out);
    }
  }
  char self[] = "abcdef";
  CopyLine(self + 2, self, 10, 1);  // source inside the destination
  EXPECT_STREQ(self, "CDEF");
  EXPECT_EQ(CopyLine("x", nullptr, 5, 0), nullptr);
}

// Right and Left name the side of the separator that is kept, FR splits at the last occurrence and
// FL at the first. Occurrences may overlap: "aaa" at "aa" is last found at 1, leaving "a" on the
// left and nothing on the right. Without a match, or with an empty or null separator, RightFR and
// LeftFL deliver the whole text and the other two an empty one.
TEST(OrvaInput, SplitAtFirstAndLastOccurrence) {
  struct Row {
    const char* s1;
    const char* s2;
    const char* right_fr;
    const char* left_fr;
    const char* right_fl;
    const char* left_fl;
    int last_at;   // position returned by …FR, -1 none
    int first_at;  // position returned by …FL, -1 none
  };
  const Row rows[] = {
      {"a/b/c", "/", "c", "a/b", "b/c", "a", 3, 1},
      {"a::b::c", "::", "c", "a::b", "b::c", "a", 4, 1},
      {"/abc/", "/", "", "/abc", "abc/", "", 4, 0},
      {"aaa", "aa", "", "a", "a", "", 1, 0},
      {"abc", "/", "abc", "", "", "abc", -1, -1},
      {"abc", "", "abc", "", "", "abc", -1, -1},
      {"abc", nullptr, "abc", "", "", "abc", -1, -1},
      {nullptr, "/", "", "", "", "", -1, -1},
  };
  using Split = const char* (*)(const char*, const char*, char*, int);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.s1 ? r.s1 : "(null)") + " at " + (r.s2 ? r.s2 : "(null)"));
    const struct {
      Split f;
      const char* out;
      int at;
    } calls[] = {{RightFR, r.right_fr, r.last_at},
                 {LeftFR, r.left_fr, r.last_at},
                 {RightFL, r.right_fl, r.first_at},
                 {LeftFL, r.left_fl, r.first_at}};
    for (const auto& c : calls) {
      char buf[16] = "untouched";
      const char* at = c.f(r.s1, r.s2, buf, sizeof buf);
      EXPECT_STREQ(buf, c.out);
      if (c.at < 0) {
        EXPECT_EQ(at, nullptr);
      } else {
        // The returned pointer refers to the separator inside the source, not to the buffer. Rows
        // with a null source have position -1 and so do not reach this addition.
        EXPECT_EQ(at, r.s1 + c.at);
      }
    }
  }
  char path[] = "dir/sub/name.olm";
  RightFR(path, "/", path, sizeof path);  // result written over its own source
  EXPECT_STREQ(path, "name.olm");
  char keep[] = "abc";
  // Unlike CopyLine, a split with length 0 still reports where the separator is.
  EXPECT_NE(LeftFL("a,b", ",", keep, 0), nullptr);  // len 0: nothing written
  EXPECT_STREQ(keep, "abc");
}

TEST(OrvaInput, BufferWritersCutTerminateAndStayInside) {
  using Split = const char* (*)(const char*, const char*, char*, int);
  const char* text = "first/second/third";
  // The first argument is the result with nothing cut, in upper case because the conversion is 1.
  // The lambda just forwards the buffer and size it is handed.
  guarded_expect_cuts("FIRST/SECOND/THIRD", [&](char* b, size_t n) {
    EXPECT_EQ(CopyLine(text, b, static_cast<int>(n), 1), b);
  });
  const struct {
    const char* name;
    Split f;
    const char* sep;
    const char* full;
  } rows[] = {{"RightFR", RightFR, "/", "third"},        {"LeftFR", LeftFR, "/", "first/second"},
              {"RightFL", RightFL, "/", "second/third"}, {"LeftFL", LeftFL, "/", "first"},
              {"RightFR none", RightFR, "#", text},      {"LeftFL none", LeftFL, "#", text}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The returned position is ignored here because the split test above already compares it.
    guarded_expect_cuts(r.full,
                        [&](char* b, size_t n) { r.f(text, r.sep, b, static_cast<int>(n)); });
  }
  // EditLine edits in place: nothing beyond the input's terminator is touched.
  for (int flags : {0, 1, 2, 4, 16, 18, 24, 31}) {
    SCOPED_TRACE(flags);
    const std::string in = " \tab  Cd\t# e ";
    // The buffer is requested at exactly the text plus its terminator, 14 bytes for these 13
    // characters, so a write one byte too far already leaves it.
    GuardedBuffer g = guarded_make(in.size() + 1);
    std::memcpy(g.data(), in.c_str(), in.size() + 1);
    EditLine(flags, g.data());
    EXPECT_TRUE(guarded_intact(g));
    EXPECT_LE(std::strlen(g.data()), in.size());
  }
}

// Properties of one EditLine result out for input in under flags.
void edit_check(int flags, const std::string& in, const std::string& out) {
  // strchr also finds the terminator of its search string, so a null character would count as
  // white space without the second test.
  auto white = [](char c) { return std::strchr(" \t\r\n\f\v", c) != nullptr && c != '\0'; };
  std::string kept = in;
  if (flags & ORVAINPUT_EDIT_UNCOMMENT) kept = kept.substr(0, kept.find('#'));
  ASSERT_LE(out.size(), kept.size());
  ASSERT_EQ(out.find('\t'), std::string::npos);
  // Nothing but white space is removed or changed, apart from the case.
  std::string dense_in;
  std::string dense_out;
  for (char c : kept) {
    if (!white(c)) dense_in += c;
  }
  for (char c : out) {
    if (!white(c)) dense_out += c;
  }
  for (char& c : dense_in) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Lower is tested first to match EditLine, where it wins if both case bits are set.
    if (flags & ORVAINPUT_EDIT_LOWER) {
      c = static_cast<char>(std::tolower(u));
    } else if (flags & ORVAINPUT_EDIT_UPPER) {
      c = static_cast<char>(std::toupper(u));
    }
  }
  ASSERT_EQ(dense_out, dense_in);
  if (flags & ORVAINPUT_EDIT_NOWHITE) {
    ASSERT_EQ(out, dense_out);
  } else {
    // Leading white space is exempt because without trimming it keeps its length. If the text is
    // all white space, the start is set to the end and the loop does not run.
    const size_t first = out.find_first_not_of(" \t\r\n\f\v");
    for (size_t i = first == std::string::npos ? out.size() : first; i + 1 < out.size(); ++i) {
      ASSERT_FALSE(white(out[i]) && white(out[i + 1])) << "run of white space at " << i;
    }
  }
  if (flags & (ORVAINPUT_EDIT_NOWHITE | ORVAINPUT_EDIT_TRIM)) {
    // The empty test must come first, since front and back are undefined on an empty string.
    ASSERT_TRUE(out.empty() || (!white(out.front()) && !white(out.back())));
  }
  ASSERT_EQ(edit(flags, out), out) << "editing twice changes the text";
}

// Random and mutated lines under random flags: EditLine stays inside its text
// and every result keeps the properties above.
TEST(OrvaInput, EditLineRobustAgainstRandomInput) {
  constexpr int ORVAINPUT_FUZZ_INPUTS = 100000;
  // Blank, tab and hash sign appear twice to be drawn more often. There is no null character,
  // which would end the text early for EditLine while edit_check still saw the full string.
  const std::string alphabet = std::string("  \t\t\r\n\v\f##aAzZ09$~{}[]/.,=*+-\x01\x1b\x7f\xe9");
  const std::vector<std::string> seeds = {"  one\t two   # comment", "\tTRUE # flag",
                                          " 2 * pi # half turn", "${HOME}/x.olm,1,10"};
  // A fixed seed makes the generator deliver the same number sequence on each run.
  std::mt19937 rng(41u);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int i = 0; i < ORVAINPUT_FUZZ_INPUTS; ++i) {
    std::string in;
    if (i % 2 == 0) {
      // This branch sees even i only, so a long line of 2000 to 9999 characters comes once in 1994
      // rounds, 51 times in all; the others have 0 to 39.
      const size_t n = i % 997 == 0 ? 2000 + pick(8000) : pick(40);
      for (size_t k = 0; k < n; ++k) in += alphabet[pick(alphabet.size())];
    } else {
      in = seeds[pick(seeds.size())];
      for (size_t m = 1 + pick(4); m > 0; --m) {
        // The position may equal the size, which lets an insertion append. A replacement there has
        // no character to change and is skipped.
        const size_t at = pick(in.size() + 1);
        if (pick(2) == 0) {
          in.insert(at, 1 + pick(3), alphabet[pick(alphabet.size())]);
        } else if (at < in.size()) {
          // Values run from 1 to 255, so no null character can shorten the line.
          in[at] = static_cast<char>(1 + pick(255));
        }
      }
    }
    // 0 to 31 covers each combination of the five flag bits.
    const int flags = static_cast<int>(pick(32));
    GuardedBuffer g = guarded_make(in.size() + 1);
    std::memcpy(g.data(), in.c_str(), in.size() + 1);
    ASSERT_EQ(EditLine(flags, g.data()), g.data());
    ASSERT_TRUE(guarded_intact(g));
    SCOPED_TRACE(std::to_string(flags) + " \"" + in + "\"");
    edit_check(flags, in, g.data());
    // Stops at the first bad line; otherwise the loop would go on after edit_check had given up.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(OrvaInput, Version) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(OrvaInputVersion()).rfind("OrvaInput V", 0), 0u);
}

// A stream holding the scripted answers.
struct ScriptedInput {
  FILE* f = std::tmpfile();
  explicit ScriptedInput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    // A stream must be repositioned between writing and reading, and the answers have to be read
    // from the first byte.
    std::rewind(f);
  }
  ~ScriptedInput() { std::fclose(f); }
};

TEST(OrvaInputPrompt, PromptTextsWithDefaults) {
  // With nothing to read, each prompt meets the end of the input at once.
  ScriptedInput in("");
  int i = 0;
  int32_t l = 0;
  float r = 0;
  double d = 0;
  char line[1024];
  std::string s;
  testing::internal::CaptureStdout();
  GetInteger(in.f, &i, 1, "Int", -3);
  GetLong(in.f, &l, 1, "First image of input sequence 1", 5);
  GetReal(in.f, &r, 1, "Real", 0.5f);
  GetDouble(in.f, &d, 1, "Double", 1e-10);
  GetLine(in.f, line, 1, "Input sequence 1", "input.olm");
  GetString(in.f, s, 1, "String", "a b");
  // The flag 0 leaves the bracketed default out of the prompt, although 5 is still passed.
  GetLong(in.f, &l, 0, "No default", 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Int [-3] : First image of input sequence 1 [5] : Real [0.5] : Double [1e-10] : "
            "Input sequence 1 [input.olm] : String [a b] : No default : ");
  // At the end of the input every prompt took its default.
  EXPECT_EQ(i, -3);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(r, 0.5f);
  EXPECT_EQ(d, 1e-10);
  EXPECT_STREQ(line, "input.olm");
  EXPECT_EQ(s, "a b");
}

// The start value 99 differs from the default 5, so a default taken and a variable left alone can
// be told apart. White space and comments are removed first, so a line with only those counts as
// empty and takes the default, or gives NoDefault when the flag is 0. Exactly three dots skip the
// prompt; four are treated as a number and fail.
TEST(OrvaInputPrompt, AnswersToANumber) {
  struct Row {
    const char* answer;
    int flag;
    int status;
    int32_t value;  // value after the call; 99 means unchanged
  };
  const Row rows[] = {
      {"7\n", 1, Success, 7},
      {"2 * 3   # six\n", 1, Success, 6},
      {"\n", 1, Success, 5},
      {"   \t \n", 1, Success, 5},
      {"# only a comment\n", 1, Success, 5},
      {"", 1, Success, 5},
      {"\n", 0, NoDefault, 99},
      {"...\n", 1, SkipInput, 99},
      {"...", 1, SkipInput, 99},
      {"....\n", 1, NoFloatNumber, 99},
      {"$EXIT\n", 1, Abort, 99},
      {"$eod\n", 1, Abort, 99},
      {"\\\\\n", 1, Abort, 99},
      {"1\x04\n", 1, Abort, 99},
      {"abc\n", 1, ScanError, 99},
      {"1/0\n", 1, DivByZero, 99},
      {"$nul\n", 1, NoFloatNumber, 99},  // the empty text is for text prompts only
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    ScriptedInput in(row.answer);
    int32_t v = 99;
    testing::internal::CaptureStdout();
    const int status = GetLong(in.f, &v, row.flag, "n", 5);
    // This call also ends the capture, which must happen before the next CaptureStdout because
    // only one can be active.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(v, row.value);
  }
  // Float answers with units.
  ScriptedInput in("1.5_mm\n");
  float r = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetReal(in.f, &r, 1, "r", 0), Success);
  testing::internal::GetCapturedStdout();
  // The unit scales the answer, 1.5 times 0.001, and the tolerance allows for float rounding.
  EXPECT_NEAR(r, 0.0015f, 1e-9f);
}

// An empty answer with the default "..." gives SkipInput, so a default is subject to the skip rule
// just like typed text. "$NIX and more" shows that text after the code is ignored. On skip and
// abort the old value stays.
TEST(OrvaInputPrompt, AnswersToAText) {
  struct Row {
    const char* answer;
    const char* defval;
    int status;
    const char* value;
  };
  const Row rows[] = {
      {"  run  one.olm   # comment\n", "d", Success, "run one.olm"},
      {"\n", "input.olm", Success, "input.olm"},
      {"$nul\n", "input.olm", Success, ""},
      {"$NIX and more\n", "input.olm", Success, ""},
      {"\n", "...", SkipInput, "old"},
      {"...\n", "input.olm", SkipInput, "old"},
      {"$Exit\n", "input.olm", Abort, "old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    {
      ScriptedInput in(row.answer);
      char line[1024] = "old";
      testing::internal::CaptureStdout();
      EXPECT_EQ(GetLine(in.f, line, 1, "t", row.defval), row.status);
      testing::internal::GetCapturedStdout();
      EXPECT_STREQ(line, row.value);
    }
    {
      // GetString needs its own stream, because GetLine has already consumed the answer from the
      // first.
      ScriptedInput in(row.answer);
      std::string s = "old";
      testing::internal::CaptureStdout();
      EXPECT_EQ(GetString(in.f, s, 1, "t", row.defval), row.status);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(s, row.value);
    }
  }
}

TEST(OrvaInputPrompt, LongAnswersAreCutAndNeverOverrun) {
  // A 4,000-character answer keeps 1023 characters; the rest of its line does not answer the
  // next prompt.
  const std::string answer(4000, 'a');
  // The last answer has no line end, so the end of the input must complete it too.
  ScriptedInput in(answer + "\nsecond\n" + std::string(2000, 'b'));
  // GetLine is told no size, so the caller has to provide room for 1023 characters and the
  // terminator.
  GuardedBuffer g = guarded_make(1024);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLine(in.f, g.data(), 1, "t", "d"), Success);
  EXPECT_TRUE(guarded_intact(g));
  EXPECT_EQ(std::string(g.data()), answer.substr(0, 1023));
  std::string s;
  // Gets "second" only if the remaining 2977 characters of the first line were discarded.
  EXPECT_EQ(GetString(in.f, s, 1, "t", "d"), Success);
  EXPECT_EQ(s, "second");
  EXPECT_EQ(GetString(in.f, s, 1, "t", "d"), Success);
  EXPECT_EQ(s, std::string(1023, 'b'));
  // A default of 4,000 characters is cut as well.
  GuardedBuffer g2 = guarded_make(1024);
  // The stream is used up by now, so this prompt falls back to its default.
  EXPECT_EQ(GetLine(in.f, g2.data(), 1, "t", answer.c_str()), Success);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(guarded_intact(g2));
  EXPECT_EQ(std::strlen(g2.data()), 1023u);
}

// Codes match from the first character in either case and by their first four characters, so
// "$EXI" aborts but " $exi" does not. Two backslashes abort at index 2 but not at index 3, while
// the character 4 also counts in the middle. Three dots may be followed only by a line end.
TEST(OrvaInputPrompt, AnswerChecks) {
  struct Row {
    const char* s;
    int abort, skip, null, dflt;
  };
  const Row rows[] = {
      {"$exit", 1, 0, 0, 0},  {"$EXI", 1, 0, 0, 0},    {"$Eod\n", 1, 0, 0, 0},
      {"ab\\\\", 1, 0, 0, 0}, {"abc\\\\", 0, 0, 0, 0}, {"x\x04y", 1, 0, 0, 0},
      {"exit", 0, 0, 0, 0},   {" $exi", 0, 0, 0, 0},   {"...", 0, 1, 0, 0},
      {"...\n", 0, 1, 0, 0},  {"...\r\n", 0, 1, 0, 0}, {"....", 0, 0, 0, 0},
      {" ...", 0, 0, 0, 0},   {"..", 0, 0, 0, 0},      {"$nul", 0, 0, 1, 0},
      {"$NIX", 0, 0, 1, 0},   {"a$nul", 0, 0, 0, 0},   {"", 0, 0, 0, 1},
      {" \n", 0, 0, 0, 1},    {"x", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.s);
    // Both sides are reduced to true or false, so a check may return any nonzero value for yes.
    EXPECT_EQ(AbortCheck(row.s) != 0, row.abort != 0);
    EXPECT_EQ(SkipCheck(row.s) != 0, row.skip != 0);
    EXPECT_EQ(NullCheck(row.s) != 0, row.null != 0);
    EXPECT_EQ(DefaultCheck(row.s) != 0, row.dflt != 0);
  }
  EXPECT_EQ(AbortCheck(nullptr), 0);
  EXPECT_EQ(SkipCheck(nullptr), 0);
  EXPECT_EQ(NullCheck(nullptr), 0);
  // A null pointer is no answer at all, so unlike the empty text it does not ask for the default.
  EXPECT_EQ(DefaultCheck(nullptr), 0);
}

}  // namespace
