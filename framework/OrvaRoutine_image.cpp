// OrvaRoutine: ready-made image routines for programs built on the framework:
// common output ranges, projections onto an axis, affine transformation of
// images, an angular intensity factor and the public conditioning operations.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/project.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"
#include "framework/OrvaRoutine_internal.h"

namespace {

constexpr const char* ORVAROUTINE_VERSION = "OrvaRoutine V1.54 2026-12-15";
constexpr const char* ORVAROUTINE_MODULE = "OrvaRoutine";

// Smallest radius at which the direction of a pixel is defined.
constexpr double ORVAROUTINE_MINRADIUS = 1e-32;
// Interpolation positions are passed in single precision; positions beyond
// this magnitude lie far outside every image and are held there.
constexpr double ORVAROUTINE_FARAWAY = 1e30;

// A null command block counts as not testing, so routines that need pcb only for their trace can
// be called without one.
bool orvaroutine_testing(const CmdBlk* pcb) {
  return pcb && pcb->TestBit;
}

size_t orvaroutine_npix(int32_t dim_1, int32_t dim_2) {
  // A dimension of zero or less gives 0 pixels instead of a huge unsigned number. The factors are
  // widened before the product because, for example, 50000 x 50000 = 2.5e9 no longer fits in an
  // int32_t.
  if (dim_1 <= 0 || dim_2 <= 0) return 0;
  return static_cast<size_t>(dim_1) * static_cast<size_t>(dim_2);
}

// A pixel index as an int, from a value that may be huge or not a number
// (nan becomes fallback); the result stays far from the int limits.
int orvaroutine_to_int(double v, int fallback) {
  constexpr double limit = 1073741824.0;  // 2^30
  if (std::isnan(v)) return fallback;
  if (v > limit) return static_cast<int>(limit);
  if (v < -limit) return static_cast<int>(-limit);
  // The cast drops any fraction towards zero, so callers apply floor or ceil first. The tests
  // above have to come first, since converting a double outside the range of int is undefined;
  // they catch the infinities too.
  return static_cast<int>(v);
}

// An index position in single precision for the interpolation kernels.
float orvaroutine_position(double f) {
  // A position that is not a number counts as far outside the image. The bound 1e30 is below the
  // largest float (about 3.4e38), so the final conversion cannot overflow.
  if (std::isnan(f)) return static_cast<float>(ORVAROUTINE_FARAWAY);
  if (f > ORVAROUTINE_FARAWAY) return static_cast<float>(ORVAROUTINE_FARAWAY);
  if (f < -ORVAROUTINE_FARAWAY) return static_cast<float>(-ORVAROUTINE_FARAWAY);
  return static_cast<float>(f);
}

// Divides a width by the number of pixels n of a range; an empty range (n 0)
// leaves it undivided.
float orvaroutine_per_pixel(float width, int64_t n) {
  return n != 0 && n != 1 ? width / static_cast<float>(n) : width;
}

void orvaroutine_print_limit(const char* name, int set, float value) {
  printf("%s = ", name);
  if (set) {
    printf("%g ", value);
  } else {
    printf("(none) ");
  }
}

// The index is printed as unsigned to match %3u; j must be a valid block number, not negative.
void orvaroutine_print_block_range(int j, const float f1[], const float f3[], const float Df[]) {
  const unsigned u = static_cast<unsigned>(j);
  printf("    f1[%3u] = %g, f3[%3u] = %g, Df[%3u] = %g\n", u, f1[j], u, f3[j], u, Df[j]);
}

void orvaroutine_print_amat(const char* name, const double m[3][2]) {
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 2; k++) printf("%s[%d][%d] = %g\n", name, i, k, m[i][k]);
  }
}

// x' = m x for the point (x_0, x_1).
void orvaroutine_apply(const double m[3][2], double x_0, double x_1, double& y_0, double& y_1) {
  // Rows 0 and 1 of m hold the factors of x_0 and x_1, row 2 the translation; the second index
  // selects the output coordinate. With rows (2,0), (0,3), (5,7) the point (1,1) goes to (7,10).
  // The point comes in by value, so the results may overwrite the caller's own variables.
  y_0 = m[0][0] * x_0 + m[1][0] * x_1 + m[2][0];
  y_1 = m[0][1] * x_0 + m[1][1] * x_1 + m[2][1];
}

