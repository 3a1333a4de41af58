// The shared reset (tests/support/state_reset.cpp) in a binary that links the
// framework: the error context and the loop modes are back at their state at start.
#include "tests/support/state_reset.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "datalib/sx.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

TEST(StateReset, FrameworkStateReturnsToItsStateAtStart) {
  SetOrvaError("OrvaImage", "ReadImage", "Center_1");
  SetOrvaErrorExternal(7, nullptr);
  CmdBlk cb;
  ImgBlk ib[2];
  InitOptions("", "test", nullptr, 1, &cb, ib, 2);
  std::snprintf(ib[0].Name.V, IO_len, "%s", "out%%%.olm");
  std::snprintf(ib[1].Name.V, IO_len, "%s", "in.olm");
  orva_loop_modes(&cb, ib);
  ASSERT_EQ(Single2Multi(), 1);
  sx_debug_set(SX_LEVEL);  // the library below is reset as well

  support_reset_state();
  const OrvaErrBlk& c = OrvaErrorContext();
  EXPECT_FALSE(c.HasModule || c.HasRoutine || c.HasMessage);
  EXPECT_EQ(c.ModuleName + c.RoutineName + c.Message, "");
  EXPECT_EQ(c.ExternalError, 0);
  EXPECT_EQ(c.ReportError, nullptr);
  EXPECT_EQ(Single2Multi(), 0);
  EXPECT_EQ(Multi2Single(), 0);
  EXPECT_EQ(sx_level(), 0);
}

}  // namespace
