/*
 * Checks the conversion between three tilt angles and a rotation matrix in both directions. The
 * forward direction is compared with a product of elementary rotations built here independently,
 * and the way back is judged by rebuilding the matrix, because several angle triples can give the
 * same one. The library's matrices are indexed column first, the helpers' row first, so the
 * indices change places wherever the two meet. Refused matrices and null pointers are checked by
 * return value and by the exact text on stderr.
 */
#include "datalib/tilt3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMatrixTol = 1e-12;
constexpr double kAngleTol = 1e-12;

using Mat = double[3][3];

// Wraps the array so that the helpers can return a matrix by value, which a bare array does not
// allow.
struct Rows {
  double m[3][3];
};

Rows tilt3d_test_mul(const Rows& A, const Rows& B) {
  // Must start at zero, as the loops below add the three products of each element to it.
  Rows P{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) P.m[r][c] += A.m[r][i] * B.m[i][c];
  return P;
}

Rows tilt3d_test_r1(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return Rows{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}

Rows tilt3d_test_r3(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return Rows{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

double tilt3d_test_maxdiff(const Mat& A, const Mat& B) {
  double d = 0.0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) d = std::fmax(d, std::fabs(A[c][r] - B[c][r]));
  return d;
}

double tilt3d_test_angdiff(double a, double b) {
  // remainder brings the difference into -pi to pi, so angles a full turn apart count as equal:
  // 3.1 and -3.1 differ by 0.083, not by 6.2.
  return std::fabs(std::remainder(a - b, 2 * kPi));
}

std::string tilt3d_test_angles_err(double TILT[3], Mat& R) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(tilt3d_angles(TILT, R), -1);
  return testing::internal::GetCapturedStderr();
}

// The matrix tilts by tilt_2 about the in-plane axis at azimuth tilt_1 + pi/2, then turns by
// tilt_3 about axis 3: R3(a + tilt_3) R1(tilt_2) R3(-a), a = tilt_1 + pi/2.
TEST(Tilt3d, MatrixIsTiltThenInPlaneRotation) {
  const double cases[][3] = {{0, 0, 0}, {0.5, 0.2, 0.1}, {-2.0, 2.8, -1.3}, {kPi, kPi, 0.4}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t[0] << " " << t[1] << " " << t[2]);
    const double a = t[0] + kPi / 2;
    const Rows expect = tilt3d_test_mul(tilt3d_test_r3(a + t[2]),
                                        tilt3d_test_mul(tilt3d_test_r1(t[1]), tilt3d_test_r3(-a)));
    Mat R, Inv;
    ASSERT_EQ(tilt3d_matrix(t, R), 0);
    ASSERT_EQ(tilt3d_inverse_matrix(t, Inv), 0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(R[c][r], expect.m[r][c], 1e-15);
        // Reading the inverse with its indices the other way round compares it with the transpose,
        // which for a rotation is the inverse.
        EXPECT_NEAR(Inv[r][c], expect.m[r][c], 1e-15);
      }
    EXPECT_EQ(tilt3d_isnottilt(R), 0);
  }
  // The detector normal (axis 3 of the detector) leans towards the azimuth tilt_1.
  const double t[3] = {0.7, 0.3, 0.0};
  Mat R;
  tilt3d_matrix(t, R);
  // R[2] is the third column, the direction of the detector normal: (sin t2 cos t1, sin t2 sin t1,
  // cos t2). Its azimuth gives tilt_1 and its last component the cosine of tilt_2.
  EXPECT_NEAR(std::atan2(R[2][1], R[2][0]), 0.7, 1e-15);
  EXPECT_NEAR(std::acos(R[2][2]), 0.3, 1e-15);
}

