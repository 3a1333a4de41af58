// The pass of a NeXus frame's write: every kind this processor has gives the
// bytes of the plain loop, for frames whose ends and starts fall anywhere in
// a byte of the mask or a vector step, values of every class (NaN with
// payloads, infinities, signed zeros, subnormals, values at the tolerance's
// edge), a dummy 0 (no dummies), a large unsigned dummy and none at all.
#include "datalib/olmio/olmio_hdf5_pass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalib/ipol.h"

namespace {

// Guard bytes around each output: the pass writes exactly its pixels and bytes.
constexpr size_t PASS_GUARD = 64;
constexpr uint8_t PASS_FILL = 0xa5;

struct PassCase {
  const char* what;
  float d;  // the dummy (its tolerance DDSET)
  bool dummies;
  // The pixel i's value.
  float (*value)(size_t i, float d);
};

float pass_from_bits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}

const PassCase PASS_CASES[] = {
    {"every 13th pixel the dummy -1", -1.0f, true,
     [](size_t i, float d) { return i % 13 == 0 ? d : static_cast<float>(i % 4096) * 0.25f; }},
    {"runs of dummies across bytes and steps", -1.0f, true,
     [](size_t i, float d) { return (i / 5) % 3 == 0 ? d + 0.05f : 7.0f; }},
    {"every pixel a dummy", -1.0f, true, [](size_t, float d) { return d; }},
    {"values of every class", -1.0f, true,
     [](size_t i, float d) {
       const float special[] = {
           std::numeric_limits<float>::quiet_NaN(),
           pass_from_bits(0x7fc01234u),  // a quiet NaN with a payload
           pass_from_bits(0xffc00001u),  // a negative one
           pass_from_bits(0x7f800001u),  // a signalling one
           std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity(),
           0.0f,
           -0.0f,
           std::numeric_limits<float>::denorm_min(),
           -std::numeric_limits<float>::min(),
           d,
           d + DDSET(d),                        // the edge, a dummy
           std::nextafter(d + DDSET(d), 1.0f),  // past it
           d - DDSET(d),
           std::nextafter(d - DDSET(d), -2.0f),
           std::numeric_limits<float>::max(),
           -std::numeric_limits<float>::max(),
       };
       return special[(i * 7) % (sizeof special / sizeof special[0])];
     }},
    {"a large unsigned dummy", 4294967295.0f, true,
     [](size_t i, float d) {
       return i % 3 == 0 ? d : i % 3 == 1 ? std::nextafter(d, 0.0f) * 0.999f : 65535.0f;
     }},
    {"a dummy 0 (no dummies)", 0.0f, false,
     [](size_t i, float) { return i % 2 ? 0.0f : std::numeric_limits<float>::quiet_NaN(); }},
    {"no dummy, values that equal -1", -1.0f, false,
     [](size_t i, float d) { return i % 2 ? d : 1.0f; }},
};

// Pixels of the frames: around a byte, a step of 8 and of 32, the look-ahead
// (2048) and a few bands of rows.
const size_t PASS_SIZES[] = {0,  1,  5,  7,  8,   9,    15,   16,   31,           32,   33,
                             39, 63, 64, 65, 100, 2047, 2048, 2081, 3 * 2048 + 5, 20011};

// Starts of the frame in its buffer, in floats: aligned and not.
const size_t PASS_STARTS[] = {0, 1, 3};

struct PassOutput {
  std::vector<uint32_t> values;  // PASS_GUARD / 4 words each side
  std::vector<uint8_t> bits;     // PASS_GUARD bytes each side
};

PassOutput pass_run(OlmNexusPass kind, const std::vector<float>& src, size_t start, size_t n,
                    bool dummies, float d) {
  PassOutput out;
  const size_t guard = PASS_GUARD / 4;
  std::vector<float> v(n + 2 * guard);
  std::memset(v.data(), PASS_FILL, v.size() * sizeof(float));
  out.bits.assign((n + 7) / 8 + 2 * PASS_GUARD, PASS_FILL);
  olmnexus_dummy_bits_with(kind, src.data() + start, n, dummies, d, DDSET(d), v.data() + guard,
                           out.bits.data() + PASS_GUARD);
  out.values.resize(v.size());
  std::memcpy(out.values.data(), v.data(), v.size() * sizeof(float));
  return out;
}

TEST(OlmHdf5Pass, EveryKindGivesTheBytesOfThePlainLoop) {
  const OlmNexusPass kinds[] = {OLMNEXUS_PASS_SSE2, OLMNEXUS_PASS_AVX2};
  for (const PassCase& c : PASS_CASES) {
    for (size_t n : PASS_SIZES) {
      for (size_t start : PASS_STARTS) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " pixels from " +
                     std::to_string(start));
        std::vector<float> src(start + n);
        for (size_t i = 0; i < n; ++i) src[start + i] = c.value(i, c.d);
        const PassOutput plain = pass_run(OLMNEXUS_PASS_PLAIN, src, start, n, c.dummies, c.d);
        // The plain loop itself: NaN and a set bit exactly at the dummies,
        // every other value's bits kept, the bits after the last pixel 0,
        // nothing written outside the frame.
        const size_t guard = PASS_GUARD / 4;
        const uint32_t nan = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
        for (size_t i = 0; i < n; ++i) {
          const float x = src[start + i];
          const bool dummy = c.dummies && std::fabs(x - c.d) <= DDSET(c.d);
          ASSERT_EQ(plain.values[guard + i], dummy ? nan : std::bit_cast<uint32_t>(x)) << i;
          ASSERT_EQ((plain.bits[PASS_GUARD + i / 8] >> (7 - i % 8)) & 1, dummy ? 1 : 0) << i;
        }
        if (n % 8) {
          ASSERT_EQ(plain.bits[PASS_GUARD + n / 8] & (0xffu >> (n % 8)), 0u);
        }
        for (size_t i = 0; i < guard; ++i) {
          ASSERT_EQ(plain.values[i], 0xa5a5a5a5u);
          ASSERT_EQ(plain.values[guard + n + i], 0xa5a5a5a5u);
        }
        for (size_t i = 0; i < PASS_GUARD; ++i) {
          ASSERT_EQ(plain.bits[i], PASS_FILL);
          ASSERT_EQ(plain.bits[PASS_GUARD + (n + 7) / 8 + i], PASS_FILL);
        }
        for (OlmNexusPass kind : kinds) {
          if (!olmnexus_pass_available(kind)) continue;
          const PassOutput other = pass_run(kind, src, start, n, c.dummies, c.d);
          EXPECT_EQ(other.values, plain.values) << "kind " << kind;
          EXPECT_EQ(other.bits, plain.bits) << "kind " << kind;
        }
      }
    }
  }
}

}  // namespace
