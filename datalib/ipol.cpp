// ipol: interpolation and rectangle integration of images with dummy pixels and variances.
#include "datalib/ipol.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "datalib/ipol_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int IPOL_MODE_INITIAL = IPOL_NORMAL;
constexpr int IPOL_WEIGHT_INITIAL = IPOL_EQUAL;
constexpr float IPOL_MIN_INITIAL = 0.5f;

// Process-wide settings; every kernel reads them at each call.
int ipol_mode = IPOL_MODE_INITIAL;
int ipol_weight = IPOL_WEIGHT_INITIAL;
float ipol_min = IPOL_MIN_INITIAL;

inline std::size_t ipol_index(int32_t i_1, int32_t i_2, int32_t Dim_1) {
  return static_cast<std::size_t>(i_2) * static_cast<std::size_t>(Dim_1) +
         static_cast<std::size_t>(i_1);
}

// Dummy test with the "in effect" part decided once per call.
struct IpolDummy {
  bool defined;  // the dummy is in effect
  float value;   // dummy value
  float tol;     // its tolerance
  bool is_dummy(float v) const { return defined && std::fabs(v - value) <= tol; }
};

inline IpolDummy ipol_dummy(float Dummy, float DDummy) {
  return IpolDummy{DUMMYDEFINED(Dummy, DDummy), Dummy, DDummy};
}

// True when the point position f lies where a neighbour can be found: floor(f) in [-1, dim).
// Decided on the float itself so that huge or undefined positions never reach an integer.
inline bool ipol_point_in_reach(float f, int32_t dim) {
  return f >= -1.0f && f < static_cast<float>(dim);
}

// Neighbour sums of the point interpolation.
struct IpolPointSum {
  float sum = 0.0f;
  float weight = 0.0f;
  int count = 0;
};

// Adds pixel (k_1, k_2) with factor w when it lies in the array and is not a dummy.
inline void ipol_point_take(const float* Data, int32_t Dim_1, int32_t Dim_2, const IpolDummy& d,
                            int32_t k_1, int32_t k_2, float w, IpolPointSum& acc) {
  if (k_1 < 0 || k_1 >= Dim_1 || k_2 < 0 || k_2 >= Dim_2) return;
  const float v = Data[ipol_index(k_1, k_2, Dim_1)];
  if (d.is_dummy(v)) return;
  acc.weight += w;
  acc.sum += w * v;
  ++acc.count;
}

// Bilinear neighbour sum at (f_1, f_2) (both already in reach). The four cases of "on the
// pixel" per axis are separate straight-line paths; candidates in the order (i_1, i_2),
// (i_1 + 1, i_2), (i_1, i_2 + 1), (i_1 + 1, i_2 + 1).
inline IpolPointSum ipol_point_sum(const float* Data, int32_t Dim_1, int32_t Dim_2,
                                   const IpolDummy& d, float f_1, float f_2) {
  IpolPointSum acc;
  const int32_t i_1 = ipol_floor(f_1);
  const int32_t i_2 = ipol_floor(f_2);
  const float r_1 = f_1 - static_cast<float>(i_1);
  const float r_2 = f_2 - static_cast<float>(i_2);
  const bool on_1 = r_1 < IPOLEPS;
  const bool on_2 = r_2 < IPOLEPS;
  if (on_1 && on_2) {
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2, 1.0f, acc);
  } else if (on_2) {
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2, 1.0f - r_1, acc);
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1 + 1, i_2, r_1, acc);
  } else if (on_1) {
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2, 1.0f - r_2, acc);
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2 + 1, r_2, acc);
  } else {
    const float q_1 = 1.0f - r_1;
    const float q_2 = 1.0f - r_2;
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2, q_1 * q_2, acc);
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1 + 1, i_2, r_1 * q_2, acc);
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1, i_2 + 1, q_1 * r_2, acc);
    ipol_point_take(Data, Dim_1, Dim_2, d, i_1 + 1, i_2 + 1, r_1 * r_2, acc);
  }
  return acc;
}

// The cells that a rectangle covers along one axis: cells first .. last are visited; the cell
// first has the covered fraction wfirst, the cell last the fraction wlast (a cell that is both
// has the product), the cells between are covered wholly.
struct IpolAxisCells {
  int32_t first = 0;
  int32_t last = 0;
  float wfirst = 0.0f;
  float wlast = 0.0f;
};

