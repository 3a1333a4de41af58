// sx: detector parameter sets, their completion and their transformation into another raster
// orientation.
#include "datalib/sx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

#include "datalib/mat3.h"
#include "datalib/r2t.h"
#include "datalib/raster.h"
#include "datalib/rot3d.h"
#include "datalib/tilt3d.h"

namespace {

// Completes a detector parameter set and converts it, with its image arrays if given, to another
// raster orientation. sx_transform builds the detector matrix from rotations and tilts, derives
// missing distances and centres, re-expresses geometry and matrix in the output axes, and reads
// the output angles back. The flag beside each value decides whether it is kept or derived, and a
// local "known" tells whether the orientation counts as established. sx_tf_params publishes the
// result after success; sx_tf_img then reorders the arrays. Debug switches are process-wide and
// affect printing alone.
constexpr const char* SX_VERSION = "sx : V1.12 (tarvex developers) 2014-07-06";
constexpr const char* SX_USAGE =
    "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,sxdebug:0x20,sxraster:0x40";

constexpr double SX_RAD2DEG = 180.0 / std::numbers::pi;

constexpr int32_t SX_MAX_ORIENTATION = 16;  // orientations of images: 8 in the plane, axis 3 +-
// Projection 1 links the standard and the beam description through the r2t functions; projection 2
// copies one to the other unchanged.
constexpr int SX_PRO_SAXS = 1;
constexpr int SX_PRO_WAXS = 2;
constexpr int SX_MAX_AXISTYPE = 3;

// Texts of the error values, indexed by the value.
constexpr const char* SX_ERROR_TEXTS[] = {"success",
                                          "NULL pointer",
                                          "invalid projection",
                                          "invalid orientation",
                                          "invalid axis type",
                                          "memory allocation error",
                                          "order calculation error",
                                          "matrix calculation error",
                                          "angle calculation error",
                                          "beam center calculation error",
                                          "beam distance calculation error",
                                          "center calculation error",
                                          "distance calculation error",
                                          "copying error",
                                          "array size too small",
                                          "raster error"};
// Follows the table, which has 16 entries. A new error value needs its text at the matching
// position, and values beyond the table are answered with SX_UNKNOWN_ERROR.
constexpr int SX_ERROR_COUNT = sizeof(SX_ERROR_TEXTS) / sizeof(SX_ERROR_TEXTS[0]);
constexpr const char* SX_UNKNOWN_ERROR = "error value";

// Process-wide debug switches and level.
unsigned SxDebug = 0;
int SxLevel = 0;

// A 3 x 3 matrix stored column by column: m[c][r] is row r, column c.
struct SxMatrix {
  double m[3][3];
};

bool sx_on(unsigned bits) {
  return (SxDebug & bits) != 0;
}

void sx_trace(const char* function, const char* what) {
  if (sx_on(SX_DEBUG)) std::printf("%s %s\n", function, what);
}

int sx_flag(bool set) {
  return set ? 1 : 0;
}

// Orientation number of an image from a stored value: 0 means 1, -r the inverse of r. Gives 0
// for anything that is no image orientation.
int32_t sx_orientation(int32_t ori) {
  if (ori == 0) return 1;
  if (ori < 0) {
    // Checking the range before negating also keeps the smallest int32_t from overflowing. -17
    // gives 0, while -16 is passed on as the inverse of 16.
    if (ori < -SX_MAX_ORIENTATION) return 0;
    ori = raster_inversion(-ori);
  }
  return ori >= 1 && ori <= SX_MAX_ORIENTATION ? ori : 0;
}

// Sign that the third rotation and the first and third tilts take in an orientation: -1 when it
// reverses axis 3 (9 .. 16), else +1.
double sx_axis3_sign(int32_t ori) {
  // Orientation 8 gives 7 and so +1; orientation 9 gives 8 and so -1.
  return (ori - 1) % 16 > 7 ? -1.0 : 1.0;
}

// Adds 2 pi to an angle of -pi or less.
double sx_above_minus_pi(double x) {
  // Negating an angle of pi gives -pi, which this turns back into pi, keeping results in (-pi,
  // pi].
  return x <= -std::numbers::pi ? x + 2.0 * std::numbers::pi : x;
}

void sx_print_matrix(const char* label, const SxMatrix& a) {
  raster_fprint_matrix(stdout, 3, 3, &a.m[0][0], label);
}

// a * b, both column by column, with no negative zero among the elements: every element is
// 0.0 + (the element of mat3_mul), which turns -0 into +0 and leaves every other value as it is.
SxMatrix sx_product(const SxMatrix& a, const SxMatrix& b) {
  SxMatrix p{};
  mat3_mul(p.m, a.m, b.m);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) p.m[c][r] = 0.0 + p.m[c][r];
  return p;
}

