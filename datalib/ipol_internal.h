// ipol_internal: pieces of the unit-square integral shared by ipol and ipol_map (internal to
// datalib). Internal linkage: every file compiles them with its own flags.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "datalib/ipol.h"

namespace {

// floor(f) for an f whose floor lies in the int32_t range (callers check the range first); a
// truncation and a correction, cheaper than the library call in the per-pixel paths.
inline int32_t ipol_floor(float f) {
  const int32_t i = static_cast<int32_t>(f);
  return static_cast<float>(i) > f ? i - 1 : i;
}

// One axis of a unit square centred at f whose corners f -/+ 0.5 cover exactly the two cells i
// and i + 1 of an axis of dim cells (ipol_axis_cells with first = i, last = i + 1): their
// fractions wf, wl, and the extent f3 - f1. False for every other square.
inline bool ipol_unit_axis(float f, int32_t dim, int32_t& i, float& wf, float& wl, float& ext) {
  const float f1 = f - 0.5f;
  const float f3 = f + 0.5f;
  ext = f3 - f1;
  const float g1 = f1 + 0.5f;
  const float g3 = f3 + 0.5f;
  if (!(ext >= 0.0f) || !(g1 >= 0.0f) || !(g3 < static_cast<float>(dim))) return false;
  const int32_t i1 = ipol_floor(g1);
  const int32_t i3 = ipol_floor(g3);
  const float w3 = g3 - static_cast<float>(i3);
  if (i3 != i1 + 1 || !(w3 > 0.0f)) return false;
  i = i1;
  wf = 1.0f - (g1 - static_cast<float>(i1));
  wl = w3;
  return true;
}

// The equal-weighting integral of a unit square of the normal mode that covers the 2 x 2 pixels
// at, at + 1, at + stride, at + stride + 1 with the weights w (the walk of Isum2ldwEe over them,
// in its order; a left-out pixel adds +0 to sums that are never -0, which leaves them as they
// are). limit: |area| * IPolMin. Returns the count; sign 1 and scale 1: 1 * x is x.
inline int32_t ipol_unit_square(const float* Data, const float* VarDat, size_t at, size_t stride,
                                const float w[4], bool defined, float dummy, float tol, float limit,
                                float* sum, float* weight, float* varsum, float* varweight) {
  const size_t idx[4] = {at, at + 1, at + stride, at + stride + 1};
  float S = 0.0f, W = 0.0f, V = 0.0f;
  int32_t c = 0, cv = 0;
  for (int m = 0; m < 4; ++m) {
    const float v = Data[idx[m]];
    const float q = VarDat[idx[m]];
    const bool take = !(defined & (std::fabs(v - dummy) <= tol));
    const bool takev = take & (q >= 0.0f);
    W += take ? w[m] : 0.0f;
    S += take ? w[m] * v : 0.0f;
    V += takev ? w[m] * q : 0.0f;
    c += take ? 1 : 0;
    cv += takev ? 1 : 0;
  }
  *sum = S;
  *weight = W;
  *varsum = c == cv ? V : VarDummy;
  *varweight = std::fabs(W);
  const float aw = std::fabs(W);
  return aw < IPOL_MINWEIGHT || aw < limit ? 0 : c;
}

}  // namespace
