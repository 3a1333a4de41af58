// ipol_map: point interpolation through precomputed positions, and the choice of its kernel.
#include "datalib/ipol_map.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>

#include "datalib/ipol.h"
#include "datalib/ipol_internal.h"
#include "datalib/ipol_map_kernels.h"

static_assert(IPOL_MAP_MINWEIGHT == IPOL_MINWEIGHT && IPOL_MAP_VARDUMMY == VarDummy);

namespace {

// The smallest float f with f >= IPOLEPS: r < IPOLEPS (compared in double, as the point
// interpolation does) exactly when r < f.
float ipol_map_eps() {
  float t = static_cast<float>(IPOLEPS);
  if (static_cast<double>(t) < IPOLEPS) t = std::nextafter(t, 1.0f);
  return t;
}

int ipol_map_best() {
  if (IpolMapVariantSupported(IPOL_MAP_AVX512)) return IPOL_MAP_AVX512;
  if (IpolMapVariantSupported(IPOL_MAP_AVX2)) return IPOL_MAP_AVX2;
  return IPOL_MAP_PLAIN;
}

std::atomic<int>& ipol_map_current() {
  static std::atomic<int> current{ipol_map_best()};
  return current;
}

}  // namespace

bool IpolMapFits(int32_t Dim_1, int32_t Dim_2) {
  constexpr int64_t exact = int64_t{1} << 24;
  if (Dim_1 < 2 || Dim_2 < 2 || Dim_1 > exact || Dim_2 > exact) return false;
  return static_cast<int64_t>(Dim_1) * static_cast<int64_t>(Dim_2) < (int64_t{1} << 31);
}

