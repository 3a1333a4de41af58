// ipol_map_avx512: the IpolMapRow and IpolMapSquareRow kernels for sixteen positions at a time
// (compiled with -mavx512f and without contraction to fused multiply-add, see CMakeLists.txt).
// Every lane makes the operations of the plain kernels in their order.
#include "datalib/ipol_map_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace {

// The lanes of the sixteen positions at base, r_1, r_2 of the precomputed form: the mask of
// those the kernel takes (fast), their base indices (0 in the other lanes) and the weights of
// the four neighbours, in the order of the plain kernel; none: the lanes not to be sampled.
struct IpolMapLanes16 {
  __mmask16 fast, other;
  __m512i at;
  __m512 w[4];
};

inline IpolMapLanes16 ipol_map_lanes16(const uint32_t* base, const float* r_1, const float* r_2) {
  IpolMapLanes16 l;
  const __m512i b = _mm512_loadu_si512(base);
  // The marks are negative as int32 and every base index is below 2^31.
  l.fast = _mm512_cmpgt_epi32_mask(b, _mm512_set1_epi32(-1));
  l.other = _mm512_cmpeq_epi32_mask(b, _mm512_set1_epi32(static_cast<int32_t>(IPOL_MAP_OTHER)));
  l.at = _mm512_maskz_mov_epi32(l.fast, b);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 s_1 = _mm512_loadu_ps(r_1);
  const __m512 s_2 = _mm512_loadu_ps(r_2);
  const __m512 q_1 = _mm512_sub_ps(one, s_1);
  const __m512 q_2 = _mm512_sub_ps(one, s_2);
  l.w[0] = _mm512_mul_ps(q_1, q_2);
  l.w[1] = _mm512_mul_ps(s_1, q_2);
  l.w[2] = _mm512_mul_ps(q_1, s_2);
  l.w[3] = _mm512_mul_ps(s_1, s_2);
  return l;
}

// The counts of the sixteen lanes: c where taken, 0 where not to be sampled, -1 where left to
// the caller; left becomes true when a lane is left.
inline __m512i ipol_map_counts16(const IpolMapLanes16& l, __m512i c, bool& left) {
  left |= l.other != 0;
  return _mm512_mask_mov_epi32(_mm512_maskz_set1_epi32(l.other, -1), l.fast, c);
}

}  // namespace

bool ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 dummy = _mm512_set1_ps(a.dummy);
  const __m512 tol = _mm512_set1_ps(a.tol);
  const __m512 minimum = _mm512_set1_ps(a.minimum);
  const __m512i izero = _mm512_setzero_si512();
  const __m512i minus = _mm512_set1_epi32(-1);
  const __mmask16 all = 0xffff;
  const __mmask16 defined = a.defined ? all : 0;
  const float* p_0 = a.data;
  const float* p_1 = a.data + 1;
  const float* p_2 = a.data + a.dim_1;
  const float* p_3 = a.data + a.dim_1 + 1;
  bool left = false;
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const IpolMapLanes16 l = ipol_map_lanes16(base + k, r_1 + k, r_2 + k);
    const __mmask16 fast = l.fast;
    const __m512i at = l.at;
    const __m512* w = l.w;
    // The masked form: the plain one starts from an undefined vector.
    const __m512 v[4] = {_mm512_mask_i32gather_ps(zero, all, at, p_0, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_1, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_2, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_3, 4)};
    __m512 weight = zero;
    __m512 sum = zero;
    __m512i c = izero;
    for (int m = 0; m < 4; ++m) {
      const __m512 off = _mm512_abs_ps(_mm512_sub_ps(v[m], dummy));
      const __mmask16 is_dummy = defined & _mm512_cmp_ps_mask(off, tol, _CMP_LE_OQ);
      const __mmask16 t = static_cast<__mmask16>(~is_dummy);
      // A left-out neighbour adds +0, as in the plain kernel.
      weight = _mm512_add_ps(weight, _mm512_maskz_mov_ps(t, w[m]));
      sum = _mm512_add_ps(sum, _mm512_maskz_mov_ps(t, _mm512_mul_ps(w[m], v[m])));
      c = _mm512_mask_sub_epi32(c, t, c, minus);
    }
    const __mmask16 light = _mm512_cmp_ps_mask(_mm512_abs_ps(weight), minimum, _CMP_LT_OQ);
    c = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~light), c);
    const __mmask16 valued = fast & _mm512_cmpneq_epi32_mask(c, izero);
    _mm512_storeu_ps(value + k, _mm512_maskz_div_ps(valued, sum, weight));
    _mm512_storeu_si512(count + k, ipol_map_counts16(l, c, left));
  }
  return ipol_map_row_plain(a, base + k, r_1 + k, r_2 + k, n - k, value + k, count + k) || left;
}

