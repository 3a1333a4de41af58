// ipol_map_kernels: the variants of the IpolMapRow and IpolMapSquareRow kernels (internal to
// datalib). Each variant computes the positions of the precomputed form whose base index is not
// a mark, sets count[k] = 0 (and value[k] = 0) at IPOL_MAP_NONE and count[k] = -1 at
// IPOL_MAP_OTHER, and returns true when it left such a position; every lane makes the
// operations of the plain variant in its order. The vector files are compiled for their extension
// and use nothing inline from other files.
#pragma once

#include <cstdint>

#include "datalib/ipol_map.h"  // constants and declarations only

// IPOL_MINWEIGHT and VarDummy, as the kernels use them (the vector files include nothing
// with inline code).
constexpr float IPOL_MAP_MINWEIGHT = 1e-32f;
constexpr float IPOL_MAP_VARDUMMY = -1.0f;

struct IpolMapArgs {
  const float* data;
  int32_t dim_1;
  bool defined;  // the dummy is in effect
  float dummy;
  float tol;
  float minimum;               // IPolMin
  const float* var = nullptr;  // the variances (square kernels only)
};

// The outputs of a square kernel.
struct IpolSquareOut {
  float* sum;
  float* weight;
  float* varsum;
  float* varweight;
  int32_t* count;
};

bool ipol_map_row_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                        const float* r_2, int32_t n, float* value, int32_t* count);
bool ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count);
bool ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count);

// The square kernels (IpolMapSquareRow with variances, equal weighting and the normal mode):
// outputs at element k of o for the n squares.
bool ipol_map_square_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                           const float* r_2, int32_t n, const IpolSquareOut& o);
bool ipol_map_square_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                          const float* r_2, int32_t n, const IpolSquareOut& o);
bool ipol_map_square_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                            const float* r_2, int32_t n, const IpolSquareOut& o);
