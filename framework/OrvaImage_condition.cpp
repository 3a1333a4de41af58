// OrvaImage: conditioning of an image in place (clip, gnaw, rebin, value and
// variance programs, affine value transform), keeping dummies and variances
// consistent.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "datalib/fault.h"
#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaImage.h"

namespace {

// Conditions one image in place in a fixed order: clip, gnaw, rebin, value program, variance
// program, affine transform. condition_2d checks the array sizes and hands the same data and
// variance pointers from step to step, so each step sees the result of the one before and a change
// of order changes the image. Pixels matching the dummy are kept out of the arithmetic, and
// clipped or gnawed pixels get the variance VarDummy. When a step reports a failure the remaining
// ones are skipped, but those already done are not undone.
constexpr const char* ORVAIMAGE_CONDITION_MODULE = "OrvaImage";

// Number of pixels of a dim_1 x dim_2 image; 0 for non-positive sizes.
size_t orvaimage_npix(int32_t dim_1, int32_t dim_2) {
  if (dim_1 <= 0 || dim_2 <= 0) return 0;
  // Widening before the multiplication matters: 50000 x 50000 is 2.5e9, which no longer fits in
  // int32_t.
  return static_cast<size_t>(dim_1) * static_cast<size_t>(dim_2);
}

// Allocates the gnaw mask, all 0; false when memory is exhausted.
bool orvaimage_alloc_mask(std::vector<uint8_t>& mask, size_t n) {
  try {
    fault_before_growth();
    mask.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Largest e in [0, g1] with e^2 * a <= rem (rem >= 0).
int64_t orvaimage_ellipse_extent(int64_t rem, int64_t a, int64_t g1) {
  // The floating-point root is only a first guess, which rounding can put one off; the two integer
  // loops below make it exact.
  int64_t e = static_cast<int64_t>(std::sqrt(static_cast<double>(rem) / static_cast<double>(a)));
  while (e > 0 && e * e * a > rem) e--;
  while ((e + 1) * (e + 1) * a <= rem) e++;
  // The cap matters for g1 = 0: there c is 1, the centre row has rem = a, and the search yields 1
  // although no reach along the row was requested.
  return e < g1 ? e : g1;
}

void orvaimage_trace(int TestBit, const char* step) {
  if (TestBit > 1) printf(" --- %s\n", step);
}

// Updates the geometry of axis k of a block rebinned by b.
void orvaimage_rebin_geometry(ImgHeadBlk* pihb, int k, int32_t b) {
  // Offset and centre are converted with AREBIN because they are positions, while the two sizes
  // simply grow by the factor b.
  pihb->Offset[k].V = AREBIN(pihb->Offset[k].V, b);
  pihb->Center[k].V = AREBIN(pihb->Center[k].V, b);
  pihb->BinSiz[k].V *= static_cast<float>(b);
  pihb->PixSiz[k].V *= static_cast<float>(b);
  // The bin size now counts as known even if it was a default before; the flag of the pixel size
  // is left as it was.
  pihb->BinSiz[k].I = 1;
}

}  // namespace

// Clips only against limits whose flag is set. With a defined dummy, out-of-range pixels become
// the dummy; without one they are set to the limit they crossed. NaN fails both comparisons and
// passes unchanged.
void clip_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, float minclip, int minclipI, float maxclip, int maxclipI) {
  if (!data || (!minclipI && !maxclipI)) return;
  const size_t n = orvaimage_npix(dim_1, dim_2);
  const bool withdummy = DUMMYDEFINED(dummy, ddummy);
  const float lowvalue = withdummy ? dummy : minclip;
  const float highvalue = withdummy ? dummy : maxclip;
  for (size_t i = 0; i < n; i++) {
    float v = data[i];
    if (withdummy && DUMMY(v, dummy, ddummy)) continue;
    bool changed = false;
    if (minclipI && v < minclip) {
      v = lowvalue;
      changed = true;
    }
    // A pixel that became the dummy is not clipped again.
    if (maxclipI && !(changed && withdummy) && v > maxclip) {
      v = highvalue;
      changed = true;
    }
    if (changed) {
      data[i] = v;
      // The measured variance no longer describes a replaced value, so it is invalidated as well.
      if (vardat) vardat[i] = VarDummy;
    }
  }
}

// Spreads dummies into their surroundings, within an ellipse reaching gnaw_1 pixels along the row
// and gnaw_2 across rows. Without a defined dummy, with no reach or with an empty image it does
// nothing and reports Success.
void gnaw_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, int32_t gnaw_1, int32_t gnaw_2, int& status) {
  status = Success;
  // Clamping to 0..ORVAIMAGE_GNAW_MAX turns negative reaches into none and bounds the squares and
  // products formed below.
  const int64_t g1 = gnaw_1 < 0 ? 0 : (gnaw_1 > ORVAIMAGE_GNAW_MAX ? ORVAIMAGE_GNAW_MAX : gnaw_1);
  const int64_t g2 = gnaw_2 < 0 ? 0 : (gnaw_2 > ORVAIMAGE_GNAW_MAX ? ORVAIMAGE_GNAW_MAX : gnaw_2);
  const size_t n = orvaimage_npix(dim_1, dim_2);
  if (!data || (g1 == 0 && g2 == 0) || n == 0) return;
  if (!DUMMYDEFINED(dummy, ddummy)) return;

  // Hits are collected in a mask first. Writing dummies straight into data would let the scan find
  // them again and spread them further.
  std::vector<uint8_t> mask;
  if (!orvaimage_alloc_mask(mask, n)) {
    orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_CONDITION_MODULE, "gnaw_data_2d",
              "no memory for the gnaw mask", status);
    return;
  }

  // Pixel (j_1, j_2) is within reach of (i_1, i_2) when
  // dj_1^2 * a + dj_2^2 * c <= a * c with a = g2^2 + 1, c = g1^2 + 1.
  const int64_t a = g2 * g2 + 1;
  const int64_t c = g1 * g1 + 1;
  const int64_t ac = a * c;
  const int64_t d1 = dim_1;
  const int64_t d2 = dim_2;
  for (int64_t i2 = 0; i2 < d2; i2++) {
    const float* row = data + i2 * d1;
    for (int64_t i1 = 0; i1 < d1; i1++) {
      if (!DUMMY(row[i1], dummy, ddummy)) continue;
      const int64_t j2lo = i2 - g2 < 0 ? 0 : i2 - g2;
      const int64_t j2hi = i2 + g2 >= d2 ? d2 - 1 : i2 + g2;
      for (int64_t j2 = j2lo; j2 <= j2hi; j2++) {
        const int64_t dj2 = j2 - i2;
        // Half width of the ellipse in row j2. Since dj2 is at most g2, the remainder stays
        // positive. For g1 = 2 and g2 = 1, a is 2 and c is 5: the centre row has rem 10 and e = 2,
        // the rows next to it have rem 5 and e = 1.
        const int64_t e = orvaimage_ellipse_extent(ac - dj2 * dj2 * c, a, g1);
        const int64_t j1lo = i1 - e < 0 ? 0 : i1 - e;
        const int64_t j1hi = i1 + e >= d1 ? d1 - 1 : i1 + e;
        uint8_t* mrow = mask.data() + j2 * d1;
        for (int64_t j1 = j1lo; j1 <= j1hi; j1++) mrow[j1] = 1;
      }
    }
  }

  for (size_t i = 0; i < n; i++) {
    if (!mask[i]) continue;
    // The original dummies are in the mask too, so a pixel that matched only within ddummy now
    // holds the exact dummy value.
    data[i] = dummy;
    if (vardat) vardat[i] = VarDummy;
  }
}

