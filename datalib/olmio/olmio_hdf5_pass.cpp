// olmio: the pass of a NeXus frame's write (see olmio_hdf5_pass.h): a loop a
// pixel, eight pixels at a time with SSE2, and with AVX2 (chosen when the
// program runs) 32 pixels, four bytes of the mask, at a time. The vector
// kinds make the same comparison in the same arithmetic as the loop and
// keep the bits of every value that is not a dummy (a NaN's too).
#include "datalib/olmio/olmio_hdf5_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define OLMNEXUS_HAS_AVX2 1
#else
#define OLMNEXUS_HAS_AVX2 0
#endif

namespace {

// The frame is read once, from memory; the processor is asked for the
// pixels this far ahead so that they arrive before the pass reaches them.
constexpr size_t OLMNEXUS_PREFETCH = 2048;

void olmnexus_bits_plain(const float* src, size_t n, float d, float dd, float* v, uint8_t* bits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t i = 0; i < n; i += 8) {
    unsigned byte = 0;
    for (size_t k = 0; k < 8 && i + k < n; ++k) {
      const float x = src[i + k];
      const bool dummy = std::fabs(x - d) <= dd;
      v[i + k] = dummy ? nan : x;
      byte |= static_cast<unsigned>(dummy) << (7 - k);
    }
    bits[i / 8] = static_cast<uint8_t>(byte);
  }
}

#if defined(__SSE2__)
void olmnexus_bits_sse2(const float* src, size_t n, float d, float dd, float* v, uint8_t* bits) {
  const __m128 vd = _mm_set1_ps(d), vdd = _mm_set1_ps(dd);
  const __m128 vnan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_loadu_ps(src + i), b = _mm_loadu_ps(src + i + 4);
    const __m128 da = _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(a, vd), magnitude), vdd);
    const __m128 db = _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(b, vd), magnitude), vdd);
    _mm_storeu_ps(v + i, _mm_or_ps(_mm_and_ps(da, vnan), _mm_andnot_ps(da, a)));
    _mm_storeu_ps(v + i + 4, _mm_or_ps(_mm_and_ps(db, vnan), _mm_andnot_ps(db, b)));
    // The lanes reversed, so that the first pixel lands in the highest bit.
    const int high = _mm_movemask_ps(_mm_shuffle_ps(da, da, _MM_SHUFFLE(0, 1, 2, 3)));
    const int low = _mm_movemask_ps(_mm_shuffle_ps(db, db, _MM_SHUFFLE(0, 1, 2, 3)));
    bits[i / 8] = static_cast<uint8_t>(high << 4 | low);
  }
  olmnexus_bits_plain(src + i, n - i, d, dd, v + i, bits + i / 8);
}
#endif

#if OLMNEXUS_HAS_AVX2
__attribute__((target("avx2"))) void olmnexus_bits_avx2(const float* src, size_t n, float d,
                                                        float dd, float* v, uint8_t* bits) {
  const __m256 vd = _mm256_set1_ps(d), vdd = _mm256_set1_ps(dd);
  const __m256 vnan = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  // The lanes reversed, so that the first pixel of eight lands in the highest bit.
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // The two cache lines of a step (never past the frame's last pixel).
    for (size_t line : {i, i + 16})
      _mm_prefetch(reinterpret_cast<const char*>(src + std::min(line + OLMNEXUS_PREFETCH, n - 1)),
                   _MM_HINT_T0);
    uint8_t bytes[4];
    for (size_t k = 0; k < 4; ++k) {
      const __m256 a = _mm256_loadu_ps(src + i + 8 * k);
      const __m256 m =
          _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(a, vd), magnitude), vdd, _CMP_LE_OQ);
      _mm256_storeu_ps(v + i + 8 * k, _mm256_blendv_ps(a, vnan, m));
      bytes[k] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_permutevar8x32_ps(m, reverse)));
    }
    std::memcpy(bits + i / 8, bytes, sizeof bytes);
  }
  olmnexus_bits_sse2(src + i, n - i, d, dd, v + i, bits + i / 8);
}
#endif

}  // namespace

bool olmnexus_pass_available(OlmNexusPass kind) {
  switch (kind) {
    case OLMNEXUS_PASS_PLAIN:
      return true;
    case OLMNEXUS_PASS_SSE2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case OLMNEXUS_PASS_AVX2: {
#if OLMNEXUS_HAS_AVX2
      static const bool avx2 = __builtin_cpu_supports("avx2");
      return avx2;
#else
      return false;
#endif
    }
  }
  return false;
}

void olmnexus_dummy_bits_with(OlmNexusPass kind, const float* src, size_t n, bool dummies, float d,
                              float dd, float* v, uint8_t* bits) {
  if (!dummies) d = 0.0f, dd = -1.0f;  // |x - d| <= -1 never holds
  switch (kind) {
#if OLMNEXUS_HAS_AVX2
    case OLMNEXUS_PASS_AVX2:
      olmnexus_bits_avx2(src, n, d, dd, v, bits);
      return;
#endif
#if defined(__SSE2__)
    case OLMNEXUS_PASS_SSE2:
      olmnexus_bits_sse2(src, n, d, dd, v, bits);
      return;
#endif
    default:
      olmnexus_bits_plain(src, n, d, dd, v, bits);
  }
}

void olmnexus_dummy_bits(const float* src, size_t n, bool dummies, float d, float dd, float* v,
                         uint8_t* bits) {
  static const OlmNexusPass best = olmnexus_pass_available(OLMNEXUS_PASS_AVX2) ? OLMNEXUS_PASS_AVX2
                                   : olmnexus_pass_available(OLMNEXUS_PASS_SSE2)
                                       ? OLMNEXUS_PASS_SSE2
                                       : OLMNEXUS_PASS_PLAIN;
  olmnexus_dummy_bits_with(best, src, n, dummies, d, dd, v, bits);
}
