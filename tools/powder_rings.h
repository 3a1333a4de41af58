// powder_rings: an ideal powder pattern (Debye-Scherrer rings of one lattice
// spacing) on a flat, rotated detector, computed pixel by pixel from plain
// vector geometry: the ray from the sample to the detector point, its unit
// direction u and the scattering vector q = k (u - u_in). Used by the demo
// generator and by the tests that check the projection against it; it shares
// no code with the projection.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct PowderRings {
  int32_t dim_1 = 1024, dim_2 = 1024;     // pixels
  double pix_1 = 100e-6, pix_2 = 100e-6;  // pixel size, m
  double cen_1 = 512.0, cen_2 = 512.0;    // point of normal incidence, pixel coordinates
  double dis = 0.5;                       // sample to point of normal incidence, m
  double wvl = 0.1e-9;                    // wavelength, m
  double rot[3] = {0.0, 0.0, 0.0};        // detector rotations about lab axes 1, 2, 3, rad
  double spacing = 5.838;                 // lattice spacing d, nm: rings at |q| = n / d
  int orders = 6;                         // rings n = 1 .. orders
  double width = 0.004;                   // Gaussian ring width (sigma), nm^-1
  double modulation = 0.5;                // intensity factor 1 + modulation * cos(2 azimuth)
  double background = 1.0;                // constant added everywhere
};

namespace powder_rings_detail {

// M = R3(c) * R2(b) * R1(a), rows listed in turn: M[r][c].
inline void powder_rings_matrix(const double rot[3], double M[3][3]) {
  const double ca = std::cos(rot[0]), sa = std::sin(rot[0]);
  const double cb = std::cos(rot[1]), sb = std::sin(rot[1]);
  const double cc = std::cos(rot[2]), sc = std::sin(rot[2]);
  const double R1[3][3] = {{1, 0, 0}, {0, ca, -sa}, {0, sa, ca}};
  const double R2[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
  const double R3[3][3] = {{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}};
  double T[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      T[r][c] = 0.0;
      for (int j = 0; j < 3; j++) T[r][c] += R2[r][j] * R1[j][c];
    }
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      M[r][c] = 0.0;
      for (int j = 0; j < 3; j++) M[r][c] += R3[r][j] * T[j][c];
    }
}

}  // namespace powder_rings_detail

// Scattering vector (nm^-1, lab frame: axis 3 against the primary beam) of the
// detector point at array coordinates (x_1, x_2) (lower border of the array
// at 0, pixel centres at i + 0.5).
inline void powder_rings_q(const PowderRings& g, double x_1, double x_2, double q[3]) {
  double M[3][3];
  powder_rings_detail::powder_rings_matrix(g.rot, M);
  const double d[3] = {(x_1 - g.cen_1) * g.pix_1, (x_2 - g.cen_2) * g.pix_2, -g.dis};
  double p[3];
  for (int r = 0; r < 3; r++) p[r] = M[r][0] * d[0] + M[r][1] * d[1] + M[r][2] * d[2];
  const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const double k = 1e-9 / g.wvl;
  // Incident direction (0, 0, -1); scattered direction p / len.
  q[0] = k * p[0] / len;
  q[1] = k * p[1] / len;
  q[2] = k * (p[2] / len + 1.0);
}

// Intensity of the pattern at scattering vector q.
inline double powder_rings_intensity(const PowderRings& g, const double q[3]) {
  const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  const double azimuth = std::atan2(q[1], q[0]);
  double v = 0.0;
  for (int n = 1; n <= g.orders; n++) {
    const double t = (qn - n / g.spacing) / g.width;
    v += std::exp(-0.5 * t * t) * 1000.0 / n;
  }
  return g.background + v * (1.0 + g.modulation * std::cos(2.0 * azimuth));
}

// Centre (point of normal incidence) that puts the primary beam on the array
// coordinates (beam_1, beam_2) of the rotated detector.
inline void powder_rings_center_for_beam(PowderRings& g, double beam_1, double beam_2) {
  double M[3][3];
  powder_rings_detail::powder_rings_matrix(g.rot, M);
  // Primary beam direction (0, 0, -1) in the detector frame: w = M^T (0, 0, -1).
  const double w[3] = {-M[2][0], -M[2][1], -M[2][2]};
  const double t = -g.dis / w[2];
  g.cen_1 = beam_1 - w[0] * t / g.pix_1;
  g.cen_2 = beam_2 - w[1] * t / g.pix_2;
}

// The image in raster orientation 1: element i_1 + i_2 * dim_1 is the pixel
// whose centre lies at array coordinates (i_1 + 0.5, i_2 + 0.5).
inline std::vector<float> powder_rings_image(const PowderRings& g) {
  std::vector<float> data(static_cast<size_t>(g.dim_1) * static_cast<size_t>(g.dim_2));
  for (int32_t i_2 = 0; i_2 < g.dim_2; i_2++)
    for (int32_t i_1 = 0; i_1 < g.dim_1; i_1++) {
      double q[3];
      powder_rings_q(g, i_1 + 0.5, i_2 + 0.5, q);
      data[static_cast<size_t>(i_1) + static_cast<size_t>(i_2) * g.dim_1] =
          static_cast<float>(powder_rings_intensity(g, q));
    }
  return data;
}