// Matrix of a three-axis order vector, with element (2,2) set to 1: the reversal of axis 3 is
// carried by the sign factors of the angles instead.
bool sx_order_matrix(const int32_t order[4], SxMatrix& t) {
  double flat[9];
  if (!raster_order2matrix(flat, 9, order)) return false;
  // flat holds one column after another, so row r of column c is at c * 3 + r, matching SxMatrix.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.m[c][r] = flat[c * 3 + r];
  t.m[2][2] = 1.0;
  return true;
}

// Step 4 of the completion: the detector rotation matrix from the flagged rotations, then the
// flagged tilts, then the defaults, in that precedence. known becomes true when any rotation or
// tilt is flagged.
int sx_rotation_matrix(const SXParams& w, double is, SxMatrix& rmat, bool& known) {
  // The stored rotations are used here whether flagged or not; they merely supply starting values
  // for tilts that are not flagged. The third one is multiplied by the axis 3 sign because the
  // matrices do not carry that reversal.
  const double rot[3] = {w.rot1.V, w.rot2.V, is * w.rot3.V};
  SxMatrix start{};
  if (rot3d_matrix(rot, start.m)) return SX_MATRIX_CALCULATION_ERROR;
  double tilt[3];
  if (tilt3d_angles(tilt, start.m)) return SX_ANGLE_CALCULATION_ERROR;
  if (sx_on(SX_SHOWTEMP))
    std::printf("  Default tilts from rotations: %lg %lg %lg\n", tilt[0], tilt[1], tilt[2]);

  // A flagged tilt replaces the one derived from the rotations. Tilts 1 and 3 take the sign, tilt
  // 2 does not.
  if (w.tilt1.I) tilt[0] = is * w.tilt1.V;
  if (w.tilt2.I) tilt[1] = w.tilt2.V;
  if (w.tilt3.I) tilt[2] = is * w.tilt3.V;
  known = known || w.tilt1.I || w.tilt2.I || w.tilt3.I;
  SxMatrix tmat{};
  if (tilt3d_matrix(tilt, tmat.m)) return SX_MATRIX_CALCULATION_ERROR;

  double angles[3];
  // The combined tilts become rotations again so that flagged rotations can be put back on top.
  // With rot1 and tilt2 flagged, rot1 keeps its given value, and rotations 2 and 3 come from the
  // matrix that includes tilt2. rot3d_angles may rescale tmat in place, but tmat is not read
  // afterwards.
  if (rot3d_angles(angles, tmat.m)) return SX_ANGLE_CALCULATION_ERROR;
  if (w.rot1.I) angles[0] = w.rot1.V;
  if (w.rot2.I) angles[1] = w.rot2.V;
  if (w.rot3.I) angles[2] = is * w.rot3.V;
  known = known || w.rot1.I || w.rot2.I || w.rot3.I;
  if (rot3d_matrix(angles, rmat.m)) return SX_MATRIX_CALCULATION_ERROR;
  if (sx_on(SX_SHOWTEMP)) {
    std::printf("  Rotations: %lg %lg %lg (known = %d)\n", angles[0], angles[1], angles[2],
                known ? 1 : 0);
    sx_print_matrix("R", rmat);
  }
  return SX_SUCCESS;
}