// Cells covered by [f1, f3] (f1 <= f3) on an axis of dim cells. Returns false when the interval
// misses the array or lies within one cell (does not reach from one cell into the next).
//
// The first cell is floor(f1 + 0.5) with fraction 1 - (f1 + 0.5 - first); below the array the
// first visited cell is 0, covered wholly from its lower edge. The last cell is floor(f3 + 0.5)
// with fraction f3 + 0.5 - last; a last cell at or beyond the array, or one that is covered by
// nothing (fraction 0), is not visited. The "within one cell" test uses the cells before
// clipping to the array, so that both borders of the array behave alike.
inline bool ipol_axis_cells(float f1, float f3, int32_t dim, IpolAxisCells& ax) {
  const float g1 = f1 + 0.5f;
  const float g3 = f3 + 0.5f;
  // First cell at or beyond the array, last cell below it (or undefined positions).
  if (!(g1 < static_cast<float>(dim)) || !(g3 >= 0.0f)) return false;
  int32_t i1 = 0;
  float w1 = 1.0f;
  if (g1 >= 0.0f) {
    i1 = ipol_floor(g1);
    w1 = 1.0f - (g1 - static_cast<float>(i1));
  }
  int32_t i3 = dim;
  float w3 = 0.0f;
  if (g3 < static_cast<float>(dim)) {
    i3 = ipol_floor(g3);
    w3 = g3 - static_cast<float>(i3);
  }
  // Below the array the unclipped first cell is negative while i3 >= 0: never the same cell.
  if (g1 >= 0.0f && i1 == i3) return false;
  ax.first = i1;
  ax.wfirst = w1;
  if (i3 < dim && w3 > 0.0f) {
    ax.last = i3;
    ax.wlast = w3;
  } else {
    ax.last = i3 - 1;
    ax.wlast = 1.0f;
  }
  return true;
}

// Covered fraction of cell k of an axis.
inline float ipol_cell_fraction(const IpolAxisCells& ax, int32_t k) {
  float w = 1.0f;
  if (k == ax.first) w *= ax.wfirst;
  if (k == ax.last) w *= ax.wlast;
  return w;
}

// A rectangle accepted for integration.
struct IpolRect {
  IpolAxisCells ax_1;
  IpolAxisCells ax_2;
  float s = 0.0f;     // factor of sum and weight: sign of the area, anti-aliasing scale
  float sv = 0.0f;    // factor of the variance sum: anti-aliasing scale
  float area = 0.0f;  // |area| of the rectangle as given
};

// Orders the corners, applies the anti-aliased widening and finds the covered cells. Returns
// false when the rectangle gives no value (misses the array, within one cell, empty).
inline bool ipol_rect_prepare(int32_t Dim_1, int32_t Dim_2, float f1_1, float f1_2, float f3_1,
                              float f3_2, IpolRect& rect) {
  float Df_1 = f3_1 - f1_1;
  float Df_2 = f3_2 - f1_2;
  const float A = Df_1 * Df_2;
  float s = 1.0f;
  if (Df_1 < 0.0f) {
    const float t = f1_1;
    f1_1 = f3_1;
    f3_1 = t;
    Df_1 = -Df_1;
    s = -s;
  }
  if (Df_2 < 0.0f) {
    const float t = f1_2;
    f1_2 = f3_2;
    f3_2 = t;
    Df_2 = -Df_2;
    s = -s;
  }
  const float absA = std::fabs(A);
  float sv = 1.0f;
  if (ipol_mode == IPOL_ANTIALIASED) {
    // An axis not wider than a pixel samples a whole pixel about its centre; the results are
    // scaled back to the rectangle's own area. The sign of the area is kept as in normal mode.
    if (Df_1 <= 1.0f) {
      const float c = 0.5f * (f1_1 + f3_1);
      f1_1 = c - 0.5f;
      f3_1 = c + 0.5f;
      Df_1 = 1.0f;
    }
    if (Df_2 <= 1.0f) {
      const float c = 0.5f * (f1_2 + f3_2);
      f1_2 = c - 0.5f;
      f3_2 = c + 0.5f;
      Df_2 = 1.0f;
    }
    const float Aw = Df_1 * Df_2;
    if (!(Aw > 0.0f)) return false;
    sv = absA / Aw;
    s *= sv;
  }
  if (!ipol_axis_cells(f1_1, f3_1, Dim_1, rect.ax_1)) return false;
  if (!ipol_axis_cells(f1_2, f3_2, Dim_2, rect.ax_2)) return false;
  rect.s = s;
  rect.sv = sv;
  rect.area = absA;
  return true;
}

// Visits every valid covered pixel of the rectangle, rows then columns, and hands its cell
// weight, element index and value to take.
template <class Take>
inline void ipol_rect_walk(const float* Data, int32_t Dim_1, const IpolDummy& d,
                           const IpolRect& rect, Take&& take) {
  for (int32_t k_2 = rect.ax_2.first; k_2 <= rect.ax_2.last; ++k_2) {
    const float w_2 = ipol_cell_fraction(rect.ax_2, k_2);
    const std::size_t row = ipol_index(0, k_2, Dim_1);
    for (int32_t k_1 = rect.ax_1.first; k_1 <= rect.ax_1.last; ++k_1) {
      const std::size_t idx = row + static_cast<std::size_t>(k_1);
      const float v = Data[idx];
      if (d.is_dummy(v)) continue;
      take(ipol_cell_fraction(rect.ax_1, k_1) * w_2, idx, v);
    }
  }
}

// Minimum test of the rectangle integration.
inline bool ipol_rect_too_light(float weight, float area) {
  const float aw = std::fabs(weight);
  return aw < IPOL_MINWEIGHT || aw < area * ipol_min;
}

inline void ipol_clear_var_outputs(float* sum, float* weight, float* varsum, float* varweight) {
  *sum = 0.0f;
  *weight = 0.0f;
  *varsum = VarDummy;
  *varweight = 0.0f;
}

