/*
 * Builds programs for the numio stack machine by hand, one instruction at a time, and checks the
 * error code that running or compiling them gives. One program lives through the whole test, so
 * each step relies on the instructions, variables and stack depth left by the steps before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datalib/numio/numio.h"

namespace {

using NumioProg = testing::Test;

TEST_F(NumioProg, MachineFailuresAreListedOnStderr) {
  std::unique_ptr<NumProg> prog = numprog_new("raw");
  int errval = -1;
  EXPECT_EQ(numprog_run(prog.get(), &errval), 0.0);
  EXPECT_EQ(errval, NumNoInstruction);
  dpprogram_compile(prog.get(), &errval);
  EXPECT_EQ(errval, NumNoInstruction);
  dpprogram_compile(nullptr, &errval);
  EXPECT_EQ(errval, NumProgramError);

  // One value is pushed but ADD takes two, so the second operand is missing when the machine
  // reaches it.
  ASSERT_EQ(numprog_append_instruction(prog.get(), 0, static_cast<int>(NumCmd::PUSHVAL), 0, 1.0,
                                       nullptr, nullptr),
            0);
  ASSERT_EQ(numprog_append_instruction(prog.get(), 0, static_cast<int>(NumCmd::ADD), 2, 0.0,
                                       nullptr, nullptr),
            0);
  EXPECT_EQ(numprog_run(prog.get(), &errval), 0.0);
  EXPECT_EQ(errval, NumNoAccumulator);
  dpprogram_compile(prog.get(), &errval);
  EXPECT_EQ(errval, NumNoAccumulator);
  EXPECT_EQ(numprog_append_instruction(prog.get(), 2, 1, 0, 0.0, nullptr, nullptr), -1);

  // A registered program with an unknown instruction is listed on standard error when run.
  NumProg* reg = nullptr;
  ASSERT_EQ(numprog_insert("broken", &reg), 0);
  // Appending accepts the unknown number 99; it is only refused when the program runs.
  ASSERT_EQ(numprog_append_instruction(reg, 0, 99, 0, 0.0, nullptr, nullptr), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(num_runprog(reg, &errval), 0.0);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      " Program             = 'broken'\n  InstructionList\n     Invalid             (0 args)\n");
  EXPECT_EQ(errval, NumNoInstruction);

  EXPECT_STREQ(numprog_cmd2str(39), "POW");
  EXPECT_STREQ(numprog_cmd2str(52), "DEGC2DEGF");
  EXPECT_STREQ(numprog_cmd2str(53), "Invalid");
  EXPECT_STREQ(numprog_cmd2str(-1), "Invalid");
  EXPECT_EQ(numprog_up_accumulator(nullptr), -1);
  // Exactly one stack level is left at this point, so the first step down succeeds and the second
  // is refused.
  EXPECT_EQ(numprog_down_accumulator(prog.get()), 0);
  EXPECT_EQ(numprog_down_accumulator(prog.get()), -1);
  NumVar* var = nullptr;
  EXPECT_EQ(numprog_append_variable(prog.get(), "x1", 2.0, &var), 0);
  EXPECT_EQ(var->Value, 2.0);
  EXPECT_EQ(numprog_search_variable(prog.get(), "x1", &var, 0), 0);
  EXPECT_EQ(numprog_search_variable(prog.get(), "x", &var, 0), -1);
  // With a last argument of 1 the text need only begin with the name, so "x1y" finds x1; with 0
  // the whole name must match.
  EXPECT_EQ(numprog_search_variable(prog.get(), "x1y", &var, 1), 0);
  EXPECT_EQ(numprog_free_instruction_list(prog.get(), 0), 0);
  EXPECT_EQ(num_prog_instructions(prog.get(), 0), 0);
}

}  // namespace