// Combines bin_1 x bin_2 input pixels into one output pixel, as a sum or, with ave set, as a mean
// over the valid pixels. dim_1 and dim_2 are read as input sizes and return the output sizes, even
// when a data pointer is null.
void rebin_data_2d(const float* dataIn, float* dataOut, const float* vardatIn, float* vardatOut,
                   int32_t& dim_1, int32_t& dim_2, float dummy, float ddummy, int32_t bin_1,
                   int32_t bin_2, int32_t ave) {
  const int32_t b1 = bin_1 < 1 ? 1 : bin_1;
  const int32_t b2 = bin_2 < 1 ? 1 : bin_2;
  if (b1 == 1 && b2 == 1 && dataIn == dataOut && vardatIn == vardatOut) return;
  // Integer division drops an incomplete bin at the end: 10 pixels binned by 3 give 3 outputs, and
  // the last pixel is ignored.
  const int32_t n1 = dim_1 > 0 ? dim_1 / b1 : 0;
  const int32_t n2 = dim_2 > 0 ? dim_2 / b2 : 0;
  const bool withvar = vardatIn && vardatOut;
  if (dataIn && dataOut) {
    const size_t d1 = static_cast<size_t>(dim_1 > 0 ? dim_1 : 0);
    size_t out = 0;
    for (int32_t k2 = 0; k2 < n2; k2++) {
      for (int32_t k1 = 0; k1 < n1; k1++, out++) {
        // Every input pixel of this bin lies at or after position out, and
        // no later bin has been read: writing out in place is safe.
        const size_t first = static_cast<size_t>(k1) * b1 + static_cast<size_t>(k2) * b2 * d1;
        float sum = 0.0f;
        float varsum = 0.0f;
        int32_t count = 0;
        for (int32_t m2 = 0; m2 < b2; m2++) {
          const size_t row = first + static_cast<size_t>(m2) * d1;
          for (int32_t m1 = 0; m1 < b1; m1++) {
            const float v = dataIn[row + m1];
            if (DUMMY(v, dummy, ddummy)) continue;
            sum += v;
            count++;
            if (withvar) {
              const float s = vardatIn[row + m1];
              if (s > 0.0f) varsum += s;
            }
          }
        }
        if (count == 0) {
          // A bin without a single valid pixel has no value, so it becomes a dummy instead of a
          // zero sum.
          dataOut[out] = dummy;
          if (withvar) vardatOut[out] = VarDummy;
        } else if (ave) {
          const float fn = static_cast<float>(count);
          dataOut[out] = sum / fn;
          // The variance of a mean is the summed variance over the count squared. Valid values 2,
          // 4, 6 with variance 1 each give mean 4 and variance 3/9; the plain sum gives 12 and 3.
          if (withvar) vardatOut[out] = varsum / (fn * fn);
        } else {
          dataOut[out] = sum;
          if (withvar) vardatOut[out] = varsum;
        }
      }
    }
  }
  dim_1 = n1;
  dim_2 = n2;
}

