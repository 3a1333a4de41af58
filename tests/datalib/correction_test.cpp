#include "datalib/correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "datalib/rot3d.h"

namespace {

constexpr double CORRECTION_TEST_TOL = 1e-12;

// An untilted detector: relative to the centre, the solid angle of a pixel at
// scattering angle 2 theta is cos^3(2 theta).
TEST(Correction, SolidAngleOfAnUntiltedDetectorIsCosCubed) {
  const double dis = 0.3;
  for (double x : {0.0, 0.01, 0.1, 0.3, 1.0}) {
    for (double phi : {0.0, 0.7, 2.0}) {
      const double x_1 = x * std::cos(phi), x_2 = x * std::sin(phi);
      const double two_theta = std::atan2(x, dis);
      EXPECT_NEAR(correction_solid_angle(x_1, x_2, dis), std::pow(std::cos(two_theta), 3),
                  CORRECTION_TEST_TOL);
    }
  }
}

// Textbook polarization factors: a beam fully polarized in the horizontal
// plane gives cos^2(2 theta) for scattering in that plane and 1 in the
// vertical plane; an unpolarized beam (1 + cos^2(2 theta)) / 2 everywhere.
TEST(Correction, PolarizationAtTheTwoInPlaneDirections) {
  const double pi = std::numbers::pi;
  for (double two_theta : {0.0, 0.3, 1.0, 1.5}) {
    const double c = std::cos(two_theta);
    const struct {
      const char* name;
      double alpha, fraction, angle, expect;
    } cases[] = {
        {"horizontal, polarized horizontally", 0.0, 1.0, 0.0, c * c},
        {"horizontal, other side", pi, 1.0, 0.0, c * c},
        {"vertical, polarized horizontally", pi / 2, 1.0, 0.0, 1.0},
        {"vertical, polarized vertically", pi / 2, 1.0, pi / 2, c * c},
        {"horizontal, polarized vertically", 0.0, 1.0, pi / 2, 1.0},
        {"unpolarized", 0.4, 0.0, 0.0, 0.5 * (1.0 + c * c)},
        {"partly, horizontal", 0.0, 0.9, 0.0, 0.5 * (1.0 + c * c - 0.9 * (1.0 - c * c))},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      EXPECT_NEAR(correction_polarization(c, k.alpha, k.fraction, k.angle), k.expect,
                  CORRECTION_TEST_TOL);
    }
  }
}

// Values are divided by the factor, variances by its square; dummies and
// unknown variances stay; on a tilted detector the direction comes from the
// rotation, and the point of normal incidence keeps its value.
TEST(Correction, ValuesAndVariancesOfAnImage) {
  CorrectionGeometry geo;
  geo.dim_1 = 5;
  geo.dim_2 = 4;
  geo.cen_1 = 2.5;  // pixel (2, 1) lies at the point of normal incidence
  geo.cen_2 = 1.5;
  geo.pix_1 = 0.02;
  geo.pix_2 = 0.03;
  geo.dis = 0.1;
  const double angles[3] = {0.2, -0.1, 0.3};
  rot3d_matrix(angles, geo.rot);
  std::vector<float> data(20, 8.0f), var(20, 2.0f);
  data[3] = -1.0f;  // a dummy
  var[4] = -1.0f;   // unknown
  CorrectionParams p;
  p.solid_angle = true;
  p.polarization = true;
  p.pol_fraction = 0.95;
  ASSERT_TRUE(correction_apply(p, geo, data.data(), var.data(), -1.0f, 0.1f));
  EXPECT_EQ(data[3], -1.0f);
  EXPECT_EQ(var[3], 2.0f);
  EXPECT_EQ(var[4], -1.0f);
  for (int i_2 = 0; i_2 < 4; ++i_2) {
    for (int i_1 = 0; i_1 < 5; ++i_1) {
      const int k = i_1 + 5 * i_2;
      if (k == 3) continue;
      const double x_1 = (i_1 + 0.5 - geo.cen_1) * geo.pix_1;
      const double x_2 = (i_2 + 0.5 - geo.cen_2) * geo.pix_2;
      // The scattered beam in the lab, turned by the rotation (column-major).
      double v[3];
      for (int r = 0; r < 3; ++r)
        v[r] = geo.rot[0][r] * x_1 + geo.rot[1][r] * x_2 + geo.rot[2][r] * -geo.dis;
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const double factor = correction_solid_angle(x_1, x_2, geo.dis) *
                            correction_polarization(-v[2] / len, std::atan2(v[1], v[0]), 0.95, 0.0);
      EXPECT_NEAR(data[k], 8.0 / factor, 1e-5 * data[k]) << k;
      if (k != 4) {
        EXPECT_NEAR(var[k], 2.0 / (factor * factor), 1e-5 * var[k]) << k;
      }
    }
  }
  // At the point of normal incidence the solid angle is 1.
  EXPECT_DOUBLE_EQ(correction_solid_angle(0.0, 0.0, geo.dis), 1.0);

  // Off: nothing changes; an unusable geometry refuses.
  std::vector<float> copy = data;
  ASSERT_TRUE(correction_apply(CorrectionParams{}, geo, copy.data(), nullptr, -1.0f, 0.1f));
  EXPECT_EQ(copy, data);
  geo.dis = 0.0;
  EXPECT_FALSE(correction_apply(p, geo, copy.data(), nullptr, -1.0f, 0.1f));
  EXPECT_EQ(copy, data);
}

TEST(Correction, Description) {
  char text[128];
  CorrectionParams p;
  correction_describe(p, text, sizeof text);
  EXPECT_STREQ(text, "");
  p.solid_angle = true;
  correction_describe(p, text, sizeof text);
  EXPECT_STREQ(text, "solid angle");
  p.polarization = true;
  p.pol_fraction = 0.95;
  correction_describe(p, text, sizeof text);
  EXPECT_STREQ(text, "solid angle, polarization (fraction 0.95, angle 0 rad)");
}

}  // namespace
