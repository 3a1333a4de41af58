// projection_rows: the row code of the projection (compiled with the flags of
// its vector loops, see CMakeLists.txt).
#include "src/projection_rows.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/ipol_map.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

// Projects an image row by row: finds the input position of each output pixel, samples the input
// there and updates the output row. The job bundles the geometry, index 0 for the output and 1 for
// the input, and keeps the WParams pointers, so these must outlive it. Geometry and sampling are
// separate steps, so that positions can be computed afresh or come from a kept map, plain or
// precomputed. The displacement code runs the transform the other way, from input pixels to the
// output.
ProjectionJob projection_job(const WParams* I0, const WParams* I1, int transform,
                             const float Off_1[], const float Off_2[], const float Ps_1[],
                             const float Ps_2[]) {
  ProjectionJob j;
  j.I0 = I0;
  j.I1 = I1;
  j.transform = transform;
  for (int b = 0; b < 2; b++) {
    j.Off_1[b] = Off_1[b];
    j.Off_2[b] = Off_2[b];
    j.Ps_1[b] = Ps_1[b];
    j.Ps_2[b] = Ps_2[b];
  }
  return j;
}

// Works in two passes: one call transforms the whole output row from the output's world
// coordinates to the input's, then INDEX with the input's offset and pixel size turns these into
// array positions. The coordinates stay double until the result is stored as float. f_1, f_2 and
// ok need room for I0Dim_1 elements.
void projection_row_geometry(const ProjectionJob& j, int32_t i_2, ProjectionRowScratch& row,
                             float* f_1, float* f_2, uint8_t* ok) {
  waxs_TransformRowSplit(j.I0, j.I1, j.transform, j.Off_1[0], j.Ps_1[0],
                         WORLD(i_2, j.Off_2[0], j.Ps_2[0]), 0, j.I0Dim_1, row.s_1.data(),
                         row.s_2.data(), row.status.data());
  const double off_1 = j.Off_1[1], ps_1 = j.Ps_1[1], off_2 = j.Off_2[1], ps_2 = j.Ps_2[1];
  const double* s_1 = row.s_1.data();
  const double* s_2 = row.s_2.data();
  const int32_t* status = row.status.data();
  const int32_t n = j.I0Dim_1;
  // No branch: a failed pixel gets positions too, marked by ok = 0.
  for (int32_t i_1 = 0; i_1 < n; i_1++) {
    f_1[i_1] = static_cast<float>(INDEX(s_1[i_1], off_1, ps_1));
    f_2[i_1] = static_cast<float>(INDEX(s_2[i_1], off_2, ps_2));
    // The sense is reversed here: the transform reports 0 for success, while ok is 1 for a usable
    // pixel.
    ok[i_1] = status[i_1] == 0;
  }
}

// UPDATE of dest with value where `take` holds, written without branches so
// that a row of it runs on whole vectors: both candidates are computed, the
// tests pick one. `defined`: DUMMYDEFINED(dummy, tol).
inline float projection_update(float dest, float value, bool take, bool defined, float dummy,
                               float tol) {
  // The single & evaluates both sides, which keeps the line free of a branch. With defined true,
  // dummy -1, tol 0.1 and value 5, a dest of -1 becomes 5 and a dest of 3 becomes 8.
  const bool is_dummy = defined & (std::fabs(dest - dummy) <= tol);
  const float updated = is_dummy ? value : dest + value;
  return take ? updated : dest;
}

