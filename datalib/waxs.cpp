/*
 * Converts scattered-beam coordinates between flat-detector, wide-angle and symmetry-axis forms,
 * using the beam direction WaxsDir as the common middle stage. A composite conversion first checks
 * its sets, turns the input pair into a lab-frame direction, then turns that direction into the
 * output pair; a failing step ends it with zero coordinates and a recoded status. The geometry
 * sits in caller-owned WParams sets: waxs_Init must come first, and waxs_SymInit after it, because
 * waxs_Init clears the symmetry. waxs_Transform picks a composite conversion by code, and
 * waxs_Range sends image corners through it to find the covered rectangle.
 */
#include "datalib/waxs.h"

#include <cmath>

#include "datalib/mat3.h"
#include "datalib/waxs_internal.h"

namespace {

constexpr double WAXS_RAD2DEG = 57.29577951308232;

// +1, or -1 when the raster orientation reverses the third rotation ((ori - 1) mod 16 > 7, the
// remainder taking the sign of the dividend).
double waxs_orientation_sign(int32_t axis_ori) {
  // Orientation 8 gives remainder 7 and sign +1, 9 gives 8 and sign -1, 17 gives 0 and +1 again.
  // Orientation 0 gives remainder -1, hence +1. The 64-bit cast keeps the subtraction from
  // overflowing at the smallest int32_t.
  return ((static_cast<int64_t>(axis_ori) - 1) % 16 > 7) ? -1.0 : 1.0;
}

// Status of a set used as first set: -2 absent, -1 not initialised, 0 usable.
int waxs_check(const WParams* pParams) {
  if (!pParams) return -2;
  if (!pParams->Init) return -1;
  return 0;
}

WaxsCoord waxs_coord(int status, double s_1, double s_2) {
  return WaxsCoord{status, s_1, s_2};
}

// The zeros are not a direction, as sine and cosine are both 0. The functions that take a WaxsDir
// do not read its status, so a caller has to test it before passing the direction on.
WaxsDir waxs_dir_failed(int status) {
  return WaxsDir{status, 0.0, 0.0, 0.0, 0.0};
}

// Checks the pair of sets of a composite conversion and resolves an absent second set to the
// first. Returns 0 or the status to give.
int waxs_check_pair(const WParams* pParams, const WParams*& pParamsOut) {
  int st = waxs_check(pParams);
  if (st) return st;
  // The pointer is taken by reference, so this replaces the caller's own variable. After status 0
  // the caller can use pParamsOut without a null test.
  if (!pParamsOut) pParamsOut = pParams;
  return pParamsOut->Init ? 0 : -1;
}

// Fills the azimuth of Beam from the lab-frame components (v_1, v_2) of a unit direction.
void waxs_set_azimuth(WaxsDir& Beam, double v_1, double v_2) {
  // Near the forward or backward direction the azimuth is undefined and the division would blow up
  // rounding noise. Sine and cosine are then both 0, not a unit pair, so products with sinTwoTheta
  // vanish and a forward beam lands on the origin.
  if (std::fabs(Beam.sinTwoTheta) > WAXS_EPS) {
    Beam.cosAlpha = v_1 / Beam.sinTwoTheta;
    Beam.sinAlpha = v_2 / Beam.sinTwoTheta;
  } else {
    Beam.cosAlpha = 0.0;
    Beam.sinAlpha = 0.0;
  }
}

void waxs_print_matrix(FILE* out, const double M[3][3]) {
  for (int r = 0; r < 3; ++r) {
    // The column index comes first in storage, so M[c][r] with c running fastest prints the matrix
    // in its usual row layout.
    for (int c = 0; c < 3; ++c) std::fprintf(out, " %15.3f", M[c][r]);
    std::fprintf(out, "\n");
  }
}

// Flat detector of pParams to flat detector of pParamsOut, both checked.
WaxsCoord waxs_s2s_steps(const WParams* pParams, const WParams* pParamsOut, WaxsCoord s) {
  const WaxsDir Beam = waxs_s2kdir(pParams, s);
  if (Beam.status) return waxs_coord(waxs_step_status(Beam.status), 0.0, 0.0);
  // A beam that misses the second detector gives -3 here, which is passed on as 10 * (-3) - 2 =
  // -32.
  WaxsCoord out = waxs_kdir2s(pParamsOut, Beam);
  if (out.status) return waxs_coord(waxs_step_status(out.status), 0.0, 0.0);
  return out;
}

}  // namespace