// Stores a value that the routine computed; a value the user set on the
// command line (negative flag) is kept.
void orvaroutine_store(IO_float& r, double v) {
  if (r.I < 0) return;
  r.V = static_cast<float>(v);
  // The positive flag marks the value as set but not as the user's, so a later call may replace
  // it.
  r.I = 1;
}

// An image array as a pointer: null when absent; SizeMismatch when it does
// not hold exactly n values.
bool orvaroutine_array(std::vector<float>& a, size_t n, float*& p, int& status) {
  // An absent array is no error: the result is true with p null, and the caller has to test p. The
  // pointer refers to the vector's own storage and becomes invalid when the vector is resized.
  p = nullptr;
  if (a.empty()) return true;
  if (a.size() != n) {
    SetOrvaErrorMessage("image arrays do not match the dimensions");
    status = SizeMismatch;
    return false;
  }
  p = a.data();
  return true;
}

}  // namespace

const char* OrvaRoutineVersion() {
  return ORVAROUTINE_VERSION;
}

// ---------------------------------------------------------------------------
// Common output ranges
// ---------------------------------------------------------------------------

void GetLinearRange(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate, int InCoordinate,
                    int OutImage, int MinImage, int MaxImage, int W1InI, float W1In, int W3InI,
                    float W3In, const float Off_1[], const float Ps_1[], const float Off_2[],
                    const float Ps_2[], float f1[], float f3[], float Df[], int& Imin, int& Imax,
                    float& Wmin, float& Wmax, float& DW, int mode) {
  // Works in three steps: find the world interval, snap it to whole output pixels, then express
  // the snapped interval in the indices of each input. World and index are linked by W = (f + Off)
  // * Ps, so f = W / Ps - Off; pixel i has its centre at i and its edges at i - 0.5 and i + 0.5.
  constexpr const char* routine = "GetLinearRange";
  const bool testing = orvaroutine_testing(pcb);
  if (InCoordinate != 1 && InCoordinate != 2) {
    orvaroutine_bad_coordinate("input", InCoordinate, routine);
  }
  // The input axis selects these arrays for step 3, while step 2 selects by OutCoordinate, so an
  // input axis can be matched to the other axis of the output.
  const float* Off = InCoordinate == 1 ? Off_1 : Off_2;
  const float* Ps = InCoordinate == 1 ? Ps_1 : Ps_2;
  // An empty range (0 to -1) and zero widths are what the caller gets back when there is no output
  // image.
  Imin = 0;
  Imax = -1;
  Wmin = Wmax = DW = 0.0f;

  // 1. The common interval, narrowed (mode 1) or widened (mode 2) by the limits.
  float W1 = 0.0f, W3 = 0.0f;
  if (mode == 1) {
    GetSmallRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, W1, W3);
  } else if (mode == 2) {
    GetLargeRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, W1, W3);
  } else {
    // Any other mode ends the process here, so the later else branches may take mode to be 2.
    fprintf(stderr, "%s : undefined mode %d\n", routine, mode);
    exit(-1);
  }
  if (testing) {
    orvaroutine_print_limit("W1In", W1InI, W1In);
    orvaroutine_print_limit("W3In", W3InI, W3In);
    printf("\n");
  }
  // A limit that was not given is replaced by the edge just computed. The pair is then sorted, so
  // the user may give the limits in either order.
  const float l1 = W1InI ? W1In : W1;
  const float l3 = W3InI ? W3In : W3;
  const float lmin = l1 < l3 ? l1 : l3;
  const float lmax = l1 < l3 ? l3 : l1;
  // With a common interval of 0 to 10 and limits 8 and 2, mode 1 gives 2 to 8 and mode 2 keeps 0
  // to 10. Limits -5 and 4 give 0 to 4 in mode 1 and -5 to 10 in mode 2.
  if (mode == 1) {
    if (lmin >= W1) W1 = lmin;
    if (lmax <= W3) W3 = lmax;
  } else {
    if (lmin <= W1) W1 = lmin;
    if (lmax >= W3) W3 = lmax;
  }

  // 2. Whole output pixels.
  const bool withoutput = OutImage >= 0;
  int64_t n = 0;
  if (withoutput) {
    if (OutCoordinate != 1 && OutCoordinate != 2) {
      orvaroutine_bad_coordinate("output", OutCoordinate, routine);
    }
    const float OffO = (OutCoordinate == 1 ? Off_1 : Off_2)[OutImage];
    const float PsO = (OutCoordinate == 1 ? Ps_1 : Ps_2)[OutImage];
    const int32_t dim = ihb[OutImage].Dim[OutCoordinate];
    const float fa = W1 / PsO - OffO;
    const float fb = W3 / PsO - OffO;
    // With a negative pixel size the index falls as the world coordinate rises, so the two ends
    // are sorted again.
    const float fmin = fa < fb ? fa : fb;
    const float fmax = fa < fb ? fb : fa;
    // Takes in every pixel the interval touches, but not a neighbour it only meets at the edge.
    // From 2.3 to 7.6 gives floor(2.8) = 2 and ceil(7.1) = 8; from 1.5 to 8.5 also gives 2 and 8.
    // An end that is not a number falls back to that end of the axis.
    int imin = orvaroutine_to_int(std::floor(fmin + 0.5f), 0);
    int imax = orvaroutine_to_int(std::ceil(fmax - 0.5f), dim - 1);
    // Only now is the range cut to the image; the conversion above has already limited the values
    // to what an int can hold.
    if (imin < 0) imin = 0;
    if (imax > dim - 1) imax = dim - 1;
    f1[OutImage] = static_cast<float>(imin) - 0.5f;
    f3[OutImage] = static_cast<float>(imax) + 0.5f;
    // The interval is recomputed from the snapped edges, so that step 3 gives inputs the region of
    // whole output pixels. W1 belongs to the edge f1, not to the smaller value: with a negative
    // pixel size W1 is greater than W3.
    W1 = (f1[OutImage] + OffO) * PsO;
    W3 = (f3[OutImage] + OffO) * PsO;
    Imin = imin;
    Imax = imax;
    // Wmin and Wmax are pixel centres, whereas W1 and W3 are outer edges. With offset 0, pixel
    // size 0.1 and pixels 2 to 8, W1 = 0.15, W3 = 0.85, Wmin = 0.2, Wmax = 0.8, n = 7 and DW =
    // 0.1.
    Wmin = (static_cast<float>(imin) + OffO) * PsO;
    Wmax = (static_cast<float>(imax) + OffO) * PsO;
    n = static_cast<int64_t>(imax) - imin + 1;
    DW = orvaroutine_per_pixel(W3 - W1, n);
    Df[OutImage] = orvaroutine_per_pixel(f3[OutImage] - f1[OutImage], n);
    if (testing) {
      printf(" Output image\n");
      printf("         W1 = %g,      W3 = %g\n", W1, W3);
      orvaroutine_print_block_range(OutImage, f1, f3, Df);
      printf("  Imin      = %d, Imax    = %d\n", Imin, Imax);
      printf("       Wmin = %g,    Wmax = %g ,   DW = %g\n", Wmin, Wmax, DW);
    }
  }

  // 3. The same interval in the indices of the inputs.
  if (testing) printf(" Input images\n");
  // A negative MinImage starts at block 0. The output block already has its range from step 2, and
  // blocks marked DoNotScale keep whatever their array entries held.
  for (int j = MinImage < 0 ? 0 : MinImage; j <= MaxImage; j++) {
    if (j == OutImage || ihb[j].DoNotScale) continue;
    f1[j] = W1 / Ps[j] - Off[j];
    f3[j] = W3 / Ps[j] - Off[j];
    // The step in input pixels for one output pixel. An interval of 0.15 to 0.85 over 7 output
    // pixels, seen by an input with offset 0 and pixel size 0.05, gives f1 = 3, f3 = 17 and Df =
    // 2.
    if (withoutput) Df[j] = orvaroutine_per_pixel(f3[j] - f1[j], n);
    if (testing) orvaroutine_print_block_range(j, f1, f3, Df);
  }
}