// Step 5 of the completion: derives the beam description from the standard one and then the
// standard one from the beam one, each parameter only when its flag is 0.
int sx_complete(SXParams& w, const SxMatrix& rmat, int rot, bool& known) {
  if (sx_on(SX_SHOWTEMP)) std::printf("Updating input beam parameters from input parameters\n");
  // This first pass fills in values without setting flags. The second pass can therefore use a
  // derived beam value in its formulas while still telling it from a given one. An r2t function
  // returning nonzero ends the completion with the matching error.
  if (w.pro.V == SX_PRO_SAXS) {
    if (!w.bdis.I && r2t_bdis(&w.bdis.V, w.dis.V, rmat.m)) return SX_BEAMDISTANCE_CALCULATION_ERROR;
    if (!w.bcen1.I && r2t_bcen1(&w.bcen1.V, w.pix1.V, w.cen1.V, w.dis.V, rmat.m))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    if (!w.bcen2.I && r2t_bcen2(&w.bcen2.V, w.pix2.V, w.cen2.V, w.dis.V, rmat.m))
      return SX_BEAMCENTER_CALCULATION_ERROR;
  } else {
    if (!w.bcen1.I) w.bcen1.V = w.cen1.V;
    if (!w.bcen2.I) w.bcen2.V = w.cen2.V;
    if (!w.bdis.I) w.bdis.V = w.dis.V;
  }

  if (sx_on(SX_SHOWTEMP)) std::printf("Updating input parameters from input beam parameters\n");
  if (w.pro.V == SX_PRO_SAXS) {
    // A given beam distance fixes the orientation when rotations may be taken as known.
    if (rot && w.bdis.I) known = true;
    if (!w.dis.I) {
      if (r2t_dis(&w.dis.V, w.bdis.V, rmat.m)) return SX_DISTANCE_CALCULATION_ERROR;
      // The distance counts as given when the beam distance was given and the orientation is
      // known. Otherwise the value is still stored, but its flag stays 0.
      w.dis.I = sx_flag(known && w.bdis.I);
    }
    // known has to be raised before the centre's flag is set below. Example: with rot nonzero and
    // bdis, bcen1 and pix1 flagged, known is already true from bdis, so dis and cen1 both end up
    // flagged. With rot 0 and no flagged rotation or tilt, both are calculated but stay unflagged.
    if (rot && w.bcen1.I && w.pix1.I && (w.bdis.I || w.dis.I)) known = true;
    if (!w.cen1.I) {
      if (r2t_cen1(&w.cen1.V, w.pix1.V, w.bcen1.V, w.bdis.V, rmat.m))
        return SX_CENTER_CALCULATION_ERROR;
      w.cen1.I = sx_flag(known && w.bcen1.I && w.pix1.I && w.bdis.I);
    }
    if (rot && w.bcen2.I && w.pix2.I && (w.bdis.I || w.dis.I)) known = true;
    if (!w.cen2.I) {
      if (r2t_cen2(&w.cen2.V, w.pix2.V, w.bcen2.V, w.bdis.V, rmat.m))
        return SX_CENTER_CALCULATION_ERROR;
      w.cen2.I = sx_flag(known && w.bcen2.I && w.pix2.I && w.bdis.I);
    }
  } else {
    // Value and flag move together here; known plays no part because no rotation enters this
    // projection's conversion.
    if (!w.dis.I) w.dis = {w.bdis.V, sx_flag(w.bdis.I)};
    if (!w.cen1.I) w.cen1 = {w.bcen1.V, sx_flag(w.bcen1.I)};
    if (!w.cen2.I) w.cen2 = {w.bcen2.V, sx_flag(w.bcen2.I)};
  }
  return SX_SUCCESS;
}

// Reverses axis 1 or 2 of the array geometry: the new offset (from the raster region when it
// is known) and the pixel coordinates of the centres, measured from the other end.
void sx_reverse_axis(SXD& off, SXD& cen, SXD& bcen, const SXD& ras, const SXD& bis,
                     const SXL& dim) {
  // The old offset is needed for the centres after off has been replaced.
  const double off_in = off.V;
  // ras / bis is the full raster length in binned pixels, and dim + off the far end of the array.
  // With ras 100, bis 2, dim 40 and off 3 the new offset is 50 - 43 = 7. Without a flagged raster
  // region the offset keeps its value.
  if (ras.I) off = {ras.V / bis.V - (dim.V + off.V), 1};
  // The centre's distance from the array start is mirrored and the new offset added. Continuing
  // the example, a centre at 10 lies 7 from the start and 33 from the other end, so it moves to 40
  // (7 + 3 + 40 - 10).
  cen.V = off.V + off_in + dim.V - cen.V;
  bcen.V = off.V + off_in + dim.V - bcen.V;
}

