// ipol_map_avx2: the IpolMapRow kernel for eight positions at a time (compiled with -mavx2 and
// without contraction to fused multiply-add, see CMakeLists.txt). Every lane makes the
// operations of ipol_map_row_plain in its order.
#include "datalib/ipol_map_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

void ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 defined = _mm256_castsi256_ps(_mm256_set1_epi32(a.defined ? -1 : 0));
  const __m256 dummy = _mm256_set1_ps(a.dummy);
  const __m256 tol = _mm256_set1_ps(a.tol);
  const __m256 minimum = _mm256_set1_ps(a.minimum);
  const __m256i izero = _mm256_setzero_si256();
  const __m256i minus = _mm256_set1_epi32(-1);
  const float* p_0 = a.data;
  const float* p_1 = a.data + 1;
  const float* p_2 = a.data + a.dim_1;
  const float* p_3 = a.data + a.dim_1 + 1;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + k));
    // The marks are negative as int32 and every base index is below 2^31.
    const __m256i fast = _mm256_cmpgt_epi32(b, minus);
    const __m256i at = _mm256_and_si256(b, fast);
    const __m256 s_1 = _mm256_loadu_ps(r_1 + k);
    const __m256 s_2 = _mm256_loadu_ps(r_2 + k);
    const __m256 v[4] = {_mm256_i32gather_ps(p_0, at, 4), _mm256_i32gather_ps(p_1, at, 4),
                         _mm256_i32gather_ps(p_2, at, 4), _mm256_i32gather_ps(p_3, at, 4)};
    const __m256 q_1 = _mm256_sub_ps(one, s_1);
    const __m256 q_2 = _mm256_sub_ps(one, s_2);
    const __m256 w[4] = {_mm256_mul_ps(q_1, q_2), _mm256_mul_ps(s_1, q_2),
                         _mm256_mul_ps(q_1, s_2), _mm256_mul_ps(s_1, s_2)};
    __m256 weight = zero;
    __m256 sum = zero;
    __m256i c = izero;
    for (int m = 0; m < 4; ++m) {
      const __m256 off = _mm256_and_ps(_mm256_sub_ps(v[m], dummy), absmask);
      const __m256 is_dummy = _mm256_and_ps(defined, _mm256_cmp_ps(off, tol, _CMP_LE_OQ));
      const __m256 t = _mm256_andnot_ps(is_dummy, _mm256_castsi256_ps(minus));
      weight = _mm256_add_ps(weight, _mm256_and_ps(t, w[m]));
      sum = _mm256_add_ps(sum, _mm256_and_ps(t, _mm256_mul_ps(w[m], v[m])));
      // Taken masks are -1: subtracting them counts.
      c = _mm256_sub_epi32(c, _mm256_castps_si256(t));
    }
    const __m256 light = _mm256_cmp_ps(_mm256_and_ps(weight, absmask), minimum, _CMP_LT_OQ);
    c = _mm256_andnot_si256(_mm256_castps_si256(light), c);
    const __m256 valued = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, izero)),
                                           _mm256_castsi256_ps(fast));
    _mm256_storeu_ps(value + k, _mm256_and_ps(valued, _mm256_div_ps(sum, weight)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(count + k),
                        _mm256_or_si256(_mm256_and_si256(fast, c), _mm256_andnot_si256(fast, minus)));
  }
  ipol_map_row_plain(a, base + k, r_1 + k, r_2 + k, n - k, value + k, count + k);
}
#else
void ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count) {
  ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
}
#endif