void GetImageRange(const CmdBlk* pcb, const ImgHeadBlk ihb[], int MinImage, int MaxImage,
                   const float Off_1[], const float Off_2[], const float Ps_1[], const float Ps_2[],
                   float f1_1[], float f3_1[], float Df_1[], float f1_2[], float f3_2[],
                   float Df_2[], int& Imin_1, int& Imax_1, int& Imin_2, int& Imax_2, float& Wmin_1,
                   float& Wmax_1, float& DW_1, float& Wmin_2, float& Wmax_2, float& DW_2,
                   int mode) {
  // Runs the linear range once for each axis with block 0 as the output. Both limit flags are 0,
  // so the interval comes from the images alone, and the axes do not influence each other.
  GetLinearRange(pcb, ihb, 1, 1, 0, MinImage, MaxImage, 0, 0.0f, 0, 0.0f, Off_1, Ps_1, Off_2, Ps_2,
                 f1_1, f3_1, Df_1, Imin_1, Imax_1, Wmin_1, Wmax_1, DW_1, mode);
  GetLinearRange(pcb, ihb, 2, 2, 0, MinImage, MaxImage, 0, 0.0f, 0, 0.0f, Off_1, Ps_1, Off_2, Ps_2,
                 f1_2, f3_2, Df_2, Imin_2, Imax_2, Wmin_2, Wmax_2, DW_2, mode);
}