// Steps 7 and 8: the relative orientation t from the input to the output orientation, the
// matrix T of its order and T^-1 of its inverse order, and the array geometry in the output.
int sx_reorient_geometry(SXParams& out, int32_t in_ori, int32_t out_ori, SxMatrix& tmat,
                         SxMatrix& tinv) {
  // The factor order matters: the output orientation times the inverse of the input one.
  // sx_reorder_arrays multiplies the other way round, so the two results are not interchangeable.
  const int32_t t = raster_multiplication(out_ori, raster_inversion(in_ori));
  int32_t order[4];
  int32_t inverse[4];
  if (!raster_number2order(order, 4, 3, t)) return SX_ORDER_CALCULATION_ERROR;
  if (!raster_order_inversion(inverse, 4, order)) return SX_ORDER_CALCULATION_ERROR;
  if (!sx_order_matrix(order, tmat) || !sx_order_matrix(inverse, tinv))
    return SX_ORDER_CALCULATION_ERROR;
  if (sx_on(SX_SHOWTEMP)) {
    std::printf("  Relative orientation %d (%d -> %d)\n", t, in_ori, out_ori);
    sx_print_matrix("T", tmat);
    sx_print_matrix("T^-1", tinv);
  }

  // t - 1 is read as bits: 1 reverses axis 1, 2 reverses axis 2, 4 exchanges the axes. For t = 6,
  // m is 5: axis 1 is reversed, then the axes are exchanged. t = 14 gives 13 and the same steps,
  // since reversing axis 3 does not change the array geometry.
  const int32_t m = t - 1;
  // The reversals come before the exchange because each combines offset, raster region, binning
  // and length of the same input axis.
  if (m % 2 == 1) sx_reverse_axis(out.off1, out.cen1, out.bcen1, out.ras1, out.bis1, out.dim1);
  if (m % 4 > 1) sx_reverse_axis(out.off2, out.cen2, out.bcen2, out.ras2, out.bis2, out.dim2);
  if (m % 8 > 3) {
    // Every per-axis pair has to be exchanged together with its flags; a new per-axis parameter
    // needs a line here as well.
    std::swap(out.axis1, out.axis2);
    std::swap(out.dim1, out.dim2);
    std::swap(out.off1, out.off2);
    std::swap(out.cen1, out.cen2);
    std::swap(out.bcen1, out.bcen2);
    std::swap(out.bis1, out.bis2);
    std::swap(out.pix1, out.pix2);
    std::swap(out.ras1, out.ras2);
  }
  return SX_SUCCESS;
}

// Steps 10 and 11: rotations, tilts and the beam description of the output from the detector
// matrix TRT in the output orientation.
int sx_output_angles(SXParams& out, const SxMatrix& trt, bool known) {
  // The sign belongs to the output orientation here, whereas sx_rotation_matrix used that of the
  // input.
  const double os = sx_axis3_sign(out.ori.V);
  const int k = sx_flag(known);

  // The angle functions take a writable matrix, and rot3d_angles rescales it in place. Each call
  // gets a fresh copy because trt is still needed for the beam description.
  SxMatrix work = trt;
  double rot[3];
  if (rot3d_angles(rot, work.m)) return SX_ANGLE_CALCULATION_ERROR;
  out.rot1 = {rot[0], k};
  out.rot2 = {rot[1], k};
  out.rot3 = {sx_above_minus_pi(os * rot[2]), k};

  work = trt;
  double tilt[3];
  if (tilt3d_angles(tilt, work.m)) return SX_ANGLE_CALCULATION_ERROR;
  out.tilt1 = {sx_above_minus_pi(os * tilt[0]), k};
  out.tilt2 = {tilt[1], k};
  out.tilt3 = {sx_above_minus_pi(os * tilt[2]), k};

  // With the detector normal at right angles to the beam axis, or a vanishing pixel size, the beam
  // description is not recalculated. It keeps the values brought over by sx_reorient_geometry, and
  // the call still succeeds.
  if (std::fabs(trt.m[2][2]) <= SxEps || std::fabs(out.pix1.V) <= SxPixEps) return SX_SUCCESS;
  if (sx_on(SX_SHOWTEMP)) std::printf("Updating output beam parameters\n");
  if (out.pro.V == SX_PRO_SAXS) {
    // Unlike in sx_complete, the beam values are recalculated even when they were given, so that
    // they agree with the output distance, centres and matrix. Their flags are rebuilt from the
    // quantities they depend on.
    if (r2t_bdis(&out.bdis.V, out.dis.V, trt.m)) return SX_BEAMDISTANCE_CALCULATION_ERROR;
    out.bdis.I = sx_flag(out.dis.I && known);
    if (r2t_bcen1(&out.bcen1.V, out.pix1.V, out.cen1.V, out.dis.V, trt.m))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    out.bcen1.I = sx_flag(out.cen1.I && known && out.pix1.I);
    if (r2t_bcen2(&out.bcen2.V, out.pix2.V, out.cen2.V, out.dis.V, trt.m))
      return SX_BEAMCENTER_CALCULATION_ERROR;
    out.bcen2.I = sx_flag(out.cen2.I && known && out.pix2.I);
  } else {
    out.bdis = {out.dis.V, sx_flag(out.dis.I && known)};
    out.bcen1 = {out.cen1.V, sx_flag(out.cen1.I && known)};
    out.bcen2 = {out.cen2.V, sx_flag(out.cen2.I && known)};
  }
  return SX_SUCCESS;
}