TEST(Tilt3d, AnglesReproduceMatrixAndUniqueAngles) {
  const std::vector<double> outer = {-kPi, -2.0, -0.6, 0.0, 0.4, 2.0, kPi};
  // Includes values at and very near 0 and pi, where the tilt direction is poorly defined, and
  // negative tilts, which have to come back as positive ones.
  const std::vector<double> tilts = {0.0, 1e-12,      1e-6, 0.2,  1.0, kPi / 2,
                                     2.5, kPi - 1e-6, kPi,  -0.2, -1.0};
  for (double t1 : outer)
    for (double t2 : tilts)
      for (double t3 : outer) {
        SCOPED_TRACE(testing::Message() << t1 << " " << t2 << " " << t3);
        const double ang[3] = {t1, t2, t3};
        Mat R, Rwork, Rback;
        ASSERT_EQ(tilt3d_matrix(ang, R), 0);
        // A second copy goes to tilt3d_angles, so that R stays unchanged for the comparison
        // whatever the call does to its argument.
        tilt3d_matrix(ang, Rwork);
        double back[3];
        ASSERT_EQ(tilt3d_angles(back, Rwork), 0);
        ASSERT_EQ(tilt3d_matrix(back, Rback), 0);
        EXPECT_LE(tilt3d_test_maxdiff(R, Rback), kMatrixTol);
        EXPECT_GT(back[0], -kPi);
        EXPECT_LE(back[0], kPi);
        EXPECT_GE(back[1], 0.0);
        EXPECT_LE(back[1], kPi);
        EXPECT_GT(back[2], -kPi);
        EXPECT_LE(back[2], kPi);
        // Near 0 and pi just a combination of tilt_1 and tilt_3 is fixed, so there the rebuilt
        // matrix is the only test. Elsewhere a tilt of -0.2 towards t1 equals one of 0.2 towards
        // t1 + pi.
        if (std::fabs(std::sin(t2)) > 1e-3) {  // unique: a negative tilt leans the other way
          const double t1_expect = t2 > 0 ? t1 : t1 + kPi;
          EXPECT_LE(tilt3d_test_angdiff(back[0], t1_expect), kAngleTol);
          EXPECT_NEAR(back[1], std::fabs(t2), kAngleTol);
          EXPECT_LE(tilt3d_test_angdiff(back[2], t3), kAngleTol);
        }
      }
}

TEST(Tilt3d, AngleEdgeCases) {
  Mat R;
  double back[3];
  for (double t1 : {-1.0, 0.0, 2.5}) {
    const double t[3] = {t1, 0.0, 0.0};
    tilt3d_matrix(t, R);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(R[c][r], r == c ? 1.0 : 0.0, 1e-15);
  }
  Mat I = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(tilt3d_angles(back, I), 0);
  // The direction is arbitrary without a tilt. The expected -pi/2 corresponds to an axis angle a =
  // tilt_1 + pi/2 of 0.
  EXPECT_EQ(back[0], -kPi / 2);
  EXPECT_EQ(back[1], 0.0);
  EXPECT_EQ(back[2], 0.0);

  const double pos[3] = {0.5, 0.2, 0.1};
  tilt3d_matrix(pos, R);
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  EXPECT_NEAR(back[0], 0.5, 1e-15);
  EXPECT_NEAR(back[1], 0.2, 1e-15);
  EXPECT_NEAR(back[2], 0.1, 1e-15);

  const double neg[3] = {0.5, -0.2, 0.1};
  tilt3d_matrix(neg, R);
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  // The opposite direction 0.5 + pi lies above pi, so it is returned a full turn lower, within the
  // range that ends at pi.
  EXPECT_NEAR(back[0], 0.5 - kPi, 1e-15);
  EXPECT_NEAR(back[1], 0.2, 1e-15);
  EXPECT_NEAR(back[2], 0.1, 1e-15);

  // Without tilt the tilt direction drops out and the in-plane rotation is tilt_3; turned over,
  // tilt_3 is 0.
  const double flat[3] = {1.1, 0.0, 0.4};
  tilt3d_matrix(flat, R);
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  EXPECT_EQ(back[0], -kPi / 2);
  EXPECT_NEAR(back[2], 0.4, 1e-15);
  // Turned over by pi, the matrix depends on 2a + tilt_3 alone, so tilt_3 can be set to 0 and the
  // direction takes up the difference.
  const double over[3] = {1.1, kPi, 0.4};
  tilt3d_matrix(over, R);
  ASSERT_EQ(tilt3d_angles(back, R), 0);
  EXPECT_NEAR(back[1], kPi, 1e-15);
  EXPECT_NEAR(back[2], 0.0, 1e-15);
}