// ---------------------------------------------------------------------------
// Projections onto an axis
// ---------------------------------------------------------------------------

void Projection_1U(const CmdBlk* pcb, float* line, float* varline, float* lineweight,
                   float* varlineweight, int32_t dim, int32_t imin, int32_t imax, float initvalue,
                   float factor, const float* data, const float* vardat, int32_t dim_1,
                   int32_t dim_2, float f1_1, float f3_1, float Df_1, float f1_2, float f3_2,
                   float dummy, float ddummy, int32_t mode) {
  // The command block serves the trace line only; the work is done by the library kernel, which
  // gets the arguments in the same order.
  if (orvaroutine_testing(pcb)) printf("+++ %s\n", "Projection_1U");
  project_1u(line, varline, lineweight, varlineweight, dim, imin, imax, initvalue, factor, data,
             vardat, dim_1, dim_2, f1_1, f3_1, Df_1, f1_2, f3_2, dummy, ddummy, mode);
}

void Projection_1(const CmdBlk* pcb, float* line, float* varline, int32_t dim, int32_t imin,
                  int32_t imax, float initvalue, float factor, const float* data,
                  const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float f3_1,
                  float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int32_t ave) {
  if (orvaroutine_testing(pcb)) printf("+++ %s\n", "Projection_1");
  project_1(line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1, dim_2, f1_1,
            f3_1, Df_1, f1_2, f3_2, dummy, ddummy, ave);
}

void Projection_2(const CmdBlk* pcb, float* line, float* varline, int32_t dim, int32_t imin,
                  int32_t imax, float initvalue, float factor, const float* data,
                  const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float f3_1,
                  float f1_2, float f3_2, float Df_2, float dummy, float ddummy, int32_t ave) {
  // The step here is Df_2 and comes after the limits of both axes, while Projection_1 takes Df_1
  // before the limits of axis 2. All of these are floats, so the compiler will not notice a
  // mix-up.
  if (orvaroutine_testing(pcb)) printf("+++ %s\n", "Projection_2");
  project_2(line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1, dim_2, f1_1,
            f3_1, f1_2, f3_2, Df_2, dummy, ddummy, ave);
}

// ---------------------------------------------------------------------------
// Affine transformation of images
// ---------------------------------------------------------------------------

void copy_amat(const double t[3][2], double p[3][2]) {
  for (int i = 0; i < 3; i++) {
    p[i][0] = t[i][0];
    p[i][1] = t[i][1];
  }
}