// Row i_2 of the output array `out` (Data or VarDat) updated with value[i_1] where take(i_1)
// holds. A new image (j.I0Fresh) is written once: every pixel gets what the update gives on the
// value that its fill would have left (fill), without reading the array.
template <class Value, class Take>
inline void projection_row_store(const ProjectionJob& j, float* out, float fill, Value value,
                                 Take take, bool defined, float dummy, float tol) {
  // Pixels that are not taken are written too and receive fill itself, so no element of a fresh
  // row is left without a value.
  if (j.I0Fresh) {
    for (int32_t i_1 = 0; i_1 < j.I0Dim_1; i_1++)
      out[i_1] = projection_update(fill, value(i_1), take(i_1), defined, dummy, tol);
  } else {
    // Here values accumulate on what the row already holds, so applying the same row twice would
    // add its values twice.
    for (int32_t i_1 = 0; i_1 < j.I0Dim_1; i_1++)
      out[i_1] = projection_update(out[i_1], value(i_1), take(i_1), defined, dummy, tol);
  }
}

// Output row i_2 updated with the sampled values (without variances).
void projection_row_update(const ProjectionJob& j, int32_t i_2,
                           const ProjectionSampleScratch& sample) {
  // Both factors are widened before multiplying, because the start of a row in a large image can
  // lie beyond the int32_t range.
  float* pdata = j.I0Data + static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
  const float* value = sample.value.data();
  const int32_t* count = sample.count.data();
  projection_row_store(
      j, pdata, j.I0Fill, [value](int32_t i) { return value[i]; },
      [count](int32_t i) { return count[i] != 0; }, DUMMYDEFINED(j.I0Dummy, j.I0DDummy), j.I0Dummy,
      j.I0DDummy);
}

// Output row i_2 and its variances updated with the sampled sums (with variances; the variance
// where it is known).
void projection_row_update_var(const ProjectionJob& j, int32_t i_2,
                               const ProjectionSampleScratch& sample) {
  const size_t first = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
  const int32_t* count = sample.count.data();
  const float* Sum = sample.sum.data();
  const float* Weight = sample.weight.data();
  const float* VarSum = sample.varsum.data();
  const float* VarWeight = sample.varweight.data();
  // The quotient is formed for pixels with a count of 0 as well; take then discards it, whatever
  // the division gave.
  projection_row_store(
      j, j.I0Data + first, j.I0Fill, [Sum, Weight](int32_t i) { return Sum[i] / Weight[i]; },
      [count](int32_t i) { return count[i] != 0; }, DUMMYDEFINED(j.I0Dummy, j.I0DDummy), j.I0Dummy,
      j.I0DDummy);
  const float VarDDummy = DDSET(VarDummy);
  // The intensity was divided by its weight, so the variance is divided by the square: VarSum 8
  // with VarWeight 2 gives 2. A negative VarSum marks an unknown variance and leaves the stored
  // one as it is, although the pixel's intensity has already been updated above. The tests use
  // VarDummy, not the image's own dummy.
  projection_row_store(
      j, j.I0Var + first, j.I0VarFill,
      [VarSum, VarWeight](int32_t i) { return VarSum[i] / (VarWeight[i] * VarWeight[i]); },
      [count, VarSum](int32_t i) { return (count[i] != 0) & (VarSum[i] >= 0.0f); },
      DUMMYDEFINED(VarDummy, VarDDummy), VarDummy, VarDDummy);
}

// With output variances the sampler returns sums and weights, which the update divides; without
// them it returns finished values. The output's variance pointer alone selects the branch.
void projection_row_apply(const ProjectionJob& j, int32_t i_2, const float* f_1, const float* f_2,
                          const uint8_t* ok, ProjectionSampleScratch& sample) {
  if (j.I0Var) {
    Isum2ldwERow(j.I1Data, j.I1Var, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, f_1, f_2, ok,
                 j.I0Dim_1, sample.sum.data(), sample.weight.data(), sample.varsum.data(),
                 sample.varweight.data(), sample.count.data());
    projection_row_update_var(j, i_2, sample);
  } else {
    Ipol2ldRow(j.I1Data, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, f_1, f_2, ok, j.I0Dim_1,
               sample.value.data(), sample.count.data());
    projection_row_update(j, i_2, sample);
  }
}

