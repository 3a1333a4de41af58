#include "datalib/gamma.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Relative tolerance for the gamma approximation.
constexpr double GAMMA_TOL = 1e-7;

TEST(NumioGamma, ValuesPolesAndFarArguments) {
  EXPECT_EQ(gamma_function(2.0), 1.0);
  EXPECT_NEAR(gamma_function(1.0), 1.0, GAMMA_TOL);
  EXPECT_NEAR(gamma_function(5.0), 24.0, 24.0 * GAMMA_TOL);
  EXPECT_NEAR(gamma_function(30.0), 8.841761993739701e30, 8.841761993739701e30 * 1e-10);
  EXPECT_EQ(gamma_function(0.0), DBL_MAX);
  EXPECT_EQ(gamma_function(-3.0), DBL_MAX);
  // Far below zero the recurrence is not walked step by step.
  EXPECT_EQ(gamma_function(-1e20), DBL_MAX);
  EXPECT_EQ(gamma_function(-1e9), DBL_MAX);
  EXPECT_EQ(gamma_function(-1e9 - 0.5), 0.0);
  EXPECT_EQ(gamma_function(-400.5), 0.0);
  EXPECT_EQ(gamma_function(-HUGE_VAL), DBL_MAX);
  EXPECT_EQ(gamma_function(std::nan("")), 1.0);
  EXPECT_NE(std::strstr(gamma_version(), "gamma V"), nullptr);
}

}  // namespace