// Returns 0 on success and -1 when the determinant is too small, in which case p is left
// untouched. The result is built in q first, so t and p may be the same matrix.
int invert_amat(const double t[3][2], double p[3][2]) {
  const double det = t[0][0] * t[1][1] - t[1][0] * t[0][1];
  // Written so that a determinant that is not a number fails as well.
  if (!(std::fabs(det) >= ORVAROUTINE_AMAT_MINDET)) return -1;
  double q[3][2];
  q[0][0] = t[1][1] / det;
  q[1][0] = -t[1][0] / det;
  q[0][1] = -t[0][1] / det;
  q[1][1] = t[0][0] / det;
  // The new translation is the old one sent through the inverted linear part with its sign
  // changed. Rows (2,0), (0,4), (6,8) have determinant 8 and invert to (0.5,0), (0,0.25), (-3,-2):
  // x' = 2x + 6 becomes x = x'/2 - 3.
  q[2][0] = (t[1][0] * t[2][1] - t[2][0] * t[1][1]) / det;
  q[2][1] = (t[0][1] * t[2][0] - t[0][0] * t[2][1]) / det;
  copy_amat(q, p);
  return 0;
}

void AffineFloat2d(const float* data, const float* vardat, int32_t dim_1, int32_t dim_2,
                   float dummy, float ddummy, float* out, float* varout, int32_t odim_1,
                   int32_t odim_2, float odummy, float oddummy, const double t[3][2], int isw,
                   int initialize, int& status) {
  SetOrvaError(ORVAROUTINE_MODULE, "AffineFloat2d", nullptr);
  status = Success;
  double m[3][2];  // output index -> input index
  // The loop below runs over output pixels and asks where each comes from, so it needs the map
  // from output to input. With isw below 1, t runs from input to output and is inverted; otherwise
  // t already has the needed direction.
  if (isw < 1) {
    if (invert_amat(t, m)) {
      SetOrvaErrorMessage("the affine map cannot be inverted");
      status = FloatingPointError;
      return;
    }
  } else {
    copy_amat(t, m);
  }
  // Without an output array the call only tests whether the map can be used; status is then still
  // Success.
  if (!out) return;

  const size_t n = orvaroutine_npix(odim_1, odim_2);
  // Pixels that find no input keep their present content. Presetting them marks them as dummy;
  // without initialize, an earlier result stays in the array and is updated.
  if (initialize) {
    for (size_t k = 0; k < n; k++) out[k] = odummy;
    if (varout) {
      for (size_t k = 0; k < n; k++) varout[k] = VarDummy;
    }
  }
  if (!data) return;

  // Variances are carried along only when both input and output have an array for them. Otherwise
  // values are interpolated and varout gets nothing beyond its preset.
  const bool withvar = vardat && varout;
  const float vddummy = DDSET(VarDummy);
  size_t k = 0;
  for (int32_t i_2 = 0; i_2 < odim_2; i_2++) {
    // k advances in the loop header together with i_1, so the continue statements below cannot put
    // it out of step with the pixel.
    for (int32_t i_1 = 0; i_1 < odim_1; i_1++, k++) {
      double g_1, g_2;
      orvaroutine_apply(m, i_1, i_2, g_1, g_2);
      const float f_1 = orvaroutine_position(g_1);
      const float f_2 = orvaroutine_position(g_2);
      if (withvar) {
        // The mean over the input cell of one pixel centred at (f_1, f_2).
        float sum, weight, varsum, varweight;
        const int count =
            Isum2ldwE(data, vardat, dim_1, dim_2, dummy, ddummy, f_1 - 0.5f, f_2 - 0.5f, f_1 + 0.5f,
                      f_2 + 0.5f, &sum, &weight, &varsum, &varweight);
        // Leaving here also avoids dividing by the weight of an empty cell.
        if (!count) continue;
        UPDATE(out[k], sum / weight, odummy, oddummy);
        // A mean divides the sum by the weight, so its variance is divided by the weight squared:
        // varsum 8 with varweight 2 gives 2. A negative varsum stands for no valid variance and
        // leaves varout as it is.
        if (varsum >= 0.0f) UPDATE(varout[k], varsum / (varweight * varweight), VarDummy, vddummy);
      } else {
        float value;
        if (!Ipol2ld(data, dim_1, dim_2, dummy, ddummy, f_1, f_2, &value)) continue;
        UPDATE(out[k], value, odummy, oddummy);
      }
    }
  }
}