// The whole transformation of sx_tf_params into out; returns the error value.
int sx_transform(SXParams& out, const SXParams* in, int32_t ori, int rot) {
  if (!in) return SX_NULL_POINTER;
  SXParams w;
  // Defaults and completion are applied to a copy, leaving the caller's input as it was.
  if (!sx_cp_params(&w, in)) return SX_COPY_ERROR;
  if (w.pro.V == 0) w.pro.V = SX_PRO_SAXS;
  // An invalid orientation becomes 0 here and is refused below, after the input has been printed.
  w.ori.V = sx_orientation(w.ori.V);
  if (w.axis1.V == 0) w.axis1.V = 1;
  if (w.axis2.V == 0) w.axis2.V = 1;
  if (sx_on(SX_SHOWDATA)) {
    std::printf("  Input parameters\n");
    sx_pr_params(stdout, &w);
  }

  if (w.pro.V < SX_PRO_SAXS || w.pro.V > SX_PRO_WAXS) return SX_INVALID_PROJECTION;
  if (w.ori.V == 0) return SX_INVALID_ORIENTATION;
  if (w.axis1.V < 1 || w.axis1.V > SX_MAX_AXISTYPE || w.axis2.V < 1 || w.axis2.V > SX_MAX_AXISTYPE)
    return SX_INVALID_AXISTYPE;
  // An ori of 0 keeps the input orientation, so the call can serve just to complete a parameter
  // set.
  const int32_t out_ori = ori == 0 ? w.ori.V : sx_orientation(ori);
  if (out_ori == 0) return SX_INVALID_ORIENTATION;
  if (sx_on(SX_VERBOSE)) std::printf("sx_tf_params: orientation %d -> %d\n", w.ori.V, out_ori);

  bool known = false;
  SxMatrix rmat{};
  int errval = sx_rotation_matrix(w, sx_axis3_sign(w.ori.V), rmat, known);
  if (errval) return errval;

  // The same condition guards the beam update in sx_output_angles. When it fails, the parameters
  // go on uncompleted and no error is raised.
  if (std::fabs(rmat.m[2][2]) > SxEps && std::fabs(w.pix1.V) > SxPixEps) {
    errval = sx_complete(w, rmat, rot, known);
    if (errval) return errval;
  } else if (sx_on(SX_SHOWTEMP)) {
    std::printf("Cannot convert between input parameters\n");
  }

  // The output starts as the completed input; the following steps change just what depends on the
  // orientation.
  out = w;
  out.ori = {out_ori, 1};
  SxMatrix tmat{};
  SxMatrix tinv{};
  errval = sx_reorient_geometry(out, w.ori.V, out_ori, tmat, tinv);
  if (errval) return errval;

  // T^-1 * R * T expresses the same detector rotation in the output axes. The reversal of axis 3
  // is missing from T, so sx_output_angles applies it as a sign on the angles.
  const SxMatrix trt = sx_product(tinv, sx_product(rmat, tmat));
  if (sx_on(SX_SHOWTEMP)) sx_print_matrix("TRT", trt);
  errval = sx_output_angles(out, trt, known);
  if (errval) return errval;

  if (sx_on(SX_SHOWDATA)) {
    std::printf("  Output parameters\n");
    sx_pr_params(stdout, &out);
  }
  return SX_SUCCESS;
}