// Common finish of the variance forms: sign and scale, variance flag, minimum test.
inline int ipol_rect_finish_var(const IpolRect& rect, int count, int varcount, float S, float W,
                                float V, float* sum, float* weight, float* varsum,
                                float* varweight) {
  *sum = rect.s * S;
  *weight = rect.s * W;
  *varsum = (count == varcount) ? rect.sv * V : VarDummy;
  *varweight = std::fabs(*weight);
  if (ipol_rect_too_light(*weight, rect.area)) return 0;
  return count;
}

}  // namespace

int Ipolmode(int mode) {
  if (mode == IPOL_NORMAL || mode == IPOL_ANTIALIASED) ipol_mode = mode;
  return ipol_mode;
}

const char* Ipolmode2str(int mode) {
  switch (mode) {
    case IPOL_NORMAL:
      return "normal";
    case IPOL_ANTIALIASED:
      return "antialiased";
    default:
      return "undefined";
  }
}

int Ipolweight(int method) {
  if (method == IPOL_EQUAL || method == IPOL_WEIGHTED) ipol_weight = method;
  return ipol_weight;
}

const char* Ipolweight2str(int method) {
  switch (method) {
    case IPOL_EQUAL:
      return "equal";
    case IPOL_WEIGHTED:
      return "weighted";
    default:
      return "undefined";
  }
}

float Ipolmin(float minimum) {
  if (minimum >= 0.0f) ipol_min = minimum;
  return ipol_min;
}

void ipol_reset() {
  ipol_mode = IPOL_MODE_INITIAL;
  ipol_weight = IPOL_WEIGHT_INITIAL;
  ipol_min = IPOL_MIN_INITIAL;
}

int Ipol2ldw(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight) {
  *sum = 0.0f;
  *weight = 0.0f;
  if (Data == nullptr) return 0;
  if (!ipol_point_in_reach(f_1, Dim_1) || !ipol_point_in_reach(f_2, Dim_2)) return 0;
  const IpolPointSum acc = ipol_point_sum(Data, Dim_1, Dim_2, ipol_dummy(Dummy, DDummy), f_1, f_2);
  *sum = acc.sum;
  *weight = acc.weight;
  if (std::fabs(acc.weight) < ipol_min) return 0;
  return acc.count;
}

int Ipol2ld(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value) {
  float sum = 0.0f;
  float weight = 0.0f;
  const int count = Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, &sum, &weight);
  *value = count != 0 ? sum / weight : 0.0f;
  return count;
}

namespace {

// The smallest float f with f >= IPOLEPS: for any float r, r < IPOLEPS (compared in double, as
// ipol_point_sum does) exactly when r < ipol_eps_float().
float ipol_eps_float() {
  float t = static_cast<float>(IPOLEPS);
  if (static_cast<double>(t) < IPOLEPS) t = std::nextafter(t, 1.0f);
  return t;
}

#if defined(__SSE2__)
// Four-lane pieces of the row forms; every lane makes the operations of the scalar code.

// The flags ok[0 .. 3] as a mask: all bits set in the lanes whose flag is set.
inline __m128 ipol_ok4(const uint8_t* ok) {
  const __m128i izero = _mm_setzero_si128();
  int32_t ok4 = 0;
  std::memcpy(&ok4, ok, sizeof ok4);
  const __m128i okb = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(ok4), izero), izero);
  return _mm_castsi128_ps(_mm_cmpgt_epi32(okb, izero));
}

// IpolDummy for four values at a time.
struct IpolDummy4 {
  __m128 defined, value, tol, absmask;
  explicit IpolDummy4(const IpolDummy& d)
      : defined(_mm_castsi128_ps(_mm_set1_epi32(d.defined ? -1 : 0))),
        value(_mm_set1_ps(d.value)),
        tol(_mm_set1_ps(d.tol)),
        absmask(_mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))) {}
  // The lanes of v that are no dummy, as a mask.
  __m128 taken(__m128 v) const {
    const __m128 is_dummy =
        _mm_and_ps(defined, _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(v, value), absmask), tol));
    return _mm_andnot_ps(is_dummy, _mm_castsi128_ps(_mm_set1_epi32(-1)));
  }
};

// The pixels at a + at[l], a + at[l] + 1, a + at[l] + stride and a + at[l] + stride + 1 of the
// four lanes l, in v[0] .. v[3]. The two pixels of a row lie side by side: one 8-byte load
// fetches both, and shuffles sort the pairs into the four vectors.
inline void ipol_neighbours4(const float* a, const size_t at[4], size_t stride, __m128 v[4]) {
  const auto pair = [](const float* x, const float* y) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    return _mm_castsi128_ps(_mm_unpacklo_epi64(lo, hi));
  };
  const __m128 t_01 = pair(a + at[0], a + at[1]);
  const __m128 t_23 = pair(a + at[2], a + at[3]);
  const __m128 b_01 = pair(a + at[0] + stride, a + at[1] + stride);
  const __m128 b_23 = pair(a + at[2] + stride, a + at[3] + stride);
  v[0] = _mm_shuffle_ps(t_01, t_23, _MM_SHUFFLE(2, 0, 2, 0));
  v[1] = _mm_shuffle_ps(t_01, t_23, _MM_SHUFFLE(3, 1, 3, 1));
  v[2] = _mm_shuffle_ps(b_01, b_23, _MM_SHUFFLE(2, 0, 2, 0));
  v[3] = _mm_shuffle_ps(b_01, b_23, _MM_SHUFFLE(3, 1, 3, 1));
}

