// Test support: positions of powder rings in a wide-angle image. The world
// coordinate of pixel i of an axis is (i + Off) * Ps (nm^-1); a ring near r0
// is located by the intensity-weighted mean radius of the pixels within
// r0 +- halfwidth, above a known background, either over all azimuths or per
// azimuth sector.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

struct RingImage {
  const float* data;
  int32_t dim_1, dim_2;
  float off_1, ps_1, off_2, ps_2;  // reference parameters: world = (i + Off) * Ps
  float dummy;                     // pixels equal to it are left out
};

struct RingRadius {
  double mean = 0.0;        // weighted mean radius over all azimuths
  double min_sector = 0.0;  // smallest and largest sector means
  double max_sector = 0.0;
  int sectors_used = 0;  // sectors that held ring intensity
};

inline RingRadius ring_radius(const RingImage& img, double r0, double halfwidth, double background,
                              int sectors) {
  std::vector<double> sw(sectors, 0.0), swr(sectors, 0.0);
  double tw = 0.0, twr = 0.0;
  for (int32_t i_2 = 0; i_2 < img.dim_2; i_2++) {
    const double w_2 = (i_2 + static_cast<double>(img.off_2)) * img.ps_2;
    for (int32_t i_1 = 0; i_1 < img.dim_1; i_1++) {
      const double w_1 = (i_1 + static_cast<double>(img.off_1)) * img.ps_1;
      const double r = std::hypot(w_1, w_2);
      if (std::fabs(r - r0) > halfwidth) continue;
      const float v = img.data[i_1 + static_cast<size_t>(i_2) * img.dim_1];
      if (v == img.dummy) continue;
      const double w = v - background;
      if (w <= 0.0) continue;
      const double a = std::atan2(w_2, w_1) + std::numbers::pi;  // 0 .. 2 pi
      int s = static_cast<int>(a / (2.0 * std::numbers::pi) * sectors);
      if (s >= sectors) s = sectors - 1;
      sw[s] += w;
      swr[s] += w * r;
      tw += w;
      twr += w * r;
    }
  }
  RingRadius out;
  if (tw > 0.0) out.mean = twr / tw;
  bool first = true;
  for (int s = 0; s < sectors; s++) {
    if (sw[s] <= 0.0) continue;
    const double m = swr[s] / sw[s];
    if (first || m < out.min_sector) out.min_sector = m;
    if (first || m > out.max_sector) out.max_sector = m;
    first = false;
    out.sectors_used++;
  }
  return out;
}