// --- Parameter sets ---------------------------------------------------------------------------

int waxs_Init(WParams* pParams, int32_t axis_ori, double k, double rot_1, double rot_2,
              double rot_3) {
  if (!pParams) return -2;
  // The set counts as uninitialised while its fields are being rewritten; Init goes to 1 after the
  // last matrix is built.
  pParams->Init = 0;
  pParams->AxisOri = axis_ori;
  const double sign = waxs_orientation_sign(axis_ori);

  mat3_rotation_321(pParams->Rot, pParams->InvRot, rot_1, rot_2, sign * rot_3);

  pParams->k = k;
  // Stored so that waxs_sp2kdir gets 1 - cos(2 theta) = |sp|^2 / (2 k^2) with one multiplication
  // per point.
  pParams->halfdk2 = 0.5 / (k * k);
  // Initialising a set again drops an earlier symmetry, so waxs_SymInit has to be repeated
  // afterwards. A rotation by angle 0 is the identity.
  pParams->SymType = 0;
  mat3_rotation(pParams->SymRot, 1, 0.0);
  mat3_rotation(pParams->InvSymRot, 1, 0.0);
  pParams->Init = 1;
  return 0;
}

// Rebuilds the symmetry matrices alone. Rot and InvRot keep the sign chosen in waxs_Init, even if
// axis_ori differs here.
int waxs_SymInit(WParams* pParams, int symtype, int32_t axis_ori, double symrot_1, double symrot_2,
                 double symrot_3) {
  const int st = waxs_check(pParams);
  if (st) return st;
  pParams->SymType = symtype;
  pParams->AxisOri = axis_ori;
  const double sign = waxs_orientation_sign(axis_ori);
  // Type 2 exchanges the output axes; the symmetry axis is turned along with them.
  const double a_1 = symtype == 2 ? symrot_2 : symrot_1;
  // For type 2, symmetry angles (0.1, 0.2) become (0.2, -0.1).
  const double a_2 = symtype == 2 ? -symrot_1 : symrot_2;

  mat3_rotation_321(pParams->SymRot, pParams->InvSymRot, a_1, a_2, sign * symrot_3);
  return 0;
}

// An absent set also gives 0, so a result of 0 does not mean that the set can be used.
int waxs_not_init(const WParams* pParams) {
  return (pParams && !pParams->Init) ? 1 : 0;
}

// The codes are chosen so that the negated code names the reverse conversion, which waxs_Range
// relies on. Two Waxs images need no conversion, but two Saxs images may belong to differently
// rotated detectors and get code 2.
int waxs_get_transform(int proin, int proout) {
  if (proin == proout) return proin == WAXS_PRO_SAXS ? 2 : 0;
  if (proin == WAXS_PRO_SAXS && proout == WAXS_PRO_WAXS) return 1;
  if (proin == WAXS_PRO_WAXS && proout == WAXS_PRO_SAXS) return -1;
  return 0;
}

// --- Elementary conversions ---------------------------------------------------------------------

WaxsDir waxs_s2kdir(const WParams* pParams, WaxsCoord s) {
  const int st = waxs_check(pParams);
  if (st) return waxs_dir_failed(st);
  const double k = pParams->k;
  const double n = std::sqrt(s.s_1 * s.s_1 + s.s_2 * s.s_2 + k * k);
  // Unit direction in the detector frame. With k = 50 and s = (50, 0), n is 70.71 and d is (0.707,
  // 0, -0.707), a scattering angle of 45 degrees on an unrotated detector.
  const double d[3] = {s.s_1 / n, s.s_2 / n, -k / n};
  double v[3];
  mat3_vec_mul(v, pParams->Rot, d);

  WaxsDir Beam{0, 0.0, 0.0, 0.0, 0.0};
  // The primary beam runs along -axis 3, hence the minus sign. The sine below is a length and so
  // not negative: 2 theta stays within 0 to pi and the azimuth carries the side.
  Beam.cosTwoTheta = -v[2];
  Beam.sinTwoTheta = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  waxs_set_azimuth(Beam, v[0], v[1]);
  return Beam;
}

