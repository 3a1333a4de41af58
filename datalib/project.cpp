// project: projection of an image onto one axis by integration over strips.
#include "datalib/project.h"

#include <cmath>

#include "datalib/ipol.h"

namespace {

constexpr const char* PROJECT_VERSION = "project : V1.00 2026-12-15";

// A sum is divided by a weight only when the weight's magnitude exceeds this.
constexpr float PROJECT_MINWEIGHT = 1e-30f;

// Sets the interpolation minimum to 0 for the lifetime of the guard, so that every strip that
// meets a usable weight gives a value, and restores the old minimum on every path.
struct ProjectIpolMinGuard {
  float saved;
  ProjectIpolMinGuard() : saved(Ipolmin(-1.0f)) { Ipolmin(0.0f); }
  ~ProjectIpolMinGuard() { Ipolmin(saved); }
  ProjectIpolMinGuard(const ProjectIpolMinGuard&) = delete;
  ProjectIpolMinGuard& operator=(const ProjectIpolMinGuard&) = delete;
};

// Integral of one strip with the corners (x1, y1) and (x3, y3). With variances (withvar) the
// strip is integrated with vardat when it is given, otherwise plainly with unknown variance.
struct ProjectStrip {
  int count = 0;
  float sum = 0.0f;
  float weight = 0.0f;
  float varsum = VarDummy;
  float varweight = 0.0f;
};

ProjectStrip project_strip(const float* data, const float* vardat, bool withvar, int32_t dim_1,
                           int32_t dim_2, float dummy, float ddummy, float x1, float y1, float x3,
                           float y3) {
  ProjectStrip s;
  if (withvar && vardat) {
    s.count = Isum2ldwE(data, vardat, dim_1, dim_2, dummy, ddummy, x1, y1, x3, y3, &s.sum,
                        &s.weight, &s.varsum, &s.varweight);
  } else {
    s.count = Isum2ldw(data, dim_1, dim_2, dummy, ddummy, x1, y1, x3, y3, &s.sum, &s.weight);
    s.varsum = VarDummy;
    s.varweight = std::fabs(s.weight);
  }
  return s;
}

// The mean value of an accumulated element, or initvalue without usable weight.
float project_mean(float value, float weight, float initvalue) {
  return std::fabs(weight) > PROJECT_MINWEIGHT ? value / weight : initvalue;
}

// The variance of a mean, or -1 when it is unknown or has no usable weight.
float project_var_mean(float var, float varweight) {
  return var >= 0.0f && std::fabs(varweight) > PROJECT_MINWEIGHT ? var / (varweight * varweight)
                                                                 : VarDummy;
}

// Turns element i into the mean of what it received: the accumulated weights when they are
// given, else this strip's. An element that received nothing has no weight and becomes
// initvalue with the variance -1. Whether an element is empty is decided by its weight alone,
// never by comparing its value with initvalue or the dummy, which a true integral may equal.
void project_average(float* line, float* varline, const float* lineweight,
                     const float* varlineweight, int32_t i, const ProjectStrip& s,
                     float initvalue) {
  line[i] = project_mean(line[i], lineweight ? lineweight[i] : s.weight, initvalue);
  if (varline) {
    varline[i] = project_var_mean(varline[i], varlineweight ? varlineweight[i] : s.varweight);
  }
}

}  // namespace

void project_1u(float* line, float* varline, float* lineweight, float* varlineweight, int32_t dim,
                int32_t imin, int32_t imax, float initvalue, float factor, const float* data,
                const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float /*f3_1*/,
                float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int32_t mode) {
  const float dinitvalue = DDSET(initvalue);
  const ProjectIpolMinGuard guard;
  const int32_t i0 = imin < 0 ? 0 : imin;
  const int32_t i1 = imax > dim - 1 ? dim - 1 : imax;

  if (mode == 0 || !lineweight) {
    for (int32_t i = 0; i < dim; i++) {
      line[i] = initvalue;
      if (lineweight) lineweight[i] = 0.0f;
    }
  }
  if (mode == 0 || !varlineweight) {
    for (int32_t i = 0; i < dim; i++) {
      if (varline) varline[i] = VarDummy;
      if (varlineweight) varlineweight[i] = 0.0f;
    }
  }

  float f = f1_1;
  for (int32_t i = i0; i <= i1; i++) {
    const ProjectStrip s = project_strip(data, vardat, varline != nullptr, dim_1, dim_2, dummy,
                                         ddummy, f, f1_2, f + Df_1, f3_2);
    if (s.count) {
      UPDATE(line[i], factor * s.sum, initvalue, dinitvalue);
      if (lineweight) lineweight[i] += s.weight;
      if (varline && s.varsum >= 0.0f) {
        UPDATE(varline[i], factor * factor * s.varsum, VarDummy, DDSET(VarDummy));
        if (varlineweight) varlineweight[i] += s.varweight;
      }
    }
    if (mode == 1) project_average(line, varline, lineweight, varlineweight, i, s, initvalue);
    f = f + Df_1;
  }
}

void project_1(float* line, float* varline, int32_t dim, int32_t imin, int32_t imax,
               float initvalue, float factor, const float* data, const float* vardat, int32_t dim_1,
               int32_t dim_2, float f1_1, float f3_1, float Df_1, float f1_2, float f3_2,
               float dummy, float ddummy, int32_t ave) {
  project_1u(line, varline, nullptr, nullptr, dim, imin, imax, initvalue, factor, data, vardat,
             dim_1, dim_2, f1_1, f3_1, Df_1, f1_2, f3_2, dummy, ddummy, ave);
}

void project_2(float* line, float* varline, int32_t dim, int32_t imin, int32_t imax,
               float initvalue, float factor, const float* data, const float* vardat, int32_t dim_1,
               int32_t dim_2, float f1_1, float f3_1, float f1_2, float /*f3_2*/, float Df_2,
               float dummy, float ddummy, int32_t ave) {
  const ProjectIpolMinGuard guard;
  const int32_t i0 = imin < 0 ? 0 : imin;
  const int32_t i1 = imax > dim - 1 ? dim - 1 : imax;

  for (int32_t i = 0; i < dim; i++) {
    line[i] = initvalue;
    if (varline) varline[i] = VarDummy;
  }

  float f = f1_2;
  for (int32_t i = i0; i <= i1; i++) {
    const ProjectStrip s = project_strip(data, vardat, varline != nullptr, dim_1, dim_2, dummy,
                                         ddummy, f1_1, f, f3_1, f + Df_2);
    if (s.count) {
      line[i] = factor * s.sum;
      if (varline && s.varsum >= 0.0f) varline[i] = factor * factor * s.varsum;
    }
    if (ave) project_average(line, varline, nullptr, nullptr, i, s, initvalue);
    f = f + Df_2;
  }
}

const char* project_version() {
  return PROJECT_VERSION;
}