void sx_set_errval(int* perrval, int errval) {
  if (perrval) *perrval = errval;
}

// The array part of sx_tf_img after the parameters were transformed; returns the error value.
int sx_reorder_arrays(const SXParams& in, const SXParams& out, void* data_out, void* variance_out,
                      int32_t item_number, const void* data_in, const void* variance_in,
                      size_t item_size) {
  // Data and variance are handled independently, and each needs both its input and its output
  // array. With neither pair complete, transforming the parameters alone counts as success.
  const bool data = data_in && data_out;
  const bool variance = variance_in && variance_out;
  if (!data && !variance) return SX_SUCCESS;

  // in is the caller's set as given, so its orientation may still be 0 or negative; that of out
  // has already been normalised.
  const int32_t in_ori = sx_orientation(in.ori.V);
  int32_t order_in[4];
  int32_t order_out[4];
  int32_t inverse_out[4];
  int32_t order[4];
  if (!raster_number2order(order_in, 4, 3, in_ori) ||
      !raster_number2order(order_out, 4, 3, out.ori.V) ||
      !raster_order_inversion(inverse_out, 4, order_out) ||
      !raster_order_multiplication(order, 4, order_in, inverse_out))
    return SX_INVALID_ORIENTATION;
  if (sx_on(SX_DEBUG)) {
    std::printf("  reorder arrays: orientation %ld -> %ld\n", static_cast<long>(in_ori),
                static_cast<long>(out.ori.V));
    std::printf("  order in = (%d,%d,%d), order out = (%d,%d,%d), relative = (%d,%d,%d)\n",
                order_in[1], order_in[2], order_in[3], order_out[1], order_out[2], order_out[3],
                order[1], order[2], order[3]);
  }

  // Widening before the product avoids 32-bit overflow: 50000 x 50000 is 2500000000, above
  // 2147483647.
  const int64_t pixels = static_cast<int64_t>(out.dim1.V) * out.dim2.V;
  if (item_number < pixels) return SX_ARRAY_TOOSMALL;
  // These are the output dimensions, already exchanged where needed. The third axis has length 1
  // because the orders cover three axes.
  const int32_t dims[4] = {3, out.dim1.V, out.dim2.V, 1};
  int rerr = 0;
  if (data && raster_order_normalization(data_out, data_in, dims, order, item_size, &rerr))
    return SX_RASTER_ERROR + rerr;
  // The data array has already been written when the variance fails.
  if (variance &&
      raster_order_normalization(variance_out, variance_in, dims, order, item_size, &rerr))
    return SX_RASTER_ERROR + rerr;
  return SX_SUCCESS;
}

// "X" marks a flagged parameter in the listing, a blank an unflagged one.
const char* sx_label(int flag) {
  return flag ? "X" : " ";
}

void sx_pr_i(FILE* out, const char* name, const SXI& x, const char* text) {
  std::fprintf(out, "  %s %-9s = %10d : %s\n", sx_label(x.I), name, x.V, text);
}

void sx_pr_l(FILE* out, const char* name, const SXL& x, const char* text) {
  std::fprintf(out, "  %s %-9s = %10ld : %s\n", sx_label(x.I), name, static_cast<long>(x.V), text);
}

void sx_pr_d(FILE* out, const char* name, const SXD& x, const char* text) {
  std::fprintf(out, "  %s %-9s = %10lg : %s\n", sx_label(x.I), name, x.V, text);
}

void sx_pr_angle(FILE* out, const char* name, const SXD& x, const char* text) {
  std::fprintf(out, "  %s %-9s = %10lg : %s [rad] (%10lg deg)\n", sx_label(x.I), name, x.V, text,
               x.V * SX_RAD2DEG);
}

}  // namespace