WaxsCoord waxs_kdir2s(const WParams* pParams, WaxsDir Beam) {
  const int st = waxs_check(pParams);
  if (st) return waxs_coord(st, 0.0, 0.0);
  // Rebuilds the lab-frame unit vector of the beam, which InvRot then turns into the detector
  // frame.
  const double u[3] = {Beam.sinTwoTheta * Beam.cosAlpha, Beam.sinTwoTheta * Beam.sinAlpha,
                       -Beam.cosTwoTheta};
  double v[3];
  mat3_vec_mul(v, pParams->InvRot, u);
  // Parallel to the detector plane within rounding counts as parallel: a beam turned by exactly
  // 90 degrees has a component of about 6e-17, not 0.
  if (v[2] > -WAXS_ROUND_EPS) return waxs_coord(-3, 0.0, 0.0);
  const double k = pParams->k;
  // Stretches the direction until its third component is -k. v[2] is negative here, so the minus
  // signs keep the side: v = (0.6, 0, -0.8) with k = 50 gives s_1 = 37.5.
  return waxs_coord(0, -(v[0] / v[2]) * k, -(v[1] / v[2]) * k);
}

WaxsCoord waxs_kdir2sp(const WParams* pParams, WaxsDir Beam) {
  const int st = waxs_check(pParams);
  if (st) return waxs_coord(st, 0.0, 0.0);
  // cosTwoTheta may exceed 1 by rounding; the forward beam then has length 0, not NaN.
  const double one_minus_cos = std::fmax(0.0, 1.0 - Beam.cosTwoTheta);
  // k * sqrt(2 (1 - cos 2 theta)) equals 2 k sin(theta). For 2 theta = 90 degrees and k = 50 both
  // give 70.71.
  const double r = pParams->k * std::sqrt(2.0 * one_minus_cos);
  return waxs_coord(0, r * Beam.cosAlpha, r * Beam.sinAlpha);
}

WaxsDir waxs_sp2kdir(const WParams* pParams, WaxsCoord sp) {
  const int st = waxs_check(pParams);
  if (st) return waxs_dir_failed(st);
  const double q2 = sp.s_1 * sp.s_1 + sp.s_2 * sp.s_2;
  const double q = std::sqrt(q2);
  const double e = q2 * pParams->halfdk2;

  WaxsDir Beam{0, 0.0, 0.0, 0.0, 0.0};
  // For |sp| = k, e is 0.5, so the cosine is 0.5 (60 degrees), t is 0.75 and the sine 0.866. At
  // |sp| = 2k, e is 2 and the cosine -1, straight back.
  Beam.cosTwoTheta = 1.0 - e;
  double t = 2.0 * e - e * e;  // sin^2(2 theta)
  if (t < 0.0) {
    // On the rim (|sp| = 2k, backscattering) t is 0 up to rounding; beyond it out of reach.
    if (t > -WAXS_ROUND_EPS)
      t = 0.0;
    else
      return waxs_dir_failed(-2);
  }
  Beam.sinTwoTheta = std::sqrt(t);
  // At the origin the azimuth stays (0, 0), the same convention as in waxs_set_azimuth.
  if (q > WAXS_EPS) {
    Beam.cosAlpha = sp.s_1 / q;
    Beam.sinAlpha = sp.s_2 / q;
  }
  return Beam;
}

WaxsVector waxs_kdir2svec(const WParams* pParams, WaxsDir Beam) {
  const int st = waxs_check(pParams);
  if (st) return WaxsVector{st, 0.0, 0.0, 0.0};
  const double k = pParams->k;
  // Scattered minus incident wave vector. The incident one is (0, 0, -k), so the third component
  // is -k cos(2 theta) + k.
  return WaxsVector{0, k * Beam.sinTwoTheta * Beam.cosAlpha, k * Beam.sinTwoTheta * Beam.sinAlpha,
                    k * (1.0 - Beam.cosTwoTheta)};
}

