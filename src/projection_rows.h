// projection_rows: the row code of the projection. One output row at a time:
// the input positions of its pixels from the scattering geometry, the input
// sampled there, the output row updated. Shared by the direct path, the
// coordinate map (src/projection_map.cpp) and the displacement arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datalib/waxs.h"

// Everything one projection reads: the two parameter sets, the reference
// parameters, the arrays with their dummies. The rows of the output are
// independent of each other; a worker only writes the rows it was given.
struct ProjectionJob {
  const WParams* I0 = nullptr;
  const WParams* I1 = nullptr;
  int transform = 0;
  float Off_1[2] = {}, Off_2[2] = {}, Ps_1[2] = {}, Ps_2[2] = {};
  int32_t I0Dim_1 = 0, I0Dim_2 = 0, I1Dim_1 = 0, I1Dim_2 = 0;
  const float* I1Data = nullptr;
  const float* I1Var = nullptr;
  float* I0Data = nullptr;
  float* I0Var = nullptr;
  float I0Dummy = 0.0f, I0DDummy = 0.0f, I1Dummy = 0.0f, I1DDummy = 0.0f;
  // A new output image whose arrays were not filled: every pixel is written once, as the update
  // of the fill values I0Fill (Data) and I0VarFill (VarDat) gives it, the arrays never read.
  bool I0Fresh = false;
  float I0Fill = 0.0f, I0VarFill = 0.0f;
};

// A job with the geometry of one projection (no arrays yet).
ProjectionJob projection_job(const WParams* I0, const WParams* I1, int transform,
                             const float Off_1[], const float Off_2[], const float Ps_1[],
                             const float Ps_2[]);

// Scratch of one worker for the geometry of one row: the input coordinates
// and statuses of its pixels.
struct ProjectionRowScratch {
  std::vector<double> s_1, s_2;
  std::vector<int32_t> status;
  explicit ProjectionRowScratch(int32_t n)
      : s_1(static_cast<size_t>(n)), s_2(static_cast<size_t>(n)), status(static_cast<size_t>(n)) {}
};

// Input positions (index units) of the pixels of output row i_2: ok[i_1] is 0
// where the transform fails.
void projection_row_geometry(const ProjectionJob& j, int32_t i_2, ProjectionRowScratch& row,
                             float* f_1, float* f_2, uint8_t* ok);

// Per-worker scratch of the sampling of one row: the sampled values and their
// counts (0: no value).
struct ProjectionSampleScratch {
  std::vector<float> value, sum, weight, varsum, varweight;
  std::vector<int32_t> count;
  explicit ProjectionSampleScratch(int32_t n)
      : value(static_cast<size_t>(n)),
        sum(static_cast<size_t>(n)),
        weight(static_cast<size_t>(n)),
        varsum(static_cast<size_t>(n)),
        varweight(static_cast<size_t>(n)),
        count(static_cast<size_t>(n)) {}
};

// Samples the input at the positions of output row i_2 and updates the row:
// point interpolation without output variances, else the integral over one
// input pixel with its variance (updated where it is known).
void projection_row_apply(const ProjectionJob& j, int32_t i_2, const float* f_1, const float* f_2,
                          const uint8_t* ok, ProjectionSampleScratch& sample);

// The same as projection_row_apply without output variances, the positions of row i_2 taken
// from their precomputed form (IpolMapBuild for the input size of j).
void projection_row_apply_point(const ProjectionJob& j, int32_t i_2, const uint32_t* base,
                                const float* r_1, const float* r_2,
                                ProjectionSampleScratch& sample);

// The same as projection_row_apply with output variances, the squares of row i_2 taken from
// their precomputed form (IpolMapBuildSquare for the input size of j).
void projection_row_apply_square(const ProjectionJob& j, int32_t i_2, const uint32_t* base,
                                 const float* r_1, const float* r_2,
                                 ProjectionSampleScratch& sample);

// The rows [first, end) of job j by the direct path: the geometry of each
// row is computed just before it is sampled.
void projection_direct_rows(const ProjectionJob& j, int32_t first, int32_t end);

// Rows [first, end) of the displacement arrays dx, dy (input size): where
// each input pixel lands in the output, in output pixels; 0 where the
// transform fails.
void projection_xy_rows(const ProjectionJob& j, int32_t first, int32_t end, float* dx, float* dy);
