// ipol_map: point interpolation through precomputed positions, and the choice of its kernel.
#include "datalib/ipol_map.h"

#include <atomic>
#include <cmath>
#include <cstddef>

#include "datalib/ipol.h"
#include "datalib/ipol_map_kernels.h"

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

void IpolMapBuild(int32_t Dim_1, int32_t Dim_2, const float* f_1, const float* f_2,
                  const uint8_t* ok, int32_t n, uint32_t* base, float* r_1, float* r_2) {
  // The decision of the straight path of Ipol2ldRow, made once.
  const float eps = ipol_map_eps();
  const float last_1 = static_cast<float>(Dim_1 - 1);
  const float last_2 = static_cast<float>(Dim_2 - 1);
  for (int32_t k = 0; k < n; ++k) {
    const float g_1 = f_1[k];
    const float g_2 = f_2[k];
    base[k] = ok[k] ? IPOL_MAP_OTHER : IPOL_MAP_NONE;
    r_1[k] = ok[k] ? g_1 : 0.0f;
    r_2[k] = ok[k] ? g_2 : 0.0f;
    if (!(ok[k] && g_1 >= 0.0f && g_1 < last_1 && g_2 >= 0.0f && g_2 < last_2)) continue;
    // Non-negative: the truncation is the floor.
    const int32_t i_1 = static_cast<int32_t>(g_1);
    const int32_t i_2 = static_cast<int32_t>(g_2);
    const float q_1 = g_1 - static_cast<float>(i_1);
    const float q_2 = g_2 - static_cast<float>(i_2);
    if (q_1 < eps || q_2 < eps) continue;
    base[k] =
        static_cast<uint32_t>(i_2) * static_cast<uint32_t>(Dim_1) + static_cast<uint32_t>(i_1);
    r_1[k] = q_1;
    r_2[k] = q_2;
  }
}

void IpolMapPositions(int32_t Dim_1, const uint32_t* base, const float* r_1, const float* r_2,
                      int32_t n, float* f_1, float* f_2, uint8_t* ok) {
  const uint32_t dim_1 = static_cast<uint32_t>(Dim_1);
  for (int32_t k = 0; k < n; ++k) {
    ok[k] = base[k] != IPOL_MAP_NONE;
    if (base[k] >= IPOL_MAP_OTHER) {
      f_1[k] = r_1[k];
      f_2[k] = r_2[k];
      continue;
    }
    // The fraction was g - i exactly (g in [i, i + 1)): the sum is g again.
    f_1[k] = static_cast<float>(base[k] % dim_1) + r_1[k];
    f_2[k] = static_cast<float>(base[k] / dim_1) + r_2[k];
  }
}

void ipol_map_row_plain(const IpolMapArgs& a, const uint32_t* base, const float* r_1,
                        const float* r_2, int32_t n, float* value, int32_t* count) {
  const size_t stride = static_cast<size_t>(a.dim_1);
  for (int32_t k = 0; k < n; ++k) {
    if (base[k] >= IPOL_MAP_OTHER) {
      count[k] = -1;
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
  switch (ipol_map_current().load(std::memory_order_relaxed)) {
    case IPOL_MAP_AVX512:
      ipol_map_row_avx512(a, base, r_1, r_2, n, value, count);
      break;
    case IPOL_MAP_AVX2:
      ipol_map_row_avx2(a, base, r_1, r_2, n, value, count);
      break;
    default:
      ipol_map_row_plain(a, base, r_1, r_2, n, value, count);
      break;
  }
  // The positions the kernel left: kept as they are, sampled as Ipol2ldRow samples them.
  for (int32_t k = 0; k < n; ++k) {
    if (count[k] >= 0) continue;
    value[k] = 0.0f;
    count[k] = base[k] == IPOL_MAP_NONE
                   ? 0
                   : Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, r_1[k], r_2[k], &value[k]);
  }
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