void Affine(const CmdBlk* pcb, ImgHeadBlk ihb[], int InputBlock, int OutputBlock,
            const double t[3][2], int initialize, int& status) {
  constexpr const char* routine = "Affine";
  SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);
  status = Success;
  // A null command block counts as zero blocks and is turned away by the next test; the later uses
  // of pcb rely on that.
  const int nblk = pcb ? pcb->ImgBlkLen : 0;
  if (nblk < 2) {
    fprintf(stderr, " ERROR in Affine: Not enough image blocks (%d / 2) found\n", nblk);
    status = Failed;
    return;
  }
  if (InputBlock < 0 || InputBlock >= nblk || OutputBlock < 0 || OutputBlock >= nblk) {
    SetOrvaErrorMessage("block number out of range");
    status = Failed;
    return;
  }
  ImgHeadBlk& in = ihb[InputBlock];
  ImgHeadBlk& out = ihb[OutputBlock];
  float *data, *vardat, *odata, *ovardat;
  const size_t nin = orvaroutine_npix(in.Dim[1], in.Dim[2]);
  const size_t nout = orvaroutine_npix(out.Dim[1], out.Dim[2]);
  // The checks stop at the first array of the wrong size, with status and message already set.
  // Absent arrays pass as null pointers.
  if (!orvaroutine_array(in.Data, nin, data, status) ||
      !orvaroutine_array(in.VarDat, nin, vardat, status) ||
      !orvaroutine_array(out.Data, nout, odata, status) ||
      !orvaroutine_array(out.VarDat, nout, ovardat, status)) {
    return;
  }

  // Reference parameters of the two blocks (arrays indexed by block number;
  // block 0 carries its shift).
  std::vector<float> Off_1(nblk), Off_2(nblk), Ps_1(nblk), Ps_2(nblk);
  // Only the entries of these two blocks are filled; the others stay 0 and must not be read as
  // geometry.
  for (int b : {InputBlock, OutputBlock}) {
    GetReferenceParameters(pcb, ihb, b, b, Off_1.data(), Off_2.data(), Ps_1.data(), Ps_2.data(),
                           status);
    if (status) return;
  }
  SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);
  const double O1 = Off_1[InputBlock], P1 = Ps_1[InputBlock];
  const double O2 = Off_2[InputBlock], P2 = Ps_2[InputBlock];
  const double Q1 = Off_1[OutputBlock], R1 = Ps_1[OutputBlock];
  const double Q2 = Off_2[OutputBlock], R2 = Ps_2[OutputBlock];
  if (R1 == 0.0 || R2 == 0.0) {
    SetOrvaErrorMessage("pixel size of the output image is 0");
    status = DivByZero;
    return;
  }

  // The map of world coordinates as a map of array indices, input to output.
  double tp[3][2];
  // An input index i means world (i + O) * P, and a world coordinate w is the output index w / R -
  // Q; putting t between the two gives tp. Example with t the identity, P1 = 2, R1 = 1 and O1 = Q1
  // = 0.5: tp[0][0] = 2 and tp[2][0] = 0.5, so index 3 goes to 6.5, the same as world 7 less 0.5.
  tp[0][0] = (P1 / R1) * t[0][0];
  tp[1][0] = (P2 / R1) * t[1][0];
  tp[2][0] = O2 * tp[1][0] + O1 * tp[0][0] + t[2][0] / R1 - Q1;
  tp[0][1] = (P1 / R2) * t[0][1];
  tp[1][1] = (P2 / R2) * t[1][1];
  tp[2][1] = O2 * tp[1][1] + O1 * tp[0][1] + t[2][1] / R2 - Q2;
  const bool testing = orvaroutine_testing(pcb);
  if (testing) orvaroutine_print_amat("tp", tp);

  // The value -1 for isw says that tp runs from input to output. If the output block has no data
  // array, nothing is sampled, but the geometry below is still updated.
  AffineFloat2d(data, vardat, in.Dim[1], in.Dim[2], in.Dummy.V, in.DDummy.V, odata, ovardat,
                out.Dim[1], out.Dim[2], out.Dummy.V, out.DDummy.V, tp, -1, initialize, status);
  if (status) return;
  // AffineFloat2d put its own name into the error context; messages from here on belong to this
  // routine again.
  SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);

  // pp: input to output indices, the inverse of the map that was sampled.
  double pm[3][2], pp[3][2];
  // The second inversion can fail where the first succeeds: the determinant of pm is the
  // reciprocal of that of tp, so a map with very strong magnification is rejected here, after the
  // image was written.
  if (invert_amat(tp, pm) || invert_amat(pm, pp)) {
    SetOrvaErrorMessage("the affine map cannot be inverted");
    status = FloatingPointError;
    return;
  }
  if (testing) orvaroutine_print_amat("pp", pp);

  // The output geometry follows the change of scale: a unit step along input
  // axis k covers len[k] output pixels.
  const int32_t rsys = pcb->RSys.V;
  // Element 0 is a filler, so that k counts the axes from 1 as in the header arrays. If the first
  // row of pp is (2,0), then len[1] = 2 and an input pixel size of 1 becomes 0.5.
  const double len[3] = {0.0, std::hypot(pp[0][0], pp[0][1]), std::hypot(pp[1][0], pp[1][1])};
  const bool pixsizes =
      rsys == IO_Array || rsys == IO_Image || rsys == IO_Region || rsys == IO_Center;
  const bool centers = rsys == IO_Array || rsys == IO_Image || rsys == IO_Region || rsys == IO_Real;
  for (int k = 1; k <= 2; k++) {
    // This divides the output block's own bin size, so a second call on the same block scales it
    // again. The pixel size is derived from the input block instead.
    if (rsys != IO_Region) orvaroutine_store(out.BinSiz[k], out.BinSiz[k].V / len[k]);
    // Both input pixel sizes must be set, even though each pass uses only one of them.
    if (pixsizes && in.PixSiz[1].I && in.PixSiz[2].I) {
      orvaroutine_store(out.PixSiz[k], in.PixSiz[k].V / len[k]);
    }
  }
  if (centers && in.Center[1].I && in.Center[2].I) {
    double c[3];
    // Offset and DAI are taken off to turn the centre into an array index, the form pp expects,
    // and are put back for the output block below.
    orvaroutine_apply(pp, in.Center[1].V - in.Offset[1].V - DAI,
                      in.Center[2].V - in.Offset[2].V - DAI, c[1], c[2]);
    for (int k = 1; k <= 2; k++) {
      // Only block 0 has a shift to take off, and only if it is set; for other blocks the term is
      // 0.
      const double shift = OutputBlock == 0 && out.Shift[k].I ? out.Shift[k].V : 0.0;
      orvaroutine_store(out.Center[k], c[k] + out.Offset[k].V + DAI - shift);
    }
  }
}