WaxsCoord waxs_kdir2ssym(const WParams* pParams, WaxsDir Beam) {
  const int st = waxs_check(pParams);
  if (st) return waxs_coord(st, 0.0, 0.0);
  double u_1 = Beam.sinTwoTheta * Beam.cosAlpha;
  double u_2 = Beam.sinTwoTheta * Beam.sinAlpha;
  const double u_3 = -Beam.cosTwoTheta;
  // Type 2 is computed as the plain case in axes turned by a quarter: (u_1, u_2) becomes (u_2,
  // -u_1) here, and the result is turned back at the end.
  if (pParams->SymType == 2) {
    const double t = u_1;
    u_1 = u_2;
    u_2 = -t;
  }
  const double k = pParams->k;
  const double q[3] = {k * u_1, k * u_2, k * (1.0 + u_3)};
  const double e1[3] = {1.0, 0.0, 0.0};
  double a[3];
  mat3_vec_mul(a, pParams->SymRot, e1);

  // The axis a has length 1, so this product is the component of q along it. With a = (1, 0, 0), q
  // = (2, 3, 4) gives ssym_1 = 2, m = 29, perp = 5 and c = 3, hence (2, 5); q = (2, -3, 4) gives
  // (2, -5).
  double ssym_1 = mat3_dot(q, a);
  const double m = mat3_dot(q, q);
  const double c = q[1] * a[0] - q[0] * a[1];  // axis 3 component of a x q
  // A scattering vector along the axis leaves m - ssym_1^2 at 0 up to rounding.
  const double perp = std::sqrt(std::fmax(0.0, m - ssym_1 * ssym_1));
  // The sign tells the two sides of the axis apart; c = 0 falls on the negative side.
  double ssym_2 = c > 0.0 ? perp : -perp;
  if (pParams->SymType == 2) {
    const double t = ssym_1;
    ssym_1 = -ssym_2;
    ssym_2 = t;
  }
  return waxs_coord(0, ssym_1, ssym_2);
}

WaxsDir waxs_ssym2kdir(const WParams* pParams, WaxsCoord ssym) {
  const int st = waxs_check(pParams);
  if (st) return waxs_dir_failed(st);
  double x_1 = ssym.s_1, x_2 = ssym.s_2;
  // Undoes the final quarter turn of waxs_kdir2ssym, so both functions must change together.
  if (pParams->SymType == 2) {
    const double t = x_1;
    x_1 = x_2;
    x_2 = -t;
  }
  const double k = pParams->k;
  const double kin[3] = {0.0, 0.0, -k};
  double g[3];  // incident wave vector in the symmetry frame
  mat3_vec_mul(g, pParams->InvSymRot, kin);

  // The scattering vector p = (x_1, p_2, p_3) of the symmetry frame with p_2^2 + p_3^2 = x_2^2
  // and |g + p| = k, that is g . p = -|p|^2 / 2: (g_2, g_3) . (p_2, p_3) = A.
  const double x2sq = x_1 * x_1 + x_2 * x_2;
  const double A = -(g[0] * x_1 + 0.5 * x2sq);
  const double K = g[1] * g[1] + g[2] * g[2];
  // K = k^2 sin^2 of the angle between beam and axis; parallel within rounding is parallel.
  if (std::fabs(K) < WAXS_EPS || K < WAXS_ROUND_EPS * WAXS_ROUND_EPS * k * k)
    return waxs_dir_failed(-4);
  // The unknown (p_2, p_3) lies on a line fixed by A and on a circle of radius |x_2|. arg is
  // negative when the line misses the circle, and 0 when it touches.
  double arg = x_2 * x_2 * K - A * A;
  if (arg < 0.0) {
    // A tangent point leaves arg at 0 up to rounding of terms of size |x|^2 k^2.
    if (arg > -WAXS_ROUND_EPS * x2sq * k * k)
      arg = 0.0;
    else
      return waxs_dir_failed(-5);
  }
  const double B = std::sqrt(arg);
  double p[3];
  p[0] = x_1;
  if (x_2 >= 0.0) {
    // Of the two crossing points, the sign of x_2 picks one. With an unrotated axis, k = 3.625 and
    // input (2, 5): g = (0, 0, -3.625), A = -14.5, K = 13.14, B = 10.875, giving p = (2, 3, 4),
    // the vector that waxs_kdir2ssym maps to (2, 5).
    p[1] = (A * g[1] - B * g[2]) / K;
    p[2] = (A * g[2] + B * g[1]) / K;
  } else {
    p[1] = (A * g[1] + B * g[2]) / K;
    p[2] = (A * g[2] - B * g[1]) / K;
  }
  double q[3];
  mat3_vec_mul(q, pParams->SymRot, p);
  double u_1 = q[0] / k, u_2 = q[1] / k;
  // Adds the incident direction (0, 0, -1) to the scaled scattering vector, which gives the
  // direction of the scattered beam.
  const double u_3 = q[2] / k - 1.0;
  if (pParams->SymType == 2) {
    const double t = u_1;
    u_1 = -u_2;
    u_2 = t;
  }
  WaxsDir Beam{0, 0.0, 0.0, 0.0, 0.0};
  Beam.cosTwoTheta = -u_3;
  Beam.sinTwoTheta = std::sqrt(u_1 * u_1 + u_2 * u_2);
  waxs_set_azimuth(Beam, u_1, u_2);
  return Beam;
}

