/*
 * Checks the interpolation routines in three ways: tables of hand-computed cases, a slow
 * double-precision reference run over random images, and bit-for-bit comparison of the row forms
 * with the point and rectangle calls they replace. Mode, weighting and minimum weight are settings
 * held by the library between calls, so most cases call ipol_reset first and then set what they
 * need. In the random part RandomRun makes an image and positions, ref_point or ref_rect computes
 * the expected result, and ref_compare turns a difference into text that is reported once at the
 * end. Pixel k covers k - 0.5 to k + 0.5 along an axis, and axis 1 runs fastest in memory.
 */
#include "datalib/ipol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datalib/ipol_map.h"

namespace {

constexpr float kTol = 1e-5f;  // hand-computed cases, single precision

// ------------------------------------------------------------------------------------------
// Dummy-pixel helpers

static_assert(DDSET(0.0f) == 0.1f);
// The expected values fit a tolerance of 1e-5 times |D| that never falls below 0.1: -2e5 gives 2,
// and the 1e6 tested further down gives 10. As static assertions they also require the helpers to
// stay usable in constant expressions.
static_assert(DDSET(VarDummy) == 0.1f);
static_assert(DDSET(-2e5f) == 2.0f);
static_assert(DUMMYDEFINED(-1.0f, 0.1f));
static_assert(!DUMMYDEFINED(0.0f, 0.1f));
static_assert(DUMMY(-1.05f, VarDummy, DDSET(VarDummy)));
static_assert(NODUMMY(2.0f, VarDummy, DDSET(VarDummy)));

TEST(IpolDummy, DefinedAndDummyTests) {
  struct Row {
    const char* name;
    float v, D, DD;
    bool defined, dummy;
  };
  // Two conditions meet in these rows. A dummy is in effect when |D| exceeds both DD and 0.1, and
  // a value then matches when it lies within DD of D. So -1.09 matches -1 with tolerance 0.1
  // because the distance is 0.09, while D = 0.1 with DD = 0 is not above 0.1 and matches nothing,
  // not even itself.
  const Row rows[] = {
      {"dummy -1, exact", -1.0f, -1.0f, 0.1f, true, true},
      {"dummy -1, at tolerance", -1.09f, -1.0f, 0.1f, true, true},
      {"dummy -1, beyond tolerance", -1.2f, -1.0f, 0.1f, true, false},
      {"dummy 0 is never in effect", 0.0f, 0.0f, 0.1f, false, false},
      {"|D| equal to the minimum tolerance", 0.1f, 0.1f, 0.0f, false, false},
      {"|D| not above a large tolerance", 0.5f, 0.5f, 0.6f, false, false},
      {"small tolerance raised to 0.1", 0.15f, 0.15f, 0.05f, true, true},
      {"large dummy with its default tolerance", 1e6f + 5.0f, 1e6f, DDSET(1e6f), true, true},
      {"negative tolerance matches nothing", 7.0f, 7.0f, -1.0f, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DUMMYDEFINED(r.D, r.DD), r.defined);
    EXPECT_EQ(DUMMY(r.v, r.D, r.DD), r.dummy);
    EXPECT_EQ(NODUMMY(r.v, r.D, r.DD), !r.dummy);
  }
  EXPECT_FLOAT_EQ(DDSET(1e6f), 10.0f);
}

TEST(IpolDummy, UpdateReplacesDummyAndAddsOtherwise) {
  struct Row {
    const char* name;
    float dest, value, D, DD, expected;
  };
  const Row rows[] = {
      {"dummy is replaced", -1.0f, 3.0f, -1.0f, 0.1f, 3.0f},
      {"value is added", 2.0f, 3.0f, -1.0f, 0.1f, 5.0f},
      {"unknown variance is replaced", -1.0f, 0.25f, VarDummy, DDSET(VarDummy), 0.25f},
      {"without dummy everything adds", 0.0f, 3.0f, 0.0f, 0.1f, 3.0f},
      {"without dummy -1 is a value", -1.0f, 3.0f, 0.0f, 0.1f, 2.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    float dest = r.dest;
    // UPDATE changes its first argument in place, so it works on a copy of the constant row.
    UPDATE(dest, r.value, r.D, r.DD);
    EXPECT_FLOAT_EQ(dest, r.expected);
  }
}

// ------------------------------------------------------------------------------------------
// Settings

TEST(IpolSettings, SetOnlyValidValuesAndAsk) {
  // An invalid argument serves as a question: 0 for mode and weighting, a negative number for the
  // minimum, and the answer is the value in force. These first lines need the settings still at
  // their defaults, because ipol_reset is called only further down.
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.5f);

  EXPECT_EQ(Ipolmode(IPOL_ANTIALIASED), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(3), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolweight(IPOL_WEIGHTED), IPOL_WEIGHTED);
  EXPECT_EQ(Ipolweight(5), IPOL_WEIGHTED);
  EXPECT_FLOAT_EQ(Ipolmin(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.0f);
  // NaN is neither below nor above zero, so a setter that merely turned away negative numbers
  // would store it. The earlier minimum of 0 must survive.
  EXPECT_FLOAT_EQ(Ipolmin(std::numeric_limits<float>::quiet_NaN()), 0.0f);

  ipol_reset();
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.5f);
}

// Modes are numbered 1 and 2 and weightings 4 and 8, so a number from one set is not a name in the
// other: weighting 1 is undefined although mode 1 exists.
TEST(IpolSettings, Names) {
  EXPECT_STREQ(Ipolmode2str(1), "normal");
  EXPECT_STREQ(Ipolmode2str(2), "antialiased");
  EXPECT_STREQ(Ipolmode2str(0), "undefined");
  EXPECT_STREQ(Ipolweight2str(4), "equal");
  EXPECT_STREQ(Ipolweight2str(8), "weighted");
  EXPECT_STREQ(Ipolweight2str(1), "undefined");
}

// ------------------------------------------------------------------------------------------
// Hand-computed cases

// 3 x 3 image, dummy -1:
//   row 0:  5  2  4
//   row 1:  1 -1  7      (pixel (1, 1) is a dummy)
//   row 2:  3  6  8
constexpr int32_t kD1 = 3;
constexpr int32_t kD2 = 3;
// Pixel (k1, k2) is element k1 + 3 * k2: the value 4 at (2, 0) is element 2, and the dummy at (1,
// 1) is element 4.
const float kImg[kD1 * kD2] = {5, 2, 4, 1, -1, 7, 3, 6, 8};
constexpr float kDummy = -1.0f;
constexpr float kDDummy = 0.1f;

TEST(IpolPoint, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    float f_1, f_2, pmin;
    int count;
    float value, weight;
  };
  // Weights are products of the bilinear factors of the neighbours that count. At (0.5, 0.5) each
  // of four neighbours has 0.25; the dummy drops out, leaving sum 2, weight 0.75 and value 8 / 3.
  // At -0.6 only pixel 0 is inside, with factor 0.4, which is below the minimum 0.5: count and
  // value are 0, but the weight 0.4 is still reported. With minimum 0 the same position gives 5.
  const Row rows[] = {
      {"exact pixel centre", 2, 0, 0.5f, 1, 4, 1},
      {"within 1e-4 of the centre", 2.00005f, 0, 0.5f, 1, 4, 1},
      {"half-way between 2 and 4", 1.5f, 0, 0.5f, 2, 3, 1},
      {"dummy among four neighbours", 0.5f, 0.5f, 0.5f, 3, (5 + 2 + 1) / 3.0f, 0.75f},
      {"on the dummy itself", 1, 1, 0.5f, 0, 0, 0},
      {"before the array, weight 0.6", -0.4f, 0, 0.5f, 1, 5, 0.6f},
      {"before the array, weight 0.4", -0.6f, 0, 0.5f, 0, 0, 0.4f},
      {"before the array, minimum 0", -0.6f, 0, 0.0f, 1, 5, 0.4f},
      {"beyond the array, weight 0.6", 2.4f, 2, 0.5f, 1, 8, 0.6f},
      {"floor below -1", -1.01f, 0, 0.0f, 0, 0, 0},
      {"floor at Dim", 3.0f, 0, 0.0f, 0, 0, 0},
      {"huge position", 1e30f, 0, 0.0f, 0, 0, 0},
      {"undefined position", nan, 0, 0.0f, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ipol_reset();
    Ipolmin(r.pmin);
    // The outputs start at 99, which none of the rows expects, so an output left unwritten on a
    // refused position shows up as a difference.
    float sum = 99, weight = 99, value = 99;
    EXPECT_EQ(Ipol2ldw(kImg, kD1, kD2, kDummy, kDDummy, r.f_1, r.f_2, &sum, &weight), r.count);
    EXPECT_NEAR(weight, r.weight, kTol);
    EXPECT_EQ(Ipol2ld(kImg, kD1, kD2, kDummy, kDDummy, r.f_1, r.f_2, &value), r.count);
    EXPECT_NEAR(value, r.value, kTol);
    EXPECT_EQ(Ipol2d(kImg, kD1, kD2, kDummy, kDDummy, r.f_1, r.f_2, &value), r.count);
  }
  ipol_reset();
  float sum = 99, weight = 99;
  EXPECT_EQ(Ipol2ldw(nullptr, kD1, kD2, kDummy, kDDummy, 1, 1, &sum, &weight), 0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
}

// Rectangle integration with variances: one row per case.
struct RectRow {
  // The corners (f1_1, f1_2) and (f3_1, f3_2) lie opposite each other and may come in either
  // order. Exchanging them on one axis makes the area negative and turns the sign of sum and
  // weight; exchanging them on both axes leaves the sign positive.
  const char* name;
  int mode, weighting;  // weighting 0: Isum2ldw without variances
  float pmin;
  float f1_1, f1_2, f3_1, f3_2;
  int count;
  float sum, weight, varsum;  // varsum checked only with variances
};

void ipol_check_rect_rows(const float* data, const float* var, int32_t d1, int32_t d2, float dummy,
                          float ddummy, const std::vector<RectRow>& rows) {
  for (const RectRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The reset comes before the setters because the library keeps its settings from the previous
    // row. Without it a row would depend on its place in the table.
    ipol_reset();
    Ipolmode(r.mode);
    Ipolmin(r.pmin);
    float sum = 99, weight = 99, varsum = 99, varweight = 99;
    int count = 0;
    if (r.weighting == 0) {
      count = Isum2ldw(data, d1, d2, dummy, ddummy, r.f1_1, r.f1_2, r.f3_1, r.f3_2, &sum, &weight);
    } else {
      Ipolweight(r.weighting);
      count = Isum2ldwE(data, var, d1, d2, dummy, ddummy, r.f1_1, r.f1_2, r.f3_1, r.f3_2, &sum,
                        &weight, &varsum, &varweight);
      EXPECT_NEAR(varsum, r.varsum, kTol);
      // The sign of a reversed rectangle goes into sum and weight but not into the variance
      // outputs, so varweight is compared with the absolute weight.
      EXPECT_NEAR(varweight, std::fabs(weight), kTol);
    }
    EXPECT_EQ(count, r.count);
    EXPECT_NEAR(sum, r.sum, kTol);
    EXPECT_NEAR(weight, r.weight, kTol);
  }
}

TEST(IpolRect, TwoByTwoWithVariances) {
  // 2 x 2 image 1 2 / 3 4; variances all 1, or one unknown.
  const float data[4] = {1, 2, 3, 4};
  const float var[4] = {1, 1, 1, 1};
  const float var_unknown[4] = {1, VarDummy, 1, 1};
  const float var_zero[4] = {1, 0, 1, 1};
  // Whole array: weight 4, varsum 4, so the variance of the mean is 4 / 16; the last cells
  // (index 2) lie beyond the array and are never read.
  ipol_check_rect_rows(
      data, var, 2, 2, kDummy, kDDummy,
      {{"whole array, equal", 1, 4, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 4, 10, 4, 4},
       {"whole array, weighted", 1, 8, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 4, 10, 4, 4},
       {"corners exchanged on axis 1", 1, 4, 0.5f, 1.5f, -0.5f, -0.5f, 1.5f, 4, -10, -4, 4},
       {"corners exchanged on both axes", 1, 4, 0.5f, 1.5f, 1.5f, -0.5f, -0.5f, 4, 10, 4, 4},
       {"pixel (1, 0) wholly", 1, 4, 0.5f, 0.5f, -0.5f, 1.5f, 0.5f, 1, 2, 1, 1},
       {"quarter of each pixel", 1, 4, 0.5f, 0, 0, 1, 1, 4, 2.5f, 1, 1}});
  // Equal weighting still uses all four pixels, but one unknown variance makes the variance of the
  // whole sum unknown, reported as -1. Inverse-variance weighting cannot weigh that pixel and
  // drops it: 1 + 3 + 4 = 8 with weight 3.
  ipol_check_rect_rows(
      data, var_unknown, 2, 2, kDummy, kDDummy,
      {{"one variance unknown, equal", 1, 4, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 4, 10, 4, -1},
       {"unknown variance is left out, weighted", 1, 8, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 3, 8, 3,
        3}});
  // In weighted mode a pixel of variance 0 outweighs all others, so only the value 2 remains, with
  // weight 1. The minimum has to be 0 in that row: with 0.5 the limit would be half of the area 4,
  // and a weight of 1 would be refused. Equal weighting simply adds 1 + 0 + 1 + 1 = 3.
  ipol_check_rect_rows(
      data, var_zero, 2, 2, kDummy, kDDummy,
      {{"zero variance wins, weighted", 1, 8, 0.0f, -0.5f, -0.5f, 1.5f, 1.5f, 1, 2, 1, 0},
       {"zero variance counts as known, equal", 1, 4, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 4, 10, 4,
        3}});
  // A missing variance array means that the variance of each pixel is unknown. Equal weighting
  // keeps its sum and loses only the variance, whereas weighted mode has no pixel left and gives
  // zeros.
  ipol_check_rect_rows(
      data, nullptr, 2, 2, kDummy, kDDummy,
      {{"no variance array, equal", 1, 4, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 4, 10, 4, -1},
       {"no variance array, weighted", 1, 8, 0.5f, -0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 0, 0}});
}

TEST(IpolRect, WithinOneCellAndAntiAliasing) {
  // Row 0: v(0, 0) = 5, v(1, 0) = 2. The rectangle spans 0.1 .. 0.3 along axis 1.
  const float v00 = 5, v10 = 2;
  // The anti-aliased mode widens 0.1 .. 0.3 about its centre 0.2 to one pixel, -0.3 .. 0.7. That
  // covers pixel 0 by 0.8 and pixel 1 by 0.2, so the mean is 0.8 * 5 + 0.2 * 2 = 4.4. Scaled back
  // to the true area 0.2, the sum is 0.88.
  const float mean = 0.8f * v00 + 0.2f * v10;
  // In normal mode 0.1 .. 0.3 crosses no cell border, the next one being at 0.5, and so gives
  // nothing. The unit square 1 .. 2 becomes the point (1.5, 1.5): its neighbours 7, 6 and 8 have
  // 0.25 each and the dummy is left out. An empty rectangle has weight 0 and is refused even with
  // minimum 0.
  ipol_check_rect_rows(
      kImg, nullptr, kD1, kD2, kDummy, kDDummy,
      {{"within one cell, normal", 1, 0, 0.5f, 0.1f, -0.5f, 0.3f, 0.5f, 0, 0, 0, 0},
       {"within one cell, anti-aliased", 2, 0, 0.5f, 0.1f, -0.5f, 0.3f, 0.5f, 2, 0.2f * mean, 0.2f,
        0},
       {"reversed axis 1, anti-aliased", 2, 0, 0.5f, 0.3f, -0.5f, 0.1f, 0.5f, 2, -0.2f * mean,
        -0.2f, 0},
       {"reversed axis 1, anti-aliased, equal", 2, 4, 0.5f, 0.3f, -0.5f, 0.1f, 0.5f, 2,
        -0.2f * mean, -0.2f, -1},
       {"empty rectangle, anti-aliased", 2, 0, 0.0f, 0.1f, 0, 0.1f, 0.7f, 0, 0, 0, 0},
       {"unit square is the point interpolation", 1, 0, 0.5f, 1, 1, 2, 2, 3, (7 + 6 + 8) * 0.25f,
        0.75f, 0},
       {"misses the array", 1, 0, 0.0f, 2.5f, 0, 4, 1, 0, 0, 0, 0},
       {"ends before the array", 1, 0, 0.0f, -3, 0, -0.6f, 1, 0, 0, 0, 0}});

  // Anti-aliased with variances: factor 0.2 on sum and weight, and on varsum.
  const float var[kD1 * kD2] = {2, 4, 1, 1, 1, 1, 1, 1, 1};
  ipol_check_rect_rows(kImg, var, kD1, kD2, kDummy, kDDummy,
                       {{"anti-aliased, equal", 2, 4, 0.5f, 0.1f, -0.5f, 0.3f, 0.5f, 2, 0.2f * mean,
                         0.2f, 0.2f * (0.8f * 2 + 0.2f * 4)},
                        {"reversed, anti-aliased, variance stays positive", 2, 4, 0.5f, 0.3f, -0.5f,
                         0.1f, 0.5f, 2, -0.2f * mean, -0.2f, 0.2f * (0.8f * 2 + 0.2f * 4)}});
}

TEST(IpolRect, BordersAndUncoveredCells) {
  // One row 5 2 4 with variances 1, 0, 1.
  const float row[3] = {5, 2, 4};
  const float var[3] = {1, 0, 1};
  // The first two rows need minimum 0: the rectangle is 2.3 wide and covers 0.8 of the array, less
  // than half of its area. The unit square covers 0.7 of area 1 and passes with 0.5. In the last
  // row weight 1 exactly equals the limit 0.5 * 2, and a weight on the limit is accepted.
  ipol_check_rect_rows(
      row, var, 3, 1, kDummy, kDDummy,
      // From far below the array to 0.3: cell 0 is covered by 0.8, like the mirror case at
      // the upper border.
      {{"lower border", 1, 4, 0.0f, -2, -0.5f, 0.3f, 0.5f, 1, 0.8f * 5, 0.8f, 0.8f},
       {"upper border", 1, 4, 0.0f, 1.7f, -0.5f, 4, 0.5f, 1, 0.8f * 4, 0.8f, 0.8f},
       {"lower border, unit square", 1, 4, 0.5f, -0.8f, -0.5f, 0.2f, 0.5f, 1, 0.7f * 5, 0.7f, 0.7f},
       // Cell 0 exactly: the neighbour with variance 0 is not covered and does not count.
       {"aligned cell beside zero variance, weighted", 1, 8, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 1, 5,
        1, 1},
       {"aligned cell beside zero variance, equal", 1, 4, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 1, 5, 1,
        1},
       {"zero variance covered, weighted", 1, 8, 0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 1, 2, 1, 0}});
}

TEST(IpolRect, WeightedMeanOfUnequalVariances) {
  // Two whole pixels 1 and 4 with variances 1 and 4: inverse-variance mean (1 + 1) / 1.25 =
  // 1.6, its variance 1 / 1.25 = 0.8 = varsum / varweight^2.
  const float row[2] = {1, 4};
  const float var[2] = {1, 4};
  // Isum2ldwE picks its weighting from this setting. Isum2ldwEw, called further down, has the
  // weighting fixed by its name.
  Ipolweight(IPOL_WEIGHTED);
  float sum, weight, varsum, varweight;
  EXPECT_EQ(Isum2ldwE(row, var, 2, 1, kDummy, kDDummy, -0.5f, -0.5f, 1.5f, 0.5f, &sum, &weight,
                      &varsum, &varweight),
            2);
  EXPECT_NEAR(sum / weight, 1.6f, kTol);
  EXPECT_NEAR(varsum / (varweight * varweight), 0.8f, kTol);
  // Equal variances sigma^2 over n whole pixels give sigma^2 / n.
  const float var_eq[2] = {3, 3};
  EXPECT_EQ(Isum2ldwEw(row, var_eq, 2, 1, kDummy, kDDummy, -0.5f, -0.5f, 1.5f, 0.5f, &sum, &weight,
                       &varsum, &varweight),
            2);
  EXPECT_NEAR(sum / weight, 2.5f, kTol);
  EXPECT_NEAR(varsum / (varweight * varweight), 1.5f, kTol);
}

// Absent data must clear the outputs, not leave the 9s. The variance sum becomes VarDummy because
// 0 would read as a known variance of zero. Both weightings are tried since Isum2ldwE takes a
// different path for each.
TEST(IpolRect, AbsentDataClearsOutputs) {
  float sum = 9, weight = 9, varsum = 9, varweight = 9;
  EXPECT_EQ(Isum2ldw(nullptr, 2, 2, 0, 0.1f, 0, 0, 1.5f, 1.5f, &sum, &weight), 0);
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(weight, 0.0f);
  for (int w : {IPOL_EQUAL, IPOL_WEIGHTED}) {
    Ipolweight(w);
    sum = weight = varsum = varweight = 9;
    EXPECT_EQ(Isum2ldwE(nullptr, nullptr, 2, 2, 0, 0.1f, 0, 0, 1.5f, 1.5f, &sum, &weight, &varsum,
                        &varweight),
              0);
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(varsum, VarDummy);
    EXPECT_EQ(varweight, 0.0f);
  }
}

// ------------------------------------------------------------------------------------------
// Ipol2 and IpolRebin2

TEST(IpolPlain, Ipol2IgnoresDummiesAndStaysInside) {
  float value = 9;
  Ipol2(kImg, kD1, kD2, 0.5f, 0.5f, &value);
  EXPECT_NEAR(value, (5 + 2 + 1 - 1) / 4.0f, kTol);
  // At the last pixel's outer edge only that pixel is inside.
  Ipol2(kImg, kD1, kD2, 2.5f, 2, &value);
  EXPECT_NEAR(value, 8, kTol);
  // At -0.9 only pixel 0 is inside, with factor 0.1, yet the result is the full value 5. So Ipol2
  // divides by the weight found inside the array, and the minimum weight does not refuse the
  // position. With no neighbour inside, as at 5, the result is 0.
  Ipol2(kImg, kD1, kD2, -0.9f, 0, &value);
  EXPECT_NEAR(value, 5, kTol);
  Ipol2(kImg, kD1, kD2, 5, 0, &value);
  EXPECT_EQ(value, 0.0f);
}

TEST(IpolPlain, Rebin2) {
  // 5 x 3 image with dummies -1: bins of 2 x 2 give 2 x 1 pixels.
  const float in[15] = {1, 3, -1, -1, 9, 5, -1, -1, -1, 9, 9, 9, 9, 9, 9};
  struct Row {
    const char* name;
    int32_t b_1, b_2;
    int average;
    int32_t od_1, od_2;
    std::vector<float> out;
  };
  // The first bin holds 1, 3, 5 and a dummy: sum 9, and mean 3 because the divisor is the number
  // of valid pixels, not the bin size. The second bin has only dummies and stays a dummy. The
  // fifth column and third row do not fill a bin and are dropped, so 5 x 3 becomes 2 x 1.
  const Row rows[] = {
      {"sum", 2, 2, 0, 2, 1, {9, -1}},
      {"mean", 2, 2, 1, 2, 1, {3, -1}},
      {"factor below 1 counts as 1, copy",
       0,
       1,
       0,
       5,
       3,
       {1, 3, -1, -1, 9, 5, -1, -1, -1, 9, 9, 9, 9, 9, 9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<float> out(15, 0.0f);
    int32_t od_1 = 0, od_2 = 0;
    IpolRebin2(in, 5, 3, out.data(), &od_1, &od_2, -1, 0.1f, r.b_1, r.b_2, r.average);
    // The sizes are asserted before the pixels are read, because the output is packed with the new
    // row length and pixels laid out for another size would be compared at the wrong places.
    ASSERT_EQ(od_1, r.od_1);
    ASSERT_EQ(od_2, r.od_2);
    for (size_t i = 0; i < r.out.size(); ++i) EXPECT_FLOAT_EQ(out[i], r.out[i]) << i;
  }
  // In place, same result.
  std::vector<float> same(in, in + 15);
  int32_t od_1 = 0, od_2 = 0;
  // Input and output share one buffer, so no output pixel may overwrite an input pixel that a
  // later bin still needs.
  IpolRebin2(same.data(), 5, 3, same.data(), &od_1, &od_2, -1, 0.1f, 2, 2, 1);
  EXPECT_EQ(od_1, 2);
  EXPECT_EQ(od_2, 1);
  EXPECT_FLOAT_EQ(same[0], 3);
  EXPECT_FLOAT_EQ(same[1], -1);
}

// ------------------------------------------------------------------------------------------
// Brute-force reference on random images
//
// The reference follows the definitions directly: bilinear factors of the neighbours for a
// point; for a rectangle the overlap length of the rectangle with each cell [k - 0.5, k + 0.5]
// of the array, per axis, the product being the pixel weight; widening of narrow axes in the
// anti-aliased mode; the minimum weight. All in double precision.

struct RefImage {
  int32_t d1 = 7;
  int32_t d2 = 5;
  std::vector<float> data;
  std::vector<float> var;
  bool has_var = true;
  float dummy = 0;
  float ddummy = 0.1f;
  // The 0.1 floor applies to the question whether a dummy is in effect, while the distance is
  // compared with the tolerance as given. The default dummy 0 is therefore never in effect, and a
  // pixel of value 0 counts as data.
  bool is_dummy(float v) const {
    return std::fabs(dummy) > std::max(ddummy, 0.1f) && std::fabs(v - dummy) <= ddummy;
  }
  // A negative variance means unknown, so an image without variances looks like one in which all
  // of them are unknown.
  float q(int32_t k1, int32_t k2) const { return has_var ? var[k1 + k2 * d1] : -1.0f; }
};

struct RefResult {
  int count = 0;
  double sum = 0, weight = 0, varsum = -1;
  bool count_ambiguous = false;  // the weight lies on the minimum within rounding
};

// Minimum-weight test: count 0 below the limit; near it either answer is accepted.
void ref_minimum(RefResult& r, double limit) {
  // The tested code works in single precision and may land on the other side of the limit from
  // this double. Within 1e-5 of it, relative above 1, the result is marked as ambiguous and
  // ref_compare accepts a refusal by either side.
  const double aw = std::fabs(r.weight);
  r.count_ambiguous = std::fabs(aw - limit) <= 1e-5 * std::max(1.0, limit);
  // Only the count is cleared; sum and weight keep what was gathered, as the library also reports
  // them for a refused position. The tiny bound refuses a weight of zero when the limit itself is
  // 0.
  if (aw < 1e-32 || aw < limit) r.count = 0;
}

RefResult ref_point(const RefImage& im, float f1, float f2, double pmin) {
  RefResult r;
  // Neighbours along one axis: floor(f) and floor(f) + 1 with factors 1 - r and r, only
  // floor(f) when r < 1e-4.
  struct Nb {
    double i;
    double w;
  };
  auto neighbours = [](float f, Nb out[2]) {
    const double i = std::floor(static_cast<double>(f));
    // The fraction stays in single precision because the choice between one and two neighbours at
    // 1e-4 depends on its rounding. For 2.00005 it is about 5e-5, so pixel 2 gets the whole factor
    // and pixel 3 is not looked at.
    const float rr = f - static_cast<float>(i);
    if (rr < 1e-4) {
      out[0] = {i, 1.0};
      return 1;
    }
    out[0] = {i, 1.0 - rr};
    out[1] = {i + 1, rr};
    return 2;
  };
  // A floor of -1 is let through because the upper neighbour is then pixel 0: at -0.4 that pixel
  // has factor 0.6. Positions must be finite, as RandomRun::position makes them, since NaN would
  // pass these comparisons.
  if (std::floor(f1) < -1 || std::floor(f1) >= im.d1 || std::floor(f2) < -1 ||
      std::floor(f2) >= im.d2) {
    r.varsum = 0;
    return r;
  }
  Nb a[2], b[2];
  const int na = neighbours(f1, a), nb = neighbours(f2, b);
  for (int j = 0; j < nb; ++j) {
    for (int i = 0; i < na; ++i) {
      if (a[i].i < 0 || a[i].i >= im.d1 || b[j].i < 0 || b[j].i >= im.d2) continue;
      const float v = im.data[static_cast<size_t>(a[i].i + b[j].i * im.d1)];
      if (im.is_dummy(v)) continue;
      const double w = a[i].w * b[j].w;
      r.weight += w;
      r.sum += w * v;
      ++r.count;
    }
  }
  ref_minimum(r, pmin);
  return r;
}

// weighting: 0 without variances (Isum2ldw), IPOL_EQUAL or IPOL_WEIGHTED.
RefResult ref_rect(const RefImage& im, float f1_1, float f1_2, float f3_1, float f3_2, int mode,
                   int weighting, double pmin) {
  // Without variances, a square of exactly one pixel in forward direction is computed as a point
  // at its centre. The results can differ from the overlap sum: within 1e-4 of a pixel centre the
  // point form takes one neighbour with factor 1, while the overlaps would still share the weight
  // between two.
  if (weighting == 0 && f3_1 - f1_1 == 1.0f && f3_2 - f1_2 == 1.0f) {
    return ref_point(im, f1_1 + 0.5f, f1_2 + 0.5f, pmin);
  }
  RefResult r;
  // The area keeps its sign: negative when one axis is reversed, positive again when both are. The
  // bounds are sorted afterwards, so the sign has to be carried separately.
  const double A = (static_cast<double>(f3_1) - f1_1) * (static_cast<double>(f3_2) - f1_2);
  double lo[2] = {std::min(f1_1, f3_1), std::min(f1_2, f3_2)};
  double hi[2] = {std::max(f1_1, f3_1), std::max(f1_2, f3_2)};
  const double sign = A < 0 ? -1.0 : 1.0;
  double scale = 1.0;
  if (mode == IPOL_ANTIALIASED) {
    // An axis no wider than one pixel is stretched to one pixel about its centre. The scale then
    // brings sum and weight back to the true area; for 0.1 .. 0.3 by one pixel it is 0.2. When no
    // axis changes, the scale is 1.
    for (int n = 0; n < 2; ++n) {
      if (hi[n] - lo[n] <= 1.0) {
        const double c = 0.5 * (lo[n] + hi[n]);
        lo[n] = c - 0.5;
        hi[n] = c + 0.5;
      }
    }
    scale = std::fabs(A) / ((hi[0] - lo[0]) * (hi[1] - lo[1]));
  }
  const int32_t dim[2] = {im.d1, im.d2};
  for (int n = 0; n < 2; ++n) {
    const bool misses = hi[n] < -0.5 || lo[n] >= dim[n] - 0.5;
    // The first cell boundary above lo must lie within the rectangle.
    const bool crosses = std::floor(lo[n] + 0.5) + 0.5 <= hi[n];
    // In normal mode a rectangle from 0.1 to 0.3 ends before the first border at 0.5 and gives an
    // empty result. Once widened to -0.3 .. 0.7 it reaches that border and is summed. Both axes
    // must pass.
    if (misses || !crosses) return r;
  }
  // The length of rectangle axis n that falls within cell k, cut off at zero where they do not
  // meet. The product over both axes is the pixel's weight, so a cell that is merely touched has
  // weight 0 and is not counted.
  auto overlap = [&](int n, int32_t k) {
    return std::max(0.0, std::min(hi[n], k + 0.5) - std::max(lo[n], k - 0.5));
  };
  int count = 0, varcount = 0;
  double S = 0, W = 0, V = 0;  // equal weighting
  int nz = 0, npos = 0;        // weighted: zero and positive variances
  double zS = 0, zW = 0, pS = 0, pW = 0, pP = 0, pQ = 0;
  for (int32_t k2 = 0; k2 < im.d2; ++k2) {
    for (int32_t k1 = 0; k1 < im.d1; ++k1) {
      const double w = overlap(0, k1) * overlap(1, k2);
      if (w <= 0) continue;
      const float v = im.data[static_cast<size_t>(k1 + k2 * im.d1)];
      if (im.is_dummy(v)) continue;
      const double q = im.q(k1, k2);
      ++count;
      S += w * v;
      W += w;
      // Known variances are counted apart from the pixels. If the two counts differ at the end,
      // some pixel had no variance and the total is reported as unknown.
      if (q >= 0) {
        ++varcount;
        V += w * q;
      }
      // Zero and positive variances are gathered separately because the weight 1 / q has no finite
      // value at zero. Which set is used is decided after all pixels have been seen.
      if (q == 0) {
        ++nz;
        zS += w * v;
        zW += w;
      } else if (q > 0) {
        ++npos;
        pS += w / q * v;
        pW += w / q;
        pP += w;
        pQ += 1 / q;
      }
    }
  }
  if (weighting == IPOL_WEIGHTED) {
    if (nz > 0) {
      count = varcount = nz;
      S = zS;
      W = zW;
      V = 0;
    } else if (npos > 0) {
      // Dividing by the mean inverse variance brings the weights back to pixel units, so the
      // minimum weight means the same as with equal weighting. For values 1 and 4 with variances 1
      // and 4 over two whole pixels, m = 1.25 / 2 = 0.625, the weight is 1.25 / 0.625 = 2, and sum
      // and variance sum are both 2 / 0.625 = 3.2.
      const double m = pQ / npos;
      count = varcount = npos;
      S = pS / m;
      W = pW / m;
      V = pP / m;
    } else {
      count = varcount = 0;
      S = W = V = 0;
    }
  }
  r.count = count;
  r.sum = sign * scale * S;
  r.weight = sign * scale * W;
  // The variance sum takes the scale but not the sign, so it stays positive for a reversed
  // rectangle, and -1 remains free to mean unknown.
  r.varsum = count == varcount ? scale * V : -1.0;
  // The limit is a share of the rectangle's original area, including any part outside the array.
  // For area 4 and minimum 0.5, a weight below 2 is refused.
  ref_minimum(r, std::fabs(A) * pmin);
  return r;
}

// Compares one result with the reference; returns a description of the first difference.
std::string ref_compare(const RefResult& ref, int count, float sum, float weight,
                        const float* varsum, const float* varweight) {
  // The tolerance is absolute for values up to 1 and relative above, so that sums near zero do not
  // ask for more digits than single precision gives.
  auto close = [](double want, float got) {
    return std::fabs(want - got) <= 1e-4 * std::max(1.0, std::fabs(want));
  };
  std::string msg;
  // An ambiguous weight excuses only a refusal by one side. Two different counts above zero remain
  // a difference. Sum and weight are compared below even when the count is 0.
  if (count != ref.count && !(ref.count_ambiguous && (count == 0 || ref.count == 0))) {
    msg += " count " + std::to_string(count) + " want " + std::to_string(ref.count);
  }
  if (!close(ref.sum, sum))
    msg += " sum " + std::to_string(sum) + " want " + std::to_string(ref.sum);
  if (!close(ref.weight, weight)) {
    msg += " weight " + std::to_string(weight) + " want " + std::to_string(ref.weight);
  }
  if (varsum != nullptr && ref.count > 0) {
    if (!close(ref.varsum, *varsum)) {
      msg += " varsum " + std::to_string(*varsum) + " want " + std::to_string(ref.varsum);
    }
    if (!close(std::fabs(ref.weight), *varweight)) msg += " varweight";
  }
  return msg;
}

// The seed is fixed, so a failing image comes back on the next run with the same standard library.
// All draws share one generator: an added, removed or reordered draw changes all the images and
// positions that follow.
struct RandomRun {
  std::mt19937 rng{20240611u};
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  // A value on the grid of step 1 / den within [a, b].
  float grid(float a, float b, int den) {
    // Integers are drawn and then divided, and the steps used here are powers of two. The results
    // are therefore exact in single precision and land precisely on centres, cell borders and unit
    // extents: with den 2, values such as -1.5 or 3.
    const int lo = static_cast<int>(std::ceil(a * den));
    const int hi = static_cast<int>(std::floor(b * den));
    return static_cast<float>(std::uniform_int_distribution<int>(lo, hi)(rng)) / den;
  }
  float position(float a, float b) {
    const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
    if (kind == 0) return grid(a, b, 2);  // centres and cell borders
    if (kind == 1) {                      // next to a centre, on both sides of 1e-4
      return static_cast<float>(grid(a, b, 1)) + uniform(-2e-4f, 2e-4f);
    }
    return grid(a, b, 64);
  }
  float extent() {
    // Half of the draws are a pixel or wider and the others a pixel or narrower, where the
    // anti-aliased mode and the unit-square case differ from the plain sum. Added to a start on
    // the grid, a unit extent is exact and meets the equality test in ref_rect.
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    const float sign = chance(0.3) ? -1.0f : 1.0f;
    if (kind == 0) return sign;                   // unit extent
    if (kind == 1) return sign * grid(0, 1, 64);  // narrower than a pixel
    if (kind == 2) return sign * grid(0, 1, 4);   // quarters, often exactly 0 or 1
    return sign * grid(1, 5, 64);                 // wide
  }
  RefImage image() {
    RefImage im;
    // The three kinds are a dummy near the data range, no dummy in effect, and a dummy far outside
    // the range. With dummy -1 and tolerance 0.1, a random value such as -0.95 also becomes a
    // dummy.
    const int dummy_kind = std::uniform_int_distribution<int>(0, 2)(rng);
    im.dummy = dummy_kind == 0 ? -1.0f : (dummy_kind == 1 ? 0.0f : 1e6f);
    im.ddummy = DDSET(im.dummy);
    im.has_var = chance(0.85);
    const bool zeros = chance(0.4);
    const size_t n = static_cast<size_t>(im.d1 * im.d2);
    im.data.resize(n);
    im.var.resize(n);
    for (size_t i = 0; i < n; ++i) {
      im.data[i] = chance(0.25) ? im.dummy : uniform(-2, 10);
      if (chance(0.05)) im.data[i] = 0;  // a value that is only a dummy when D is 0
      // One draw picks the class, so the classes cannot overlap: below 0.15 the variance is
      // unknown, from there to 0.25 it is zero if this image has zeros, otherwise positive. The
      // lower bound 0.25 keeps an inverse variance at 4 or less.
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      im.var[i] = u < 0.15 ? VarDummy : (zeros && u < 0.25 ? 0.0f : uniform(0.25f, 4));
    }
    return im;
  }
};

TEST(IpolReference, RandomImagesPointsAndRectangles) {
  RandomRun run;
  const float pmins[] = {0.0f, 0.25f, 0.5f, 1.0f};
  int failures = 0;
  std::string first;
  // How often the interesting branches were met.
  int points_valued = 0, points_refused = 0, rects_valued = 0, rects_refused = 0;
  int varsum_unknown = 0, reversed = 0, zero_variance = 0;
  auto note = [&](const std::string& what, const std::string& msg) {
    if (msg.empty()) return;
    // All differences are counted, but only the first five are described, so a broken routine does
    // not flood the output with thousands of lines.
    if (failures++ < 5) first += what + ":" + msg + "\n";
  };
  for (int image = 0; image < 300; ++image) {
    const RefImage im = run.image();
    const float* var = im.has_var ? im.var.data() : nullptr;
    for (int k = 0; k < 40; ++k) {
      const float pmin = pmins[std::uniform_int_distribution<int>(0, 3)(run.rng)];
      ipol_reset();
      Ipolmin(pmin);
      // Point interpolation.
      const float f_1 = run.position(-2, 8), f_2 = run.position(-2, 6);
      float sum, weight, value;
      const int c =
          Ipol2ldw(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, f_1, f_2, &sum, &weight);
      const RefResult rp = ref_point(im, f_1, f_2, pmin);
      const std::string where = "image " + std::to_string(image) + " point (" +
                                std::to_string(f_1) + ", " + std::to_string(f_2) + ") pmin " +
                                std::to_string(pmin);
      note(where, ref_compare(rp, c, sum, weight, nullptr, nullptr));
      (rp.count > 0 ? points_valued : points_refused)++;
      // The value is compared only when both sides accepted the position. Near the minimum weight
      // one of them may have refused it, and the reference would have no mean to offer.
      if (Ipol2ld(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, f_1, f_2, &value) > 0 &&
          rp.count > 0) {
        note(where + " value",
             std::fabs(value - rp.sum / rp.weight) <= 1e-4 * (1 + std::fabs(value))
                 ? ""
                 : " value " + std::to_string(value));
      }
      // Rectangles in both modes and every weighting.
      const float f1_1 = run.position(-3, 9), f1_2 = run.position(-3, 7);
      const float f3_1 = f1_1 + run.extent(), f3_2 = f1_2 + run.extent();
      // Counts rectangles with exactly one axis running backwards, which turns the sign of the
      // result when the area is not empty.
      if ((f3_1 < f1_1) != (f3_2 < f1_2)) ++reversed;
      for (int mode : {IPOL_NORMAL, IPOL_ANTIALIASED}) {
        Ipolmode(mode);
        const std::string rwhere = "image " + std::to_string(image) + " rect (" +
                                   std::to_string(f1_1) + ", " + std::to_string(f1_2) + ")-(" +
                                   std::to_string(f3_1) + ", " + std::to_string(f3_2) + ") mode " +
                                   std::to_string(mode) + " pmin " + std::to_string(pmin);
        int cr = Isum2ldw(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, f1_1, f1_2, f3_1, f3_2,
                          &sum, &weight);
        const RefResult rr = ref_rect(im, f1_1, f1_2, f3_1, f3_2, mode, 0, pmin);
        note(rwhere + " Isum2ldw", ref_compare(rr, cr, sum, weight, nullptr, nullptr));
        (rr.count > 0 ? rects_valued : rects_refused)++;
        for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED}) {
          float vs, vw;
          const RefResult re = ref_rect(im, f1_1, f1_2, f3_1, f3_2, mode, weighting, pmin);
          Ipolweight(weighting);
          cr = Isum2ldwE(im.data.data(), var, im.d1, im.d2, im.dummy, im.ddummy, f1_1, f1_2, f3_1,
                         f3_2, &sum, &weight, &vs, &vw);
          note(rwhere + (weighting == IPOL_EQUAL ? " equal" : " weighted"),
               ref_compare(re, cr, sum, weight, &vs, &vw));
          // The named form gives the same as the dispatch by the setting.
          float s2, w2, vs2, vw2;
          const int c2 = (weighting == IPOL_EQUAL ? Isum2ldwEe : Isum2ldwEw)(
              im.data.data(), var, im.d1, im.d2, im.dummy, im.ddummy, f1_1, f1_2, f3_1, f3_2, &s2,
              &w2, &vs2, &vw2);
          // Exact equality is asked here, not a tolerance, and also for refused rectangles: the
          // setting may choose the routine but must not change its result.
          if (c2 != cr || s2 != sum || w2 != weight || vs2 != vs || vw2 != vw) {
            note(rwhere, " named form differs from Isum2ldwE");
          }
          if (re.count > 0 && re.varsum < 0) ++varsum_unknown;
          if (weighting == IPOL_WEIGHTED && re.count > 0 && re.varsum == 0) ++zero_variance;
        }
      }
    }
  }
  // The lower bounds on the counters keep the comparison meaningful. If a change to RandomRun
  // starved one branch, there would be no differences to find, but its counter would fail.
  EXPECT_EQ(failures, 0) << first;
  // The random cases reach every branch often enough to matter.
  EXPECT_GT(points_valued, 1000);
  EXPECT_GT(points_refused, 1000);
  EXPECT_GT(rects_valued, 1000);
  EXPECT_GT(rects_refused, 1000);
  EXPECT_GT(varsum_unknown, 300);
  EXPECT_GT(reversed, 1000);
  EXPECT_GT(zero_variance, 100);
}

// The row forms give the bits of Ipol2ld at every position: inside, on the borders, on and next
// to pixel centres, outside, undefined and huge positions, switched-off pixels, every minimum.
// The forms: Ipol2ldRow, and IpolMapRow through the precomputed positions with each variant
// of its kernel (skipped where the processor lacks it).
constexpr int ROW_FORM_IPOL2LDROW = -1;

// The name of a row form in the test names: the variant of the map kernel, else the reference.
std::string row_form_name(int form, const char* reference) {
  // The reference name is used for any form that is not a map kernel, which here is -1. GoogleTest
  // wants these names unique within a suite and made of letters and digits.
  switch (form) {
    case IPOL_MAP_PLAIN:
      return "MapPlain";
    case IPOL_MAP_AVX2:
      return "MapAvx2";
    case IPOL_MAP_AVX512:
      return "MapAvx512";
    default:
      return reference;
  }
}

class IpolRowForm : public ::testing::TestWithParam<int> {};

TEST_P(IpolRowForm, IsPointFormBitForBit) {
  const int form = GetParam();
  if (form != ROW_FORM_IPOL2LDROW) {
    // Support is asked before the kernel is chosen, since an unsupported instruction would end the
    // whole test program. The assertion then makes sure that the wanted kernel is really in use
    // and not another one standing in for it.
    if (!IpolMapVariantSupported(form)) GTEST_SKIP() << "variant not run by this processor";
    ASSERT_EQ(IpolMapVariant(form), form);
  }
  RandomRun run;
  const float pmins[] = {0.0f, 0.25f, 0.5f, 1.0f};
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       3e9f,
                       -3e9f,
                       -1.0f,
                       -0.5f,
                       -1e-7f,
                       7.0f,
                       6.9999995f};
  int differ = 0, fast_valued = 0;
  std::string first;
  for (int image = 0; image < 200; ++image) {
    const RefImage im = run.image();
    ipol_reset();
    Ipolmin(pmins[image % 4]);
    // 67 is 8 * 8 + 3 and 4 * 16 + 3, so three positions remain after the full vectors of 8 or 16
    // floats.
    constexpr int n = 67;  // a tail after the full vectors
    std::vector<float> f_1(n), f_2(n), value(n, 99.0f);
    // Values and counts start at 99 and are checked for switched-off pixels too, so the row forms
    // must write zeros there and may not skip the element.
    std::vector<int32_t> count(n, 99);
    std::vector<uint8_t> ok(n);
    for (int k = 0; k < n; ++k) {
      // The offset 3 makes the two axes take different odd values when both are replaced at the
      // same k. The list includes 7, the first position past the image on axis 1, and the nearest
      // float below it, which still has pixel 6 as a neighbour.
      f_1[k] = run.chance(0.05) ? odd[k % 10] : run.position(-2, 8);
      f_2[k] = run.chance(0.05) ? odd[(k + 3) % 10] : run.position(-2, 6);
      ok[k] = run.chance(0.9) ? 1 : 0;
    }
    if (form == ROW_FORM_IPOL2LDROW) {
      Ipol2ldRow(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, f_1.data(), f_2.data(),
                 ok.data(), n, value.data(), count.data());
    } else {
      // All images have the same size, so if it did not fit, every image would be skipped. The
      // demand on fast_valued at the end would then fail, and the test could not pass without
      // comparing anything.
      if (!IpolMapFits(im.d1, im.d2)) continue;
      std::vector<uint32_t> base(n);
      std::vector<float> r_1(n), r_2(n);
      IpolMapBuild(im.d1, im.d2, f_1.data(), f_2.data(), ok.data(), n, base.data(), r_1.data(),
                   r_2.data());
      IpolMapRow(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, base.data(), r_1.data(),
                 r_2.data(), n, value.data(), count.data());
      // The form gives the positions back.
      std::vector<float> g_1(n), g_2(n);
      std::vector<uint8_t> back(n);
      IpolMapPositions(im.d1, base.data(), r_1.data(), r_2.data(), n, g_1.data(), g_2.data(),
                       back.data());
      for (int k = 0; k < n; ++k) {
        // Bytes are compared because NaN is unequal to itself and -0 equals 0; a position has to
        // come back with the same bits. For a switched-off pixel only the flag must return.
        const bool same =
            back[k] == ok[k] && (!ok[k] || (std::memcmp(&g_1[k], &f_1[k], sizeof(float)) == 0 &&
                                            std::memcmp(&g_2[k], &f_2[k], sizeof(float)) == 0));
        if (!same && differ++ < 5) first += "positions back differ at " + std::to_string(k) + "\n";
      }
    }
    for (int k = 0; k < n; ++k) {
      float want = 0.0f;
      const int c =
          ok[k] ? Ipol2ld(im.data.data(), im.d1, im.d2, im.dummy, im.ddummy, f_1[k], f_2[k], &want)
                : 0;
      if (c != count[k] || std::memcmp(&want, &value[k], sizeof want) != 0) {
        if (differ++ < 5) {
          first += "image " + std::to_string(image) + " (" + std::to_string(f_1[k]) + ", " +
                   std::to_string(f_2[k]) + ") count " + std::to_string(count[k]) + " want " +
                   std::to_string(c) + "\n";
        }
      }
      if (c > 0 && f_1[k] > 0.5f && f_1[k] < 6.5f && f_2[k] > 0.5f && f_2[k] < 4.5f) ++fast_valued;
    }
  }
  ipol_reset();
  // The chosen kernel outlasts the test, as IpolMapRow takes no argument for it. Passing -1 at the
  // end keeps this form from being carried into the tests that follow.
  IpolMapVariant(-1);
  EXPECT_EQ(differ, 0) << first;
  EXPECT_GT(fast_valued, 1500);
}

INSTANTIATE_TEST_SUITE_P(IpolReference, IpolRowForm,
                         ::testing::Values(ROW_FORM_IPOL2LDROW, IPOL_MAP_PLAIN, IPOL_MAP_AVX2,
                                           IPOL_MAP_AVX512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return row_form_name(info.param, "Ipol2ldRow");
                         });

// The row forms of the unit-square integral give the bits of Isum2ldwE in every mode and
// weighting, with and without variances: Isum2ldwERow, and IpolMapSquareRow through the
// precomputed squares with each variant of its kernel (skipped where the processor lacks it).
class IpolSquareForm : public ::testing::TestWithParam<int> {};

TEST_P(IpolSquareForm, IsIsum2ldwEBitForBit) {
  const int form = GetParam();
  if (form != ROW_FORM_IPOL2LDROW) {
    if (!IpolMapVariantSupported(form)) GTEST_SKIP() << "variant not run by this processor";
    ASSERT_EQ(IpolMapVariant(form), form);
  }
  RandomRun run;
  const float pmins[] = {0.0f, 0.25f, 0.5f, 1.0f};
  const int modes[] = {IPOL_NORMAL, IPOL_ANTIALIASED};
  const int weightings[] = {IPOL_EQUAL, IPOL_WEIGHTED};
  int differ = 0, valued = 0, formed = 0;
  std::string first;
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int image = 0; image < 240; ++image) {
    const RefImage im = run.image();
    const float* var = im.has_var ? im.var.data() : nullptr;
    ipol_reset();
    Ipolmin(pmins[image % 4]);
    // The three indices step at different rates, so 16 images in a row go through all combinations
    // of four minimums, two modes and two weightings. The 240 images make 15 full rounds.
    Ipolmode(modes[(image / 4) % 2]);
    Ipolweight(weightings[(image / 8) % 2]);
    constexpr int n = 67;  // a tail after the full vectors
    std::vector<float> f_1(n), f_2(n), s(n), w(n), vs(n), vw(n);
    std::vector<int32_t> count(n, 99);
    std::vector<uint8_t> ok(n);
    for (int k = 0; k < n; ++k) {
      f_1[k] = run.chance(0.03) ? std::numeric_limits<float>::quiet_NaN() : run.position(-2, 8);
      f_2[k] = run.position(-2, 6);
      ok[k] = run.chance(0.9) ? 1 : 0;
    }
    if (form == ROW_FORM_IPOL2LDROW) {
      Isum2ldwERow(im.data.data(), var, im.d1, im.d2, im.dummy, im.ddummy, f_1.data(), f_2.data(),
                   ok.data(), n, s.data(), w.data(), vs.data(), vw.data(), count.data());
    } else {
      std::vector<uint32_t> base(n);
      std::vector<float> r_1(n), r_2(n), g_1(n), g_2(n);
      std::vector<uint8_t> back(n);
      IpolMapBuildSquare(im.d1, im.d2, f_1.data(), f_2.data(), ok.data(), n, base.data(),
                         r_1.data(), r_2.data());
      IpolMapSquareRow(im.data.data(), var, im.d1, im.d2, im.dummy, im.ddummy, base.data(),
                       r_1.data(), r_2.data(), n, s.data(), w.data(), vs.data(), vw.data(),
                       count.data());
      // The form gives the positions back.
      IpolMapPositions(im.d1, base.data(), r_1.data(), r_2.data(), n, g_1.data(), g_2.data(),
                       back.data());
      for (int k = 0; k < n; ++k) {
        // Counts the positions whose base lies below IPOL_MAP_OTHER. More than 2000 are required
        // at the end, so that the comparison does not rest on the remaining positions alone.
        formed += base[k] < IPOL_MAP_OTHER ? 1 : 0;
        const bool kept =
            back[k] == ok[k] && (!ok[k] || (same(g_1[k], f_1[k]) && same(g_2[k], f_2[k])));
        if (!kept && differ++ < 5) first += "positions back differ at " + std::to_string(k) + "\n";
      }
    }
    for (int k = 0; k < n; ++k) {
      float ws = 0, ww = 0, wvs = 0, wvw = 0;
      // The square reaches half a pixel to both sides, with the corners rounded to single
      // precision here. To give equal bits, the row forms must reproduce that rounding and not
      // just the ideal square.
      const int c =
          ok[k] ? Isum2ldwE(im.data.data(), var, im.d1, im.d2, im.dummy, im.ddummy, f_1[k] - 0.5f,
                            f_2[k] - 0.5f, f_1[k] + 0.5f, f_2[k] + 0.5f, &ws, &ww, &wvs, &wvw)
                : 0;
      bool ok_k = c == count[k];
      // For a refused square only the count has to agree; the four outputs are compared when there
      // is a value.
      if (ok_k && c > 0) {
        ok_k = same(ws, s[k]) && same(ww, w[k]) && same(wvs, vs[k]) && same(wvw, vw[k]);
        ++valued;
      }
      if (!ok_k && differ++ < 5) {
        first += "image " + std::to_string(image) + " (" + std::to_string(f_1[k]) + ", " +
                 std::to_string(f_2[k]) + ") count " + std::to_string(count[k]) + " want " +
                 std::to_string(c) + "\n";
      }
    }
  }
  ipol_reset();
  IpolMapVariant(-1);
  EXPECT_EQ(differ, 0) << first;
  EXPECT_GT(valued, 3000);
  if (form != ROW_FORM_IPOL2LDROW) {
    EXPECT_GT(formed, 2000);
  }
}

// The first parameter is the same -1 as in the point suite, but here it selects Isum2ldwERow,
// hence the other reference name.
INSTANTIATE_TEST_SUITE_P(IpolReference, IpolSquareForm,
                         ::testing::Values(ROW_FORM_IPOL2LDROW, IPOL_MAP_PLAIN, IPOL_MAP_AVX2,
                                           IPOL_MAP_AVX512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return row_form_name(info.param, "Isum2ldwERow");
                         });

}  // namespace