// The first pixels (i_1[l], i_2[l]) of the lanes of `lanes`; 0 in the other lanes.
inline void ipol_first4(__m128i i_1, __m128i i_2, __m128 lanes, int32_t Dim_1, size_t at[4]) {
  alignas(16) int32_t a_1[4], a_2[4], m[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(a_1), i_1);
  _mm_store_si128(reinterpret_cast<__m128i*>(a_2), i_2);
  _mm_store_si128(reinterpret_cast<__m128i*>(m), _mm_castps_si128(lanes));
  for (int l = 0; l < 4; ++l) at[l] = m[l] != 0 ? ipol_index(a_1[l], a_2[l], Dim_1) : 0;
}
#endif

// The four-neighbour case of ipol_point_sum for every position of a row at once, without
// branches: count[k] and value[k] as Ipol2ld gives them where the position lies off the pixel
// on both axes with all four neighbours in the array (and ok[k] is set); count[k] = -1 marks
// every other position. A left-out neighbour adds +0 to sums that are never -0, which leaves
// them as they are; other positions read the first 2 x 2 pixels and their result is dropped.
// Needs Dim_1, Dim_2 >= 2 and Dim_1, Dim_2 <= 2^24 (exact as floats).
void ipol_row_interior(const float* Data, int32_t Dim_1, int32_t Dim_2, const IpolDummy& d,
                       float minimum, const float* f_1, const float* f_2, const uint8_t* ok,
                       int32_t n, float* value, int32_t* count) {
  const float eps = ipol_eps_float();
  const float last_1 = static_cast<float>(Dim_1 - 1);
  const float last_2 = static_cast<float>(Dim_2 - 1);
  const bool defined = d.defined;
  const float dummy = d.value;
  const float tol = d.tol;
  int32_t k = 0;
#if defined(__SSE2__)
  // Four positions at a time; every lane does the operations of the loop below.
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 veps = _mm_set1_ps(eps);
  const __m128 vlast_1 = _mm_set1_ps(last_1);
  const __m128 vlast_2 = _mm_set1_ps(last_2);
  const __m128 vmin = _mm_set1_ps(minimum);
  const IpolDummy4 d4(d);
  const __m128 absmask = d4.absmask;
  const __m128i izero = _mm_setzero_si128();
  const size_t stride = static_cast<size_t>(Dim_1);
  for (; k + 4 <= n; k += 4) {
    const __m128 g_1 = _mm_loadu_ps(f_1 + k);
    const __m128 g_2 = _mm_loadu_ps(f_2 + k);
    __m128 inside = ipol_ok4(ok + k);
    inside = _mm_and_ps(inside, _mm_cmpge_ps(g_1, zero));
    inside = _mm_and_ps(inside, _mm_cmplt_ps(g_1, vlast_1));
    inside = _mm_and_ps(inside, _mm_cmpge_ps(g_2, zero));
    inside = _mm_and_ps(inside, _mm_cmplt_ps(g_2, vlast_2));
    const __m128 h_1 = _mm_and_ps(inside, g_1);
    const __m128 h_2 = _mm_and_ps(inside, g_2);
    const __m128i i_1 = _mm_cvttps_epi32(h_1);
    const __m128i i_2 = _mm_cvttps_epi32(h_2);
    const __m128 r_1 = _mm_sub_ps(h_1, _mm_cvtepi32_ps(i_1));
    const __m128 r_2 = _mm_sub_ps(h_2, _mm_cvtepi32_ps(i_2));
    __m128 fast = _mm_andnot_ps(_mm_cmplt_ps(r_1, veps), inside);
    fast = _mm_andnot_ps(_mm_cmplt_ps(r_2, veps), fast);
    size_t at[4];
    ipol_first4(i_1, i_2, fast, Dim_1, at);
    __m128 v[4];
    ipol_neighbours4(Data, at, stride, v);
    const __m128 v_0 = v[0], v_1 = v[1], v_2 = v[2], v_3 = v[3];
    const __m128 q_1 = _mm_sub_ps(one, r_1);
    const __m128 q_2 = _mm_sub_ps(one, r_2);
    const __m128 w_0 = _mm_mul_ps(q_1, q_2);
    const __m128 w_1 = _mm_mul_ps(r_1, q_2);
    const __m128 w_2 = _mm_mul_ps(q_1, r_2);
    const __m128 w_3 = _mm_mul_ps(r_1, r_2);
    const __m128 t_0 = d4.taken(v_0), t_1 = d4.taken(v_1), t_2 = d4.taken(v_2), t_3 = d4.taken(v_3);
    __m128 weight = zero;
    __m128 sum = zero;
    weight = _mm_add_ps(weight, _mm_and_ps(t_0, w_0));
    sum = _mm_add_ps(sum, _mm_and_ps(t_0, _mm_mul_ps(w_0, v_0)));
    weight = _mm_add_ps(weight, _mm_and_ps(t_1, w_1));
    sum = _mm_add_ps(sum, _mm_and_ps(t_1, _mm_mul_ps(w_1, v_1)));
    weight = _mm_add_ps(weight, _mm_and_ps(t_2, w_2));
    sum = _mm_add_ps(sum, _mm_and_ps(t_2, _mm_mul_ps(w_2, v_2)));
    weight = _mm_add_ps(weight, _mm_and_ps(t_3, w_3));
    sum = _mm_add_ps(sum, _mm_and_ps(t_3, _mm_mul_ps(w_3, v_3)));
    // Taken masks are -1: the count is minus their sum.
    __m128i c = _mm_sub_epi32(izero, _mm_castps_si128(t_0));
    c = _mm_sub_epi32(c, _mm_castps_si128(t_1));
    c = _mm_sub_epi32(c, _mm_castps_si128(t_2));
    c = _mm_sub_epi32(c, _mm_castps_si128(t_3));
    const __m128 light = _mm_cmplt_ps(_mm_and_ps(weight, absmask), vmin);
    c = _mm_andnot_si128(_mm_castps_si128(light), c);
    const __m128 valued = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, izero)), fast);
    _mm_storeu_ps(value + k, _mm_and_ps(valued, _mm_div_ps(sum, weight)));
    const __m128i fi = _mm_castps_si128(fast);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(count + k),
                     _mm_or_si128(_mm_and_si128(fi, c), _mm_andnot_si128(fi, _mm_set1_epi32(-1))));
  }
