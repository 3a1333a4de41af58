// ipol_map_kernels: the variants of the IpolMapRow kernel (internal to datalib). Each variant
// computes the positions of the precomputed form whose base index is not a mark and sets
// count[k] = -1 at the others; every lane makes the operations of the plain variant in its
// order. The vector files are compiled for their extension and use nothing inline from other
// files.
#pragma once

#include <cstdint>

struct IpolMapArgs {
  const float* data;
  int32_t dim_1;
  bool defined;  // the dummy is in effect
  float dummy;
  float tol;
  float minimum;  // IPolMin
};

void ipol_map_row_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                        const float* r_2, int32_t n, float* value, int32_t* count);
void ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count);
void ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count);
