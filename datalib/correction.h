// correction: intensity corrections of a flat-detector image, solid angle and polarization,
// applied to its values and, consistently, to its variances.
#pragma once

#include <cstdint>

// What to correct and with which parameters. Both corrections are off by default.
struct CorrectionParams {
  bool solid_angle = false;   // divide by each pixel's solid angle relative to the point of
                              // normal incidence
  bool polarization = false;  // divide by the polarization factor of the scattering direction
  double pol_fraction = 1.0;  // polarization fraction P, -1 .. 1 (1: fully polarized in the
                              // plane of angle pol_angle, 0: unpolarized)
  double pol_angle = 0.0;     // angle of that plane from lab axis 1 towards axis 2 [rad]
};

// The geometry of the image's pixels: pixel (i_1, i_2) has its centre at
// x_n = (i_n + 0.5 + off_n - cen_n) * pix_n on the detector [m], at distance dis [m] from the
// sample, turned into the lab by rot (column by column, as waxs' Rot).
struct CorrectionGeometry {
  int32_t dim_1 = 0, dim_2 = 0;                          // pixels
  double off_1 = 0.0, off_2 = 0.0;                       // offsets [pixel]
  double cen_1 = 0.0, cen_2 = 0.0;                       // point of normal incidence [pixel]
  double pix_1 = 0.0, pix_2 = 0.0;                       // pixel sizes [m]
  double dis = 0.0;                                      // sample to point of normal incidence [m]
  double rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // detector to lab
};

// Relative solid angle of a point x (m, from the point of normal incidence) of a flat detector
// at distance dis: (dis / r)^3 with r the distance from the sample; 1 at the point of normal
// incidence. On an untilted detector it is cos^3(2 theta).
double correction_solid_angle(double x_1, double x_2, double dis);

// Polarization factor of a scattered beam of direction cosines cos(2 theta) and azimuth alpha
// (from lab axis 1 towards axis 2): 0.5 * (1 + cos^2(2 theta) - P cos(2 (alpha - angle))
// sin^2(2 theta)).
double correction_polarization(double cos_2theta, double alpha, double fraction, double angle);

// Divides every pixel of data (and of variance, when given, by the square of the factor) by
// the product of the requested factors. Dummy pixels (by dummy, ddummy) and variances below 0
// are left unchanged. Allocates nothing. Returns false, changing nothing, when the geometry is
// unusable (dis or a pixel size not positive) while a correction is requested.
bool correction_apply(const CorrectionParams& params, const CorrectionGeometry& geo, float* data,
                      float* variance, float dummy, float ddummy);

// A text naming the corrections in effect ("" when none), e.g.
// "solid angle, polarization (fraction 0.95, angle 0 rad)".
void correction_describe(const CorrectionParams& params, char* text, int len);
