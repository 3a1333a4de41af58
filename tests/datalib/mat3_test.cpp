#include "datalib/mat3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

constexpr double kMat3Tol = 1e-15;

bool mat3_test_same_bits(const double a[3][3], const double b[3][3]) {
  return std::memcmp(a, b, sizeof(double) * 9) == 0;
}

TEST(Mat3, RotationsTurnTheAxesCounterClockwise) {
  // R3 by 90 degrees takes axis 1 to axis 2; R1 takes axis 2 to axis 3; R2 takes axis 3 to axis 1.
  const double half = std::numbers::pi / 2.0;
  const struct {
    int axis;
    double from[3];
    double to[3];
  } rows[] = {{3, {1, 0, 0}, {0, 1, 0}}, {1, {0, 1, 0}, {0, 0, 1}}, {2, {0, 0, 1}, {1, 0, 0}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.axis);
    double R[3][3];
    mat3_rotation(R, row.axis, half);
    double v[3];
    mat3_vec_mul(v, R, row.from);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], row.to[i], kMat3Tol);
  }
  // Angle 0 is the identity, element for element.
  for (int axis = 1; axis <= 3; ++axis) {
    double R[3][3];
    mat3_rotation(R, axis, 0.0);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_EQ(std::fabs(R[c][r]), r == c ? 1.0 : 0.0);
  }
}

TEST(Mat3, ProductOrderAndInPlaceUse) {
  const double a = 0.3, b = -1.1;
  double A[3][3], B[3][3], AB[3][3], BA[3][3];
  mat3_rotation(A, 1, a);
  mat3_rotation(B, 3, b);
  mat3_mul(AB, A, B);
  mat3_mul(BA, B, A);
  // R1(a) * R3(b) written out row by row.
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const double rows[3][3] = {{cb, -sb, 0.0}, {ca * sb, ca * cb, -sa}, {sa * sb, sa * cb, ca}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(AB[c][r], rows[r][c], kMat3Tol);
  // Rotations about different axes do not commute: the order is visible.
  EXPECT_GT(std::fabs(AB[0][2] - BA[0][2]), 0.1);  // row 2, column 0: sa sb against 0

  // A * B as the first factor written over, then as the second.
  double left[3][3], right[3][3];
  std::memcpy(left, A, sizeof left);
  mat3_mul(left, left, B);
  std::memcpy(right, B, sizeof right);
  mat3_mul(right, A, right);
  EXPECT_TRUE(mat3_test_same_bits(left, AB));
  EXPECT_TRUE(mat3_test_same_bits(right, AB));

  // Vector product in place, and the scalar product.
  double v[3] = {1.0, 2.0, 3.0};
  const double w[3] = {1.0, 2.0, 3.0};
  double expect[3];
  for (int r = 0; r < 3; ++r) expect[r] = AB[0][r] * w[0] + AB[1][r] * w[1] + AB[2][r] * w[2];
  mat3_vec_mul(v, AB, v);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(v[r], expect[r]);
  const double x[3] = {1, 2, 3}, y[3] = {-4, 0.5, 2};
  EXPECT_EQ(mat3_dot(x, y), 3.0);
}

TEST(Mat3, InverseOfRotationIsItsTranspose) {
  const double angles[][3] = {{0.0, 0.0, 0.0}, {0.3, -0.7, 2.9}, {-3.0, 1.5, -0.2}};
  for (const auto& a : angles) {
    SCOPED_TRACE(a[0]);
    double R[3][3], Inv[3][3], P[3][3];
    mat3_rotation_321(R, Inv, a[0], a[1], a[2]);
    // R is R3 * R2 * R1 in this order.
    double R1[3][3], R2[3][3], R3[3][3], ref[3][3];
    mat3_rotation(R1, 1, a[0]);
    mat3_rotation(R2, 2, a[1]);
    mat3_rotation(R3, 3, a[2]);
    mat3_mul(ref, R2, R1);
    mat3_mul(ref, R3, ref);
    EXPECT_TRUE(mat3_test_same_bits(R, ref));

    mat3_mul(P, Inv, R);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(P[c][r], r == c ? 1.0 : 0.0, kMat3Tol * 4);
    double T[3][3];
    std::memcpy(T, R, sizeof T);
    mat3_transpose(T);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(T[c][r], Inv[c][r], kMat3Tol * 4);
    EXPECT_NEAR(mat3_det(R), 1.0, kMat3Tol * 4);
    EXPECT_EQ(mat3_notorthonormal(R, 1e-10), 0);
  }
}

TEST(Mat3, DeterminantScaleAndOrthonormality) {
  double A[3][3] = {{2, 0, 0}, {1, 3, 0}, {4, 5, 6}};  // columns: triangular, det 36
  EXPECT_EQ(mat3_det(A), 36.0);
  double I[3][3];
  mat3_rotation(I, 1, 0.0);
  EXPECT_EQ(mat3_notorthonormal(I, 1e-10), 0);
  mat3_scale(I, 1.0 + 1e-6);  // lengths and determinant off by about 2e-6 and 3e-6
  EXPECT_EQ(mat3_notorthonormal(I, 1e-8), 1);
  EXPECT_EQ(mat3_notorthonormal(I, 1e-5), 0);
  double M[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};  // a reflection: det -1
  EXPECT_EQ(mat3_notorthonormal(M, 1e-10), 1);
  EXPECT_STREQ(mat3_version(), "mat3 : V1.00 (tarvex developers) 2026-12-15");
}

TEST(Mat3DeathTest, RotationAboutUnknownAxisEndsProcess) {
  double R[3][3];
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(fileno(stderr), fileno(stdout));  // the message goes to standard output
        mat3_rotation(R, 4, 0.0);
      },
      testing::ExitedWithCode(255),
      "^ERROR in rotation_matrix_3: axis = 4, 1<=axis<=3 required\\.\n$");
}

}  // namespace
