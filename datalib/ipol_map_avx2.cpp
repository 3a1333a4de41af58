// ipol_map_avx2: the IpolMapRow and IpolMapSquareRow kernels for eight positions at a time
// (compiled with -mavx2 and without contraction to fused multiply-add, see CMakeLists.txt).
// Every lane makes the operations of the plain kernels in their order.
#include "datalib/ipol_map_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

// The pixels p[at[l]], p[at[l] + 1], q[at[l]] and q[at[l] + 1] of the eight lanes l in v[0] ..
// v[3] (q: the next row). The two pixels of a row lie side by side: one 8-byte load fetches
// both (cheaper here than four gathers), and shuffles sort the pairs into the vectors.
inline void ipol_map_neighbours8(const float* p, const float* q, const uint32_t* at, __m256 v[4]) {
  const auto pair = [](const float* x, const float* y) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    return _mm_castsi128_ps(_mm_unpacklo_epi64(lo, hi));
  };
  const auto both = [](__m128 low, __m128 high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
  };
  const __m256 t_01 = both(pair(p + at[0], p + at[1]), pair(p + at[4], p + at[5]));
  const __m256 t_23 = both(pair(p + at[2], p + at[3]), pair(p + at[6], p + at[7]));
  const __m256 b_01 = both(pair(q + at[0], q + at[1]), pair(q + at[4], q + at[5]));
  const __m256 b_23 = both(pair(q + at[2], q + at[3]), pair(q + at[6], q + at[7]));
  v[0] = _mm256_shuffle_ps(t_01, t_23, _MM_SHUFFLE(2, 0, 2, 0));
  v[1] = _mm256_shuffle_ps(t_01, t_23, _MM_SHUFFLE(3, 1, 3, 1));
  v[2] = _mm256_shuffle_ps(b_01, b_23, _MM_SHUFFLE(2, 0, 2, 0));
  v[3] = _mm256_shuffle_ps(b_01, b_23, _MM_SHUFFLE(3, 1, 3, 1));
}

// The lanes of the eight positions at base, r_1, r_2 of the precomputed form: the mask of those
// the kernel takes (fast), of those not to be sampled (none), their base indices (at: base
// itself when every lane is taken, else a copy with 0 in the other lanes) and the weights of the
// four neighbours, in the order of the plain kernel. Filled in place: at may point into it.
struct IpolMapLanes8 {
  __m256i fast, other;
  __m256 w[4];
  const uint32_t* at;
  alignas(32) uint32_t masked[8];
  bool marked;  // a lane is not taken
};

inline void ipol_map_lanes8(const uint32_t* base, const float* r_1, const float* r_2,
                            IpolMapLanes8& l) {
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
  // The marks are negative as int32 and every base index is below 2^31.
  l.fast = _mm256_cmpgt_epi32(b, _mm256_set1_epi32(-1));
  l.other = _mm256_cmpeq_epi32(b, _mm256_set1_epi32(static_cast<int32_t>(IPOL_MAP_OTHER)));
  // Marks are rare: the indices are then loaded as they are, one by one.
  l.marked = _mm256_movemask_ps(_mm256_castsi256_ps(l.fast)) != 0xff;
  l.at = base;
  if (l.marked) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.masked), _mm256_and_si256(b, l.fast));
    l.at = l.masked;
  }
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 s_1 = _mm256_loadu_ps(r_1);
  const __m256 s_2 = _mm256_loadu_ps(r_2);
  const __m256 q_1 = _mm256_sub_ps(one, s_1);
  const __m256 q_2 = _mm256_sub_ps(one, s_2);
  l.w[0] = _mm256_mul_ps(q_1, q_2);
  l.w[1] = _mm256_mul_ps(s_1, q_2);
  l.w[2] = _mm256_mul_ps(q_1, s_2);
  l.w[3] = _mm256_mul_ps(s_1, s_2);
}

// The counts of the eight lanes: c where taken, -1 where left to the caller (IPOL_MAP_OTHER), 0
// at the other marks; left becomes true when a lane is left.
inline __m256i ipol_map_counts8(const IpolMapLanes8& l, __m256i c, bool& left) {
  left |= l.marked && _mm256_movemask_ps(_mm256_castsi256_ps(l.other)) != 0;
  return _mm256_or_si256(_mm256_and_si256(l.fast, c), l.other);
}

// The lanes whose pixel v is a dummy (all bits set) of a dummy in effect (Defined), |v - dummy|
// <= tol; none without one.
template <bool Defined>
inline __m256 ipol_map_dummies8(__m256 v, __m256 dummy, __m256 tol) {
  if constexpr (!Defined) return _mm256_setzero_ps();
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  return _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(v, dummy), absmask), tol, _CMP_LE_OQ);
}

