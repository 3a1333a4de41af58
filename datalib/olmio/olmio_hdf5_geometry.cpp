// olmio: the orientation of a NeXus detector (its pixel directions in the lab)
// as tarvex's raster orientation and detector rotations.
#include <cmath>
#include <cstdint>

#include "datalib/mat3.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/raster.h"
#include "datalib/rot3d.h"
#include "datalib/sx.h"

namespace {

constexpr double OLMHDF5_DIRECTION_EPS = 1e-6;

// NeXus (x horizontal to the left seen along the beam, y up, z along the beam)
// to tarvex's lab (axis 1 to the right, axis 2 up, axis 3 against the beam).
void olmhdf5_to_lab(const double v[3], double out[3]) {
  out[0] = -v[0];
  out[1] = v[1];
  out[2] = -v[2];
}

}  // namespace

bool olm_hdf5_detector_orientation(const double fast[3], const double slow[3],
                                   int32_t* porientation, double rot[3]) {
  double f[3], s[3];
  olmhdf5_to_lab(fast, f);
  olmhdf5_to_lab(slow, s);
  if (std::fabs(mat3_dot(f, f) - 1.0) > OLMHDF5_DIRECTION_EPS ||
      std::fabs(mat3_dot(s, s) - 1.0) > OLMHDF5_DIRECTION_EPS ||
      std::fabs(mat3_dot(f, s)) > OLMHDF5_DIRECTION_EPS)
    return false;
  const double* stored[2] = {f, s};
  int32_t best = 0;
  double best_trace = -4.0;
  double best_R[3][3] = {};
  for (int32_t r = 1; r <= 8; ++r) {
    int32_t order[4];
    if (!raster_number2order(order, 4, 2, r)) return false;
    // Standard axis |order[k]| runs along stored axis k, with its sign.
    double d[2][3];
    for (int k = 1; k <= 2; ++k) {
      const int32_t axis = order[k] < 0 ? -order[k] : order[k];
      const double sign = order[k] < 0 ? -1.0 : 1.0;
      for (int c = 0; c < 3; ++c) d[axis - 1][c] = sign * stored[k - 1][c];
    }
    double R[3][3];  // columns: the lab directions of the detector's axes 1, 2, 3
    for (int c = 0; c < 3; ++c) {
      R[0][c] = d[0][c];
      R[1][c] = d[1][c];
    }
    R[2][0] = d[0][1] * d[1][2] - d[0][2] * d[1][1];
    R[2][1] = d[0][2] * d[1][0] - d[0][0] * d[1][2];
    R[2][2] = d[0][0] * d[1][1] - d[0][1] * d[1][0];
    const double trace = R[0][0] + R[1][1] + R[2][2];
    if (trace > best_trace + 1e-12) {
      best_trace = trace;
      best = r;
      for (int c = 0; c < 3; ++c)
        for (int w = 0; w < 3; ++w) best_R[c][w] = R[c][w];
    }
  }
  double angles[3];
  if (rot3d_angles(angles, best_R) != 0) return false;
  // The rotations in orientation 1, then as the stored orientation's header
  // gives them (the detector parameter code's own reorientation).
  SXParams in;
  sx_init_params(&in);
  in.pro = {1, 1};
  in.ori = {1, 1};
  in.rot1 = {angles[0], 1};
  in.rot2 = {angles[1], 1};
  in.rot3 = {angles[2], 1};
  SXParams out = in;
  int err = SX_SUCCESS;
  if (best != 1 && !sx_tf_params(&out, &in, best, 1, &err)) return false;
  *porientation = best;
  rot[0] = out.rot1.V;
  rot[1] = out.rot2.V;
  rot[2] = out.rot3.V;
  return true;
}