// --- Composite conversions ----------------------------------------------------------------------

WaxsCoord waxs_Sp2S(const WParams* pParams, const WParams* pParamsOut, WaxsCoord sp) {
  const int st = waxs_check_pair(pParams, pParamsOut);
  if (st) return waxs_coord(st, 0.0, 0.0);
  // The symmetry type of the first set decides how the input pair is read; the second set supplies
  // the detector rotation and k for the output.
  const WaxsDir Beam = pParams->SymType ? waxs_ssym2kdir(pParams, sp) : waxs_sp2kdir(pParams, sp);
  if (Beam.status) return waxs_coord(waxs_step_status(Beam.status), 0.0, 0.0);
  WaxsCoord s = waxs_kdir2s(pParamsOut, Beam);
  if (s.status) return waxs_coord(waxs_step_status(s.status), 0.0, 0.0);
  return s;
}

WaxsCoord waxs_S2Sp(const WParams* pParams, const WParams* pParamsOut, WaxsCoord s) {
  const int st = waxs_check_pair(pParams, pParamsOut);
  if (st) return waxs_coord(st, 0.0, 0.0);
  // The detector rotation comes from the first set. The second set supplies k and, for the
  // symmetric form, its symmetry matrices.
  const WaxsDir Beam = waxs_s2kdir(pParams, s);
  if (Beam.status) return waxs_coord(waxs_step_status(Beam.status), 0.0, 0.0);
  // Both sets of a run carry the same symmetry type; the first decides.
  WaxsCoord sp =
      pParams->SymType ? waxs_kdir2ssym(pParamsOut, Beam) : waxs_kdir2sp(pParamsOut, Beam);
  if (sp.status) return waxs_coord(waxs_step_status(sp.status), 0.0, 0.0);
  return sp;
}

WaxsCoord waxs_S2S(const WParams* pParams, const WParams* pParamsOut, WaxsCoord s) {
  // Unlike in the other composite conversions, an absent set is not replaced by its partner, which
  // would merely map the point back to itself. An unrotated detector stands in, so a single set
  // converts between a rotated and an unrotated detector.
  if (!pParams) {
    if (!pParamsOut) return waxs_coord(-2, 0.0, 0.0);
    if (!pParamsOut->Init) return waxs_coord(-1, 0.0, 0.0);
    WParams fresh;  // unrotated detector in place of the absent set
    if (waxs_Init(&fresh, pParamsOut->AxisOri, pParamsOut->k, 0.0, 0.0, 0.0))
      return waxs_coord(-2, 0.0, 0.0);
    return waxs_s2s_steps(&fresh, pParamsOut, s);
  }
  if (!pParams->Init) return waxs_coord(-1, 0.0, 0.0);
  if (!pParamsOut) {
    WParams fresh;
    if (waxs_Init(&fresh, pParams->AxisOri, pParams->k, 0.0, 0.0, 0.0))
      return waxs_coord(-2, 0.0, 0.0);
    return waxs_s2s_steps(pParams, &fresh, s);
  }
  if (!pParamsOut->Init) return waxs_coord(-1, 0.0, 0.0);
  return waxs_s2s_steps(pParams, pParamsOut, s);
}

WaxsVector waxs_Saxs2Vector(const WParams* pParams, WaxsCoord s) {
  const int st = waxs_check(pParams);
  if (st) return WaxsVector{st, 0.0, 0.0, 0.0};
  const WaxsDir Beam = waxs_s2kdir(pParams, s);
  if (Beam.status) return WaxsVector{waxs_step_status(Beam.status), 0.0, 0.0, 0.0};
  // The direction is already in the lab frame, so this step needs just k from the set.
  WaxsVector svec = waxs_kdir2svec(pParams, Beam);
  if (svec.status) return WaxsVector{waxs_step_status(svec.status), 0.0, 0.0, 0.0};
  return svec;
}