namespace {

// The precomputed form of n positions for images Dim_1 pixels wide: reach(g_1, g_2) tells
// whether the position (g_1, g_2) can get a value, decide(g_1, g_2, i_1, i_2, r_1, r_2) whether
// the kernel takes it with the base pixel (i_1, i_2) and the fractions r_1, r_2; the others keep
// their position (out of reach, or as they are) or are not sampled.
template <class Reach, class Decide>
void ipol_map_build(int32_t Dim_1, const float* f_1, const float* f_2, const uint8_t* ok, int32_t n,
                    uint32_t* base, float* r_1, float* r_2, Reach reach, Decide decide) {
  for (int32_t k = 0; k < n; ++k) {
    const float g_1 = f_1[k];
    const float g_2 = f_2[k];
    base[k] = ok[k] ? IPOL_MAP_OTHER : IPOL_MAP_NONE;
    r_1[k] = ok[k] ? g_1 : 0.0f;
    r_2[k] = ok[k] ? g_2 : 0.0f;
    int32_t i_1 = 0, i_2 = 0;
    float q_1 = 0.0f, q_2 = 0.0f;
    if (!ok[k]) continue;
    if (!reach(g_1, g_2)) {
      base[k] = IPOL_MAP_OUT;
      continue;
    }
    if (!decide(g_1, g_2, i_1, i_2, q_1, q_2)) continue;
    base[k] =
        static_cast<uint32_t>(i_2) * static_cast<uint32_t>(Dim_1) + static_cast<uint32_t>(i_1);
    r_1[k] = q_1;
    r_2[k] = q_2;
  }
}

bool ipol_map_same(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

}  // namespace

void IpolMapBuild(int32_t Dim_1, int32_t Dim_2, const float* f_1, const float* f_2,
                  const uint8_t* ok, int32_t n, uint32_t* base, float* r_1, float* r_2) {
  // The decision of the straight path of Ipol2ldRow, made once.
  const float eps = ipol_map_eps();
  const float last_1 = static_cast<float>(Dim_1 - 1);
  const float last_2 = static_cast<float>(Dim_2 - 1);
  // The reach of Ipol2ldw: outside it the count is 0 and the value 0.
  const float dim_1 = static_cast<float>(Dim_1);
  const float dim_2 = static_cast<float>(Dim_2);
  const auto reach = [=](float g_1, float g_2) {
    return g_1 >= -1.0f && g_1 < dim_1 && g_2 >= -1.0f && g_2 < dim_2;
  };
  ipol_map_build(Dim_1, f_1, f_2, ok, n, base, r_1, r_2, reach,
                 [=](float g_1, float g_2, int32_t& i_1, int32_t& i_2, float& q_1, float& q_2) {
                   if (!(g_1 >= 0.0f && g_1 < last_1 && g_2 >= 0.0f && g_2 < last_2)) return false;
                   // Non-negative: the truncation is the floor.
                   i_1 = static_cast<int32_t>(g_1);
                   i_2 = static_cast<int32_t>(g_2);
                   q_1 = g_1 - static_cast<float>(i_1);
                   q_2 = g_2 - static_cast<float>(i_2);
                   return !(q_1 < eps || q_2 < eps);
                 });
}

void IpolMapBuildSquare(int32_t Dim_1, int32_t Dim_2, const float* f_1, const float* f_2,
                        const uint8_t* ok, int32_t n, uint32_t* base, float* r_1, float* r_2) {
  // The decision of the straight path of Isum2ldwERow, made once; kept only where the weights
  // and the extents come back from the fractions and the position from the base pixel.
  // The reach of the unit square in the normal mode (ipol_axis_cells of Isum2ldwEe): a square
  // whose first cell lies at or beyond the array, or whose last one below it, gets count 0.
  // Other modes and weightings sample every kept position as it is.
  const float dim_1 = static_cast<float>(Dim_1);
  const float dim_2 = static_cast<float>(Dim_2);
  const auto axis = [](float g, float dim) {
    return (g - 0.5f) + 0.5f < dim && (g + 0.5f) + 0.5f >= 0.0f;
  };
  const auto reach = [=](float g_1, float g_2) { return axis(g_1, dim_1) && axis(g_2, dim_2); };
  ipol_map_build(Dim_1, f_1, f_2, ok, n, base, r_1, r_2, reach,
                 [=](float g_1, float g_2, int32_t& i_1, int32_t& i_2, float& wl_1, float& wl_2) {
                   float wf_1 = 0.0f, ext_1 = 0.0f, wf_2 = 0.0f, ext_2 = 0.0f;
                   if (!ipol_unit_axis(g_1, Dim_1, i_1, wf_1, wl_1, ext_1) ||
                       !ipol_unit_axis(g_2, Dim_2, i_2, wf_2, wl_2, ext_2))
                     return false;
                   return ipol_map_same(ext_1, 1.0f) && ipol_map_same(ext_2, 1.0f) &&
                          ipol_map_same(wf_1, 1.0f - wl_1) && ipol_map_same(wf_2, 1.0f - wl_2) &&
                          ipol_map_same(static_cast<float>(i_1) + wl_1, g_1) &&
                          ipol_map_same(static_cast<float>(i_2) + wl_2, g_2);
                 });
}

void IpolMapPositions(int32_t Dim_1, const uint32_t* base, const float* r_1, const float* r_2,
                      int32_t n, float* f_1, float* f_2, uint8_t* ok) {
  const uint32_t dim_1 = static_cast<uint32_t>(Dim_1);
  for (int32_t k = 0; k < n; ++k) {
    ok[k] = base[k] != IPOL_MAP_NONE;
    if (base[k] >= IPOL_MAP_OUT) {
      f_1[k] = r_1[k];
      f_2[k] = r_2[k];
      continue;
    }
    // The fraction was g - i exactly (g in [i, i + 1)): the sum is g again.
    f_1[k] = static_cast<float>(base[k] % dim_1) + r_1[k];
    f_2[k] = static_cast<float>(base[k] / dim_1) + r_2[k];
  }
}

namespace {

// The count of a position that the kernels do not compute: 0 (with value 0) where it is not
// sampled or out of reach, -1 (left, and left set) where it is kept as it is.
inline int32_t ipol_map_mark(uint32_t base, float& value, bool& left) {
  value = 0.0f;
  const bool other = base == IPOL_MAP_OTHER;
  left |= other;
  return other ? -1 : 0;
}

// Calls left(k) for every k < n with count[k] < 0, the counts tested eight at a time (the
// positions left are rare).
template <class Left>
inline void ipol_map_left(const int32_t* count, int32_t n, Left left) {
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    int32_t any = 0;
    for (int32_t m = 0; m < 8; ++m) any |= count[k + m];
    if (any >= 0) continue;
    for (int32_t m = 0; m < 8; ++m)
      if (count[k + m] < 0) left(k + m);
  }
  for (; k < n; ++k)
    if (count[k] < 0) left(k);
}

}  // namespace

bool ipol_map_row_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                        const float* r_2, int32_t n, float* value, int32_t* count) {
  const size_t stride = static_cast<size_t>(a.dim_1);
  bool left = false;
  for (int32_t k = 0; k < n; ++k) {
    if (base[k] >= IPOL_MAP_OUT) {
      count[k] = ipol_map_mark(base[k], value[k], left);
      continue;
    }
    const float* p = a.data + base[k];
    const float q_1 = 1.0f - r_1[k];
    const float q_2 = 1.0f - r_2[k];
    const float w[4] = {q_1 * q_2, r_1[k] * q_2, q_1 * r_2[k], r_1[k] * r_2[k]};
    const float v[4] = {p[0], p[1], p[stride], p[stride + 1]};
    float weight = 0.0f;
    float sum = 0.0f;
    int32_t c = 0;
    for (int m = 0; m < 4; ++m) {
      const bool t = !(a.defined & (std::fabs(v[m] - a.dummy) <= a.tol));
      weight += t ? w[m] : 0.0f;
      sum += t ? w[m] * v[m] : 0.0f;
      c += t ? 1 : 0;
    }
    c = std::fabs(weight) < a.minimum ? 0 : c;
    value[k] = c != 0 ? sum / weight : 0.0f;
    count[k] = c;
  }
  return left;
}

