/*
 * Compiles expressions with named variables into programs, runs them with values for those
 * variables and checks results, instruction listings and error codes. num_str2prog parses the
 * text, folds constant parts and registers the program under its name; num_runprog then takes one
 * value for each declared variable, in declaration order. The registry is shared by the tests in a
 * process, and programs stay in it until they are removed. Some tests therefore depend on which
 * names earlier ones have left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "datalib/numio/numio.h"

namespace {

constexpr double NUMPROG_TOL = 1e-12;

// The instruction lines of a program's listing, one text per instruction.
std::vector<std::string> instruction_lines(const NumProg* program) {
  std::vector<std::string> lines;
  char line[128];
  for (const NumInstr& ins : program->InstructionList) {
    // The same buffer serves each instruction, so its text is copied into a string before the next
    // one overwrites it.
    lines.push_back(numprog_ins2str(line, sizeof(line), &ins));
  }
  return lines;
}

// Formats the value with %g, so the expected text holds six significant digits; pi is compared in
// that short form.
std::string pushval(double v) {
  char line[64];
  std::snprintf(line, sizeof(line), "   PUSHVAL  %10g", v);
  return line;
}

// Variable n counts from 0 in declaration order. The listing shows the address of the variable's
// Value, so the expected line must be built from the very program under test.
std::string pushaddr(const NumProg* program, int n) {
  char line[64];
  std::snprintf(line, sizeof(line), "  PUSHADDR *%10p",
                static_cast<void*>(&program->VariableList[n]->Value));
  return line;
}

// The empty middle column stands where the push instructions show their operand, which keeps the
// argument counts aligned.
std::string op(const char* name, int nargs) {
  char line[64];
  std::snprintf(line, sizeof(line), "%10s  %10s (%d args)", name, "", nargs);
  return line;
}

using NumioProg = testing::Test;

// Variables are numbered from 1 in num_chkvar, so both 0 and 2 are out of range for a program with
// one variable.
TEST_F(NumioProg, PixelExpressionWithOneVariable) {
  int errval = -1;
  NumProg* prog = num_str2prog("i1val", "_i1val*2", nullptr, &errval, 1, "i1val");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(num_runprog(prog, &errval, 3.0), 6.0);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(num_runprog(prog, &errval, -1.25), -2.5);
  EXPECT_EQ(num_chkvar(prog, 1, &errval), 1);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(num_chkvar(prog, 2, &errval), 0);
  EXPECT_EQ(errval, NumNoVariable);
  EXPECT_EQ(num_chkvar(prog, 0, &errval), 0);
  EXPECT_EQ(errval, NumNoVariable);
  EXPECT_EQ(num_searchprog("i1val", &errval), prog);

  // An expression that does not use its variable.
  prog = num_str2prog("oval", "5_mm", nullptr, &errval, 1, "oval");
  ASSERT_NE(prog, nullptr);
  // A result of 0 has two meanings, told apart by the error code: success means the variable
  // exists but the expression does not use it.
  EXPECT_EQ(num_chkvar(prog, 1, &errval), 0);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_NEAR(num_runprog(prog, &errval, 7), 0.005, NUMPROG_TOL);
}

// Leading blanks are skipped, but the first blank after the expression has begun ends it. The
// program is compiled from "_i1val" alone and the caller learns of the rest only through the tail.
TEST_F(NumioProg, WhiteSpaceEndsTheExpression) {
  int errval = -1;
  const char* tail = nullptr;
  NumProg* prog = num_str2prog("i1val", "  _i1val * 2", &tail, &errval, 1, "i1val");
  ASSERT_NE(prog, nullptr);
  EXPECT_STREQ(tail, " * 2");
  EXPECT_EQ(instruction_lines(prog), std::vector<std::string>{pushaddr(prog, 0)});
  EXPECT_EQ(num_runprog(prog, &errval, 3.0), 3.0);
}

// An operation whose operands are all constant is replaced by its result when the program is
// compiled, so 2*3 becomes a single push of 6.
TEST_F(NumioProg, ConstantFolding) {
  int errval = -1;
  NumProg* prog = num_str2prog("fold", "2*3+_x", nullptr, &errval, 1, "x");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(instruction_lines(prog),
            (std::vector<std::string>{pushval(6), pushaddr(prog, 0), op("ADD", 2)}));
  EXPECT_EQ(num_prog_instructions(prog, 1), 0);  // the compiled list was taken over
  EXPECT_EQ(num_runprog(prog, &errval, 1.5), 7.5);

  prog = num_str2prog("fold", "_x*2+3", nullptr, &errval, 1, "x");
  ASSERT_NE(prog, nullptr);
  // Nothing folds here: the product contains x, and 3 is added to that product, so no operation
  // has two constant operands.
  EXPECT_EQ(instruction_lines(prog),
            (std::vector<std::string>{pushaddr(prog, 0), pushval(2), op("MUL", 2), pushval(3),
                                      op("ADD", 2)}));

  prog = num_str2prog("fold", "(1+2)*_x+4*5", nullptr, &errval, 1, "x");
  ASSERT_NE(prog, nullptr);
  // Both constant groups fold on their own, 1+2 to 3 and 4*5 to 20, and with x = 2 the run gives
  // 3*2 + 20 = 26.
  EXPECT_EQ(instruction_lines(prog),
            (std::vector<std::string>{pushval(3), pushaddr(prog, 0), op("MUL", 2), pushval(20),
                                      op("ADD", 2)}));
  EXPECT_EQ(num_runprog(prog, &errval, 2), 26.0);

  prog = num_str2prog("fold", "_b?pi():sqrt(4)*_a", nullptr, &errval, 2, "a", "b");
  ASSERT_NE(prog, nullptr);
  // Calls with constant arguments fold too, sqrt(4) to 2. Both branches are worked out before IF
  // picks one of the two values, so an error in the branch not chosen can still stop the run.
  EXPECT_EQ(instruction_lines(prog),
            (std::vector<std::string>{pushaddr(prog, 1), pushval(std::numbers::pi), pushval(2),
                                      pushaddr(prog, 0), op("MUL", 2), op("IF", 3)}));
  // Values follow the declared order a, b and not the order of use in the text: a = 5 and b = 0
  // select sqrt(4)*5 = 10.
  EXPECT_NEAR(num_runprog(prog, &errval, 5, 0), 10.0, NUMPROG_TOL);
  EXPECT_NEAR(num_runprog(prog, &errval, 5, 1), std::numbers::pi, NUMPROG_TOL);
}

// Each expression is run as a program and also read directly with the numbers written in, which
// checks that both ways share one grammar. The -3 stands in parentheses where a sign would follow
// an operator that does not accept one.
TEST_F(NumioProg, ProgramsAgreeWithTheReader) {
  struct Row {
    const char* program;  // with variables a, b
    const char* text;     // the same with a = 2.5, b = -3
  };
  // The last row puts units behind variables: "_a_mm" is the variable a followed by the unit mm,
  // so the row works out 0.0025 / -3.
  const Row rows[] = {
      {"_a*_b+sin(_a)", "2.5*(-3)+sin(2.5)"},
      {"-_a//2+_b%2", "-2.5//2+(-3)%2"},
      {"pow(_b,2)+1_mm*_a", "pow(-3,2)+1_mm*2.5"},
      {"_a>_b&&!(_b==-3)||_a<=2", "2.5>(-3)&&!((-3)==-3)||2.5<=2"},
      {"max(_a,_b)*gamma(_a)-atan2(_b,_a)", "max(2.5,-3)*gamma(2.5)-atan2(-3,2.5)"},
      {"_a_mm/_b_s", "2.5_mm/(-3)_s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    int errval = -1;
    NumProg* prog = num_str2prog("cmp", row.program, nullptr, &errval, 2, "a", "b");
    ASSERT_NE(prog, nullptr);
    const double v = num_runprog(prog, &errval, 2.5, -3.0);
    EXPECT_EQ(errval, NumSuccess);
    int errval2 = -1;
    const double expected = num_str2double(row.text, nullptr, &errval2);
    ASSERT_EQ(errval2, NumSuccess);
    EXPECT_NEAR(v, expected, NUMPROG_TOL * std::max(1.0, std::fabs(expected)));
  }
}

// Variable names must be unique, must not begin with a digit and must not contain an underscore,
// which would clash with the start of a unit. Errors in constant parts, such as sqrt(-1), already
// show up while folding, so no program is returned.
TEST_F(NumioProg, Errors) {
  struct Row {
    const char* text;
    std::vector<const char*> names;
    int errval;
  };
  const Row rows[] = {
      {"_i1err", {"i1val"}, NumNoVariable},   {"_i1val", {"i1val", "i1val"}, NumVariableError},
      {"_x", {"1x"}, NumVariableError},       {"_x", {"x_y"}, NumVariableError},
      {"sqrt(-1)+_x", {"x"}, NumDomainError}, {"1/0+_x", {"x"}, NumDivByZero},
      {"_x+", {"x"}, NumNoFloatNumber},       {"(_x", {"x"}, NumBadParenthesis},
      {"", {"x"}, NumNoFloatNumber},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int errval = -1;
    NumProg* prog = num_str2prog_names("bad", row.text, nullptr, static_cast<int>(row.names.size()),
                                       row.names.data(), &errval);
    EXPECT_EQ(prog, nullptr);
    EXPECT_EQ(errval, row.errval);
    EXPECT_EQ(num_searchprog("bad", &errval), nullptr);  // released
  }
  int errval = -1;
  // The count promises two names but only one follows.
  EXPECT_EQ(num_str2prog("bad", "_x", nullptr, &errval, 2, "x"), nullptr);
  EXPECT_EQ(errval, NumVariableError);
  EXPECT_EQ(num_str2prog_names("bad", "1", nullptr, -1, nullptr, &errval), nullptr);
  EXPECT_EQ(errval, NumVariableError);

  // A division by zero that depends on a variable is found at run time.
  NumProg* prog = num_str2prog("div", "_x/0", nullptr, &errval, 1, "x");
  // Compiling succeeds because the division has a variable operand and is not folded, even though
  // its divisor is the constant 0.
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(num_runprog(prog, &errval, 1.0), 0.0);
  EXPECT_EQ(errval, NumDivByZero);
  prog = num_str2prog("div", "1/_x", nullptr, &errval, 1, "x");
  EXPECT_EQ(num_runprog(prog, &errval, 0.0), 0.0);
  EXPECT_EQ(errval, NumDivByZero);
  // A failed run does not spoil the program; the next one starts afresh and gives 1/4.
  EXPECT_EQ(num_runprog(prog, &errval, 4.0), 0.25);
  EXPECT_EQ(errval, NumSuccess);

  // An empty variable name is valid and matches any text after "_".
  prog = num_str2prog("empty", "2*_", nullptr, &errval, 1, "");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(num_runprog(prog, &errval, 4.0), 8.0);
  // The first declared variable whose name the text begins with is taken.
  const char* tail = nullptr;
  prog = num_str2prog("prefix", "_i1val", &tail, &errval, 2, "i1", "i1val");
  ASSERT_NE(prog, nullptr);
  // "i1" is declared first and matches, so "i1val" is never tried. Where one name begins another,
  // the longer one must be declared first.
  EXPECT_STREQ(tail, "val");
}

// Two sets of image header blocks compile programs under the same block name: the first
// holder's program is replaced in the registry but stays valid until that holder releases it,
// and releasing it touches neither the new program nor the registry.
TEST_F(NumioProg, ProgramReplacedUnderItsNameStaysValidForItsHolder) {
  int errval = -1;
  NumProg* entry = num_str2prog("i1val", "_i1val+1", nullptr, &errval, 1, "i1val");
  ASSERT_NE(entry, nullptr);
  NumProg* loop = num_str2prog("i1val", "_i1val*10", nullptr, &errval, 1, "i1val");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop, entry);
  EXPECT_EQ(num_searchprog("i1val", &errval), loop);

  // The replaced program still runs its own expression (read after the replacement: under
  // AddressSanitizer a destroyed program would fail here).
  EXPECT_EQ(num_runprog(entry, &errval, 2.0), 3.0);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(entry->Name, "i1val");
  // Listings show the registered one only.
  testing::internal::CaptureStdout();
  num_prog_print_list(stdout, nullptr, 1, 0);
  const std::string all = testing::internal::GetCapturedStdout();
  const size_t first = all.find(" Program             = 'i1val'\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(all.find(" Program             = 'i1val'", first + 1), std::string::npos);

  // The loop below reuses entry and loop, so this copy keeps the first replaced program reachable
  // for the check after it.
  NumProg* const first_entry = entry;
  // Released in either order, each holder frees exactly its own program, once.
  for (bool entry_first : {true, false}) {
    SCOPED_TRACE(entry_first ? "replaced program released first" : "new program released first");
    entry = num_str2prog("i1val", "_i1val+1", nullptr, &errval, 1, "i1val");
    loop = num_str2prog("i1val", "_i1val*10", nullptr, &errval, 1, "i1val");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(loop, nullptr);
    NumProg* const a = entry_first ? entry : loop;
    NumProg* const b = entry_first ? loop : entry;
    num_rmprog(a, &errval);
    EXPECT_EQ(errval, NumSuccess);
    EXPECT_EQ(num_runprog(b, &errval, 2.0), entry_first ? 20.0 : 3.0);
    // Removing the replaced program leaves the newer one registered. Removing the newer one leaves
    // the name empty; the older program is not put back.
    EXPECT_EQ(num_searchprog("i1val", &errval), entry_first ? loop : nullptr);
    num_rmprog(b, &errval);
    EXPECT_EQ(errval, NumSuccess);
    EXPECT_EQ(num_searchprog("i1val", &errval), nullptr);
    // No program is created after a was released, so its old address cannot have passed to a new
    // program that this call would then remove.
    num_rmprog(a, &errval);  // a second release of the same pointer is refused, not followed
    EXPECT_EQ(errval, NumProgramError);
  }
  // The first pair is still held, and released with everything else.
  EXPECT_EQ(num_runprog(first_entry, &errval, 1.0), 2.0);
  // A null name removes all programs, including replaced ones that can no longer be found by name.
  // Pointers to them are dead afterwards, which is why releasing first_entry is refused.
  EXPECT_EQ(numprog_remove(nullptr), 0);
  num_rmprog(first_entry, &errval);
  EXPECT_EQ(errval, NumProgramError);
}

// Programs without variables are declared with a count of 0 and run without values. Registering
// "same" twice leaves only the second to be found and listed.
TEST_F(NumioProg, RegistryReplacesAndReleases) {
  int errval = -1;
  NumProg* first = num_str2prog("same", "1", nullptr, &errval, 0);
  ASSERT_NE(first, nullptr);
  NumProg* b = num_str2prog("b", "2", nullptr, &errval, 0);
  NumProg* second = num_str2prog("same", "3", nullptr, &errval, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(num_searchprog("same", &errval), second);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(num_runprog(second, &errval), 3.0);
  // Listing of all programs: descending name order, each name once.
  testing::internal::CaptureStdout();
  num_prog_print_list(stdout, nullptr, 1, 0);
  const std::string all = testing::internal::GetCapturedStdout();
  const size_t pos_same = all.find(" Program             = 'same'\n");
  const size_t pos_b = all.find(" Program             = 'b'\n");
  ASSERT_NE(pos_same, std::string::npos);
  ASSERT_NE(pos_b, std::string::npos);
  EXPECT_LT(pos_same, pos_b);
  EXPECT_EQ(all.find(" Program             = 'same'", pos_same + 1), std::string::npos);
  testing::internal::CaptureStdout();
  num_prog_print_list(stdout, nullptr, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  num_prog_print_list(stdout, b, 1, 1);
  const std::string verbose = testing::internal::GetCapturedStdout();
  // The neighbours follow the descending listing order, so "same" comes before "b". This needs a
  // registry with no name between the two and none below "b"; names such as "fold" or "div" from
  // earlier tests were cleared by the removal of all programs in the test before.
  EXPECT_NE(verbose.find(" Previous Program    = same\n"), std::string::npos);
  EXPECT_NE(verbose.find(" Next Program        = (no next program)\n"), std::string::npos);

  num_rmprog(b, &errval);
  EXPECT_EQ(errval, NumSuccess);
  EXPECT_EQ(num_searchprog("b", &errval), nullptr);
  num_rmprog(nullptr, &errval);
  EXPECT_EQ(errval, NumProgramError);
  // The unique_ptr owns this program. Had num_rmprog freed it as well, it would be destroyed
  // twice.
  std::unique_ptr<NumProg> loose = numprog_new("loose");
  num_rmprog(loose.get(), &errval);  // not registered: left alone
  EXPECT_EQ(errval, NumProgramError);
  EXPECT_EQ(numprog_remove("nothing"), -1);
  EXPECT_EQ(numprog_remove("same"), 0);
  EXPECT_EQ(num_searchprog("same", &errval), nullptr);
  EXPECT_EQ(num_runprog(nullptr, &errval, 1.0), 0.0);
  EXPECT_EQ(errval, NumProgramError);
  EXPECT_EQ(num_chkvar(nullptr, 1, &errval), 0);
  EXPECT_EQ(errval, NumProgramError);
}

TEST_F(NumioProg, RunningReusesTheStack) {
  int errval = -1;
  NumProg* prog = num_str2prog("pix", "(_v*2+1)*(_v-3)/(_v+4)", nullptr, &errval, 1, "v");
  ASSERT_NE(prog, nullptr);
  // The first run lets the stack grow to the depth it needs before its address and capacity are
  // recorded; later runs must then work without a new allocation.
  num_runprog(prog, &errval, 1.0);
  const NumAccu* stack = prog->AccumulatorList.data();
  const size_t capacity = prog->AccumulatorList.capacity();
  const int ninstr = num_prog_instructions(prog, 0);
  for (int i = 0; i < 1000; ++i) {
    const double v = 0.5 * i;
    // Results reach about 986 at v = 499.5, so the tolerance is widened to 1e-9. The divisor v+4
    // stays positive because v starts at 0.
    ASSERT_NEAR(num_runprog(prog, &errval, v), (v * 2 + 1) * (v - 3) / (v + 4), NUMPROG_TOL * 1e3);
  }
  EXPECT_EQ(prog->AccumulatorList.data(), stack);
  EXPECT_EQ(prog->AccumulatorList.capacity(), capacity);
  EXPECT_EQ(num_prog_instructions(prog, 0), ninstr);
  // Three is the deepest point: the finished first factor waits on the stack while v and 3 are
  // pushed for the second.
  EXPECT_EQ(num_prog_accumulators(prog), 3);
  EXPECT_EQ(num_prog_variables(prog), 1);
  EXPECT_GE(num_prog_size(prog), sizeof(NumProg) + num_prog_instruction_list_size(prog, 0));
  EXPECT_EQ(num_prog_size(nullptr), 0u);
}

TEST_F(NumioProg, DebugListing) {
  // At this level num_str2prog prints the compiled program and num_runprog prints its
  // accumulators, so standard output must be captured around both calls.
  numio_debug(3);
  testing::internal::CaptureStdout();
  int errval = -1;
  NumProg* prog = num_str2prog("dbg", "_x+1", nullptr, &errval, 1, "x");
  ASSERT_NE(prog, nullptr);
  const std::string parsed = testing::internal::GetCapturedStdout();
  char expected[256];
  // The text is built after compiling because it contains the address of the variable. Before the
  // first run the variable holds 1, as the listing shows.
  std::snprintf(expected, sizeof(expected),
                " Program             = 'dbg'\n  'x' = 1 = *%p\n  InstructionList\n  %s\n  %s\n"
                "  %s\n  Accumulator #1 = 1\n  Accumulator #2 = 1\n",
                static_cast<void*>(&prog->VariableList[0]->Value), pushaddr(prog, 0).c_str(),
                pushval(1).c_str(), op("ADD", 2).c_str());
  EXPECT_EQ(parsed, expected);
  testing::internal::CaptureStdout();
  num_runprog(prog, &errval, 4.0);
  const std::string run = testing::internal::GetCapturedStdout();
  // With x = 4 the sum 4+1 is left in the first accumulator, which is where the result is returned
  // from.
  EXPECT_NE(run.find("  Accumulator #1 = 5\n"), std::string::npos);
}

}  // namespace
