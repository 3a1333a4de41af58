// waxs_internal: constants shared by the files of the waxs module.
#pragma once

// Lengths and sines below this count as zero when an azimuth is formed.
constexpr double WAXS_EPS = 1e-30;
// Rounding floor for quantities of order 1 (unit-vector components, squared sines): values
// within it of a boundary (a beam parallel to the detector, the rim of the sphere, a tangent
// point of the symmetric projection) are taken as on the boundary.
constexpr double WAXS_ROUND_EPS = 1e-14;

// Status of a composite conversion whose step failed with status st.
constexpr int waxs_step_status(int st) {
  return 10 * st - 2;
}
