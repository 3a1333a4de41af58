// waxs: transforms between flat-detector ("Saxs"), beam-direction and Ewald-sphere ("Waxs")
// coordinates of a scattered beam, with detector rotations and an optional symmetry axis.
#pragma once

#include <cstdint>
#include <cstdio>

// Frames and units. Lab axis 1 is horizontal, axis 2 vertical, axis 3 against the primary beam
// (the incident beam travels along -axis 3). k is the wave number in nm^-1. A flat-detector
// coordinate s = k * x / d (x position on the detector from the point of normal incidence, d the
// sample distance); on the unrotated detector the beam through s has the direction
// (s_1, s_2, -k) / |(s_1, s_2, -k)|. A wide-angle coordinate sp has the length 2 k sin(theta)
// (2 theta the scattering angle) and the azimuth of the scattered beam. A symmetric coordinate
// ssym has the component of the scattering vector along the symmetry axis and the signed
// component perpendicular to it. Matrices are double[3][3] stored column by column: the element
// in row r and column c is M[c][r]. Everything is double precision; nothing allocates.
//
// Status values of the elementary conversions: 0 success; -1 parameter set not initialised;
// -2 no parameter set, or (waxs_sp2kdir) wide-angle coordinate beyond 2k; -3 beam does not reach
// the detector plane; -4 incident beam parallel to the symmetry axis; -5 no point of the Ewald
// sphere has the symmetric coordinate. A composite conversion whose step fails with status st
// returns 10 * st - 2 (-12, -22, -32, -42, -52).

// Projection types of an image (the values used in image headers).
constexpr int WAXS_PRO_SAXS = 1;  // flat detector
constexpr int WAXS_PRO_WAXS = 2;  // Ewald-sphere projection

// Wide-angle parameter set. Plain data owned by the caller; usable after waxs_Init.
struct WParams {
  int Init = 0;                 // 1 once waxs_Init has completed, else 0
  int32_t AxisOri = 0;          // raster orientation number; decides the sign of rotation 3
  double Rot[3][3] = {};        // detector rotation: detector-frame direction to lab frame
  double InvRot[3][3] = {};     // its inverse, built from the negated angles
  double k = 0.0;               // wave number, nm^-1
  double halfdk2 = 0.0;         // 0.5 / k^2, nm^2
  int SymType = 0;              // 0 plain, non-zero symmetric, 2 symmetric with axes exchanged
  double SymRot[3][3] = {};     // symmetry frame to lab frame; column 0 is the symmetry axis
  double InvSymRot[3][3] = {};  // its inverse, built from the negated angles
};

// A coordinate pair (nm^-1) with the status of the conversion that produced it.
struct WaxsCoord {
  int status = 0;
  double s_1 = 0.0;
  double s_2 = 0.0;
};

// A vector (nm^-1, lab frame) with the status of the conversion that produced it.
struct WaxsVector {
  int status = 0;
  double s_1 = 0.0;
  double s_2 = 0.0;
  double s_3 = 0.0;
};

// Direction of a scattered beam: scattering angle 2 theta and azimuth alpha (measured in the
// plane of axes 1 and 2 from axis 1 towards axis 2).
struct WaxsDir {
  int status = 0;
  double sinTwoTheta = 0.0;
  double cosTwoTheta = 0.0;
  double sinAlpha = 0.0;
  double cosAlpha = 0.0;
};

// --- Parameter sets ---------------------------------------------------------------------------

// Builds the detector rotation Rot = R3(sign * rot_3) * R2(rot_2) * R1(rot_1) (sign -1 when
// (axis_ori - 1) mod 16, remainder signed like the dividend, is above 7, else +1), its inverse,
// k and halfdk2, and resets the symmetry (SymType 0, identity matrices).
// Returns 0, or -2 when pParams is absent.
int waxs_Init(WParams* pParams, int32_t axis_ori, double k, double rot_1, double rot_2,
              double rot_3);

// Sets the symmetry of an initialised set: SymType = symtype, AxisOri = axis_ori,
// SymRot = R3(sign * symrot_3) * R2(a_2) * R1(a_1) with (a_1, a_2) = (symrot_1, symrot_2), or
// (symrot_2, -symrot_1) for symtype 2, and its inverse.
// Returns 0, -1 when the set is not initialised, -2 when it is absent.
int waxs_SymInit(WParams* pParams, int symtype, int32_t axis_ori, double symrot_1, double symrot_2,
                 double symrot_3);

// 1 when the set exists and is not initialised, else 0.
int waxs_not_init(const WParams* pParams);

// Transform code for a pair of projection types: 1 Saxs to Waxs, -1 Waxs to Saxs, 2 Saxs to
// Saxs, 0 anything else (none).
int waxs_get_transform(int proin, int proout);

// --- Composite conversions ----------------------------------------------------------------------
// Each checks its sets first: absent pParams -2, uninitialised -1; an absent pParamsOut is
// replaced by pParams, an uninitialised one gives -1. On failure the coordinates are 0.

// Dispatcher: code 1 waxs_Sp2S, -1 waxs_S2Sp, 2 and -2 waxs_S2S; code 0 returns W with status 0,
// any other code W with status 1. The status of W is not read.
WaxsCoord waxs_Transform(const WParams* pParams, const WParams* pParamsOut, int transform,
                         WaxsCoord W);

// Wide-angle (or, when pParams has a symmetry, symmetric) coordinate of pParams to the
// flat-detector coordinate of pParamsOut. Status 0, -1, -2, -22 (beyond 2k), -32 (beam misses
// the detector), -42, -52 (symmetric coordinate not reachable).
WaxsCoord waxs_Sp2S(const WParams* pParams, const WParams* pParamsOut, WaxsCoord sp);

