// tilt3d: detector orientation as tilt direction, tilt angle and in-plane turn, and its matrix.
#include "datalib/tilt3d.h"

#include <cmath>
#include <cstdio>

#include "datalib/mat3.h"

namespace {

// Below this |sin tilt_2| the tilt counts as 0 or pi within rounding: only tilt_1 + tilt_3
// (tilt 0) or 2 tilt_1 + tilt_3 (tilt pi) is defined then, and the tilt direction is fixed by
// convention.
constexpr double TILT3D_LOCK_EPS = 1e-14;

constexpr const char* TILT3D_VERSION = "tilt3d : V1.12 (tarvex developers) 2015-12-08";

// Brings x into (-pi, pi]; an angle within tilt3d_eps above -pi becomes pi.
double tilt3d_normalize(double x) {
  if (std::fabs(x + tilt3d_pi) < tilt3d_eps) x = -tilt3d_pi;
  if (x > tilt3d_pi) x -= 2.0 * tilt3d_pi;
  if (x <= -tilt3d_pi) x += 2.0 * tilt3d_pi;
  return x;
}

}  // namespace

int tilt3d_matrix(const double TILT[3], double R[3][3]) {
  if (!TILT || !R) {
    std::fprintf(stderr, "ERROR: tilt3d_matrix: NULL pointer\n");
    return -1;
  }
  const double a = TILT[0] + 0.5 * tilt3d_pi;
  const double e = a + TILT[2];
  const double c1 = std::cos(a), s1 = std::sin(a);
  const double c2 = std::cos(TILT[1]), s2 = std::sin(TILT[1]);
  const double c13 = std::cos(e), s13 = std::sin(e);
  // Row r, column c goes to R[c][r].
  R[0][0] = c1 * c13 + s1 * c2 * s13;
  R[1][0] = s1 * c13 - c1 * c2 * s13;
  R[2][0] = s2 * s13;
  R[0][1] = c1 * s13 - s1 * c2 * c13;
  R[1][1] = c1 * c2 * c13 + s1 * s13;
  R[2][1] = -s2 * c13;
  R[0][2] = -s1 * s2;
  R[1][2] = c1 * s2;
  R[2][2] = c2;
  return 0;
}

int tilt3d_inverse_matrix(const double TILT[3], double R[3][3]) {
  int result = tilt3d_matrix(TILT, R);
  if (result) return result;
  return tilt3d_mat_transpose(R);
}

double tilt3d_determinante(const double A[3][3]) {
  if (!A) {
    std::fprintf(stderr, "ERROR: tilt3d_determinante: NULL pointer\n");
    return 0.0;
  }
  return mat3_det(A);
}

int tilt3d_mat_scale(double A[3][3], double scale) {
  if (!A) {
    std::fprintf(stderr, "ERROR: tilt3d_mat_scale: NULL pointer\n");
    return -1;
  }
  mat3_scale(A, scale);
  return 0;
}

int tilt3d_mat_transpose(double A[3][3]) {
  if (!A) {
    std::fprintf(stderr, "ERROR: tilt3d_mat_transpose: NULL pointer\n");
    return -1;
  }
  mat3_transpose(A);
  return 0;
}

int tilt3d_isnottilt(const double R[3][3]) {
  if (!R) {
    std::fprintf(stderr, "ERROR:  tilt3d_isnottilt: NULL pointer\n");
    return -1;
  }
  return mat3_notorthonormal(R, tilt3d_eps);
}

int tilt3d_angles(double TILT[3], double R[3][3]) {
  if (!TILT || !R) {
    std::fprintf(stderr, "ERROR: tilt3d_angles: NULL pointer\n");
    return -1;
  }
  const double det = tilt3d_determinante(R);
  if (det < tilt3d_eps) {
    std::fprintf(stderr, "ERROR: tilt3d_angles: Det(R) = %lg is not positive\n", det);
    return -1;
  }
  TILT[0] = -0.5 * tilt3d_pi;
  TILT[1] = TILT[2] = 0.0;
  // The matrix is multiplied by the cube root of its determinant (not divided): a matrix
  // whose determinant is not 1 ends with its determinant squared and is refused below.
  // Only matrices of determinant 1 (within the rotation tolerance) are taken as rotations.
  int result = tilt3d_mat_scale(R, std::cbrt(det));
  if (result) return result;
  if (tilt3d_isnottilt(R)) {
    std::fprintf(stderr, "ERROR: tilt3d_angles: R is not a rotation matrix\n");
    return -1;
  }

  // M(r, c) = R[c][r]. Row 2 is (-s1 s2, c1 s2, c2) with a the internal first angle; it gives
  // the tilt (taken in [0, pi]) and its direction a. e = a + tilt_3 is read from the matrix
  // turned back by a, whose column 0 is (cos e, sin e, 0) whatever the tilt is. Reading e after
  // a keeps the pair consistent when the tilt is near 0 or pi, where each alone is
  // ill-conditioned but the matrix is not.
  const double s2 = std::hypot(R[0][2], R[1][2]);
  const double m01 = R[1][0], m00 = R[0][0];
  double a = 0.0;
  if (s2 > TILT3D_LOCK_EPS) {
    a = std::atan2(-R[0][2], R[1][2]);
  } else if (R[2][2] > 0.0) {
    a = 0.0;  // no tilt: all of the in-plane rotation goes to tilt_3
  } else if (m01 >= 0.0) {
    a = 0.5 * std::atan2(m01, m00);  // tilt pi: tilt_3 becomes 0
  } else {
    a = 0.5 * (2.0 * tilt3d_pi + std::atan2(m01, m00));
  }
  a = tilt3d_normalize(a);
  const double c1 = std::cos(a), s1 = std::sin(a);
  const double tilt_2 = tilt3d_normalize(std::atan2(s2, R[2][2]));
  const double n00 = c1 * R[0][0] + s1 * R[1][0];  // turned-back column 0, row 0: cos e
  const double n10 = c1 * R[0][1] + s1 * R[1][1];  // turned-back column 0, row 1: sin e
  const double tilt_3 = tilt3d_normalize(std::atan2(n10, n00) - a);

  double tilt_1 = a - 0.5 * tilt3d_pi;
  if (tilt_1 > tilt3d_pi) tilt_1 -= 2.0 * tilt3d_pi;
  if (tilt_1 <= -tilt3d_pi) tilt_1 += 2.0 * tilt3d_pi;
  TILT[0] = tilt_1;
  TILT[1] = tilt_2;
  TILT[2] = tilt_3;
  return 0;
}

const char* tilt3d_version() {
  return TILT3D_VERSION;
}
