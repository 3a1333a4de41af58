/*
 * Checks the conversion between three rotation angles in radians and a 3 x 3 matrix, together with
 * the small matrix helpers. Most angle tests build a matrix with rot3d_matrix, extract angles with
 * rot3d_angles and rebuild the matrix; they compare matrices first, because different triples can
 * describe the same rotation. Since rot3d_angles may write to its matrix argument, a second copy
 * is passed where the original is needed later. Refused input is checked by return value, by the
 * exact text on standard error and by what is left in the caller's arrays.
 */
#include "datalib/rot3d.h"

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

// Element (row r, column c) of a matrix stored column by column.
double rot3d_test_el(const Mat& M, int r, int c) {
  return M[c][r];
}

// Plain row-major 3 x 3 product, independent of the module.
struct Rows {
  // The array sits in a struct so that the helpers can return it by value, which a bare array like
  // Mat does not allow.
  double m[3][3];
};

Rows rot3d_test_mul(const Rows& A, const Rows& B) {
  // The braces set all elements to zero; the loop below only adds to them.
  Rows P{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) P.m[r][c] += A.m[r][i] * B.m[i][c];
  return P;
}

// Rotation by a about lab axis 1 or 2, and about axis 3 for any other number. Positive angles turn
// counterclockwise: for axis 3 and a = pi/2 the first column is (c, s, 0) = (0, 1, 0), so the x
// axis goes to the y axis.
Rows rot3d_test_axis(int axis, double a) {
  const double c = std::cos(a), s = std::sin(a);
  if (axis == 1) return Rows{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
  if (axis == 2) return Rows{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return Rows{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

double rot3d_test_maxdiff(const Mat& A, const Mat& B) {
  double d = 0.0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) d = std::fmax(d, std::fabs(A[c][r] - B[c][r]));
  return d;
}

// Difference of two angles on the circle.
double rot3d_test_angdiff(double a, double b) {
  // remainder brings the difference into [-pi, pi], so angles on either side of the cut count as
  // close: 3.1 and -3.1 differ by 6.2, which becomes 6.2 - 6.283 = -0.083.
  return std::fabs(std::remainder(a - b, 2 * kPi));
}

// Runs an extraction that must fail and returns what it printed. R is taken by reference so that
// the caller can inspect what the failed call left in it. EXPECT_EQ lets the function go on after
// a mismatch, so the capture is ended in either case.
std::string rot3d_test_angles_err(double ROT[3], Mat& R) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(rot3d_angles(ROT, R), -1);
  return testing::internal::GetCapturedStderr();
}

TEST(Rot3d, MatrixIsProductOfLabAxisRotations) {
  const double cases[][3] = {{0, 0, 0}, {0.1, -0.2, 0.3}, {-2.5, 1.2, 3.0}, {kPi, -kPi / 2, 0.7}};
  for (const auto& ang : cases) {
    SCOPED_TRACE(testing::Message() << ang[0] << " " << ang[1] << " " << ang[2]);
    // The axis 1 rotation stands rightmost and therefore acts first on a column vector, followed
    // by axis 2 and axis 3.
    const Rows expect =
        rot3d_test_mul(rot3d_test_axis(3, ang[2]),
                       rot3d_test_mul(rot3d_test_axis(2, ang[1]), rot3d_test_axis(1, ang[0])));
    Mat R, Inv;
    ASSERT_EQ(rot3d_matrix(ang, R), 0);
    ASSERT_EQ(rot3d_inverse_matrix(ang, Inv), 0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(rot3d_test_el(R, r, c), expect.m[r][c], 1e-15);
        // The inverse of a rotation is its transpose, hence the swapped indices against the same
        // expected element.
        EXPECT_NEAR(rot3d_test_el(Inv, c, r), expect.m[r][c], 1e-15);
      }
    EXPECT_NEAR(rot3d_determinante(R), 1.0, 1e-15);
    EXPECT_EQ(rot3d_isnotrot(R), 0);
  }
}

// angles -> matrix -> angles -> matrix over a grid that includes rot_2 = +-pi/2, angles
// near it, angles of +-pi and rot_2 beyond pi/2 (another triple then describes the matrix).
TEST(Rot3d, AnglesReproduceMatrixAndUniqueAngles) {
  const std::vector<double> outer = {-kPi, -2.0, -0.6, 0.0, 0.4, 1.0, kPi};
  // 2.0 lies beyond pi/2: the triple (r1 + pi, pi - 2.0 = 1.1416, r3 + pi) gives the same matrix,
  // so the input angles need not come back.
  const std::vector<double> second = {-kPi / 2, -kPi / 2 + 1e-9, -1.2,           -0.6,    0.0,
                                      0.4,      kPi / 2 - 1e-6,  kPi / 2 - 1e-9, kPi / 2, 2.0};
  for (double r1 : outer)
    for (double r2 : second)
      for (double r3 : outer) {
        SCOPED_TRACE(testing::Message() << r1 << " " << r2 << " " << r3);
        const double ang[3] = {r1, r2, r3};
        Mat R, Rwork, Rback;
        ASSERT_EQ(rot3d_matrix(ang, R), 0);
        rot3d_matrix(ang, Rwork);
        double back[3];
        ASSERT_EQ(rot3d_angles(back, Rwork), 0);
        ASSERT_EQ(rot3d_matrix(back, Rback), 0);
        EXPECT_LE(rot3d_test_maxdiff(R, Rback), kMatrixTol);
        for (double b : back) {
          // The accepted range is half open: pi is allowed, -pi is not, so a half turn has one
          // representation.
          EXPECT_GT(b, -kPi);
          EXPECT_LE(b, kPi);
        }
        // Of the second angles this keeps -1.2, -0.6, 0.0 and 0.4. The values at or near +-pi/2
        // have a cosine of 1e-6 or less, and cos(2.0) is negative.
        if (std::cos(r2) > 1e-3) {  // angles unique and well-conditioned
          EXPECT_LE(rot3d_test_angdiff(back[0], r1), kAngleTol);
          EXPECT_NEAR(back[1], r2, kAngleTol);
          EXPECT_LE(rot3d_test_angdiff(back[2], r3), kAngleTol);
        }
        // True for +-pi/2 itself but not for the neighbours 1e-9 away. At these two points only
        // the difference or the sum of the outer angles is defined, and the extraction must settle
        // this by returning exactly 0 for the third.
        if (std::fabs(std::fabs(r2) - kPi / 2) < 1e-15) {
          EXPECT_EQ(back[2], 0.0);
        }
      }
}

TEST(Rot3d, AngleEdgeCases) {
  Mat R;
  double back[3];
  const double zero[3] = {0, 0, 0};
  rot3d_matrix(zero, R);
  // Exact comparison is possible because cos(0) is 1 and sin(0) is 0 without rounding; a negative
  // zero also compares equal to 0.0.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(R[c][r], r == c ? 1.0 : 0.0);
  ASSERT_EQ(rot3d_angles(back, R), 0);
  EXPECT_EQ(back[0], 0.0);
  EXPECT_EQ(back[1], 0.0);
  EXPECT_EQ(back[2], 0.0);

  const double a[3] = {0.1, -0.2, 0.3};
  rot3d_matrix(a, R);
  ASSERT_EQ(rot3d_angles(back, R), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], a[i], 1e-15);

  // -pi comes back as pi.
  const double minus_pi[3] = {-kPi, 0.0, -kPi};
  rot3d_matrix(minus_pi, R);
  ASSERT_EQ(rot3d_angles(back, R), 0);
  // A plain comparison, not rot3d_test_angdiff, which would accept -pi as well.
  EXPECT_NEAR(back[0], kPi, 1e-15);
  EXPECT_NEAR(back[2], kPi, 1e-15);
}

// Near rot_2 = pi/2 only rot_1 - rot_3 is well defined; the extracted triple must still give
// the matrix (an extraction that fixes rot_3 = 0 too early misses it by the size of rot_3).
TEST(Rot3d, NearNinetyDegreesKeepsMatrix) {
  for (double d : {0.0, 1e-13, 1e-9, 1e-7, 1e-5}) {
    SCOPED_TRACE(d);
    const double ang[3] = {0.5, kPi / 2 - d, 0.3};
    Mat R, Rwork, Rback;
    rot3d_matrix(ang, R);
    rot3d_matrix(ang, Rwork);
    double back[3];
    ASSERT_EQ(rot3d_angles(back, Rwork), 0);
    rot3d_matrix(back, Rback);
    EXPECT_LE(rot3d_test_maxdiff(R, Rback), kMatrixTol);
    EXPECT_NEAR(back[1], kPi / 2 - d, 1e-12);
    // The expected value is 0.5 - 0.3 = 0.2. The two angles are not checked one by one, since near
    // the pole a common shift of both hardly changes the matrix.
    EXPECT_NEAR(std::remainder(back[0] - back[2], 2 * kPi), 0.2, 1e-9);
  }
}

TEST(Rot3d, ScaledRotationIsRefused) {
  const double ang[3] = {0.1, -0.2, 0.3};
  Mat R, S;
  rot3d_matrix(ang, R);
  rot3d_matrix(ang, S);
  // The determinant grows with the cube of the factor, so cbrt(2) = 1.26 on all elements turns 1
  // into 2.
  EXPECT_EQ(rot3d_mat_scale(S, std::cbrt(2.0)), 0);
  EXPECT_NEAR(rot3d_determinante(S), 2.0, 1e-14);
  EXPECT_EQ(rot3d_isnotrot(S), 1);
  double back[3];
  EXPECT_EQ(rot3d_test_angles_err(back, S), "ERROR: rot3d_angles: R is not a rotation matrix\n");
  // The caller's matrix is left scaled by the cube root of its determinant: determinant 4.
  EXPECT_NEAR(rot3d_determinante(S), 4.0, 1e-13);
  // S is now R times 1.26 * 1.26 = 1.587, so an element of 0.975 has moved by about 0.57.
  EXPECT_GT(rot3d_test_maxdiff(S, R), 0.1);
}

TEST(Rot3d, RejectedMatricesPrintExactMessages) {
  // The sevens are markers that show whether a refused call has written to the angles.
  double ROT[3] = {7, 7, 7};
  // A mirror image: its columns are orthogonal unit vectors, and only the sign of the determinant
  // tells it from a rotation.
  Mat neg = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(rot3d_test_angles_err(ROT, neg), "ERROR: rot3d_angles: Det(R) = -1 is not positive\n");
  EXPECT_EQ(ROT[0], 7.0);  // the check comes before the angles are reset

  // Determinant 2: scaled to determinant 4, then rejected; the caller's matrix stays scaled.
  Mat det2 = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(rot3d_test_angles_err(ROT, det2), "ERROR: rot3d_angles: R is not a rotation matrix\n");
  // The positive determinant passes the first check, so the angles are already zeroed when the
  // rotation check fails.
  EXPECT_EQ(ROT[0], 0.0);
  EXPECT_EQ(ROT[1], 0.0);
  EXPECT_EQ(ROT[2], 0.0);
  EXPECT_NEAR(rot3d_determinante(det2), 4.0, 1e-14);
  // The diagonal is now 2.52, 1.26, 1.26, whose product is 4.
  EXPECT_NEAR(det2[0][0], 2.0 * std::cbrt(2.0), 1e-15);

  Mat singular = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  EXPECT_EQ(rot3d_test_angles_err(ROT, singular),
            "ERROR: rot3d_angles: Det(R) = 0 is not positive\n");
}

TEST(Rot3d, AbsentArguments) {
  Mat R = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double ROT[3] = {0, 0, 0};
  // call is a plain function pointer, so the lambdas cannot capture anything; the valid ROT and R
  // reach them as parameters.
  struct Row {
    const char* name;
    int (*call)(double*, Mat&);
    int result;
    const char* text;
  };
  // The texts are compared to the letter: the inverse reports under the name rot3d_matrix, and the
  // isnotrot message has two blanks after the colon. A null matrix gives -1 from rot3d_isnotrot,
  // distinct from its answers 0 and 1, while the determinant gives 0.
  const Row rows[] = {
      {"matrix", [](double*, Mat&) { return rot3d_matrix(nullptr, nullptr); }, -1,
       "ERROR: rot3d_matrix: NULL pointer\n"},
      {"inverse", [](double*, Mat& M) { return rot3d_inverse_matrix(nullptr, M); }, -1,
       "ERROR: rot3d_matrix: NULL pointer\n"},
      {"angles", [](double*, Mat& M) { return rot3d_angles(nullptr, M); }, -1,
       "ERROR: rot3d_angles: NULL pointer\n"},
      {"angles R", [](double* A, Mat&) { return rot3d_angles(A, nullptr); }, -1,
       "ERROR: rot3d_angles: NULL pointer\n"},
      {"determinante", [](double*, Mat&) { return int(rot3d_determinante(nullptr)); }, 0,
       "ERROR: rot3d_determinante: NULL pointer\n"},
      {"scale", [](double*, Mat&) { return rot3d_mat_scale(nullptr, 2.0); }, -1,
       "ERROR: rot3d_mat_scale: NULL pointer\n"},
      {"transpose", [](double*, Mat&) { return rot3d_mat_transpose(nullptr); }, -1,
       "ERROR: rot3d_mat_transpose: NULL pointer\n"},
      {"isnotrot", [](double*, Mat&) { return rot3d_isnotrot(nullptr); }, -1,
       "ERROR:  rot3d_isnotrot: NULL pointer\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(row.call(ROT, R), row.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.text);
  }
}

TEST(Rot3d, MatrixUtilities) {
  Mat A = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};  // columns
  // By hand: 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3.
  EXPECT_NEAR(rot3d_determinante(A), -3.0, 1e-12);
  EXPECT_EQ(rot3d_mat_transpose(A), 0);
  EXPECT_EQ(A[0][1], 4.0);
  EXPECT_EQ(A[1][0], 2.0);
  EXPECT_EQ(A[2][0], 3.0);
  EXPECT_NEAR(rot3d_determinante(A), -3.0, 1e-12);
  EXPECT_EQ(rot3d_mat_scale(A, -1.0), 0);
  EXPECT_EQ(A[2][2], -10.0);

  Mat stretched = {{2, 0, 0}, {0, 0.5, 0}, {0, 0, 1}};  // determinant 1, columns not unit
  // 2 * 0.5 * 1 = 1, so a check of the determinant alone would accept this matrix.
  EXPECT_EQ(rot3d_isnotrot(stretched), 1);
  Mat almost = {{1 + 1e-11, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A deviation of 1e-11 must stay within the tolerance of the rotation check.
  EXPECT_EQ(rot3d_isnotrot(almost), 0);

  // Searching backwards from position 0 can match only there, so this tests the prefix.
  EXPECT_EQ(std::string(rot3d_version()).rfind("rot3d : V1.02 ", 0), 0u);
  EXPECT_NE(std::string(rot3d_version()).find("2012-06-04"), std::string::npos);
}

}  // namespace
