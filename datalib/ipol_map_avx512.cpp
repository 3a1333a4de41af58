// ipol_map_avx512: the IpolMapRow kernel for sixteen positions at a time (compiled with
// -mavx512f and without contraction to fused multiply-add, see CMakeLists.txt). Every lane
// makes the operations of ipol_map_row_plain in its order.
#include "datalib/ipol_map_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

void ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 one = _mm512_set1_ps(1.0f);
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
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m512i b = _mm512_loadu_si512(base + k);
    // The marks are negative as int32 and every base index is below 2^31.
    const __mmask16 fast = _mm512_cmpgt_epi32_mask(b, minus);
    const __m512i at = _mm512_maskz_mov_epi32(fast, b);
    const __m512 s_1 = _mm512_loadu_ps(r_1 + k);
    const __m512 s_2 = _mm512_loadu_ps(r_2 + k);
    // The masked form: the plain one starts from an undefined vector.
    const __m512 v[4] = {_mm512_mask_i32gather_ps(zero, all, at, p_0, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_1, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_2, 4),
                         _mm512_mask_i32gather_ps(zero, all, at, p_3, 4)};
    const __m512 q_1 = _mm512_sub_ps(one, s_1);
    const __m512 q_2 = _mm512_sub_ps(one, s_2);
    const __m512 w[4] = {_mm512_mul_ps(q_1, q_2), _mm512_mul_ps(s_1, q_2), _mm512_mul_ps(q_1, s_2),
                         _mm512_mul_ps(s_1, s_2)};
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
    _mm512_storeu_si512(count + k, _mm512_mask_mov_epi32(minus, fast, c));
  }
  ipol_map_row_plain(a, base + k, r_1 + k, r_2 + k, n - k, value + k, count + k);
}
#else
void ipol_map_row_avx512(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                         const float* r_2, int32_t n, float* value, int32_t* count) {
  ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
}
#endif