void rebin_float_2d(const float* dataIn, float* dataOut, int32_t& dim_1, int32_t& dim_2,
                    float dummy, float ddummy, int32_t bin_1, int32_t bin_2, int32_t ave) {
  rebin_data_2d(dataIn, dataOut, nullptr, nullptr, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
}

void prog_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, NumProg* prog, int& status) {
  status = Success;
  if (!data || !prog) return;
  int errval = 0;
  // Tells whether the program uses its first variable, the pixel value; an error here ends the
  // routine before any pixel is touched.
  const int used = num_chkvar(prog, 1, &errval);
  if (errval) {
    status = errval2status(errval);
    return;
  }
  const bool withdummy = DUMMYDEFINED(dummy, ddummy);
  const size_t n = orvaimage_npix(dim_1, dim_2);
  for (size_t i = 0; i < n; i++) {
    const float v = data[i];
    if (withdummy && DUMMY(v, dummy, ddummy)) {
      if (vardat) vardat[i] = VarDummy;
      continue;
    }
    errval = 0;
    const double w = num_runprog(prog, &errval, static_cast<double>(v));
    if (errval) continue;  // a failed run leaves the pixel as it was
    data[i] = static_cast<float>(w);
    if (!vardat) continue;
    const float s = vardat[i];
    if (!used) {
      // A result that does not depend on the pixel carries none of its uncertainty.
      vardat[i] = 0.0f;
    } else if (s > 0.0f) {
      errval = 0;
      // Propagates the variance numerically: the program runs again one standard deviation higher,
      // and the squared difference is the new variance. For a program doubling its input, v = 3
      // and s = 4 give 6 and 10, hence 16.
      const double w2 = num_runprog(prog, &errval, static_cast<double>(v) + std::sqrt(s));
      if (!errval) vardat[i] = static_cast<float>((w - w2) * (w - w2));
    } else if (!withdummy) {
      vardat[i] = 0.0f;
    }
  }
}

// Here the program receives the pixel value and its variance. In condition_2d this follows the
// value program, so it sees the new value and the already propagated variance.
void prog_vardat_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                    float ddummy, NumProg* prog, int& status) {
  status = Success;
  if (!data || !vardat || !prog) return;
  const size_t n = orvaimage_npix(dim_1, dim_2);
  for (size_t i = 0; i < n; i++) {
    const float v = data[i];
    if (DUMMY(v, dummy, ddummy)) {
      vardat[i] = VarDummy;
      continue;
    }
    // Negative variances enter the program as 0.
    const float s = vardat[i] > 0.0f ? vardat[i] : 0.0f;
    int errval = 0;
    const double w = num_runprog(prog, &errval, static_cast<double>(v), static_cast<double>(s));
    if (!errval) vardat[i] = static_cast<float>(w);
  }
}

void transform_float_2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                        float factor, float constant) {
  if (!data) return;
  // Skips the loop for an identity transform. Floats next to 1 differ from it by about 6e-8 or
  // more, so the first test accepts only a factor of exactly 1.
  if (std::fabs(factor - 1.0f) <= 1e-9f && std::fabs(constant) <= 1e-30f) return;
  const size_t n = orvaimage_npix(dim_1, dim_2);
  for (size_t i = 0; i < n; i++) {
    if (DUMMY(data[i], dummy, ddummy)) continue;
    data[i] = factor * data[i] + constant;
  }
}