// ---------------------------------------------------------------------------
// Angular intensity factor
// ---------------------------------------------------------------------------

void arc_lfactor(float* Data, float* EData, int32_t Dim_1, int32_t Dim_2, float Offset_1,
                 float PSize_1, float Center_1, float Offset_2, float PSize_2, float Center_2,
                 float SampleDistance, float WaveLength, float Dummy, float DDummy, float sangle,
                 int32_t rsys, int csym, int s2, int testbit, int& status) {
  constexpr const char* routine = "arc_lfactor";
  SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);
  status = Success;
  if (testbit) printf("+++ %s\n", routine);
  if (rsys != IO_Center && rsys != IO_Normal && rsys != IO_Tangens && rsys != IO_Saxs) {
    fprintf(stderr, "Only the following reference systems can be chosen:\n");
    fprintf(stderr, "%s, %s, %s, %s \n", reftostr(IO_Center), reftostr(IO_Normal),
            reftostr(IO_Tangens), reftostr(IO_Saxs));
    SetOrvaErrorMessage("reference system not supported");
    status = Failed;
    return;
  }

  // The reference parameters of the given geometry, computed as for a block.
  ImgHeadBlk geo;
  // The loose parameters are put into a temporary header block, each flagged as set, so that
  // GetReference can derive offsets and pixel sizes from them.
  init_header_block(&geo, 0);
  const float offset[3] = {0.0f, Offset_1, Offset_2};
  const float psize[3] = {0.0f, PSize_1, PSize_2};
  const float center[3] = {0.0f, Center_1, Center_2};
  for (int k = 1; k <= 2; k++) {
    geo.Offset[k].V = offset[k];
    geo.Offset[k].I = 1;
    geo.PixSiz[k].V = psize[k];
    geo.PixSiz[k].I = 1;
    geo.Center[k].V = center[k];
    geo.Center[k].I = 1;
  }
  geo.SampleDistance.V = SampleDistance;
  geo.SampleDistance.I = 1;
  geo.WaveLength.V = WaveLength;
  geo.WaveLength.I = 1;
  float Off_1, Off_2, Ps_1, Ps_2;
  GetReference(rsys, 0, &geo, Off_1, Off_2, Ps_1, Ps_2, status);
  if (status) return;
  SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);
  // This comes after the geometry was checked, so bad parameters are reported even when no factor
  // is asked for.
  if ((!csym && !s2) || !Data) return;

  const double cs = std::cos(static_cast<double>(sangle));
  const double sn = std::sin(static_cast<double>(sangle));
  size_t k = 0;
  for (int32_t i_2 = 0; i_2 < Dim_2; i_2++) {
    // y is the same for a whole row and is computed once; k runs with the pixel in the inner
    // header, so skipped pixels still count.
    const double y = WORLD(i_2, Off_2, Ps_2);
    for (int32_t i_1 = 0; i_1 < Dim_1; i_1++, k++) {
      // Dummy pixels keep their value, and so do their variances.
      if (DUMMY(Data[k], Dummy, DDummy)) continue;
      const double x = WORLD(i_1, Off_1, Ps_1);
      const double r2 = x * x + y * y;
      double factor = 1.0;
      if (csym) {
        const double r = std::sqrt(r2);
        // This is the sine of the angle between the pixel's direction and sangle (in radians). At
        // the centre, where there is no direction, it is 0 and the pixel becomes 0.
        const double a = r > ORVAROUTINE_MINRADIUS ? (y * cs - x * sn) / r : 0.0;
        // The mean of |sin| over a full circle is 2/pi, so the factor pi/2 makes the mean weight
        // on a ring 1. For sangle 0 and the point (3,4), a = 0.8 and the factor is about 1.257;
        // with s2 it is multiplied by 25, giving about 31.4.
        factor = std::fabs(a) * (std::numbers::pi / 2.0);
      }
      if (s2) factor *= r2;
      Data[k] = static_cast<float>(Data[k] * factor);
      // Scaling a value by a factor scales its variance by the factor squared. Negative variances
      // are left as they are.
      if (EData && EData[k] >= 0.0f) EData[k] = static_cast<float>(EData[k] * factor * factor);
    }
  }
}

// ---------------------------------------------------------------------------
// Conditioning operations for programs
// ---------------------------------------------------------------------------

void RebinFloat2d(const float* dataIn, float* dataOut, int32_t& dim_1, int32_t& dim_2, float dummy,
                  float ddummy, int32_t bin_1, int32_t bin_2, int32_t ave) {
  // The dimensions are references in this signature: pass variables that may change, and read them
  // again after the call instead of relying on the old size.
  rebin_float_2d(dataIn, dataOut, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
}

void ClipFloat2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                 float minclip, int minclipI, float maxclip, int maxclipI) {
  // The null pointer stands for the variance array, so this entry clips data only.
  clip_data_2d(data, nullptr, dim_1, dim_2, dummy, ddummy, minclip, minclipI, maxclip, maxclipI);
}

void TransformFloat2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                      float factor, float constant) {
  transform_float_2d(data, dim_1, dim_2, dummy, ddummy, factor, constant);
}

void GnawFloat2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                 float ddummy, int32_t gnaw_1, int32_t gnaw_2, int& status) {
  // Neither status nor the error context is set here; both are left to the called routine.
  gnaw_data_2d(data, vardat, dim_1, dim_2, dummy, ddummy, gnaw_1, gnaw_2, status);
}
