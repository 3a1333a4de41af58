// gamma: the gamma function used by the expression library.
#include "datalib/gamma.h"

#include <cfloat>
#include <cmath>
#include <numbers>

namespace {

constexpr const char* GAMMA_VERSION = "gamma V1.01 2016-03-22";
constexpr double GAMMA_POLE = DBL_MAX;   // value returned at the poles
constexpr double GAMMA_EPS = 1e-6;       // distance from 2 at which the recurrence stops
constexpr double GAMMA_TINY = 1e-30;     // an argument this close to 0 is a pole
constexpr double GAMMA_STIRLING = 20.0;  // from here on the Stirling series is used

// Polynomial approximation of gamma(2 + b) for b in [0, 1].
double gamma_poly(double b) {
  return 0.9999999758 +
         b * (0.4227874605 +
              b * (0.4117741955 +
                   b * (0.0821117404 +
                        b * (0.0721101567 +
                             b * (0.00445114 + b * (0.0051589951 + 0.0016063118 * b))))));
}

// Stirling series of ln(gamma(a)) with z = a - 1.
double gamma_log_stirling(double a) {
  const double z = a - 1.0;
  const double z2 = z * z;
  const double z3 = z2 * z;
  const double z5 = z3 * z2;
  const double z7 = z5 * z2;
  return (z + 0.5) * std::log(z) - z + 0.5 * std::log(2.0 * std::numbers::pi) + 1.0 / (12.0 * z) -
         1.0 / (360.0 * z3) + 1.0 / (1260.0 * z5) - 1.0 / (1680.0 * z7);
}

}  // namespace

double gamma_function(double x) {
  double r = 1.0;
  double a = x;
  while (std::fabs(a - 2.0) >= GAMMA_EPS) {
    if (std::fabs(a) < GAMMA_TINY) return GAMMA_POLE;
    if (a < 2.0) {
      // Once r has underflowed (or a no longer changes when 1 is added) the walk up to 2 can only
      // end at a pole (a negative integer) or with r = 0; decide that at once instead of
      // stepping through a range that may be billions of units long.
      if (r == 0.0 || a + 1.0 == a) return (std::floor(a) == a) ? GAMMA_POLE : r;
      r = r / a;
      a = a + 1.0;
    } else {
      if (a >= GAMMA_STIRLING) return std::exp(gamma_log_stirling(a));
      if (a < 3.0) return r * gamma_poly(a - 2.0);
      a = a - 1.0;
      r = r * a;
    }
  }
  return r;
}

const char* gamma_version() {
  return GAMMA_VERSION;
}
