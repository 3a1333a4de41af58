// mat3: 3 x 3 matrix algebra shared by the geometry modules.
#include "datalib/mat3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* MAT3_VERSION = "mat3 : V1.00 (tarvex developers) 2026-12-15";

}  // namespace

void mat3_rotation(double Rot[3][3], int axis, double angle) {
  // The angle is in radian. For axis 3 and a quarter turn c is about 0 and s is 1, so M[1][0] = 1
  // lands in Rot[0][1] and the vector (1, 0, 0) turns into (0, 1, 0).
  const double c = std::cos(angle), s = std::sin(angle);
  // Rows listed in turn; element (row r, column c) goes to Rot[c][r].
  double M[3][3];
  switch (axis) {
    case 1:
      M[0][0] = 1.0, M[0][1] = 0.0, M[0][2] = 0.0;
      M[1][0] = 0.0, M[1][1] = c, M[1][2] = -s;
      M[2][0] = 0.0, M[2][1] = s, M[2][2] = c;
      break;
    case 2:
      M[0][0] = c, M[0][1] = 0.0, M[0][2] = s;
      M[1][0] = 0.0, M[1][1] = 1.0, M[1][2] = 0.0;
      M[2][0] = -s, M[2][1] = 0.0, M[2][2] = c;
      break;
    case 3:
      M[0][0] = c, M[0][1] = -s, M[0][2] = 0.0;
      M[1][0] = s, M[1][1] = c, M[1][2] = 0.0;
      M[2][0] = 0.0, M[2][1] = 0.0, M[2][2] = 1.0;
      break;
    default:
      std::printf("ERROR in rotation_matrix_3: axis = %d, 1<=axis<=3 required.\n", axis);
      std::fflush(stdout);
      std::exit(-1);
  }
  // The copy swaps the indices because matrices are stored column by column; without it Rot would
  // hold the transpose, which is the rotation by -angle.
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) Rot[col][r] = M[r][col];
}

void mat3_rotation_321(double Rot[3][3], double InvRot[3][3], double a_1, double a_2, double a_3) {
  double R1[3][3], R2[3][3], R3[3][3];
  mat3_rotation(R1, 1, a_1);
  mat3_rotation(R2, 2, a_2);
  mat3_rotation(R3, 3, a_3);
  mat3_mul(Rot, R2, R1);
  // Rot is both operand and result here, which works because mat3_mul finishes its product before
  // it writes Out.
  mat3_mul(Rot, R3, Rot);

  // The inverse is built from the negated angles in reverse order, not by transposing Rot; callers
  // rely on the exact bits, so keep this route.
  mat3_rotation(R1, 1, -a_1);
  mat3_rotation(R2, 2, -a_2);
  mat3_rotation(R3, 3, -a_3);
  mat3_mul(InvRot, R2, R3);
  mat3_mul(InvRot, R1, InvRot);
}

void mat3_mul(double Out[3][3], const double A[3][3], const double B[3][3]) {
  // The product is collected in P so that Out may be A or B; writing straight to Out would
  // overwrite elements that later sums still read.
  double P[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) P[c][r] = A[0][r] * B[c][0] + A[1][r] * B[c][1] + A[2][r] * B[c][2];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) Out[c][r] = P[c][r];
}

void mat3_vec_mul(double VOut[3], const double A[3][3], const double V[3]) {
  // V is copied first because VOut may be the same array.
  const double v0 = V[0], v1 = V[1], v2 = V[2];
  for (int r = 0; r < 3; ++r) VOut[r] = A[0][r] * v0 + A[1][r] * v1 + A[2][r] * v2;
}

double mat3_dot(const double V[3], const double W[3]) {
  return V[0] * W[0] + V[1] * W[1] + V[2] * W[2];
}

double mat3_det(const double A[3][3]) {
  return A[0][0] * (A[1][1] * A[2][2] - A[2][1] * A[1][2]) -
         A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
         A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
}

void mat3_scale(double A[3][3], double scale) {
  if (scale == 1.0) return;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) A[c][r] *= scale;
}

void mat3_transpose(double A[3][3]) {
  // Starting at r = c + 1 visits each off-diagonal pair once; a full loop would swap every pair
  // twice and leave A unchanged.
  for (int c = 0; c < 3; ++c)
    for (int r = c + 1; r < 3; ++r) {
      const double t = A[c][r];
      A[c][r] = A[r][c];
      A[r][c] = t;
    }
}

int mat3_notorthonormal(const double R[3][3], double eps) {
  // Column dot products need no test of their own: with columns of unit length, the determinant
  // reaches 1 only when they are mutually perpendicular. A reflection, with determinant -1, is
  // rejected here.
  if (std::fabs(mat3_det(R) - 1.0) > eps) return 1;
  for (int c = 0; c < 3; ++c) {
    const double len2 = R[c][0] * R[c][0] + R[c][1] * R[c][1] + R[c][2] * R[c][2];
    if (std::fabs(len2 - 1.0) > eps) return 1;
  }
  return 0;
}

const char* mat3_version() {
  return MAT3_VERSION;
}