#endif
  for (; k < n; ++k) {
    const float g_1 = f_1[k];
    const float g_2 = f_2[k];
    // Bitwise ands: every test is made, so that the loop has no branch.
    const bool inside =
        (ok[k] != 0) & (g_1 >= 0.0f) & (g_1 < last_1) & (g_2 >= 0.0f) & (g_2 < last_2);
    const float h_1 = inside ? g_1 : 0.0f;
    const float h_2 = inside ? g_2 : 0.0f;
    // Non-negative: the truncation is the floor.
    const int32_t i_1 = static_cast<int32_t>(h_1);
    const int32_t i_2 = static_cast<int32_t>(h_2);
    const float r_1 = h_1 - static_cast<float>(i_1);
    const float r_2 = h_2 - static_cast<float>(i_2);
    const bool fast = inside & !(r_1 < eps) & !(r_2 < eps);
    const size_t at = fast ? ipol_index(i_1, i_2, Dim_1) : 0;
    const size_t stride = static_cast<size_t>(Dim_1);
    const float q_1 = 1.0f - r_1;
    const float q_2 = 1.0f - r_2;
    const float w_0 = q_1 * q_2, w_1 = r_1 * q_2, w_2 = q_1 * r_2, w_3 = r_1 * r_2;
    const float v_0 = Data[at], v_1 = Data[at + 1], v_2 = Data[at + stride],
                v_3 = Data[at + stride + 1];
    const bool t_0 = !(defined & (std::fabs(v_0 - dummy) <= tol));
    const bool t_1 = !(defined & (std::fabs(v_1 - dummy) <= tol));
    const bool t_2 = !(defined & (std::fabs(v_2 - dummy) <= tol));
    const bool t_3 = !(defined & (std::fabs(v_3 - dummy) <= tol));
    float weight = 0.0f;
    float sum = 0.0f;
    weight += t_0 ? w_0 : 0.0f;
    sum += t_0 ? w_0 * v_0 : 0.0f;
    weight += t_1 ? w_1 : 0.0f;
    sum += t_1 ? w_1 * v_1 : 0.0f;
    weight += t_2 ? w_2 : 0.0f;
    sum += t_2 ? w_2 * v_2 : 0.0f;
    weight += t_3 ? w_3 : 0.0f;
    sum += t_3 ? w_3 * v_3 : 0.0f;
    int32_t c = (t_0 ? 1 : 0) + (t_1 ? 1 : 0) + (t_2 ? 1 : 0) + (t_3 ? 1 : 0);
    c = std::fabs(weight) < minimum ? 0 : c;
    value[k] = fast & (c != 0) ? sum / weight : 0.0f;
    count[k] = fast ? c : -1;
  }
}

}  // namespace

void Ipol2ldRow(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy,
                const float* f_1, const float* f_2, const uint8_t* ok, int32_t n, float* value,
                int32_t* count) {
  constexpr int64_t exact = int64_t{1} << 24;
  const bool interior =
      Data != nullptr && Dim_1 >= 2 && Dim_2 >= 2 && Dim_1 <= exact && Dim_2 <= exact;
  if (interior) {
    ipol_row_interior(Data, Dim_1, Dim_2, ipol_dummy(Dummy, DDummy), ipol_min, f_1, f_2, ok, n,
                      value, count);
  } else {
    for (int32_t k = 0; k < n; ++k) count[k] = -1;
  }
  // The positions the straight path did not take.
  for (int32_t k = 0; k < n; ++k) {
    if (count[k] >= 0) continue;
    value[k] = 0.0f;
    count[k] = ok[k] ? Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1[k], f_2[k], &value[k]) : 0;
  }
}