bool ipol_map_square_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                           const float* r_2, int32_t n, const IpolSquareOut& o) {
  const size_t stride = static_cast<size_t>(a.dim_1);
  bool left = false;
  for (int32_t k = 0; k < n; ++k) {
    if (base[k] >= IPOL_MAP_OUT) {
      o.count[k] = ipol_map_mark(base[k], o.sum[k], left);
      continue;
    }
    // The fractions of the first pixels are 1 - r, the extents 1: |1 * 1| * IPolMin is IPolMin.
    const float q_1 = 1.0f - r_1[k];
    const float q_2 = 1.0f - r_2[k];
    const float w[4] = {q_1 * q_2, r_1[k] * q_2, q_1 * r_2[k], r_1[k] * r_2[k]};
    o.count[k] =
        ipol_unit_square(a.data, a.var, base[k], stride, w, a.defined, a.dummy, a.tol, a.minimum,
                         &o.sum[k], &o.weight[k], &o.varsum[k], &o.varweight[k]);
  }
  return left;
}

void IpolMapRow(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy,
                const uint32_t* base, const float* r_1, const float* r_2, int32_t n, float* value,
                int32_t* count) {
  if (Data == nullptr) {
    for (int32_t k = 0; k < n; ++k) {
      value[k] = 0.0f;
      count[k] = 0;
    }
    return;
  }
  const IpolMapArgs a{Data, Dim_1, DUMMYDEFINED(Dummy, DDummy), Dummy, DDummy, Ipolmin(-1.0f)};
  bool left = false;
  switch (ipol_map_current().load(std::memory_order_relaxed)) {
    case IPOL_MAP_AVX512:
      left = ipol_map_row_avx512(a, base, r_1, r_2, n, value, count);
      break;
    case IPOL_MAP_AVX2:
      left = ipol_map_row_avx2(a, base, r_1, r_2, n, value, count);
      break;
    default:
      left = ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
      break;
  }
  if (!left) return;
  // The positions the kernel left: kept as they are, sampled as Ipol2ldRow samples them.
  ipol_map_left(count, n, [&](int32_t k) {
    value[k] = 0.0f;
    count[k] = Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, r_1[k], r_2[k], &value[k]);
  });
}

void IpolMapSquareRow(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2,
                      float Dummy, float DDummy, const uint32_t* base, const float* r_1,
                      const float* r_2, int32_t n, float* sum, float* weight, float* varsum,
                      float* varweight, int32_t* count) {
  const IpolSquareOut o{sum, weight, varsum, varweight, count};
  const bool straight = Data != nullptr && VarDat != nullptr && Ipolweight(0) == IPOL_EQUAL &&
                        Ipolmode(0) == IPOL_NORMAL;
  bool left = !straight;
  if (straight) {
    IpolMapArgs a{Data, Dim_1, DUMMYDEFINED(Dummy, DDummy), Dummy, DDummy, Ipolmin(-1.0f)};
    a.var = VarDat;
    switch (ipol_map_current().load(std::memory_order_relaxed)) {
      case IPOL_MAP_AVX512:
        left = ipol_map_square_avx512(a, base, r_1, r_2, n, o);
        break;
      case IPOL_MAP_AVX2:
        left = ipol_map_square_avx2(a, base, r_1, r_2, n, o);
        break;
      default:
        left = ipol_map_square_plain(a, base, r_1, r_2, n, o);
        break;
    }
  } else {
    for (int32_t k = 0; k < n; ++k) count[k] = -1;
  }
  if (!left) return;
  // The squares the kernel left (all of them in another mode or weighting): their positions
  // back, integrated as Isum2ldwERow integrates them (its straight path gives the bits of
  // Isum2ldwE).
  const uint32_t dim_1 = static_cast<uint32_t>(Dim_1);
  ipol_map_left(count, n, [&](int32_t k) {
    count[k] = 0;
    if (base[k] == IPOL_MAP_NONE) return;
    const bool kept = base[k] < IPOL_MAP_OUT;
    const float g_1 = kept ? static_cast<float>(base[k] % dim_1) + r_1[k] : r_1[k];
    const float g_2 = kept ? static_cast<float>(base[k] / dim_1) + r_2[k] : r_2[k];
    count[k] = Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, g_1 - 0.5f, g_2 - 0.5f,
                         g_1 + 0.5f, g_2 + 0.5f, &sum[k], &weight[k], &varsum[k], &varweight[k]);
  });
}

bool IpolMapFaster() {
  return ipol_map_current().load(std::memory_order_relaxed) != IPOL_MAP_PLAIN;
}

bool IpolMapVariantSupported(int variant) {
  switch (variant) {
    case IPOL_MAP_PLAIN:
      return true;
#if defined(TARVEX_IPOL_MAP_X86)
    case IPOL_MAP_AVX2:
      return __builtin_cpu_supports("avx2");
    case IPOL_MAP_AVX512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

int IpolMapVariant(int variant) {
  std::atomic<int>& current = ipol_map_current();
  if (variant < 0) {
    current = ipol_map_best();
  } else if (IpolMapVariantSupported(variant)) {
    current = variant;
  }
  return current;
}
