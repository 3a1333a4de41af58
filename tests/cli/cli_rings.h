// Test support: the rings of a wide-angle output image of the powder pattern
// are circles at |sp| = n / d within half an output pixel.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_support.h"
#include "tests/support/ring_radii.h"

// Checks orders 1 to orders of the rings of image 1 of the output file o
// (dummy -1, background 1), lattice spacing d (nm).
inline void cli_expect_rings(const std::string& o, double spacing, int orders) {
  const CliRead w = cli_read_olm(o, 1);
  ASSERT_TRUE(w.found);
  const float wvl = cli_read_float(o, 1, "WaveLength");
  const float dis = cli_read_float(o, 1, "SampleDistance");
  const double k = 1e-9 / wvl;
  float off[2], ps[2];
  const char* offkey[2] = {"Offset_1", "Offset_2"};
  const char* cenkey[2] = {"Center_1", "Center_2"};
  const char* pixkey[2] = {"PSize_1", "PSize_2"};
  for (int a = 0; a < 2; a++) {
    off[a] = cli_read_float(o, 1, offkey[a]) - cli_read_float(o, 1, cenkey[a]) + 0.5f;
    ps[a] = static_cast<float>(k * cli_read_float(o, 1, pixkey[a]) / dis);
  }
  const RingImage img{w.data.data(), w.dim_1, w.dim_2, off[0], ps[0], off[1], ps[1], -1.0f};
  for (int n = 1; n <= orders; n++) {
    SCOPED_TRACE("order " + std::to_string(n));
    const double r0 = n / spacing;
    const RingRadius rr = ring_radius(img, r0, 0.012, 1.0, 36);
    EXPECT_GE(rr.sectors_used, 30);
    EXPECT_NEAR(rr.mean, r0, 0.5 * ps[0]);
    EXPECT_LT(rr.max_sector - rr.min_sector, 0.5 * ps[0]);
  }
}