void condition_2d(ImgHeadBlk* pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, int32_t Ave, int Simulate, int TestBit,
                  int& status) {
  status = Success;
  ImgHeadBlk& b = *pihb;
  const size_t npix = orvaimage_npix(b.Dim[1], b.Dim[2]);
  // An empty array means absent and is accepted; a present one must match the dimensions, because
  // the steps index by Dim alone.
  if ((!b.Data.empty() && b.Data.size() != npix) ||
      (!b.VarDat.empty() && b.VarDat.size() != npix)) {
    orva_fail(SizeMismatch, ORVAIMAGE_CONDITION_MODULE, "condition_2d",
              "image arrays do not match the dimensions", status);
    return;
  }
  float* data = b.Data.empty() ? nullptr : b.Data.data();
  float* vardat = b.VarDat.empty() ? nullptr : b.VarDat.data();
  const float dummy = b.Dummy.V;
  const float ddummy = b.DDummy.V;

  // 1. clip
  if (!Simulate && (MinClip.I || MaxClip.I)) {
    orvaimage_trace(TestBit, "clip_data_2d");
    clip_data_2d(data, vardat, b.Dim[1], b.Dim[2], dummy, ddummy, MinClip.V, MinClip.I, MaxClip.V,
                 MaxClip.I);
  }

  // 2. gnaw
  if (!Simulate && (Gnaw_1.I || Gnaw_2.I)) {
    orvaimage_trace(TestBit, "gnaw_data_2d");
    gnaw_data_2d(data, vardat, b.Dim[1], b.Dim[2], dummy, ddummy, Gnaw_1.V, Gnaw_2.V, status);
    if (status) return;
  }

  // 3. bin
  const int32_t b1 = Bin_1.I && Bin_1.V > 1 ? Bin_1.V : 1;
  const int32_t b2 = Bin_2.I && Bin_2.V > 1 ? Bin_2.V : 1;
  if (b1 > 1 || b2 > 1) {
    if (!Simulate) {
      if (vardat) {
        orvaimage_trace(TestBit, "rebin_data_2d");
        rebin_data_2d(data, data, vardat, vardat, b.Dim[1], b.Dim[2], dummy, ddummy, b1, b2, Ave);
      } else {
        orvaimage_trace(TestBit, "rebin_float_2d");
        rebin_float_2d(data, data, b.Dim[1], b.Dim[2], dummy, ddummy, b1, b2, Ave);
      }
    } else {
      // A simulated run still updates sizes and geometry, so the header describes the image a real
      // run would produce, but no pixel values are combined.
      b.Dim[1] /= b1;
      b.Dim[2] /= b2;
    }
    // The arrays keep their storage; only the valid part is kept.
    const size_t nbinned = orvaimage_npix(b.Dim[1], b.Dim[2]);
    // Binning never enlarges the array, and shrinking a vector does not reallocate, so data and
    // vardat stay valid for the steps below.
    if (data) b.Data.resize(nbinned);
    if (vardat) b.VarDat.resize(nbinned);
    b.ImgByteLen = nbinned * sizeof(float);
    orvaimage_rebin_geometry(pihb, 1, b1);
    orvaimage_rebin_geometry(pihb, 2, b2);
  }

  // 4. value program
  if (!Simulate && Val.I) {
    orvaimage_trace(TestBit, "prog_data_2d");
    prog_data_2d(data, vardat, b.Dim[1], b.Dim[2], dummy, ddummy, Val.V, status);
    if (status) return;
  }

  // 5. variance program
  if (!Simulate && vardat && ErrVal.I) {
    orvaimage_trace(TestBit, "prog_vardat_2d");
    prog_vardat_2d(data, vardat, b.Dim[1], b.Dim[2], dummy, ddummy, ErrVal.V, status);
    if (status) return;
  }

  // 6. affine transform of the values
  if (Simulate || (!Factor.I && !Const.I)) return;
  // One of the two may be unset; it then takes its neutral value.
  const float factor = Factor.I ? Factor.V : 1.0f;
  const float constant = Const.I ? Const.V : 0.0f;
  orvaimage_trace(TestBit, "transform_float_2d");
  transform_float_2d(data, b.Dim[1], b.Dim[2], dummy, ddummy, factor, constant);
  if (vardat) {
    // Scaling values by a factor scales their variance by its square, and an added constant leaves
    // it alone: factor 3 turns variance 2 into 18. VarDummy serves as the dummy here, so invalid
    // variances are not scaled.
    transform_float_2d(vardat, b.Dim[1], b.Dim[2], VarDummy, DDSET(VarDummy), factor * factor,
                       0.0f);
  }
}
