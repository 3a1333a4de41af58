// r2t: conversion between the point of normal incidence and the beam centre descriptions.
#include "datalib/r2t.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* R2T_VERSION = "r2t : V1.02 (tarvex developers) 2014-07-06";

// Writes the absent-pointer line of function and returns -1.
int r2t_null(const char* function) {
  std::fprintf(stderr, "ERROR: %s: NULL pointer\n", function);
  return -1;
}

// In the formulas a[i][j] is the array element R[i][j], that is matrix row j, column i.

// a[1][0] a[0][1] - a[0][0] a[1][1]: minus the cofactor of matrix element (2,2).
double r2t_d(const double a[3][3]) {
  return a[1][0] * a[0][1] - a[0][0] * a[1][1];
}

// Determinant of the matrix.
double r2t_delta(const double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The comparison is strict, so a magnitude of exactly r2t_eps is still accepted as a divisor.
bool r2t_small(double x) {
  return std::fabs(x) < r2t_eps;
}

}  // namespace

int r2t_bcen1(double* bcen1, double pix1, double cen1, double dis, const double a[3][3]) {
  if (!bcen1 || !a) return r2t_null("r2t_bcen1");
  const double d = r2t_d(a);
  // d and pix1 are tested one by one; their product, which is the actual divisor, may be smaller
  // than r2t_eps.
  if (r2t_small(d) || r2t_small(pix1)) return 1;
  *bcen1 = cen1 + (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * dis / (pix1 * d);
  return 0;
}

int r2t_bcen2(double* bcen2, double pix2, double cen2, double dis, const double a[3][3]) {
  if (!bcen2 || !a) return r2t_null("r2t_bcen2");
  const double d = r2t_d(a);
  if (r2t_small(d) || r2t_small(pix2)) return 1;
  *bcen2 = cen2 + (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * dis / (pix2 * d);
  return 0;
}

// The bracket equals r2t_delta(a) / g. For a rotation by 60 degrees about axis 1 the determinant
// is 1 and g is 0.5, so the beam distance is twice dis.
int r2t_bdis(double* bdis, double dis, const double a[3][3]) {
  if (!bdis || !a) return r2t_null("r2t_bdis");
  // The sign is turned so that g is the cofactor itself, which is 1 for the identity matrix.
  const double g = -r2t_d(a);
  if (r2t_small(g)) return 1;
  *bdis = (((a[1][0] * a[0][2] - a[0][0] * a[1][2]) * a[2][1] +
            (a[0][1] * a[1][2] - a[1][1] * a[0][2]) * a[2][0]) /
               g +
           a[2][2]) *
          dis;
  return 0;
}

// Inverts r2t_bcen1 without first computing dis: with dis = -d * bdis / delta the factor d cancels
// and leaves the determinant as the divisor. A detector parallel to the beam therefore still gives
// a value here, while r2t_bcen1 returns 1.
int r2t_cen1(double* cen1, double pix1, double bcen1, double bdis, const double a[3][3]) {
  if (!cen1 || !a) return r2t_null("r2t_cen1");
  const double delta = r2t_delta(a);
  if (r2t_small(delta) || r2t_small(pix1)) return 1;
  *cen1 = bcen1 - (a[1][1] * a[2][0] - a[2][1] * a[1][0]) * bdis / (pix1 * delta);
  return 0;
}

int r2t_cen2(double* cen2, double pix2, double bcen2, double bdis, const double a[3][3]) {
  if (!cen2 || !a) return r2t_null("r2t_cen2");
  const double delta = r2t_delta(a);
  if (r2t_small(delta) || r2t_small(pix2)) return 1;
  *cen2 = bcen2 - (a[2][1] * a[0][0] - a[0][1] * a[2][0]) * bdis / (pix2 * delta);
  return 0;
}

// Inverse of r2t_bdis: bdis times g over the determinant. At 60 degrees about axis 1 a beam
// distance of 2 gives back 1.
int r2t_dis(double* dis, double bdis, const double a[3][3]) {
  if (!dis || !a) return r2t_null("r2t_dis");
  const double delta = r2t_delta(a);
  if (r2t_small(delta)) return 1;
  *dis = (a[1][1] * a[0][0] - a[0][1] * a[1][0]) * bdis / delta;
  return 0;
}

const char* r2t_version() {
  return R2T_VERSION;
}
