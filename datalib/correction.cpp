// correction: solid-angle and polarization corrections of flat-detector images.
#include "datalib/correction.h"

#include <cmath>
#include <cstdio>

#include "datalib/ipol.h"
#include "datalib/mat3.h"

// Divides the pixels of a flat-detector image in place by a factor calculated for each pixel.
// correction_apply derives the pixel's position from the geometry and multiplies the results of
// the two factor functions, which keep no state. Since the data are overwritten, a second call on
// the same image divides again.
double correction_solid_angle(double x_1, double x_2, double dis) {
  const double r = std::sqrt(x_1 * x_1 + x_2 * x_2 + dis * dis);
  const double c = dis / r;
  return c * c * c;
}

double correction_polarization(double cos_2theta, double alpha, double fraction, double angle) {
  const double c2 = cos_2theta * cos_2theta;
  return 0.5 * (1.0 + c2 - fraction * std::cos(2.0 * (alpha - angle)) * (1.0 - c2));
}

bool correction_apply(const CorrectionParams& params, const CorrectionGeometry& geo, float* data,
                      float* variance, float dummy, float ddummy) {
  if (!params.solid_angle && !params.polarization) return true;
  // The negated comparisons also reject NaN. With no correction requested, the return above comes
  // first, so even null data gives true.
  if (!(geo.dis > 0.0) || !(geo.pix_1 > 0.0) || !(geo.pix_2 > 0.0) || !data) return false;
  for (int32_t i_2 = 0; i_2 < geo.dim_2; ++i_2) {
    const double x_2 = (i_2 + 0.5 + geo.off_2 - geo.cen_2) * geo.pix_2;
    for (int32_t i_1 = 0; i_1 < geo.dim_1; ++i_1) {
      // Widened before multiplying, so a large image cannot overflow 32 bits.
      const size_t k = static_cast<size_t>(i_1) + static_cast<size_t>(i_2) * geo.dim_1;
      if (DUMMY(data[k], dummy, ddummy)) continue;
      const double x_1 = (i_1 + 0.5 + geo.off_1 - geo.cen_1) * geo.pix_1;
      double factor = 1.0;
      if (params.solid_angle) factor *= correction_solid_angle(x_1, x_2, geo.dis);
      if (params.polarization) {
        // The scattered beam in the lab: the detector point turned by rot.
        const double d[3] = {x_1, x_2, -geo.dis};
        double v[3];
        mat3_vec_mul(v, geo.rot, d);
        const double r = std::sqrt(mat3_dot(v, v));
        // An unturned pixel at normal incidence has v = (0, 0, -dis), so the cosine is 1 and the
        // factor 0.5 * (1 + 1 - 0) = 1.
        factor *= correction_polarization(-v[2] / r, std::atan2(v[1], v[0]), params.pol_fraction,
                                          params.pol_angle);
      }
      // Full polarization at 90 degrees within its plane gives 0.5 * (1 + 0 - 1) = 0; skipping
      // avoids dividing by it.
      if (!(factor > 0.0)) continue;
      data[k] = static_cast<float>(data[k] / factor);
      if (variance && variance[k] >= 0.0f)
        variance[k] = static_cast<float>(variance[k] / (factor * factor));
    }
  }
  return true;
}

void correction_describe(const CorrectionParams& params, char* text, int len) {
  if (len <= 0) return;
  // Stays the result when neither correction is on.
  text[0] = '\0';
  if (params.solid_angle && params.polarization) {
    std::snprintf(text, static_cast<size_t>(len),
                  "solid angle, polarization (fraction %g, angle %g rad)", params.pol_fraction,
                  params.pol_angle);
  } else if (params.solid_angle) {
    std::snprintf(text, static_cast<size_t>(len), "solid angle");
  } else if (params.polarization) {
    std::snprintf(text, static_cast<size_t>(len), "polarization (fraction %g, angle %g rad)",
                  params.pol_fraction, params.pol_angle);
  }
}
