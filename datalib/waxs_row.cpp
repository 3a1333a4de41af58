// waxs_row: the transform of a whole image row, the loop of every projection.
// This file is compiled so that the shortened geometry vectorises (square
// roots without errno, no floating-point traps); it calls no other function of
// libm, so its values are those of the plain build.
#include <cmath>

#include "datalib/waxs.h"
#include "datalib/waxs_internal.h"

void waxs_TransformRowSplit(const WParams* pParams, const WParams* pParamsOut, int transform,
                            double off_1, double ps_1, double s_2, int32_t first, int32_t n,
                            double out_1[], double out_2[], int32_t out_status[]) {
  const WParams* pOut = pParamsOut ? pParamsOut : pParams;
  const bool shortened =
      transform == 1 && pParams && pParams->Init && pOut->Init && !pParams->SymType;
  if (!shortened) {
    for (int32_t j = 0; j < n; ++j) {
      const WaxsCoord W = waxs_Transform(pParams, pParamsOut, transform,
                                         WaxsCoord{0, (first + j + off_1) * ps_1, s_2});
      out_status[j] = W.status;
      out_1[j] = W.s_1;
      out_2[j] = W.s_2;
    }
    return;
  }
  // waxs_sp2kdir followed by waxs_kdir2s: with e = q^2 / (2 k^2) the direction is
  // (s_1 c, s_2 c, e - 1) where c = sin(2 theta) / q = sqrt((2e - e^2) / q^2).
  // The rare cases (beyond 2k, beam missing the detector) are selected at the
  // end instead of branched to, so that the loop can be vectorised; the values
  // of the other points come from the same operations.
  const double halfdk2 = pParams->halfdk2;
  const double k = pOut->k;
  const double R00 = pOut->InvRot[0][0], R01 = pOut->InvRot[0][1], R02 = pOut->InvRot[0][2];
  const double R10 = pOut->InvRot[1][0], R11 = pOut->InvRot[1][1], R12 = pOut->InvRot[1][2];
  const double R20 = pOut->InvRot[2][0], R21 = pOut->InvRot[2][1], R22 = pOut->InvRot[2][2];
  const double s_22 = s_2 * s_2;
  constexpr double q2min = WAXS_EPS * WAXS_EPS;
  constexpr int32_t beyond_status = waxs_step_status(-2);
  constexpr int32_t missed_status = waxs_step_status(-3);
  for (int32_t j = 0; j < n; ++j) {
    const double s_1 = (first + j + off_1) * ps_1;
    const double q2 = s_1 * s_1 + s_22;
    const double e = q2 * halfdk2;
    const double t0 = 2.0 * e - e * e;
    const bool beyond = t0 <= -WAXS_ROUND_EPS;
    const double t = t0 < 0.0 ? 0.0 : t0;  // rounding below 0 counts as 0
    const bool central = !(q2 > q2min);
    const double r = t / (central ? 1.0 : q2);
    const double c = central ? 0.0 : std::sqrt(r);
    const double u_1 = s_1 * c, u_2 = s_2 * c, u_3 = e - 1.0;
    const double v_3 = R02 * u_1 + R12 * u_2 + R22 * u_3;
    const bool missed = v_3 > -WAXS_ROUND_EPS;
    const double f = -k / (missed ? -1.0 : v_3);
    const double w_1 = (R00 * u_1 + R10 * u_2 + R20 * u_3) * f;
    const double w_2 = (R01 * u_1 + R11 * u_2 + R21 * u_3) * f;
    const bool failed = beyond | missed;
    const int32_t st = missed ? missed_status : 0;
    out_status[j] = beyond ? beyond_status : st;
    out_1[j] = failed ? 0.0 : w_1;
    out_2[j] = failed ? 0.0 : w_2;
  }
}

void waxs_TransformRow(const WParams* pParams, const WParams* pParamsOut, int transform,
                       double off_1, double ps_1, double s_2, int32_t n, WaxsCoord out[]) {
  // In pieces through the split form, so that both give the same values.
  constexpr int32_t piece = 256;
  double out_1[piece], out_2[piece];
  int32_t status[piece];
  for (int32_t first = 0; first < n; first += piece) {
    const int32_t m = n - first < piece ? n - first : piece;
    waxs_TransformRowSplit(pParams, pParamsOut, transform, off_1, ps_1, s_2, first, m, out_1, out_2,
                           status);
    for (int32_t j = 0; j < m; ++j) out[first + j] = WaxsCoord{status[j], out_1[j], out_2[j]};
  }
}
