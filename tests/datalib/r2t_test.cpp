/*
 * Tests the conversions between a detector's point of normal incidence (cen1, cen2, dis) and the
 * point where the primary beam meets it (bcen1, bcen2, bdis). The main test draws random rotations
 * and geometries, works out the beam centre independently by ray-plane intersection, compares the
 * r2t functions with it and then converts their results back to the starting values. The other
 * tests pin the unrotated case, the refusals with return value 1, the NULL pointer errors with
 * return value -1, and the version text. Matrices from rot3d_matrix are used only after its return
 * value has been asserted to be 0.
 */
#include "datalib/r2t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "datalib/rot3d.h"

namespace {

constexpr double R2T_TEST_REL = 1e-9;  // relative agreement of independent computations

// The tolerance is absolute (1e-9) for expected values up to 1 in magnitude and relative above
// that, so a centre near 0 does not demand impossible precision; an expected 1500 allows 1.5e-6.
double r2t_test_tol(double expected) {
  return R2T_TEST_REL * std::max(1.0, std::fabs(expected));
}

// The centres are in pixels, while bdis is a length in the unit of dis and of the pixel sizes.
struct R2tTestHit {
  double bcen1, bcen2, bdis;
};

// Where the primary beam meets the detector, found by ray-plane intersection in detector
// coordinates. R turns detector coordinates into lab coordinates; in detector coordinates the
// detector is the plane x3 = -dis, the point of normal incidence is (0, 0, -dis), and the
// beam, (0, 0, -1) in the lab, runs along d = R^T (0, 0, -1).
R2tTestHit r2t_test_intersect(const double R[3][3], double pix1, double pix2, double cen1,
                              double cen2, double dis) {
  const double lab_beam[3] = {0.0, 0.0, -1.0};
  double d[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = 0.0;
    // Summing over the second index applies the transpose of the stored matrix, which for a
    // rotation is its inverse. Only j = 2 contributes, so d[i] is -R[i][2].
    for (int j = 0; j < 3; ++j) d[i] += R[i][j] * lab_beam[j];  // matrix (j, i) = R[i][j]
  }
  // Without rotation d is (0, 0, -1), which gives t = dis and leaves both centres unchanged. A
  // beam parallel to the detector would make d[2] zero.
  const double t = -dis / d[2];  // ray length to the plane x3 = -dis
  return {cen1 + t * d[0] / pix1, cen2 + t * d[1] / pix2, t};
}

TEST(R2t, BeamCentreIsWhereThePrimaryBeamMeetsTheDetector) {
  std::mt19937 rng(20140706);
  // The angles stay well below the quarter turn that makes the detector parallel to the beam,
  // where the intersection would divide by zero.
  std::uniform_real_distribution<double> angle(-0.5, 0.5);
  std::uniform_real_distribution<double> distance(0.05, 5.0);
  std::uniform_real_distribution<double> pixel(1e-5, 1e-3);
  std::uniform_real_distribution<double> centre(-500.0, 1500.0);
  for (int n = 0; n < 500; ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const double rot[3] = {angle(rng), angle(rng), angle(rng)};
    double R[3][3];
    ASSERT_EQ(rot3d_matrix(rot, R), 0);
    // Declarators are evaluated from left to right, as are the braced angles above, so the fixed
    // seed always hands its draws to the same quantities.
    const double pix1 = pixel(rng), pix2 = pixel(rng);
    const double cen1 = centre(rng), cen2 = centre(rng), dis = distance(rng);
    const R2tTestHit hit = r2t_test_intersect(R, pix1, pix2, cen1, cen2, dis);

    double bcen1 = 0, bcen2 = 0, bdis = 0;
    ASSERT_EQ(r2t_bcen1(&bcen1, pix1, cen1, dis, R), 0);
    ASSERT_EQ(r2t_bcen2(&bcen2, pix2, cen2, dis, R), 0);
    ASSERT_EQ(r2t_bdis(&bdis, dis, R), 0);
    EXPECT_NEAR(bcen1, hit.bcen1, r2t_test_tol(hit.bcen1));
    EXPECT_NEAR(bcen2, hit.bcen2, r2t_test_tol(hit.bcen2));
    EXPECT_NEAR(bdis, hit.bdis, r2t_test_tol(hit.bdis));

    // The way back starts from the computed beam centre and distance, not from hit, so this is a
    // true round trip. An error that cancels between the two directions is caught by the
    // comparison above.
    double back_cen1 = 0, back_cen2 = 0, back_dis = 0;
    ASSERT_EQ(r2t_cen1(&back_cen1, pix1, bcen1, bdis, R), 0);
    ASSERT_EQ(r2t_cen2(&back_cen2, pix2, bcen2, bdis, R), 0);
    ASSERT_EQ(r2t_dis(&back_dis, bdis, R), 0);
    EXPECT_NEAR(back_cen1, cen1, r2t_test_tol(cen1));
    EXPECT_NEAR(back_cen2, cen2, r2t_test_tol(cen2));
    EXPECT_NEAR(back_dis, dis, r2t_test_tol(dis));
  }
}

TEST(R2t, UnrotatedDetectorHasItsBeamCentreAtThePointOfNormalIncidence) {
  const double rot[3] = {0.0, 0.0, 0.0};
  double R[3][3];
  ASSERT_EQ(rot3d_matrix(rot, R), 0);
  double bcen1 = 0, bcen2 = 0, bdis = 0;
  ASSERT_EQ(r2t_bcen1(&bcen1, 1e-4, 500.0, 0.1, R), 0);
  ASSERT_EQ(r2t_bcen2(&bcen2, 1e-4, 400.0, 0.1, R), 0);
  ASSERT_EQ(r2t_bdis(&bdis, 0.1, R), 0);
  // Compared exactly, without r2t_test_tol: with zero angles any shift of the centre has to vanish
  // in double precision.
  EXPECT_EQ(bcen1, 500.0);
  EXPECT_EQ(bcen2, 400.0);
  EXPECT_EQ(bdis, 0.1);
}

// A refused conversion returns 1 and leaves its result alone.
TEST(R2t, RefusesVanishingDenominatorsAndPixelSizes) {
  // The cosine of this double is about 6e-17 and not 0, so a refusal needs a threshold rather than
  // a comparison with zero.
  const double edge_on[3] = {std::acos(-1.0) / 2.0, 0.0, 0.0};  // detector parallel to the beam
  double parallel[3][3];
  ASSERT_EQ(rot3d_matrix(edge_on, parallel), 0);
  const double none[3] = {0.0, 0.0, 0.0};
  double unit[3][3];
  ASSERT_EQ(rot3d_matrix(none, unit), 0);
  // This is not a rotation, but any denominator formed from its elements is 0, which the inverse
  // conversions must refuse.
  double zero[3][3] = {};

  constexpr double UNTOUCHED = -12345.0;
  struct Row {
    const char* name;
    // Lambdas without captures convert to this pointer type, so functions with different argument
    // lists fit one table.
    int (*run)(double*, const double (*)[3]);
    const double (*R)[3];
  };
  // Pixel sizes of 1e-13 and -1e-13 are refused just like 0, so the limit applies to the
  // magnitude.
  const Row rows[] = {
      {"bcen1 parallel", [](double* r, const double(*R)[3]) { return r2t_bcen1(r, 1e-4, 1, 1, R); },
       parallel},
      {"bcen2 parallel", [](double* r, const double(*R)[3]) { return r2t_bcen2(r, 1e-4, 1, 1, R); },
       parallel},
      {"bdis parallel", [](double* r, const double(*R)[3]) { return r2t_bdis(r, 1, R); }, parallel},
      {"bcen1 pixel 0", [](double* r, const double(*R)[3]) { return r2t_bcen1(r, 0, 1, 1, R); },
       unit},
      {"bcen2 pixel 1e-13",
       [](double* r, const double(*R)[3]) { return r2t_bcen2(r, 1e-13, 1, 1, R); }, unit},
      {"cen1 pixel 0", [](double* r, const double(*R)[3]) { return r2t_cen1(r, 0, 1, 1, R); },
       unit},
      {"cen2 pixel -1e-13",
       [](double* r, const double(*R)[3]) { return r2t_cen2(r, -1e-13, 1, 1, R); }, unit},
      {"cen1 singular", [](double* r, const double(*R)[3]) { return r2t_cen1(r, 1e-4, 1, 1, R); },
       zero},
      {"cen2 singular", [](double* r, const double(*R)[3]) { return r2t_cen2(r, 1e-4, 1, 1, R); },
       zero},
      {"dis singular", [](double* r, const double(*R)[3]) { return r2t_dis(r, 1, R); }, zero},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double result = UNTOUCHED;
    EXPECT_EQ(row.run(&result, row.R), 1);
    EXPECT_EQ(result, UNTOUCHED);
  }
}

TEST(R2t, AbsentPointersWriteOneLineAndReturnMinusOne) {
  double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double result = 0;
  struct Row {
    const char* text;
    int (*run)(double*, const double (*)[3]);
  };
  const Row rows[] = {
      {"ERROR: r2t_bcen1: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_bcen1(r, 1, 1, 1, R); }},
      {"ERROR: r2t_bcen2: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_bcen2(r, 1, 1, 1, R); }},
      {"ERROR: r2t_bdis: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_bdis(r, 1, R); }},
      {"ERROR: r2t_cen1: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_cen1(r, 1, 1, 1, R); }},
      {"ERROR: r2t_cen2: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_cen2(r, 1, 1, 1, R); }},
      {"ERROR: r2t_dis: NULL pointer\n",
       [](double* r, const double(*R)[3]) { return r2t_dis(r, 1, R); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    testing::internal::CaptureStderr();
    // Both calls write into the same capture, first without a result pointer and then without a
    // matrix, hence the expected text is the line twice.
    EXPECT_EQ(row.run(nullptr, unit), -1);
    EXPECT_EQ(row.run(&result, nullptr), -1);
    const std::string line(row.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  }
}

TEST(R2t, VersionLine) {
  const std::string version = r2t_version();
  // With start position 0, rfind can only match at the beginning, which makes this a prefix test.
  EXPECT_EQ(version.rfind("r2t : V1.02", 0), 0u) << version;
  EXPECT_NE(version.find("2014-07-06"), std::string::npos) << version;
}

}  // namespace