bool ipol_map_square_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                            const float* r_2, int32_t n, const IpolSquareOut& o) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 dummy = _mm512_set1_ps(a.dummy);
  const __m512 tol = _mm512_set1_ps(a.tol);
  const __m512 minweight = _mm512_set1_ps(IPOL_MAP_MINWEIGHT);
  const __m512 minimum = _mm512_set1_ps(a.minimum);
  const __m512 vardummy = _mm512_set1_ps(IPOL_MAP_VARDUMMY);
  const __m512i izero = _mm512_setzero_si512();
  const __m512i minus = _mm512_set1_epi32(-1);
  const __mmask16 all = 0xffff;
  const __mmask16 defined = a.defined ? all : 0;
  const float* const p[4] = {a.data, a.data + 1, a.data + a.dim_1, a.data + a.dim_1 + 1};
  const float* const e[4] = {a.var, a.var + 1, a.var + a.dim_1, a.var + a.dim_1 + 1};
  bool left = false;
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const IpolMapLanes16 l = ipol_map_lanes16(base + k, r_1 + k, r_2 + k);
    const __m512i at = l.at;
    const __m512* w = l.w;
    __m512 S = zero, W = zero, V = zero;
    __m512i c = izero, cv = izero;
    for (int m = 0; m < 4; ++m) {
      // The masked form: the plain one starts from an undefined vector.
      const __m512 v = _mm512_mask_i32gather_ps(zero, all, at, p[m], 4);
      const __m512 q = _mm512_mask_i32gather_ps(zero, all, at, e[m], 4);
      const __m512 off = _mm512_abs_ps(_mm512_sub_ps(v, dummy));
      const __mmask16 is_dummy = defined & _mm512_cmp_ps_mask(off, tol, _CMP_LE_OQ);
      const __mmask16 t = static_cast<__mmask16>(~is_dummy);
      const __mmask16 tv = t & _mm512_cmp_ps_mask(q, zero, _CMP_GE_OQ);
      // A left-out pixel adds +0, as in the plain kernel.
      W = _mm512_add_ps(W, _mm512_maskz_mov_ps(t, w[m]));
      S = _mm512_add_ps(S, _mm512_maskz_mov_ps(t, _mm512_mul_ps(w[m], v)));
      V = _mm512_add_ps(V, _mm512_maskz_mov_ps(tv, _mm512_mul_ps(w[m], q)));
      c = _mm512_mask_sub_epi32(c, t, c, minus);
      cv = _mm512_mask_sub_epi32(cv, tv, cv, minus);
    }
    const __mmask16 full = _mm512_cmpeq_epi32_mask(c, cv);
    const __m512 aw = _mm512_abs_ps(W);
    const __mmask16 light =
        _mm512_cmp_ps_mask(aw, minweight, _CMP_LT_OQ) | _mm512_cmp_ps_mask(aw, minimum, _CMP_LT_OQ);
    c = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~light), c);
    _mm512_storeu_ps(o.sum + k, S);
    _mm512_storeu_ps(o.weight + k, W);
    _mm512_storeu_ps(o.varsum + k, _mm512_mask_mov_ps(vardummy, full, V));
    _mm512_storeu_ps(o.varweight + k, aw);
    _mm512_storeu_si512(o.count + k, ipol_map_counts16(l, c, left));
  }
  return ipol_map_square_plain(
             a, base + k, r_1 + k, r_2 + k, n - k,
             IpolSquareOut{o.sum + k, o.weight + k, o.varsum + k, o.varweight + k, o.count + k}) ||
         left;
}
#else
bool ipol_map_square_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                            const float* r_2, int32_t n, const IpolSquareOut& o) {
  return ipol_map_square_plain(a, base, r_1, r_2, n, o);
}

bool ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count) {
  return ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
}
#endif