TEST(Tilt3d, RejectedMatricesPrintExactMessages) {
  double TILT[3] = {7, 7, 7};
  Mat neg = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  EXPECT_EQ(tilt3d_test_angles_err(TILT, neg),
            "ERROR: tilt3d_angles: Det(R) = -1 is not positive\n");
  EXPECT_EQ(TILT[0], 7.0);

  Mat det2 = {{1, 0, 0}, {0, 2, 0}, {0, 0, 1}};
  EXPECT_EQ(tilt3d_test_angles_err(TILT, det2),
            "ERROR: tilt3d_angles: R is not a rotation matrix\n");
  // Unlike the refusal for a negative determinant, which left the 7s in place, this one has
  // already written the angles of an untilted detector. The return value has to be checked before
  // they are used.
  EXPECT_EQ(TILT[0], -kPi / 2);
  EXPECT_EQ(TILT[1], 0.0);
  EXPECT_EQ(TILT[2], 0.0);
  // The call has changed its argument: the determinant went in as 2 and is now 4, its square. A
  // caller that still needs the matrix must keep a copy.
  EXPECT_NEAR(tilt3d_determinante(det2), 4.0, 1e-14);

  // A uniformly scaled rotation is refused too (determinant 1/8 becomes 1/64).
  const double t[3] = {0.5, 0.2, 0.1};
  Mat S;
  tilt3d_matrix(t, S);
  tilt3d_mat_scale(S, 0.5);
  double back[3];
  EXPECT_EQ(tilt3d_test_angles_err(back, S), "ERROR: tilt3d_angles: R is not a rotation matrix\n");
  EXPECT_NEAR(tilt3d_determinante(S), 1.0 / 64, 1e-15);
}

TEST(Tilt3d, AbsentArguments) {
  Mat R = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double T[3] = {0, 0, 0};
  struct Row {
    const char* name;
    int (*call)(double*, Mat&);
    int result;
    const char* text;
  };
  // The texts are matched exactly. The inverse reports under the name tilt3d_matrix, and
  // tilt3d_determinante, which has no status to return, answers 0 where the others give -1.
  const Row rows[] = {
      {"matrix", [](double* A, Mat&) { return tilt3d_matrix(A, nullptr); }, -1,
       "ERROR: tilt3d_matrix: NULL pointer\n"},
      {"inverse", [](double*, Mat& M) { return tilt3d_inverse_matrix(nullptr, M); }, -1,
       "ERROR: tilt3d_matrix: NULL pointer\n"},
      {"angles", [](double*, Mat& M) { return tilt3d_angles(nullptr, M); }, -1,
       "ERROR: tilt3d_angles: NULL pointer\n"},
      {"determinante", [](double*, Mat&) { return int(tilt3d_determinante(nullptr)); }, 0,
       "ERROR: tilt3d_determinante: NULL pointer\n"},
      {"scale", [](double*, Mat&) { return tilt3d_mat_scale(nullptr, 2.0); }, -1,
       "ERROR: tilt3d_mat_scale: NULL pointer\n"},
      {"transpose", [](double*, Mat&) { return tilt3d_mat_transpose(nullptr); }, -1,
       "ERROR: tilt3d_mat_transpose: NULL pointer\n"},
      {"isnottilt", [](double*, Mat&) { return tilt3d_isnottilt(nullptr); }, -1,
       "ERROR:  tilt3d_isnottilt: NULL pointer\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(row.call(T, R), row.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.text);
  }
  EXPECT_EQ(std::string(tilt3d_version()).rfind("tilt3d : V1.12 ", 0), 0u);
  EXPECT_NE(std::string(tilt3d_version()).find("2015-12-08"), std::string::npos);
}

}  // namespace