WaxsCoord waxs_Uni2Iso(const WParams* pParams, const WParams* pParamsOut, WaxsCoord ssym) {
  // Has to come before the pair check, which would answer -2 for an absent set.
  if (!pParams) return waxs_coord(-1, 0.0, 0.0);
  const int st = waxs_check_pair(pParams, pParamsOut);
  if (st) return waxs_coord(st, 0.0, 0.0);
  // The pair is passed through even if the two sets differ in k; no rescaling takes place.
  if (!pParams->SymType) return waxs_coord(0, ssym.s_1, ssym.s_2);
  const WaxsDir Beam = waxs_ssym2kdir(pParams, ssym);
  if (Beam.status) return waxs_coord(waxs_step_status(Beam.status), 0.0, 0.0);
  WaxsCoord sp = waxs_kdir2sp(pParamsOut, Beam);
  if (sp.status) return waxs_coord(waxs_step_status(sp.status), 0.0, 0.0);
  return sp;
}

WaxsCoord waxs_Iso2Uni(const WParams* pParams, const WParams* pParamsOut, WaxsCoord sp) {
  const int st = waxs_check_pair(pParams, pParamsOut);
  if (st) return waxs_coord(st, 0.0, 0.0);
  if (!pParams->SymType) return waxs_coord(0, sp.s_1, sp.s_2);
  const WaxsDir Beam = waxs_sp2kdir(pParams, sp);
  if (Beam.status) return waxs_coord(waxs_step_status(Beam.status), 0.0, 0.0);
  // Uses pParams again, not pParamsOut, yet an uninitialised pParamsOut has already ended the call
  // with -1.
  WaxsCoord ssym = waxs_kdir2ssym(pParams, Beam);
  if (ssym.status) return waxs_coord(waxs_step_status(ssym.status), 0.0, 0.0);
  return ssym;
}

WaxsCoord waxs_Transform(const WParams* pParams, const WParams* pParamsOut, int transform,
                         WaxsCoord W) {
  // Codes 2 and -2 share a path because the order of the two sets, not the sign, gives the
  // direction. Codes without a conversion do not look at the sets, so absent ones are accepted
  // there.
  switch (transform) {
    case 1:
      return waxs_Sp2S(pParams, pParamsOut, W);
    case -1:
      return waxs_S2Sp(pParams, pParamsOut, W);
    case 2:
    case -2:
      return waxs_S2S(pParams, pParamsOut, W);
    case 0:
      return waxs_coord(0, W.s_1, W.s_2);
    default:
      return waxs_coord(1, W.s_1, W.s_2);
  }
}

int waxs_Range(const WParams* pParams, const WParams* pParamsOut, int proin, int proout,
               int32_t dim_1, int32_t dim_2, float off_1, float pix_1, float cen_1, float off_2,
               float pix_2, float cen_2, float dis, float wvl, WaxsCoord& Wmin, WaxsCoord& Wmax,
               int& status) {
  constexpr float eps = 1e-32f;
  if (!pParams) return -2;
  // Failure is assumed until the end. The early returns below leave it at -1 and do not touch Wmin
  // and Wmax.
  status = -1;
  const int transform = waxs_get_transform(proin, proout);
  if (std::fabs(pix_1) <= eps || std::fabs(pix_2) <= eps || std::fabs(wvl) <= eps ||
      std::fabs(dis) <= eps)
    return transform;

  // Wave number in nm^-1 from the wavelength in metres: 1e-10 m gives 10. With pixels of 1e-4 m at
  // a distance of 0.1 m, P_1 is then 0.01 per pixel.
  const double kn = 1e-9 / static_cast<double>(wvl);
  const double P_1 = (static_cast<double>(pix_1) / dis) * kn;
  const double P_2 = (static_cast<double>(pix_2) / dis) * kn;
  // Borders of the array (index -0.5 and dim - 0.5), shifted by 0.5 to array coordinates.
  const float s_11 = static_cast<float>((static_cast<double>(off_1) - cen_1 - 0.5 + 0.5) * P_1);
  // With off_1 = 0, cen_1 = 50, dim_1 = 100 and P_1 = 0.01 the borders are -0.5 and 0.5.
  const float s_12 =
      static_cast<float>((static_cast<double>(off_1) - cen_1 + dim_1 - 0.5 + 0.5) * P_1);
  const float s_21 = static_cast<float>((static_cast<double>(off_2) - cen_2 - 0.5 + 0.5) * P_2);
  const float s_22 =
      static_cast<float>((static_cast<double>(off_2) - cen_2 + dim_2 - 0.5 + 0.5) * P_2);

  const WaxsCoord corners[4] = {{0, s_11, s_21}, {0, s_12, s_21}, {0, s_12, s_22}, {0, s_11, s_22}};
  float smin_1 = 0.0f, smax_1 = 0.0f, smin_2 = 0.0f, smax_2 = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const WaxsCoord W = waxs_Transform(pParams, pParamsOut, -transform, corners[i]);
    // One corner without an image makes the whole range fail, as the rectangle would be
    // incomplete.
    if (W.status) return transform;
    const float w_1 = static_cast<float>(W.s_1), w_2 = static_cast<float>(W.s_2);
    // The first corner sets all four limits, so the initial zeros do not enter the result.
    if (i == 0 || w_1 < smin_1) smin_1 = w_1;
    if (i == 0 || w_1 > smax_1) smax_1 = w_1;
    if (i == 0 || w_2 < smin_2) smin_2 = w_2;
    if (i == 0 || w_2 > smax_2) smax_2 = w_2;
  }

  if (transform == 1) {
    // The wide-angle origin belongs to the output (first set of code 1), the detector it must
    // reach to the input.
    const WParams* pWaxs = pParamsOut ? pParamsOut : pParams;
    const WaxsCoord origin = waxs_Transform(pWaxs, pParams, 1, WaxsCoord{0, 0.0, 0.0});
    // A strictly negative product means that zero lies inside the interval; a rectangle with a
    // side exactly at 0 is left as it is.
    if (origin.status && smin_1 * smax_1 < 0.0f && smin_2 * smax_2 < 0.0f) {
      // No wide-angle coordinate is longer than 2k, so with kn = 10 the limits become -20 and 20
      // on both axes.
      smax_1 = smax_2 = static_cast<float>(2.0 * kn);
      smin_1 = smin_2 = -smax_1;
    }
  }

  Wmin.s_1 = smin_1;
  Wmin.s_2 = smin_2;
  Wmax.s_1 = smax_1;
  Wmax.s_2 = smax_2;
  status = 0;
  return transform;
}