SXParams* sx_init_params(SXParams* params) {
  if (!params) return nullptr;
  *params = SXParams{};
  // Values are set here without touching flags. The binning sizes start at 1 because
  // sx_reverse_axis divides by them.
  params->pro.V = SX_PRO_SAXS;
  params->ori.V = 1;
  params->axis1.V = 1;
  params->axis2.V = 1;
  params->dim1.V = 0;
  params->dim2.V = 1;
  params->bis1.V = 1.0;
  params->bis2.V = 1.0;
  params->pix1.V = 1.0;
  params->pix2.V = 1.0;
  params->dis.V = 1.0;
  params->wvl.V = 1.0;
  params->bdis.V = 1.0;
  return params;
}

SXParams* sx_init(SXParams* params) {
  return sx_init_params(params);
}

SXParams* sx_new(SXParams* params) {
  sx_trace("sx_new", "BEGIN");
  // A given set is reset and reused, and keeps its owner. For null a new set is allocated and
  // passes to the caller, who ends it with sx_free.
  SXParams* result = params ? params : std::make_unique<SXParams>().release();
  sx_init_params(result);
  sx_trace("sx_new", "END");
  return result;
}

SXParams* sx_free(SXParams* params) {
  sx_trace("sx_free", "BEGIN");
  // Deletes the set, so it must come from sx_new(nullptr) or an equal allocation, not from a local
  // variable. Null is accepted. The null result allows p = sx_free(p).
  std::unique_ptr<SXParams> owned(params);
  owned.reset();
  sx_trace("sx_free", "END");
  return nullptr;
}

SXParams* sx_cp_params(SXParams* out, const SXParams* in) {
  if (!out || !in) return nullptr;
  if (out != in) *out = *in;
  return out;
}

SXParams* sx_tf_params(SXParams* params_out, const SXParams* params_in, int32_t ori, int rot,
                       int* perrval) {
  sx_trace("sx_tf_params", "BEGIN");
  // Working in a local result leaves params_out untouched on failure and lets it be the same
  // object as params_in.
  SXParams result;
  int errval = sx_transform(result, params_in, ori, rot);
  SXParams* out = nullptr;
  if (!errval) {
    // Called after success, so a failed transformation allocates nothing. With a null params_out
    // the caller owns the returned set.
    out = sx_new(params_out);
    if (!out) {
      errval = SX_MEMORY_ALLOCATION_ERROR;
    } else {
      *out = result;
    }
  }
  sx_set_errval(perrval, errval);
  if (errval) {
    if (sx_on(SX_DEBUG)) std::printf("sx_tf_params END (error=%d)\n", errval);
    return nullptr;
  }
  sx_trace("sx_tf_params", "END");
  return out;
}

int sx_tf_img(SXParams* params_out, void* data_out, void* variance_out, int32_t item_number,
              const SXParams* params_in, const void* data_in, const void* variance_in,
              size_t item_size, int32_t ori, int rot, int* perrval) {
  sx_trace("sx_tf_img", "BEGIN");
  int errval = SX_SUCCESS;
  // The copy preserves the input orientation for the array step even when params_out and params_in
  // are the same object.
  SXParams in;
  if (!params_out) {
    // A null params_out is refused because sx_tf_params would then allocate a set that this
    // function has no way of handing back.
    errval = SX_NULL_POINTER;
  } else if (!sx_cp_params(&in, params_in)) {
    // A null params_in therefore reports SX_COPY_ERROR here, but SX_NULL_POINTER from
    // sx_tf_params.
    errval = SX_COPY_ERROR;
  } else if (!sx_tf_params(params_out, &in, ori, rot, &errval)) {
    // errval is set
  } else {
    // params_out has been filled by now and stays so if the arrays fail.
    errval = sx_reorder_arrays(in, *params_out, data_out, variance_out, item_number, data_in,
                               variance_in, item_size);
  }
  sx_set_errval(perrval, errval);
  if (errval) {
    if (sx_on(SX_DEBUG)) std::printf("sx_tf_img END (error=%d)\n", errval);
    return -1;
  }
  sx_trace("sx_tf_img", "END");
  return 0;
}

