// series_frames: writes a file of identical ring frames (one geometry) for the
// timing of whole tarvex runs, optionally with a variance array per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tools/powder_rings.h"

// The frame: dim x dim pixels of 50 um, tilted rings, the beam off the middle.
inline PowderRings series_frames_rings(int32_t dim) {
  PowderRings g;
  g.dim_1 = g.dim_2 = dim;
  g.pix_1 = g.pix_2 = 50e-6;
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  powder_rings_center_for_beam(g, 0.44 * dim, 0.47 * dim);
  return g;
}

// Writes `frames` frames (series_frames_rings) to name; with variances a
// constant variance array of 4 per frame. False when the file cannot be written.
inline bool series_frames_write(const std::string& name, int frames, int32_t dim, bool variances) {
  const PowderRings g = series_frames_rings(dim);
  const std::vector<float> data = powder_rings_image(g);
  const std::vector<float> var(variances ? data.size() : 0, 4.0f);
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
  const int32_t dims[3] = {2, g.dim_1, g.dim_2};
  for (int k = 1; k <= frames && st == 0; k++) {
    const char* keys[][2] = {{"Dummy", "-1"},
                             {"Offset_1", "0"},
                             {"Offset_2", "0"},
                             {"PSize_1", "50e-6"},
                             {"PSize_2", "50e-6"},
                             {"SampleDistance", "0.5"},
                             {"WaveLength", "1e-10"},
                             {"DetectorRotation_1", "0.05"},
                             {"DetectorRotation_2", "-0.08"},
                             {"DetectorRotation_3", "0.3"}};
    for (const auto& kv : keys)
      if (st == 0) olm_write_header_string(stream, k, 1, kv[0], kv[1], &err, &st);
    const std::string c1 = std::to_string(g.cen_1), c2 = std::to_string(g.cen_2);
    if (st == 0) olm_write_header_string(stream, k, 1, "Center_1", c1.c_str(), &err, &st);
    if (st == 0) olm_write_header_string(stream, k, 1, "Center_2", c2.c_str(), &err, &st);
    if (st == 0) olm_write_data(stream, k, 1, dims, data.data(), OLM_MT_FLOAT, &err, &st);
    if (st == 0 && variances) {
      olm_write_header_string(stream, k, -1, "Dummy", "-1", &err, &st);
      if (st == 0) olm_write_data(stream, k, -1, dims, var.data(), OLM_MT_FLOAT, &err, &st);
    }
  }
  int cst = 0;
  if (stream >= 0) olm_close_data_file(stream, &err, &cst);
  return st == 0 && cst == 0;
}