// --- Debug output -------------------------------------------------------------------------------

void waxs_PrintParams(FILE* out, const WParams& Params) {
  if (!Params.Init) return;
  std::fprintf(out, " Init                 = %d\n", Params.Init);
  // The cast matches %ld whatever type int32_t stands for on the platform.
  std::fprintf(out, " AxisOri              = %ld\n", static_cast<long>(Params.AxisOri));
  waxs_print_matrix(out, Params.Rot);
  waxs_print_matrix(out, Params.InvRot);
  std::fprintf(out, " k                    = %g\n", Params.k);
  std::fprintf(out, " halfdk2              = %g\n", Params.halfdk2);
  std::fprintf(out, " SymType              = %d\n", Params.SymType);
  waxs_print_matrix(out, Params.SymRot);
  waxs_print_matrix(out, Params.InvSymRot);
}

void waxs_PrintCoord(FILE* out, WaxsCoord sp) {
  std::fprintf(out, " status               = %d\n", sp.status);
  std::fprintf(out, " s_1                  = %g\n", sp.s_1);
  std::fprintf(out, " s_2                  = %g\n", sp.s_2);
}

void waxs_PrintVector(FILE* out, WaxsVector svec) {
  std::fprintf(out, " status               = %d\n", svec.status);
  std::fprintf(out, " s_1                  = %g\n", svec.s_1);
  std::fprintf(out, " s_2                  = %g\n", svec.s_2);
  std::fprintf(out, " s_3                  = %g\n", svec.s_3);
}

void waxs_PrintDir(FILE* out, WaxsDir Beam) {
  // The status is not printed here, so a failed direction shows up as four zeros.
  std::fprintf(out, " sinAlpha           = %g\n", Beam.sinAlpha);
  // Using both sine and cosine gives the azimuth over the full circle. The (0, 0) pair of an
  // undefined azimuth prints as 0 degrees.
  std::fprintf(out, " cosAlpha           = %g   (%g deg)\n", Beam.cosAlpha,
               std::atan2(Beam.sinAlpha, Beam.cosAlpha) * WAXS_RAD2DEG);
  std::fprintf(out, " sinTwoTheta        = %g\n", Beam.sinTwoTheta);
  std::fprintf(out, " cosTwoTheta        = %g   (%g deg)\n", Beam.cosTwoTheta,
               std::atan2(Beam.sinTwoTheta, Beam.cosTwoTheta) * WAXS_RAD2DEG);
}