int Ipol2d(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
           float f_2, float* value) {
  return Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1, f_2, value);
}

int Isum2ldw(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight) {
  *sum = 0.0f;
  *weight = 0.0f;
  if (Data == nullptr) return 0;
  // A unit square is the bilinear interpolation at its centre.
  if (f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f) {
    return Ipol2ldw(Data, Dim_1, Dim_2, Dummy, DDummy, f1_1 + 0.5f, f1_2 + 0.5f, sum, weight);
  }
  IpolRect rect;
  if (!ipol_rect_prepare(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, rect)) return 0;
  int count = 0;
  float S = 0.0f;
  float W = 0.0f;
  ipol_rect_walk(Data, Dim_1, ipol_dummy(Dummy, DDummy), rect, [&](float w, std::size_t, float v) {
    W += w;
    S += w * v;
    ++count;
  });
  *sum = rect.s * S;
  *weight = rect.s * W;
  if (ipol_rect_too_light(*weight, rect.area)) return 0;
  return count;
}

int Isum2ldwE(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight) {
  switch (ipol_weight) {
    case IPOL_EQUAL:
      return Isum2ldwEe(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                        weight, varsum, varweight);
    case IPOL_WEIGHTED:
      return Isum2ldwEw(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f1_1, f1_2, f3_1, f3_2, sum,
                        weight, varsum, varweight);
    default:
      ipol_clear_var_outputs(sum, weight, varsum, varweight);
      return 0;
  }
}

namespace {

#if defined(__SSE2__)
// One axis of ipol_unit_axis for four positions: the mask of the lanes whose square covers the
// two cells i and i + 1, with i, wf, wl and ext as ipol_unit_axis gives them there.
inline __m128 ipol_unit_axis4(__m128 f, __m128 dim, __m128i& i, __m128& wf, __m128& wl,
                              __m128& ext) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 f1 = _mm_sub_ps(f, half);
  const __m128 f3 = _mm_add_ps(f, half);
  ext = _mm_sub_ps(f3, f1);
  const __m128 g1 = _mm_add_ps(f1, half);
  const __m128 g3 = _mm_add_ps(f3, half);
  __m128 valid = _mm_and_ps(_mm_cmpge_ps(ext, zero), _mm_cmpge_ps(g1, zero));
  valid = _mm_and_ps(valid, _mm_cmplt_ps(g3, dim));
  // Both are then in [0, dim): the truncation is the floor. Other lanes convert 0.
  const __m128 h1 = _mm_and_ps(valid, g1);
  const __m128 h3 = _mm_and_ps(valid, g3);
  const __m128i i1 = _mm_cvttps_epi32(h1);
  const __m128i i3 = _mm_cvttps_epi32(h3);
  const __m128 w3 = _mm_sub_ps(h3, _mm_cvtepi32_ps(i3));
  const __m128i next = _mm_sub_epi32(i1, _mm_set1_epi32(-1));
  valid = _mm_and_ps(valid, _mm_castsi128_ps(_mm_cmpeq_epi32(i3, next)));
  valid = _mm_and_ps(valid, _mm_cmpgt_ps(w3, zero));
  i = i1;
  wf = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_sub_ps(h1, _mm_cvtepi32_ps(i1)));
  wl = w3;
  return valid;
}