char* sx_errval2str(char* buffer, size_t buflen, int errval) {
  if (!buffer || buflen == 0) return nullptr;
  const char* text =
      errval >= 0 && errval < SX_ERROR_COUNT ? SX_ERROR_TEXTS[errval] : SX_UNKNOWN_ERROR;
  // Longer texts are cut to fit: error value 1 with buflen 5 gives "NULL".
  const size_t n = std::min(std::strlen(text), buflen - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

int sx_debug_set(unsigned debug) {
  SxDebug = debug;
  // With the level mask 0x6 named in SX_USAGE, debug 0x25 leaves 0x4, which shifts down to level
  // 2.
  SxLevel = static_cast<int>((debug & SX_LEVEL) >> 1);
  // Called on every setting, so clearing the bit also switches the raster module's output off.
  // SxDebug has to be stored first because sx_on reads it.
  raster_debug(sx_on(SX_RASTER_DEBUG) ? 1 : 0);
  if (sx_on(SX_DEBUG)) {
    std::printf(
        "sx_debug_set: debug = 0x%x (verbose %d, level %d, showdata %d, showtemp %d, "
        "sxdebug %d, sxraster %d)\n",
        SxDebug, sx_flag(sx_on(SX_VERBOSE)), SxLevel, sx_flag(sx_on(SX_SHOWDATA)),
        sx_flag(sx_on(SX_SHOWTEMP)), sx_flag(sx_on(SX_DEBUG)), sx_flag(sx_on(SX_RASTER_DEBUG)));
  }
  return 0;
}

unsigned sx_debug() {
  return SxDebug;
}

int sx_level() {
  return SxLevel;
}

void sx_reset() {
  SxDebug = 0;
  SxLevel = 0;
}

const char* sx_usage2str() {
  return SX_USAGE;
}

const char* sx_version() {
  return SX_VERSION;
}

void sx_pr_params(FILE* out, const SXParams* p) {
  if (!out || !p) return;
  // Printed directly rather than through sx_pr_i because its text includes the two valid
  // projection numbers.
  std::fprintf(out, "  %s pro       = %10d : projection type (%d,%d)\n", sx_label(p->pro.I),
               p->pro.V, SX_PRO_SAXS, SX_PRO_WAXS);
  sx_pr_l(out, "ori", p->ori, "raster orientation");
  sx_pr_i(out, "axis1", p->axis1, "axis type 1");
  sx_pr_i(out, "axis2", p->axis2, "axis type 2");
  sx_pr_l(out, "dim1", p->dim1, "dimension 1");
  sx_pr_l(out, "dim2", p->dim2, "dimension 2");
  sx_pr_d(out, "off1", p->off1, "offset 1 of array coordinates");
  sx_pr_d(out, "off2", p->off2, "offset 2 of array coordinates");
  sx_pr_d(out, "bis1", p->bis1, "binning size 1");
  sx_pr_d(out, "bis2", p->bis2, "binning size 2");
  sx_pr_d(out, "ras1", p->ras1, "raster region of axis 1");
  sx_pr_d(out, "ras2", p->ras2, "raster region of axis 2");
  sx_pr_d(out, "pix1", p->pix1, "pixel size 1 [m]");
  sx_pr_d(out, "pix2", p->pix2, "pixel size 2 [m]");
  sx_pr_d(out, "cen1", p->cen1, "PONI 1 (point of normal incidence)");
  sx_pr_d(out, "cen2", p->cen2, "PONI 2 (point of normal incidence)");
  sx_pr_d(out, "dis", p->dis, "distance sample-PONI [m]");
  sx_pr_angle(out, "rot1", p->rot1, "detector rotation 1");
  sx_pr_angle(out, "rot2", p->rot2, "detector rotation 2");
  sx_pr_angle(out, "rot3", p->rot3, "detector rotation 3");
  sx_pr_d(out, "wvl", p->wvl, "wavelength [m]");
  sx_pr_d(out, "bcen1", p->bcen1, "beam center 1 (point of beam incidence)");
  sx_pr_d(out, "bcen2", p->bcen2, "beam center 2 (point of beam incidence)");
  sx_pr_d(out, "bdis", p->bdis, "distance sample-bcen [m]");
  sx_pr_angle(out, "tilt1", p->tilt1, "detector tilt 1");
  sx_pr_angle(out, "tilt2", p->tilt2, "detector tilt 2");
  sx_pr_angle(out, "tilt3", p->tilt3, "detector tilt 3");
}
