// ipol: sampling and integration of single-precision images at non-integer positions, leaving
// out dummy pixels and carrying variances; also the dummy-pixel convention of the whole system.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Dummy pixels
//
// A pixel whose value equals the image's dummy value D within the tolerance DD carries no data.
// The dummy is in effect only when |D| > max(DD, MinDDummy); with D = 0 there are no dummies.
// A variance below 0 (VarDummy) means that no variance is known; stored variances are tested
// against VarDummy with the tolerance DDSET(VarDummy) = 0.1.

constexpr float MinDDummy = 0.1f;  // smallest dummy tolerance
constexpr float AccDummy = 1e-5f;  // relative accuracy of a dummy value
constexpr float VarDummy = -1.0f;  // variance of a pixel whose variance is unknown

namespace ipol_detail {
constexpr float ipol_abs(float x) {
  return x < 0.0f ? -x : x;
}
constexpr float ipol_max(float a, float b) {
  return a < b ? b : a;
}
}  // namespace ipol_detail

// True when the dummy D with tolerance DD is in effect: |D| > max(DD, MinDDummy).
constexpr bool DUMMYDEFINED(float D, float DD) {
  return ipol_detail::ipol_abs(D) > ipol_detail::ipol_max(DD, MinDDummy);
}

// True when v is a dummy pixel: the dummy is in effect and |v - D| <= DD.
constexpr bool DUMMY(float v, float D, float DD) {
  return DUMMYDEFINED(D, DD) && ipol_detail::ipol_abs(v - D) <= DD;
}

// True when v carries data (not DUMMY).
constexpr bool NODUMMY(float v, float D, float DD) {
  return !DUMMY(v, D, DD);
}

// Default tolerance of the dummy D: max(MinDDummy, |D| * AccDummy).
constexpr float DDSET(float D) {
  return ipol_detail::ipol_max(MinDDummy, ipol_detail::ipol_abs(D) * AccDummy);
}

// Stores Value into Dest when Dest still holds the dummy D (tolerance DD), otherwise adds Value
// to Dest. A freshly prepared output receives the value, an accumulated one the sum.
constexpr void UPDATE(float& Dest, float Value, float D, float DD) {
  if (DUMMY(Dest, D, DD)) {
    Dest = Value;
  } else {
    Dest += Value;
  }
}

// ---------------------------------------------------------------------------------------------
// Module settings (process-wide, read by every kernel at each call)

constexpr int IPOL_NORMAL = 1;       // IPolMode: rectangles are integrated as given
constexpr int IPOL_ANTIALIASED = 2;  // IPolMode: axes narrower than a pixel are widened to one
constexpr int IPOL_EQUAL = 4;        // IPolWeight: area-weighted mean
constexpr int IPOL_WEIGHTED = 8;     // IPolWeight: inverse-variance weighted mean

constexpr double IPOLEPS = 1e-4;          // a fractional part below it lies on the pixel
constexpr float IPOL_MINWEIGHT = 1e-32f;  // smallest usable integration weight

// Sets the interpolation mode when mode is IPOL_NORMAL or IPOL_ANTIALIASED (any other value,
// e.g. 0, only asks). Returns the current mode (initially IPOL_NORMAL).
int Ipolmode(int mode);
// "normal" for 1, "antialiased" for 2, otherwise "undefined".
const char* Ipolmode2str(int mode);

// Sets the weighting when method is IPOL_EQUAL or IPOL_WEIGHTED (other values only ask).
// Returns the current weighting (initially IPOL_EQUAL).
int Ipolweight(int method);
// "equal" for 4, "weighted" for 8, otherwise "undefined".
const char* Ipolweight2str(int method);

// Sets the minimum fraction IPolMin when minimum >= 0 (a negative value only asks). A position
// or rectangle gives a value only when its valid weight reaches IPolMin times its area.
// Returns the current value (initially 0.5).
float Ipolmin(float minimum);

// Restores the initial settings (mode 1, weighting 4, minimum 0.5); for tests.
void ipol_reset();

// ---------------------------------------------------------------------------------------------
// Kernels
//
// Data holds Dim_1 * Dim_2 floats, pixel (i_1, i_2) at element i_1 + i_2 * Dim_1; VarDat, when
// given, the variances in the same layout (negative: unknown). Positions are in index units:
// the centre of pixel i lies at i and its cell spans [i - 0.5, i + 0.5], so the array covers
// [-0.5, Dim - 0.5]. Dummy and DDummy are the image's dummy value and tolerance.
//
// Each kernel returns a count: the number of pixels that contributed. A count of 0 means that
// there is no value at this position and the outputs are not to be used. The outputs are
// cleared before any early return; an absent Data gives 0. Output pointers must be valid.
// No kernel allocates.

// Bilinear weighted sum of the valid neighbours of (f_1, f_2). Along an axis whose fractional
// part is below IPOLEPS only the pixel itself is used. Neighbours outside the array and dummies
// are left out; *sum = sum of w * v, *weight = sum of w. The count becomes 0 when
// |*weight| < IPolMin, or when the position lies outside [-1, Dim) on an axis.
int Ipol2ldw(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
             float f_2, float* sum, float* weight);