// The straight path of Isum2ldwERow for four positions at a time, every lane making the
// operations of the scalar path; count[k] = -1 marks the positions it leaves to that path.
// Needs Dim_1, Dim_2 >= 2 and Dim_1, Dim_2 <= 2^24 (exact as floats).
void ipol_unit_row4(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2,
                    const IpolDummy& d, const float* f_1, const float* f_2, const uint8_t* ok,
                    int32_t n, float* sum, float* weight, float* varsum, float* varweight,
                    int32_t* count) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 dim_1 = _mm_set1_ps(static_cast<float>(Dim_1));
  const __m128 dim_2 = _mm_set1_ps(static_cast<float>(Dim_2));
  const IpolDummy4 d4(d);
  const __m128 absmask = d4.absmask;
  const __m128 minweight = _mm_set1_ps(IPOL_MINWEIGHT);
  const __m128 minimum = _mm_set1_ps(ipol_min);
  const __m128 vardummy = _mm_set1_ps(VarDummy);
  const __m128i izero = _mm_setzero_si128();
  const size_t stride = static_cast<size_t>(Dim_1);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i i_1, i_2;
    __m128 wf_1, wl_1, ext_1, wf_2, wl_2, ext_2;
    __m128 fast = ipol_ok4(ok + k);
    fast = _mm_and_ps(fast, ipol_unit_axis4(_mm_loadu_ps(f_1 + k), dim_1, i_1, wf_1, wl_1, ext_1));
    fast = _mm_and_ps(fast, ipol_unit_axis4(_mm_loadu_ps(f_2 + k), dim_2, i_2, wf_2, wl_2, ext_2));
    size_t at[4];
    ipol_first4(i_1, i_2, fast, Dim_1, at);
    // Pixels (i, i_2), (i + 1, i_2), (i, i_2 + 1), (i + 1, i_2 + 1): the order of the walk.
    __m128 v[4], q[4];
    ipol_neighbours4(Data, at, stride, v);
    ipol_neighbours4(VarDat, at, stride, q);
    const __m128 w[4] = {_mm_mul_ps(wf_1, wf_2), _mm_mul_ps(wl_1, wf_2), _mm_mul_ps(wf_1, wl_2),
                         _mm_mul_ps(wl_1, wl_2)};
    __m128 S = zero, W = zero, V = zero;
    __m128i c = izero, cv = izero;
    for (int j = 0; j < 4; ++j) {
      const __m128 take = d4.taken(v[j]);
      const __m128 takev = _mm_and_ps(take, _mm_cmpge_ps(q[j], zero));
      W = _mm_add_ps(W, _mm_and_ps(take, w[j]));
      S = _mm_add_ps(S, _mm_and_ps(take, _mm_mul_ps(w[j], v[j])));
      V = _mm_add_ps(V, _mm_and_ps(takev, _mm_mul_ps(w[j], q[j])));
      // The masks are -1: subtracting them counts.
      c = _mm_sub_epi32(c, _mm_castps_si128(take));
      cv = _mm_sub_epi32(cv, _mm_castps_si128(takev));
    }
    const __m128 full = _mm_castsi128_ps(_mm_cmpeq_epi32(c, cv));
    const __m128 aw = _mm_and_ps(W, absmask);
    const __m128 area = _mm_and_ps(_mm_mul_ps(ext_1, ext_2), absmask);
    const __m128 light =
        _mm_or_ps(_mm_cmplt_ps(aw, minweight), _mm_cmplt_ps(aw, _mm_mul_ps(area, minimum)));
    const __m128i counted = _mm_andnot_si128(_mm_castps_si128(light), c);
    const __m128i fi = _mm_castps_si128(fast);
    _mm_storeu_ps(sum + k, S);
    _mm_storeu_ps(weight + k, W);
    _mm_storeu_ps(varsum + k, _mm_or_ps(_mm_and_ps(full, V), _mm_andnot_ps(full, vardummy)));
    _mm_storeu_ps(varweight + k, aw);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(count + k),
        _mm_or_si128(_mm_and_si128(fi, counted), _mm_andnot_si128(fi, _mm_set1_epi32(-1))));
  }
  for (; k < n; ++k) count[k] = -1;
}
#endif

}  // namespace

void Isum2ldwERow(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
                  float DDummy, const float* f_1, const float* f_2, const uint8_t* ok, int32_t n,
                  float* sum, float* weight, float* varsum, float* varweight, int32_t* count) {
  const bool straight =
      Data != nullptr && VarDat != nullptr && ipol_weight == IPOL_EQUAL && ipol_mode == IPOL_NORMAL;
  const IpolDummy d = ipol_dummy(Dummy, DDummy);
  const size_t stride = static_cast<size_t>(Dim_1 > 0 ? Dim_1 : 0);
#if defined(__SSE2__)
  constexpr int64_t exact = int64_t{1} << 24;
  if (straight && Dim_1 >= 2 && Dim_2 >= 2 && Dim_1 <= exact && Dim_2 <= exact) {
    ipol_unit_row4(Data, VarDat, Dim_1, Dim_2, d, f_1, f_2, ok, n, sum, weight, varsum, varweight,
                   count);
  } else {
    for (int32_t k = 0; k < n; ++k) count[k] = -1;
  }
#else
  for (int32_t k = 0; k < n; ++k) count[k] = -1;
#endif
  for (int32_t k = 0; k < n; ++k) {
    // Positions the four-lane path took.
    if (count[k] >= 0) continue;
    count[k] = 0;
    if (!ok[k]) continue;
    int32_t i_1 = 0, i_2 = 0;
    float wf_1 = 0.0f, wl_1 = 0.0f, ext_1 = 0.0f, wf_2 = 0.0f, wl_2 = 0.0f, ext_2 = 0.0f;
    if (straight && ipol_unit_axis(f_1[k], Dim_1, i_1, wf_1, wl_1, ext_1) &&
        ipol_unit_axis(f_2[k], Dim_2, i_2, wf_2, wl_2, ext_2)) {
      const float w[4] = {wf_1 * wf_2, wl_1 * wf_2, wf_1 * wl_2, wl_1 * wl_2};
      count[k] = ipol_unit_square(Data, VarDat, ipol_index(i_1, i_2, Dim_1), stride, w, d.defined,
                                  d.value, d.tol, std::fabs(ext_1 * ext_2) * ipol_min, &sum[k],
                                  &weight[k], &varsum[k], &varweight[k]);
      continue;
    }
    count[k] =
        Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f_1[k] - 0.5f, f_2[k] - 0.5f,
                  f_1[k] + 0.5f, f_2[k] + 0.5f, &sum[k], &weight[k], &varsum[k], &varweight[k]);
  }
}

