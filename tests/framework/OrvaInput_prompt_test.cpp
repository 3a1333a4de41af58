/*
 * Checks the prompt functions by feeding them scripted answers from a temporary file and comparing
 * prompt text, returned status and stored value. An answer can give a value, take the default,
 * skip or abort, and in the last two cases the caller's variable must stay as it was. Standard
 * output is captured around the calls because the prompts are printed there. The last test takes
 * the four answer checks on their own, without a stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/OrvaError.h"
#include "framework/OrvaInput.h"
#include "tests/support/guarded_buffer.h"

namespace {

// A stream holding the scripted answers.
struct ScriptedInput {
  FILE* f = std::tmpfile();
  explicit ScriptedInput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    // Writing leaves the position at the end of the file, so without the rewind the first prompt
    // would already meet the end of the input.
    std::rewind(f);
  }
  ~ScriptedInput() { std::fclose(f); }
};

TEST(OrvaInputPrompt, PromptTextsWithDefaults) {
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
  // With flag 0 the default is neither shown in the prompt nor used. The 5 found in l afterwards
  // comes from the earlier GetLong call.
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

TEST(OrvaInputPrompt, AnswersToANumber) {
  struct Row {
    const char* answer;
    int flag;
    int status;
    int32_t value;  // value after the call; 99 means unchanged
  };
  // Blank and comment-only answers count as empty and take the default, or give NoDefault when the
  // flag is 0. Exactly three dots skip, while four are read as a number and fail. A number may be
  // an expression, so 2 * 3 gives 6.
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
    // 99 is neither the default nor any answer, so it shows whether a failing call has written to
    // the variable.
    int32_t v = 99;
    testing::internal::CaptureStdout();
    const int status = GetLong(in.f, &v, row.flag, "n", 5);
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
  // The unit scales the answer to metres: 1.5 mm is 0.0015.
  EXPECT_NEAR(r, 0.0015f, 1e-9f);
}

TEST(OrvaInputPrompt, AnswersToAText) {
  struct Row {
    const char* answer;
    const char* defval;
    int status;
    const char* value;
  };
  // Comments are cut off and runs of blanks shrink to one, so "  run  one.olm   # comment" becomes
  // "run one.olm". $nul gives an empty text where an empty line gives the default. A default of
  // "..." skips, just as if it had been typed.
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
      // GetLine and GetString get the same rows and must agree; both start from "old" to show when
      // nothing is stored.
      char line[1024] = "old";
      testing::internal::CaptureStdout();
      EXPECT_EQ(GetLine(in.f, line, 1, "t", row.defval), row.status);
      testing::internal::GetCapturedStdout();
      EXPECT_STREQ(line, row.value);
    }
    {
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
  // The last answer has no newline, so the cut is also tested where the input ends inside an
  // answer.
  ScriptedInput in(answer + "\nsecond\n" + std::string(2000, 'b'));
  // The buffer has room for exactly 1023 characters and the closing zero, so one character more
  // would damage the guard.
  GuardedBuffer g = guarded_make(1024);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLine(in.f, g.data(), 1, "t", "d"), Success);
  EXPECT_TRUE(guarded_intact(g));
  EXPECT_EQ(std::string(g.data()), answer.substr(0, 1023));
  std::string s;
  EXPECT_EQ(GetString(in.f, s, 1, "t", "d"), Success);
  EXPECT_EQ(s, "second");
  EXPECT_EQ(GetString(in.f, s, 1, "t", "d"), Success);
  EXPECT_EQ(s, std::string(1023, 'b'));
  // A default of 4,000 characters is cut as well.
  GuardedBuffer g2 = guarded_make(1024);
  // All scripted answers are used up by now, so this call falls back to its default of 4,000
  // characters.
  EXPECT_EQ(GetLine(in.f, g2.data(), 1, "t", answer.c_str()), Success);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(guarded_intact(g2));
  EXPECT_EQ(std::strlen(g2.data()), 1023u);
}

TEST(OrvaInputPrompt, AnswerChecks) {
  struct Row {
    const char* s;
    int abort, skip, null, dflt;
  };
  // Case does not matter and $exi is enough to abort, but a leading blank turns the keywords and
  // the dots into plain text. Two backslashes abort at offset 2 and not at offset 3. A line end
  // after the dots is ignored.
  const Row rows[] = {
      {"$exit", 1, 0, 0, 0},   {"$EXI", 1, 0, 0, 0},     {"$Eod\n", 1, 0, 0, 0},
      {"ab\\\\", 1, 0, 0, 0},  {"abc\\\\", 0, 0, 0, 0},  {"x\x04y", 1, 0, 0, 0},
      {"exit", 0, 0, 0, 0},    {" $exi", 0, 0, 0, 0},    {"...", 0, 1, 0, 0},
      {"...\n", 0, 1, 0, 0},   {"...\r\n", 0, 1, 0, 0},  {"....", 0, 0, 0, 0},
      {" ...", 0, 0, 0, 0},    {"..", 0, 0, 0, 0},       {"$nul", 0, 0, 1, 0},
      {"$NIX", 0, 0, 1, 0},    {"a$nul", 0, 0, 0, 0},    {"", 0, 0, 0, 1},
      {" \n", 0, 0, 0, 1},     {"x", 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.s);
    // Only zero or nonzero is compared, so the checks may return any nonzero value for a match.
    EXPECT_EQ(AbortCheck(row.s) != 0, row.abort != 0);
    EXPECT_EQ(SkipCheck(row.s) != 0, row.skip != 0);
    EXPECT_EQ(NullCheck(row.s) != 0, row.null != 0);
    EXPECT_EQ(DefaultCheck(row.s) != 0, row.dflt != 0);
  }
  EXPECT_EQ(AbortCheck(nullptr), 0);
  EXPECT_EQ(SkipCheck(nullptr), 0);
  EXPECT_EQ(NullCheck(nullptr), 0);
  // A null pointer is not an empty answer: "" counts as the default, null does not.
  EXPECT_EQ(DefaultCheck(nullptr), 0);
}

}  // namespace