// ipol_map_row_avx2 for a dummy in effect or not (Defined): the pixels taken are those that are
// no dummy, andnot masks them; the count is 4 less the dummies.
template <bool Defined>
bool ipol_map_row8(const IpolMapArgs& a, const uint32_t* base, const float* r_1, const float* r_2,
                   int32_t n, float* value, int32_t* count) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 dummy = _mm256_set1_ps(a.dummy);
  const __m256 tol = _mm256_set1_ps(a.tol);
  const __m256 minimum = _mm256_set1_ps(a.minimum);
  const __m256i izero = _mm256_setzero_si256();
  const __m256i four = _mm256_set1_epi32(4);
  const float* p_0 = a.data;
  const float* p_2 = a.data + a.dim_1;
  bool left = false;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    IpolMapLanes8 l;
    ipol_map_lanes8(base + k, r_1 + k, r_2 + k, l);
    __m256 v[4];
    ipol_map_neighbours8(p_0, p_2, l.at, v);
    __m256 weight = zero;
    __m256 sum = zero;
    __m256i c = four;
    for (int m = 0; m < 4; ++m) {
      const __m256 d = ipol_map_dummies8<Defined>(v[m], dummy, tol);
      // A left-out pixel adds +0, as in the plain kernel.
      weight = _mm256_add_ps(weight, _mm256_andnot_ps(d, l.w[m]));
      sum = _mm256_add_ps(sum, _mm256_andnot_ps(d, _mm256_mul_ps(l.w[m], v[m])));
      // Dummy masks are -1: adding them counts down.
      c = _mm256_add_epi32(c, _mm256_castps_si256(d));
    }
    const __m256 light = _mm256_cmp_ps(_mm256_and_ps(weight, absmask), minimum, _CMP_LT_OQ);
    c = _mm256_andnot_si256(_mm256_castps_si256(light), c);
    const __m256 valued = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, izero)),
                                           _mm256_castsi256_ps(l.fast));
    _mm256_storeu_ps(value + k, _mm256_and_ps(valued, _mm256_div_ps(sum, weight)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(count + k), ipol_map_counts8(l, c, left));
  }
  return ipol_map_row_plain(a, base + k, r_1 + k, r_2 + k, n - k, value + k, count + k) || left;
}

// ipol_map_square_avx2 for a dummy in effect or not (Defined), as ipol_map_row8.
template <bool Defined>
bool ipol_map_square8(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                      const float* r_2, int32_t n, const IpolSquareOut& o) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 dummy = _mm256_set1_ps(a.dummy);
  const __m256 tol = _mm256_set1_ps(a.tol);
  const __m256 minweight = _mm256_set1_ps(IPOL_MAP_MINWEIGHT);
  const __m256 minimum = _mm256_set1_ps(a.minimum);
  const __m256 vardummy = _mm256_set1_ps(IPOL_MAP_VARDUMMY);
  const __m256i izero = _mm256_setzero_si256();
  const __m256i four = _mm256_set1_epi32(4);
  const float* p_0 = a.data;
  const float* p_2 = a.data + a.dim_1;
  const float* e_0 = a.var;
  const float* e_2 = a.var + a.dim_1;
  bool left = false;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    IpolMapLanes8 l;
    ipol_map_lanes8(base + k, r_1 + k, r_2 + k, l);
    __m256 v[4], q[4];
    ipol_map_neighbours8(p_0, p_2, l.at, v);
    ipol_map_neighbours8(e_0, e_2, l.at, q);
    __m256 S = zero, W = zero, V = zero;
    __m256i c = four, cv = izero;
    for (int m = 0; m < 4; ++m) {
      const __m256 d = ipol_map_dummies8<Defined>(v[m], dummy, tol);
      const __m256 tv = _mm256_andnot_ps(d, _mm256_cmp_ps(q[m], zero, _CMP_GE_OQ));
      // A left-out pixel adds +0, as in the plain kernel.
      W = _mm256_add_ps(W, _mm256_andnot_ps(d, l.w[m]));
      S = _mm256_add_ps(S, _mm256_andnot_ps(d, _mm256_mul_ps(l.w[m], v[m])));
      V = _mm256_add_ps(V, _mm256_and_ps(tv, _mm256_mul_ps(l.w[m], q[m])));
      // The masks are -1: dummies count c down, taken variances cv up.
      c = _mm256_add_epi32(c, _mm256_castps_si256(d));
      cv = _mm256_sub_epi32(cv, _mm256_castps_si256(tv));
    }
    const __m256 full = _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, cv));
    const __m256 aw = _mm256_and_ps(W, absmask);
    const __m256 light = _mm256_or_ps(_mm256_cmp_ps(aw, minweight, _CMP_LT_OQ),
                                      _mm256_cmp_ps(aw, minimum, _CMP_LT_OQ));
    c = _mm256_andnot_si256(_mm256_castps_si256(light), c);
    _mm256_storeu_ps(o.sum + k, S);
    _mm256_storeu_ps(o.weight + k, W);
    _mm256_storeu_ps(o.varsum + k, _mm256_blendv_ps(vardummy, V, full));
    _mm256_storeu_ps(o.varweight + k, aw);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.count + k), ipol_map_counts8(l, c, left));
  }
  return ipol_map_square_plain(
             a, base + k, r_1 + k, r_2 + k, n - k,
             IpolSquareOut{o.sum + k, o.weight + k, o.varsum + k, o.varweight + k, o.count + k}) ||
         left;
}

}  // namespace

bool ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count) {
  return (a.defined ? ipol_map_row8<true> : ipol_map_row8<false>)(a, base, r_1, r_2, n, value,
                                                                  count);
}

bool ipol_map_square_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                          const float* r_2, int32_t n, const IpolSquareOut& o) {
  return (a.defined ? ipol_map_square8<true> : ipol_map_square8<false>)(a, base, r_1, r_2, n, o);
}
#else
bool ipol_map_square_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                          const float* r_2, int32_t n, const IpolSquareOut& o) {
  return ipol_map_square_plain(a, base, r_1, r_2, n, o);
}

bool ipol_map_row_avx2(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                       const float* r_2, int32_t n, float* value, int32_t* count) {
  return ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
}
#endif
