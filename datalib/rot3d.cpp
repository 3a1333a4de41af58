#include "datalib/rot3d.h"

#include <cmath>
#include <cstdio>

#include "datalib/mat3.h"

namespace {

// Below this length of the first column's projection onto the plane of axes 1 and 2
// (|cos rot_2|) the second rotation counts as +-pi/2 within rounding: only rot_1 -+ rot_3 is
// defined then, and rot_3 is taken as 0.
constexpr double ROT3D_LOCK_EPS = 1e-14;

constexpr const char* ROT3D_VERSION = "rot3d : V1.02 (tarvex developers) 2012-06-04";

// Brings x into (-pi, pi]; an angle within rot3d_eps above -pi becomes pi.
double rot3d_normalize(double x) {
  if (std::fabs(x + rot3d_pi) < rot3d_eps) x = -rot3d_pi;
  if (x > rot3d_pi) x -= 2.0 * rot3d_pi;
  if (x <= -rot3d_pi) x += 2.0 * rot3d_pi;
  return x;
}

}  // namespace

int rot3d_matrix(const double ROT[3], double R[3][3]) {
  if (!ROT || !R) {
    std::fprintf(stderr, "ERROR: rot3d_matrix: NULL pointer\n");
    return -1;
  }
  const double c1 = std::cos(ROT[0]), s1 = std::sin(ROT[0]);
  const double c2 = std::cos(ROT[1]), s2 = std::sin(ROT[1]);
  const double c3 = std::cos(ROT[2]), s3 = std::sin(ROT[2]);
  // Row r, column c goes to R[c][r].
  R[0][0] = c2 * c3;
  R[1][0] = c3 * s2 * s1 - s3 * c1;
  R[2][0] = c3 * s2 * c1 + s3 * s1;
  R[0][1] = s3 * c2;
  R[1][1] = s3 * s2 * s1 + c3 * c1;
  R[2][1] = s3 * s2 * c1 - c3 * s1;
  R[0][2] = -s2;
  R[1][2] = c2 * s1;
  R[2][2] = c2 * c1;
  return 0;
}

int rot3d_inverse_matrix(const double ROT[3], double R[3][3]) {
  int result = rot3d_matrix(ROT, R);
  if (result) return result;
  return rot3d_mat_transpose(R);
}

double rot3d_determinante(const double A[3][3]) {
  if (!A) {
    std::fprintf(stderr, "ERROR: rot3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return mat3_det(A);
}

int rot3d_mat_scale(double A[3][3], double scale) {
  if (!A) {
    std::fprintf(stderr, "ERROR: rot3d_mat_scale: NULL pointer\n");
    return -1;
  }
  mat3_scale(A, scale);
  return 0;
}

int rot3d_mat_transpose(double A[3][3]) {
  if (!A) {
    std::fprintf(stderr, "ERROR: rot3d_mat_transpose: NULL pointer\n");
    return -1;
  }
  mat3_transpose(A);
  return 0;
}

int rot3d_isnotrot(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR:  rot3d_isnotrot: NULL pointer\n");
    return -1;
  }
  return mat3_notorthonormal(R, rot3d_eps);
}

int rot3d_angles(double ROT[3], double R[3][3]) {
  if (!ROT || !R) {
    std::fprintf(stderr, "ERROR: rot3d_angles: NULL pointer\n");
    return -1;
  }
  const double det = rot3d_determinante(R);
  if (det < rot3d_eps) {
    std::fprintf(stderr, "ERROR: rot3d_angles: Det(R) = %lg is not positive\n", det);
    return -1;
  }
  ROT[0] = ROT[1] = ROT[2] = 0.0;
  // The matrix is multiplied by the cube root of its determinant (not divided): a matrix
  // whose determinant is not 1 ends with its determinant squared and is refused below.
  // Only matrices of determinant 1 (within the rotation tolerance) are taken as rotations.
  int result = rot3d_mat_scale(R, std::cbrt(det));
  if (result) return result;
  if (rot3d_isnotrot(R)) {
    std::fprintf(stderr, "ERROR: rot3d_angles: R is not a rotation matrix\n");
    return -1;
  }

  // M(r, c) = R[c][r]. Row 2 is (-s2, c2 s1, c2 c1), column 0 is (c2 c3, s3 c2, -s2).
  // rot_3 is read from column 0; rot_1 from the matrix turned back by rot_3, where row 1 is
  // (0, c1, -s1) whatever rot_2 is. Reading rot_1 after rot_3 keeps the pair consistent when
  // cos(rot_2) is small, where each alone is ill-conditioned but the matrix is not.
  const double c2 = std::hypot(R[0][0], R[0][1]);
  const double rot_2 = std::atan2(-R[0][2], c2);
  const double rot_3 = c2 > ROT3D_LOCK_EPS ? std::atan2(R[0][1], R[0][0]) : 0.0;
  const double c3 = std::cos(rot_3), s3 = std::sin(rot_3);
  const double n11 = c3 * R[1][1] - s3 * R[1][0];  // turned-back row 1, column 1: c1
  const double n12 = c3 * R[2][1] - s3 * R[2][0];  // turned-back row 1, column 2: -s1
  const double rot_1 = std::atan2(-n12, n11);

  ROT[0] = rot3d_normalize(rot_1);
  ROT[1] = rot3d_normalize(rot_2);
  ROT[2] = rot3d_normalize(rot_3);
  return 0;
}

const char* rot3d_version() {
  return ROT3D_VERSION;
}