// Flat-detector coordinate of pParams to the wide-angle (or, when pParams has a symmetry,
// symmetric) coordinate of pParamsOut. Status 0, -1, -2.
WaxsCoord waxs_S2Sp(const WParams* pParams, const WParams* pParamsOut, WaxsCoord s);

// Flat-detector coordinate of one detector to that of another. An absent set is replaced by an
// unrotated set with the other's AxisOri and k. Status 0, -1, -2, -32.
WaxsCoord waxs_S2S(const WParams* pParams, const WParams* pParamsOut, WaxsCoord s);

// Scattering vector (lab frame) of a flat-detector coordinate. Status 0, -1, -2.
WaxsVector waxs_Saxs2Vector(const WParams* pParams, WaxsCoord s);

// Symmetric coordinate of pParams to the plain wide-angle coordinate of pParamsOut; without a
// symmetry the coordinate is returned unchanged. Status 0, -1 (also for an absent pParams),
// -42, -52.
WaxsCoord waxs_Uni2Iso(const WParams* pParams, const WParams* pParamsOut, WaxsCoord ssym);

// Plain wide-angle coordinate to the symmetric coordinate, both of pParams (pParamsOut is only
// checked); without a symmetry the coordinate is returned unchanged. Status 0, -1, -2, -22.
WaxsCoord waxs_Iso2Uni(const WParams* pParams, const WParams* pParamsOut, WaxsCoord sp);

// Rectangle [Wmin, Wmax] (coordinates only, status fields untouched) that an image of
// dim_1 x dim_2 pixels with offsets off_n, pixel sizes pix_n (m), centre cen_n (pixels),
// distance dis (m) and wavelength wvl (m) covers in the coordinates of the other projection:
// its four corners are transformed with the negated transform code (pParams the image's set,
// pParamsOut the other). For transform 1 a rectangle that holds the origin in both axes becomes
// the whole sphere (+-2k) when the wide-angle origin (the primary beam) does not map back onto
// the image's detector (code 1 from pParamsOut, or pParams when it is absent, to pParams).
// Returns the transform code of (proin, proout), or -2 when pParams is absent (status then
// untouched). status: 0 (Success), or -1 (Failed) for |pix_n|, |wvl| or |dis| at most 1e-32 or
// a corner that cannot be transformed.
// One row of an image: out[j] = waxs_Transform(pParams, pParamsOut, transform, W) for
// W = ((j + off_1) * ps_1, s_2), j = 0 .. n-1. Code 1 on a plain (SymType 0) first set runs a
// shortened form of the same geometry (one square root and two divisions per point) whose
// coordinates and statuses agree with waxs_Transform up to rounding (relative 1e-12; a status
// can differ only for a beam within rounding of the detector plane). Everything else calls
// waxs_Transform. Allocates nothing.
void waxs_TransformRow(const WParams* pParams, const WParams* pParamsOut, int transform,
                       double off_1, double ps_1, double s_2, int32_t n, WaxsCoord out[]);

// The same row in separate arrays, for the points j = first .. first + n - 1:
// out_1[j - first], out_2[j - first] and out_status[j - first] are the
// coordinates and status of waxs_TransformRow's out[j]. The shortened form is
// written without branches so that the compiler can vectorise it; both give
// identical values. Allocates nothing.
void waxs_TransformRowSplit(const WParams* pParams, const WParams* pParamsOut, int transform,
                            double off_1, double ps_1, double s_2, int32_t first, int32_t n,
                            double out_1[], double out_2[], int32_t out_status[]);

int waxs_Range(const WParams* pParams, const WParams* pParamsOut, int proin, int proout,
               int32_t dim_1, int32_t dim_2, float off_1, float pix_1, float cen_1, float off_2,
               float pix_2, float cen_2, float dis, float wvl, WaxsCoord& Wmin, WaxsCoord& Wmax,
               int& status);

// --- Debug output -------------------------------------------------------------------------------

// Prints the set on out (nothing when it is not initialised).
void waxs_PrintParams(FILE* out, const WParams& Params);
void waxs_PrintCoord(FILE* out, WaxsCoord sp);
void waxs_PrintVector(FILE* out, WaxsVector svec);
void waxs_PrintDir(FILE* out, WaxsDir Beam);

// --- Elementary conversions (steps of the composite conversions) --------------------------------
// Status 0, -1 uninitialised set, -2 absent set, and the values given with each.

// Wide-angle coordinate to direction; -2 also for a coordinate beyond 2k.
WaxsDir waxs_sp2kdir(const WParams* pParams, WaxsCoord sp);
// Flat-detector coordinate to direction.
WaxsDir waxs_s2kdir(const WParams* pParams, WaxsCoord s);
// Direction to wide-angle coordinate.
WaxsCoord waxs_kdir2sp(const WParams* pParams, WaxsDir Beam);
// Direction to flat-detector coordinate; -3 when the beam runs parallel to or away from the
// detector plane.
WaxsCoord waxs_kdir2s(const WParams* pParams, WaxsDir Beam);
// Symmetric coordinate to direction; -4 beam parallel to the symmetry axis, -5 not reachable.
WaxsDir waxs_ssym2kdir(const WParams* pParams, WaxsCoord ssym);
// Direction to symmetric coordinate.
WaxsCoord waxs_kdir2ssym(const WParams* pParams, WaxsDir Beam);
// Direction to scattering vector (lab frame).
WaxsVector waxs_kdir2svec(const WParams* pParams, WaxsDir Beam);