// Takes no ok array, because the precomputed form carries the failed pixels itself. The form must
// be the one for points, built for the same input size as the job's.
void projection_row_apply_point(const ProjectionJob& j, int32_t i_2, const uint32_t* base,
                                const float* r_1, const float* r_2,
                                ProjectionSampleScratch& sample) {
  IpolMapRow(j.I1Data, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, base, r_1, r_2, j.I0Dim_1,
             sample.value.data(), sample.count.data());
  projection_row_update(j, i_2, sample);
}

// Needs the form built for squares, not the one for points. The map code comes here only for jobs
// with input and output variances, equal weighting and the normal mode.
void projection_row_apply_square(const ProjectionJob& j, int32_t i_2, const uint32_t* base,
                                 const float* r_1, const float* r_2,
                                 ProjectionSampleScratch& sample) {
  IpolMapSquareRow(j.I1Data, j.I1Var, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, base, r_1, r_2,
                   j.I0Dim_1, sample.sum.data(), sample.weight.data(), sample.varsum.data(),
                   sample.varweight.data(), sample.count.data());
  projection_row_update_var(j, i_2, sample);
}

// The arrays dx and dy cover the whole input image, and a call writes only rows first to end - 1
// of them, so workers can share the arrays when their ranges do not overlap.
void projection_xy_rows(const ProjectionJob& j, int32_t first, int32_t end, float* dx, float* dy) {
  ProjectionRowScratch row(j.I1Dim_1);
  const int32_t n = j.I1Dim_1;
  const double off_1 = j.Off_1[0], ps_1 = j.Ps_1[0], off_2 = j.Off_2[0], ps_2 = j.Ps_2[0];
  for (int32_t i_2 = first; i_2 < end; i_2++) {
    // Images, offsets and pixel sizes swap places and the transform changes sign, which makes this
    // the reverse of the direction used for projecting.
    waxs_TransformRowSplit(j.I1, j.I0, -j.transform, j.Off_1[1], j.Ps_1[1],
                           WORLD(i_2, j.Off_2[1], j.Ps_2[1]), 0, n, row.s_1.data(), row.s_2.data(),
                           row.status.data());
    const double* s_1 = row.s_1.data();
    const double* s_2 = row.s_2.data();
    const int32_t* status = row.status.data();
    float* px = dx + static_cast<size_t>(i_2) * static_cast<size_t>(n);
    float* py = dy + static_cast<size_t>(i_2) * static_cast<size_t>(n);
    const float y = i_2 + DAI;
    for (int32_t i_1 = 0; i_1 < n; i_1++) {
      const float g_1 = static_cast<float>(INDEX(s_1[i_1], off_1, ps_1));
      const float g_2 = static_cast<float>(INDEX(s_2[i_1], off_2, ps_2));
      const bool ok = status[i_1] == 0;
      // The displacement is the output position minus the pixel's own: input column 10 landing at
      // 12.5 gives 2.5. DAI stands on both sides and cancels up to rounding.
      px[i_1] = ok ? (g_1 + DAI) - (i_1 + DAI) : 0.0f;
      py[i_1] = ok ? (g_2 + DAI) - y : 0.0f;
    }
  }
}

// The path without a map: each row's positions are used at once and overwritten by the next row's,
// so a call holds only single rows of working memory. The buffers are made once per call and
// belong to it, which lets calls with separate row ranges run in parallel.
void projection_direct_rows(const ProjectionJob& j, int32_t first, int32_t end) {
  const size_t n = static_cast<size_t>(j.I0Dim_1);
  ProjectionRowScratch row(j.I0Dim_1);
  ProjectionSampleScratch sample(j.I0Dim_1);
  std::vector<float> f_1(n), f_2(n);
  std::vector<uint8_t> ok(n);
  for (int32_t i_2 = first; i_2 < end; i_2++) {
    projection_row_geometry(j, i_2, row, f_1.data(), f_2.data(), ok.data());
    projection_row_apply(j, i_2, f_1.data(), f_2.data(), ok.data(), sample);
  }
}
