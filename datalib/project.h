// project: projection of a two-dimensional image onto one of its axes. Element i of the line
// is the integral of the image over a strip across the other axis, with the dummy handling and
// the variances of the rectangle integration (datalib/ipol).
#pragma once

#include <cstdint>

// Common arguments
//
// line: dim elements written by the call. varline: dim variances of the line (-1: unknown),
// or null. data: dim_1 x dim_2 values, pixel (i_1, i_2) at element i_1 + i_2 * dim_1; vardat:
// its variances in the same layout, or null. dummy, ddummy: the image's dummy value and
// tolerance. The caller guarantees the sizes; they are not tested.
//
// Coordinates are in index units: the centre of pixel i lies at i and its cell spans
// [i - 0.5, i + 0.5]. Only the elements imin .. imax, clipped to 0 .. dim - 1, are computed;
// the strip of the first computed element starts at the given lower coordinate and each
// further strip follows at the distance of the strip width (accumulated in single precision).
// A negative width lets the strips run towards lower coordinates; the integrals are then
// negative, while their means are the plain means.
//
// factor scales every integral, and its square every variance. An element that receives
// nothing keeps initvalue and the variance -1. The interpolation minimum IPolMin is 0 while
// a call runs and has its old value afterwards (the calls change process-wide state and must
// not run alongside other users of datalib/ipol). Nothing is allocated.

// Projection onto axis 1 with accumulation over several calls. Element i integrates the
// rectangle from (f, f1_2) to (f + Df_1, f3_2), f being the start of its strip (f1_1 for
// element max(imin, 0)); f3_1 is not used.
//
// lineweight, varlineweight: the accumulated weights of values and variances (dim elements
// each), or null. mode 0 starts a new accumulation: line = initvalue, varline = -1 and the
// weights 0 (a call without weight arrays always starts afresh). mode 1 adds this call's
// integrals and then turns every computed element into the mean (sum / weight, variance
// varsum / varweight^2, with the accumulated weights when the arrays are given); any other
// mode only adds. An element is "still initial" while it equals initvalue within
// DDSET(initvalue) and initvalue counts as a dummy; it is then replaced rather than added to
// (an initvalue such as 0 is never a dummy, so integrals are always added to it).
//
// With varline and vardat the strips are integrated with variances (Isum2ldwE, following the
// weighting setting); with varline but without vardat the values are integrated plainly and
// the variances stay unknown.
void project_1u(float* line, float* varline, float* lineweight, float* varlineweight, int32_t dim,
                int32_t imin, int32_t imax, float initvalue, float factor, const float* data,
                const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float f3_1,
                float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int32_t mode);

// project_1u without weight arrays and with mode = ave: the scaled integrals, or their means
// when ave is 1 (any other non-zero ave gives the integrals).
void project_1(float* line, float* varline, int32_t dim, int32_t imin, int32_t imax,
               float initvalue, float factor, const float* data, const float* vardat, int32_t dim_1,
               int32_t dim_2, float f1_1, float f3_1, float Df_1, float f1_2, float f3_2,
               float dummy, float ddummy, int32_t ave);

// Projection onto axis 2: element i integrates the rectangle from (f1_1, f) to
// (f3_1, f + Df_2), f being the start of its strip (f1_2 for element max(imin, 0)); f3_2 is not
// used. Every element starts at initvalue (variance -1) and is set to the scaled integral of
// its strip; a non-zero ave turns it into the mean.
//
// Averaging (both directions) divides by the weight of what an element received; an element
// without weight becomes initvalue with variance -1. A mean is formed even when the integral
// happens to equal initvalue or the image's dummy (a strip of negative width over a pixel of 1
// with the dummy -1, for instance).
void project_2(float* line, float* varline, int32_t dim, int32_t imin, int32_t imax,
               float initvalue, float factor, const float* data, const float* vardat, int32_t dim_1,
               int32_t dim_2, float f1_1, float f3_1, float f1_2, float f3_2, float Df_2,
               float dummy, float ddummy, int32_t ave);

// "project : V1.00 2026-12-15".
const char* project_version();