// Interpolated value at (f_1, f_2): Ipol2ldw, then *value = sum / weight when the count is
// non-zero (*value = 0 otherwise).
int Ipol2ld(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
            float f_2, float* value);

// Ipol2ld along a row of n positions: for every k with ok[k] set, count[k] and value[k] are
// exactly what Ipol2ld(Data, Dim_1, Dim_2, Dummy, DDummy, f_1[k], f_2[k], &value[k]) gives
// (the same operations in the same order, so the same bits); count[k] = 0 and value[k] = 0
// where ok[k] is 0. Positions with all four neighbours inside the array take a straight path
// without calls or branches on the dummies.
void Ipol2ldRow(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy,
                const float* f_1, const float* f_2, const uint8_t* ok, int32_t n, float* value,
                int32_t* count);

// The same as Ipol2ld.
int Ipol2d(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f_1,
           float f_2, float* value);

// Integral over the rectangle with the corners (f1_1, f1_2) and (f3_1, f3_2): *sum = sum of
// w * v, *weight = sum of w over the valid pixels, w being the covered fraction of the pixel's
// cell. A negative extent on one axis gives the negative integral (sign of the area). In the
// anti-aliased mode an axis of extent <= 1 is widened to 1 about its centre and the results are
// scaled back by |area| / widened area. A rectangle that lies within one cell along an axis
// (normal mode) or misses the array gives 0. A unit square (both extents exactly 1) is the
// point interpolation Ipol2ldw at its centre. The count becomes 0 when |*weight| < 1e-32 or
// |*weight| < |area| * IPolMin.
int Isum2ldw(const float* Data, int32_t Dim_1, int32_t Dim_2, float Dummy, float DDummy, float f1_1,
             float f1_2, float f3_1, float f3_2, float* sum, float* weight);

// Rectangle integral with variances: Isum2ldwEe when the weighting is IPOL_EQUAL, Isum2ldwEw
// when it is IPOL_WEIGHTED, otherwise 0. The caller forms the mean as sum / weight and its
// variance as varsum / varweight^2 (only when varsum >= 0).
int Isum2ldwE(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
              float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
              float* weight, float* varsum, float* varweight);

// Isum2ldwE along a row of n unit squares centred at (f_1[k], f_2[k]): for every k with ok[k]
// set, count[k], sum[k], weight[k], varsum[k] and varweight[k] are exactly what
// Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, f_1[k] - 0.5f, f_2[k] - 0.5f,
// f_1[k] + 0.5f, f_2[k] + 0.5f, ...) gives; count[k] = 0 where ok[k] is 0 (the other outputs
// are then not to be used). With variances, equal weighting and the normal mode, squares that
// cover two cells on each axis inside the array take a straight path without branches on the
// dummies.
void Isum2ldwERow(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
                  float DDummy, const float* f_1, const float* f_2, const uint8_t* ok, int32_t n,
                  float* sum, float* weight, float* varsum, float* varweight, int32_t* count);

// Equal weighting: as Isum2ldw (without the unit-square shortcut), and *varsum = sum of w * q
// over the counted pixels, scaled by |area| / widened area in the anti-aliased mode; *varsum is
// -1 when any counted pixel has no variance (q < 0, or VarDat absent), and -1 when the
// rectangle is refused. *varweight = |*weight|.
int Isum2ldwEe(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight);

// Inverse-variance weighting. Pixels with q > 0 are weighted by w / q; with m the mean of 1 / q
// over them, *sum = sum(w v / q) / m, *weight = sum(w / q) / m, *varsum = sum(w) / m, and the
// count is their number. When a covered valid pixel has q = 0 exactly, the result is instead
// the area-weighted mean of the zero-variance pixels with *varsum 0. Pixels with q < 0 (all of
// them without VarDat) are left out. Sign, scaling and minimum test as Isum2ldwEe.
int Isum2ldwEw(const float* Data, const float* VarDat, int32_t Dim_1, int32_t Dim_2, float Dummy,
               float DDummy, float f1_1, float f1_2, float f3_1, float f3_2, float* sum,
               float* weight, float* varsum, float* varweight);

// Plain bilinear interpolation without dummies and without the minimum test: *value = sum of
// w * v / sum of w over the neighbours inside the array (0 when there are none or Data is
// absent).
void Ipol2(const float* Data, int32_t Dim_1, int32_t Dim_2, float f_1, float f_2, float* value);

// Block rebinning. *pOutDim_1, *pOutDim_2 are set to Dim_1, Dim_2; binning factors below 1 count
// as 1. When a factor exceeds 1 or DataOut differs from Data, every complete block of
// Bin_1 x Bin_2 pixels gives one output pixel (in memory order): the sum of its valid pixels,
// their mean when Average is non-zero, or Dummy when it has none; the output dimensions become
// Dim_1 / Bin_1 and Dim_2 / Bin_2. Data and DataOut may be the same array.
void IpolRebin2(const float* Data, int32_t Dim_1, int32_t Dim_2, float* DataOut, int32_t* pOutDim_1,
                int32_t* pOutDim_2, float Dummy, float DDummy, int32_t Bin_1, int32_t Bin_2,
                int Average);