int Isum2ldwEe(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight) {
  ipol_clear_var_outputs(sum, weight, varsum, varweight);
  if (Data == nullptr) return 0;
  IpolRect rect;
  if (!ipol_rect_prepare(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, rect)) return 0;
  int count = 0;
  int varcount = 0;
  float S = 0.0f;
  float W = 0.0f;
  float V = 0.0f;
  ipol_rect_walk(Data, Dim_1, ipol_dummy(Dummy, DDummy), rect,
                 [&](float w, std::size_t idx, float v) {
                   W += w;
                   S += w * v;
                   ++count;
                   const float q = VarDat != nullptr ? VarDat[idx] : VarDummy;
                   if (q >= 0.0f) {
                     V += w * q;
                     ++varcount;
                   }
                 });
  return ipol_rect_finish_var(rect, count, varcount, S, W, V, sum, weight, varsum, varweight);
}

int Isum2ldwEw(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight) {
  ipol_clear_var_outputs(sum, weight, varsum, varweight);
  if (Data == nullptr) return 0;
  IpolRect rect;
  if (!ipol_rect_prepare(Dim_1, Dim_2, f1_1, f1_2, f3_1, f3_2, rect)) return 0;
  // Pixels of variance 0: plain area-weighted sums.
  int zcount = 0;
  float zS = 0.0f;
  float zW = 0.0f;
  // Pixels of positive variance, while no variance 0 has been met.
  bool all_positive = true;
  int n = 0;
  float S = 0.0f;
  float W = 0.0f;
  float P = 0.0f;
  float Q = 0.0f;
  ipol_rect_walk(Data, Dim_1, ipol_dummy(Dummy, DDummy), rect,
                 [&](float w, std::size_t idx, float v) {
                   const float q = VarDat != nullptr ? VarDat[idx] : VarDummy;
                   if (q == 0.0f) {
                     zW += w;
                     zS += w * v;
                     ++zcount;
                     all_positive = false;
                   } else if (q > 0.0f && all_positive) {
                     const float wq = w / q;
                     W += wq;
                     S += wq * v;
                     P += w;
                     Q += 1.0f / q;
                     ++n;
                   }
                 });
  if (!all_positive) {
    return ipol_rect_finish_var(rect, zcount, zcount, zS, zW, 0.0f, sum, weight, varsum, varweight);
  }
  if (n == 0)
    return ipol_rect_finish_var(rect, 0, 0, 0.0f, 0.0f, 0.0f, sum, weight, varsum, varweight);
  // Normalise by the mean inverse variance so that equal variances give area weights.
  const float m = Q / static_cast<float>(n);
  return ipol_rect_finish_var(rect, n, n, S / m, W / m, P / m, sum, weight, varsum, varweight);
}

void Ipol2(const float* Data, int32_t Dim_1, int32_t Dim_2, float f_1, float f_2, float* value) {
  *value = 0.0f;
  if (Data == nullptr) return;
  if (!ipol_point_in_reach(f_1, Dim_1) || !ipol_point_in_reach(f_2, Dim_2)) return;
  const IpolPointSum acc =
      ipol_point_sum(Data, Dim_1, Dim_2, IpolDummy{false, 0.0f, 0.0f}, f_1, f_2);
  if (acc.count > 0) *value = acc.sum / acc.weight;
}

void IpolRebin2(const float* Data, int32_t Dim_1, int32_t Dim_2, float* DataOut, int32_t* pOutDim_1,
                int32_t* pOutDim_2, float Dummy, float DDummy, int32_t Bin_1, int32_t Bin_2,
                int Average) {
  *pOutDim_1 = Dim_1;
  *pOutDim_2 = Dim_2;
  if (Data == nullptr || DataOut == nullptr) return;
  const int32_t b_1 = Bin_1 < 1 ? 1 : Bin_1;
  const int32_t b_2 = Bin_2 < 1 ? 1 : Bin_2;
  if (b_1 == 1 && b_2 == 1 && DataOut == Data) return;
  const int32_t n_1 = Dim_1 > 0 ? Dim_1 / b_1 : 0;
  const int32_t n_2 = Dim_2 > 0 ? Dim_2 / b_2 : 0;
  const IpolDummy d = ipol_dummy(Dummy, DDummy);
  // Every output pixel lies at or before the first input pixel of its block, so the blocks can
  // be read after earlier output pixels were written into the same array.
  float* out = DataOut;
  for (int32_t k_2 = 0; k_2 < n_2; ++k_2) {
    for (int32_t k_1 = 0; k_1 < n_1; ++k_1) {
      float s = 0.0f;
      int32_t n = 0;
      for (int32_t j_2 = k_2 * b_2; j_2 < (k_2 + 1) * b_2; ++j_2) {
        for (int32_t j_1 = k_1 * b_1; j_1 < (k_1 + 1) * b_1; ++j_1) {
          const float v = Data[ipol_index(j_1, j_2, Dim_1)];
          if (d.is_dummy(v)) continue;
          s += v;
          ++n;
        }
      }
      *out++ = n == 0 ? Dummy : (Average != 0 ? s / static_cast<float>(n) : s);
    }
  }
  *pOutDim_1 = n_1;
  *pOutDim_2 = n_2;
}
