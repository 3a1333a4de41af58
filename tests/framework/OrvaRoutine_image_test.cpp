#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "datalib/ipol.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"
#include "tests/support/header_blocks.h"

namespace {

constexpr float kTol = 1e-5f;     // values of order 1 in single precision
constexpr double kRelTol = 1e-5;  // products of geometry in single precision
constexpr float D = -1.0f;        // dummy of the test images
constexpr float DD = 0.1f;        // its tolerance

std::unique_ptr<CmdBlk> routine_cmd(int blocks, int32_t rsys, int testbit = 0) {
  auto cb = std::make_unique<CmdBlk>();
  cb->ImgBlkLen = blocks;
  cb->TestBit = testbit;
  cb->RSys.V = rsys;
  cb->RSys.I = 1;
  return cb;
}

// An image block of n1 x n2 pixels with data (and variances when asked).
void routine_image(ImgHeadBlk& b, int32_t n1, int32_t n2, bool withvar) {
  b.I = 1;
  b.Dim[0] = 2;
  b.Dim[1] = n1;
  b.Dim[2] = n2;
  b.Data.assign(static_cast<size_t>(n1) * n2, 0.0f);
  if (withvar) b.VarDat.assign(b.Data.size(), 0.0f);
  support_set(b.Dummy, D);
  support_set(b.DDummy, DD);
}

// Random values in [0, 1) with about one dummy in eight; variances in [0, 1), about one in
// ten unknown.
void routine_fill_random(std::vector<float>& data, std::vector<float>* var, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float& v : data) v = u(gen) < 0.125f ? D : u(gen);
  if (var) {
    var->resize(data.size());
    for (float& q : *var) q = u(gen) < 0.1f ? VarDummy : u(gen);
  }
}

// ------------------------------------------------------------------------------------------
// Common output ranges

// Block 0: output of 100 pixels covering [0, 100]; block 1: 50 pixels covering [10, 60];
// block 2: 40 pixels of size 2 covering [4, 84]; block 3 does not take part.
struct RangeSetup {
  std::vector<ImgHeadBlk> ihb = support_header_blocks(4);
  float Off[4] = {0.5f, 10.5f, 2.5f, -1000.0f};
  float Ps[4] = {1.0f, 1.0f, 2.0f, 1.0f};
  RangeSetup() {
    const int32_t dims[4] = {100, 50, 40, 5};
    for (int j = 0; j < 4; j++) ihb[j].Dim[1] = ihb[j].Dim[2] = dims[j];
    ihb[3].DoNotScale = 1;
  }
};

TEST(OrvaRoutineRange, LinearRangeInBothModesWithUserLimits) {
  struct Row {
    const char* name;
    int mode;
    int W1InI;
    float W1In;
    int W3InI;
    float W3In;
    int imin, imax;
  };
  const Row rows[] = {
      // imin = floor(9.5 + 0.5) = 10, imax = ceil(59.5 - 0.5) = 59
      {"shared interval", 1, 0, 0.0f, 0, 0.0f, 10, 59},
      {"limits narrow it", 1, 1, 20.0f, 1, 30.0f, 20, 29},
      {"limits in reverse order", 1, 1, 30.0f, 1, 20.0f, 20, 29},
      {"only the lower limit", 1, 1, 20.0f, 0, 0.0f, 20, 59},
      {"limits cannot widen it", 1, 1, 0.0f, 1, 80.0f, 10, 59},
      {"partial pixels round outwards", 1, 1, 20.2f, 1, 29.7f, 20, 29},
      {"covering interval", 2, 0, 0.0f, 0, 0.0f, 0, 99},
      {"limits cannot narrow it", 2, 1, 20.0f, 1, 30.0f, 0, 99},
      {"limits widen it, clipped to the output", 2, 1, -50.0f, 1, 150.0f, 0, 99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RangeSetup s;
    float f1[4] = {-7, -7, -7, -7}, f3[4] = {-7, -7, -7, -7}, Df[4] = {-7, -7, -7, -7};
    int Imin = -7, Imax = -7;
    float Wmin = -7, Wmax = -7, DW = -7;
    GetLinearRange(nullptr, s.ihb.data(), 1, 1, 0, 0, 3, r.W1InI, r.W1In, r.W3InI, r.W3In, s.Off,
                   s.Ps, s.Off, s.Ps, f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, r.mode);
    EXPECT_EQ(Imin, r.imin);
    EXPECT_EQ(Imax, r.imax);
    // The interval becomes the outer borders of the whole output pixels.
    const float W1 = static_cast<float>(r.imin), W3 = static_cast<float>(r.imax + 1);
    EXPECT_FLOAT_EQ(Wmin, W1 + 0.5f);
    EXPECT_FLOAT_EQ(Wmax, W3 - 0.5f);
    EXPECT_FLOAT_EQ(DW, 1.0f);
    EXPECT_FLOAT_EQ(f1[0], W1 - 0.5f);
    EXPECT_FLOAT_EQ(f3[0], W3 - 0.5f);
    EXPECT_FLOAT_EQ(Df[0], 1.0f);
    for (int j = 1; j <= 2; j++) {
      SCOPED_TRACE(j);
      EXPECT_FLOAT_EQ(f1[j], W1 / s.Ps[j] - s.Off[j]);
      EXPECT_FLOAT_EQ(f3[j], W3 / s.Ps[j] - s.Off[j]);
      EXPECT_FLOAT_EQ(Df[j], 1.0f / s.Ps[j]);
    }
    EXPECT_EQ(f1[3], -7.0f);
    EXPECT_EQ(Df[3], -7.0f);
  }
}

TEST(OrvaRoutineRange, WithoutOutputImageOnlyTheInputsAreSet) {
  RangeSetup s;
  float f1[4] = {-7, -7, -7, -7}, f3[4] = {-7, -7, -7, -7}, Df[4] = {-7, -7, -7, -7};
  int Imin = -7, Imax = -7;
  float Wmin = -7, Wmax = -7, DW = -7;
  GetLinearRange(nullptr, s.ihb.data(), 1, 1, -1, 1, 2, 0, 0.0f, 0, 0.0f, s.Off, s.Ps, s.Off, s.Ps,
                 f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, 1);
  EXPECT_EQ(Imin, 0);
  EXPECT_EQ(Imax, -1);
  EXPECT_EQ(Wmin, 0.0f);
  EXPECT_EQ(Wmax, 0.0f);
  EXPECT_EQ(DW, 0.0f);
  // Shared interval of blocks 1 and 2: [10, 60].
  EXPECT_FLOAT_EQ(f1[1], -0.5f);
  EXPECT_FLOAT_EQ(f3[1], 49.5f);
  EXPECT_FLOAT_EQ(f1[2], 2.5f);
  EXPECT_FLOAT_EQ(f3[2], 27.5f);
  EXPECT_EQ(f1[0], -7.0f);
  for (float d : Df) EXPECT_EQ(d, -7.0f);
}

// Inputs that the output does not reach give an empty range, without division by zero.
TEST(OrvaRoutineRange, DisjointImagesGiveAnEmptyRange) {
  RangeSetup s;
  s.Off[1] = 200.5f;  // block 1 covers [200, 250], beyond the output
  float f1[4], f3[4], Df[4];
  int Imin, Imax;
  float Wmin, Wmax, DW;
  GetLinearRange(nullptr, s.ihb.data(), 1, 1, 0, 0, 1, 0, 0.0f, 0, 0.0f, s.Off, s.Ps, s.Off, s.Ps,
                 f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, 1);
  EXPECT_LT(Imax, Imin);
  EXPECT_TRUE(std::isfinite(DW));
  EXPECT_TRUE(std::isfinite(Df[0]));
  EXPECT_TRUE(std::isfinite(Df[1]));
}

TEST(OrvaRoutineRange, ImageRangeTakesBothAxes) {
  auto ihb = support_header_blocks(2);
  ihb[0].Dim[1] = 100;
  ihb[0].Dim[2] = 80;
  ihb[1].Dim[1] = 50;
  ihb[1].Dim[2] = 20;
  const float Off_1[2] = {0.5f, 10.5f}, Ps_1[2] = {1.0f, 1.0f};
  const float Off_2[2] = {0.5f, 5.5f}, Ps_2[2] = {1.0f, 2.0f};  // axis 2 of block 1: [10, 50]
  float f1_1[2], f3_1[2], Df_1[2], f1_2[2], f3_2[2], Df_2[2];
  int Imin_1, Imax_1, Imin_2, Imax_2;
  float Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2;
  GetImageRange(nullptr, ihb.data(), 0, 1, Off_1, Off_2, Ps_1, Ps_2, f1_1, f3_1, Df_1, f1_2, f3_2,
                Df_2, Imin_1, Imax_1, Imin_2, Imax_2, Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2,
                1);
  EXPECT_EQ(Imin_1, 10);
  EXPECT_EQ(Imax_1, 59);
  EXPECT_EQ(Imin_2, 10);
  EXPECT_EQ(Imax_2, 49);
  EXPECT_FLOAT_EQ(DW_2, 1.0f);
  EXPECT_FLOAT_EQ(f1_2[1], -0.5f);
  EXPECT_FLOAT_EQ(f3_2[1], 19.5f);
  EXPECT_FLOAT_EQ(Df_2[1], 0.5f);
  EXPECT_FLOAT_EQ(Wmin_2, 10.5f);
  EXPECT_FLOAT_EQ(Wmax_2, 49.5f);
  EXPECT_FLOAT_EQ(Wmin_1, 10.5f);
  EXPECT_FLOAT_EQ(Wmax_1, 59.5f);
  EXPECT_FLOAT_EQ(DW_1, 1.0f);
  EXPECT_FLOAT_EQ(f1_1[0], 9.5f);
  EXPECT_FLOAT_EQ(f3_1[0], 59.5f);
  EXPECT_FLOAT_EQ(Df_1[1], 1.0f);
}

TEST(OrvaRoutineRange, TestLevelPrintsLimitsAndRanges) {
  RangeSetup s;
  auto cb = routine_cmd(4, IO_Array, 1);
  float f1[4], f3[4], Df[4];
  int Imin, Imax;
  float Wmin, Wmax, DW;
  testing::internal::CaptureStdout();
  GetLinearRange(cb.get(), s.ihb.data(), 1, 1, 0, 0, 1, 1, 20.0f, 0, 0.0f, s.Off, s.Ps, s.Off, s.Ps,
                 f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "W1In = 20 W3In = (none) \n"
            " Output image\n"
            "         W1 = 20,      W3 = 60\n"
            "    f1[  0] = 19.5, f3[  0] = 59.5, Df[  0] = 1\n"
            "  Imin      = 20, Imax    = 59\n"
            "       Wmin = 20.5,    Wmax = 59.5 ,   DW = 1\n"
            " Input images\n"
            "    f1[  1] = 9.5, f3[  1] = 49.5, Df[  1] = 1\n");
}

TEST(OrvaRoutineRangeDeathTest, UndefinedModeOrCoordinateEndsTheProcess) {
  RangeSetup s;
  float f1[4], f3[4], Df[4];
  int Imin, Imax;
  float Wmin, Wmax, DW;
  EXPECT_EXIT(GetLinearRange(nullptr, s.ihb.data(), 1, 1, 0, 0, 1, 0, 0.0f, 0, 0.0f, s.Off, s.Ps,
                             s.Off, s.Ps, f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, 3),
              testing::ExitedWithCode(255), "GetLinearRange : undefined mode 3");
  EXPECT_EXIT(GetLinearRange(nullptr, s.ihb.data(), 1, 3, 0, 0, 1, 0, 0.0f, 0, 0.0f, s.Off, s.Ps,
                             s.Off, s.Ps, f1, f3, Df, Imin, Imax, Wmin, Wmax, DW, 1),
              testing::ExitedWithCode(255),
              "ERROR: Undefined input coordinate 3 in GetLinearRange");
}

// ------------------------------------------------------------------------------------------
// Projections

// The routines pass every argument through (the strip limits pick row 1 of two) and announce
// themselves at a non-zero test level.
TEST(OrvaRoutineProjection, PassesArgumentsAndAnnouncesItself) {
  const std::vector<float> img = {1, 2, 3, 4, 10, 20, D, 40};  // 4 x 2
  const std::vector<float> var = {1, 1, 1, 1, 2, 2, 2, 2};
  for (int testbit : {0, 1}) {
    SCOPED_TRACE(testbit);
    auto cb = routine_cmd(2, IO_Array, testbit);
    std::vector<float> a(2), va(2), wa(2), vwa(2);
    testing::internal::CaptureStdout();
    Projection_1U(cb.get(), a.data(), va.data(), wa.data(), vwa.data(), 2, 0, 1, 0.0f, 2.0f,
                  img.data(), var.data(), 4, 2, -0.5f, 0.0f, 2.0f, 0.5f, 1.5f, D, DD, 1);
    std::vector<float> c(2), vc(2);
    Projection_1(cb.get(), c.data(), vc.data(), 2, 0, 1, 0.0f, 2.0f, img.data(), var.data(), 4, 2,
                 -0.5f, 0.0f, 2.0f, 0.5f, 1.5f, D, DD, 1);
    std::vector<float> e(2), ve(2);
    Projection_2(cb.get(), e.data(), ve.data(), 2, 0, 1, 0.0f, 2.0f, img.data(), var.data(), 4, 2,
                 1.5f, 3.5f, -0.5f, 0.0f, 1.0f, D, DD, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              testbit ? "+++ Projection_1U\n+++ Projection_1\n+++ Projection_2\n" : "");

    // Row 1: strips 10, 20 and (dummy), 40.
    EXPECT_FLOAT_EQ(a[0], 2.0f * 15.0f);
    EXPECT_FLOAT_EQ(a[1], 2.0f * 40.0f);
    EXPECT_FLOAT_EQ(va[0], 4.0f * 4.0f / 4.0f);
    EXPECT_EQ(a, c);
    EXPECT_EQ(va, vc);
    // Columns 2 and 3 of each row: 3 + 4 and 40.
    EXPECT_FLOAT_EQ(e[0], 2.0f * 7.0f);
    EXPECT_FLOAT_EQ(e[1], 2.0f * 40.0f);
    EXPECT_FLOAT_EQ(ve[1], 4.0f * 2.0f);
  }
}

// ------------------------------------------------------------------------------------------
// Affine maps

void routine_amat(double t[3][2], double a, double b, double c, double d, double e, double f) {
  t[0][0] = a, t[1][0] = b, t[2][0] = c;
  t[0][1] = d, t[1][1] = e, t[2][1] = f;
}

TEST(OrvaRoutineAmat, InvertCopyAndSingularMaps) {
  double t[3][2], p[3][2];
  routine_amat(t, 1, 0, 3, 0, 1, 4);
  ASSERT_EQ(invert_amat(t, p), 0);
  EXPECT_DOUBLE_EQ(p[2][0], -3.0);
  EXPECT_DOUBLE_EQ(p[2][1], -4.0);
  EXPECT_DOUBLE_EQ(p[0][0], 1.0);
  EXPECT_DOUBLE_EQ(p[1][1], 1.0);

  // A general map composed with its inverse (computed in place) is the identity.
  routine_amat(t, 1.5, -0.7, 2.0, 0.3, 0.9, -5.0);
  double q[3][2];
  copy_amat(t, q);
  ASSERT_EQ(invert_amat(q, q), 0);
  for (const double x : {0.0, 1.0, -3.5}) {
    for (const double y : {0.0, 2.0, 7.25}) {
      const double u = t[0][0] * x + t[1][0] * y + t[2][0];
      const double v = t[0][1] * x + t[1][1] * y + t[2][1];
      EXPECT_NEAR(q[0][0] * u + q[1][0] * v + q[2][0], x, 1e-12);
      EXPECT_NEAR(q[0][1] * u + q[1][1] * v + q[2][1], y, 1e-12);
    }
  }

  // |det| below 1e-6 (here 1e-7), or not a number, fails and leaves p alone.
  struct Row {
    const char* name;
    double a, e;
  };
  const Row singular[] = {{"det 1e-7", 1e-7, 1.0}, {"det 0", 0.0, 5.0}, {"det nan", NAN, 1.0}};
  for (const Row& r : singular) {
    SCOPED_TRACE(r.name);
    routine_amat(t, r.a, 0, 1, 0, r.e, 1);
    copy_amat(q, p);
    EXPECT_EQ(invert_amat(t, p), -1);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(p[i][0], q[i][0]);
      EXPECT_EQ(p[i][1], q[i][1]);
    }
  }
  routine_amat(t, 1e-3, 0, 0, 0, 1.1e-3, 0);  // det 1.1e-6 is still invertible
  EXPECT_EQ(invert_amat(t, p), 0);
}

// Independent resampling: bilinear interpolation with the rules of the interpolation module
// (dummies and pixels outside the image are left out; a value needs a valid weight of at
// least IPolMin; for point interpolation, snap, an axis with a fractional part below 1e-4
// uses only the lower pixel), and the variance of the pixel-sized cell centred there
// (sum w q / (sum w)^2, unknown when a used pixel has none).
struct Sample {
  bool defined = false;
  double value = 0.0;
  double var = -1.0;
};

Sample routine_bilinear(const std::vector<float>& img, const std::vector<float>* var, int32_t n1,
                        int32_t n2, float x, float y, double minweight, bool snap) {
  Sample s;
  const double fx = std::floor(static_cast<double>(x)), fy = std::floor(static_cast<double>(y));
  const double rx = x - fx, ry = y - fy;
  const bool onx = snap && rx < 1e-4, ony = snap && ry < 1e-4;
  double sum = 0.0, w = 0.0, vsum = 0.0;
  bool varknown = true;
  for (int dy = 0; dy <= 1; dy++) {
    if (dy && ony) continue;
    const double wy = ony ? 1.0 : (dy ? ry : 1.0 - ry);
    for (int dx = 0; dx <= 1; dx++) {
      if (dx && onx) continue;
      const double wx = onx ? 1.0 : (dx ? rx : 1.0 - rx);
      if (wx * wy == 0.0) continue;  // a neighbour without weight is not used
      const double px = fx + dx, py = fy + dy;
      if (px < 0 || py < 0 || px >= n1 || py >= n2) continue;
      const size_t k = static_cast<size_t>(px) + static_cast<size_t>(py) * n1;
      if (std::fabs(img[k] - D) <= DD) continue;
      sum += wx * wy * img[k];
      w += wx * wy;
      if (var) {
        if ((*var)[k] < 0) varknown = false;
        vsum += wx * wy * (*var)[k];
      }
    }
  }
  if (w < minweight || w <= 0.0) return s;
  s.defined = true;
  s.value = sum / w;
  if (var && varknown) s.var = vsum / (w * w);
  return s;
}

// Rotation by 30 degrees, scale 1.25 and a translation, as a map of input to output indices,
// and its inverse written out in closed form.
constexpr double kAngle = std::numbers::pi / 6.0;
constexpr double kScale = 1.25, kTx = 6.0, kTy = -4.0;

void routine_forward(double t[3][2]) {
  const double c = kScale * std::cos(kAngle), s = kScale * std::sin(kAngle);
  routine_amat(t, c, -s, kTx, s, c, kTy);
}

void routine_backward(double x, double y, double& u, double& v) {
  const double c = std::cos(kAngle) / kScale, s = std::sin(kAngle) / kScale;
  u = c * (x - kTx) + s * (y - kTy);
  v = -s * (x - kTx) + c * (y - kTy);
}

TEST(OrvaRoutineAffine, MatchesAnIndependentResamplingOfARotatedImage) {
  const int32_t n1 = 40, n2 = 30, m1 = 56, m2 = 50;
  const float odummy = -5.0f, oddummy = 0.1f;
  for (bool withvar : {false, true}) {
    SCOPED_TRACE(withvar ? "with variances" : "without variances");
    std::vector<float> img(n1 * n2), var;
    routine_fill_random(img, withvar ? &var : nullptr, 7);
    std::vector<float> out(m1 * m2, 99.0f), varout(withvar ? m1 * m2 : 0, 99.0f);
    double t[3][2];
    routine_forward(t);
    int status = Failed;
    AffineFloat2d(img.data(), withvar ? var.data() : nullptr, n1, n2, D, DD, out.data(),
                  withvar ? varout.data() : nullptr, m1, m2, odummy, oddummy, t, -1, 1, status);
    ASSERT_EQ(status, Success);

    int both = 0, onlyone = 0, varboth = 0;
    for (int32_t j2 = 0; j2 < m2; j2++) {
      for (int32_t j1 = 0; j1 < m1; j1++) {
        const size_t k = static_cast<size_t>(j1) + static_cast<size_t>(j2) * m1;
        double u, v;
        routine_backward(j1, j2, u, v);
        const Sample s =
            routine_bilinear(img, withvar ? &var : nullptr, n1, n2, static_cast<float>(u),
                             static_cast<float>(v), 0.5, !withvar);
        const bool defined = out[k] != odummy;
        if (defined != s.defined) {
          onlyone++;
          continue;
        }
        if (!defined) {
          if (withvar) {
            EXPECT_EQ(varout[k], VarDummy);
          }
          continue;
        }
        both++;
        EXPECT_NEAR(out[k], s.value, kTol) << "pixel " << j1 << ", " << j2;
        if (!withvar) continue;
        if (s.var < 0.0) {
          EXPECT_EQ(varout[k], VarDummy) << "pixel " << j1 << ", " << j2;
        } else {
          varboth++;
          EXPECT_NEAR(varout[k], s.var, kTol) << "pixel " << j1 << ", " << j2;
        }
      }
    }
    // Most of the image lands inside the output; only positions whose valid weight lies
    // within rounding of the minimum may be decided differently.
    EXPECT_GT(both, m1 * m2 / 2);
    EXPECT_LE(onlyone, 2);
    if (withvar) {
      EXPECT_GT(varboth, both / 2);
    }

    // The inverse map given directly (isw 1) samples the same positions.
    double p[3][2];
    ASSERT_EQ(invert_amat(t, p), 0);
    std::vector<float> out2(m1 * m2), varout2(varout.size());
    AffineFloat2d(img.data(), withvar ? var.data() : nullptr, n1, n2, D, DD, out2.data(),
                  withvar ? varout2.data() : nullptr, m1, m2, odummy, oddummy, p, 1, 1, status);
    ASSERT_EQ(status, Success);
    for (size_t k = 0; k < out.size(); k++) EXPECT_NEAR(out2[k], out[k], kTol);
  }
}

// The identity reproduces the image, also with variances (the cell is centred on the pixel),
// and a second pass without initialisation adds to what is there.
TEST(OrvaRoutineAffine, IdentityReproducesAndSecondPassAdds) {
  const int32_t n1 = 9, n2 = 7;
  std::vector<float> img(n1 * n2), var;
  routine_fill_random(img, &var, 3);
  double id[3][2];
  routine_amat(id, 1, 0, 0, 0, 1, 0);
  std::vector<float> out(img.size()), varout(img.size());
  int status = Failed;
  for (int pass = 1; pass <= 2; pass++) {
    SCOPED_TRACE(pass);
    AffineFloat2d(img.data(), var.data(), n1, n2, D, DD, out.data(), varout.data(), n1, n2, D, DD,
                  id, 1, pass == 1, status);
    ASSERT_EQ(status, Success);
    for (size_t k = 0; k < img.size(); k++) {
      if (img[k] == D) {
        EXPECT_EQ(out[k], D);
        EXPECT_EQ(varout[k], VarDummy);
        continue;
      }
      EXPECT_NEAR(out[k], pass * img[k], kTol);
      EXPECT_NEAR(varout[k], var[k] < 0 ? VarDummy : pass * var[k], kTol);
    }
  }
}

TEST(OrvaRoutineAffine, SingularMapFailsAndLeavesTheOutput) {
  const std::vector<float> img(16, 1.0f);
  std::vector<float> out(16, 7.0f);
  double t[3][2];
  routine_amat(t, 2, 4, 0, 1, 2, 0);  // det 0
  int status = Success;
  AffineFloat2d(img.data(), nullptr, 4, 4, D, DD, out.data(), nullptr, 4, 4, D, DD, t, -1, 1,
                status);
  EXPECT_EQ(status, FloatingPointError);
  EXPECT_EQ(OrvaErrorContext().RoutineName, "AffineFloat2d");
  for (float v : out) EXPECT_EQ(v, 7.0f);
}

// Affine on blocks: two blocks with the same geometry, a map that scales axis 1 by 2 and axis
// 2 by 0.5 in world coordinates and shifts. The data is what AffineFloat2d gives with the map
// of indices; the geometry follows by the system.
struct AffineRow {
  const char* name;
  int32_t rsys;
  bool binsiz, pixsiz, center;
};

void routine_affine_geometry(ImgHeadBlk& b) {
  support_set(b.Offset[1], 2.0f);
  support_set(b.Offset[2], -1.0f);
  support_set(b.Center[1], 12.0f);
  support_set(b.Center[2], 8.0f);
  support_set(b.BinSiz[1], 1.0f);
  support_set(b.BinSiz[2], 1.0f);
  support_set(b.PixSiz[1], 1e-4f);
  support_set(b.PixSiz[2], 2e-4f);
  support_set(b.SampleDistance, 0.5f);
  support_set(b.WaveLength, 1e-10f);
}

TEST(OrvaRoutineAffine, BlocksFollowTheMapInEverySystem) {
  const AffineRow rows[] = {
      {"array", IO_Array, true, true, true},       {"image", IO_Image, true, true, true},
      {"center", IO_Center, true, true, false},    {"region", IO_Region, false, true, true},
      {"real", IO_Real, true, false, true},        {"normal", IO_Normal, true, false, false},
      {"tangens", IO_Tangens, true, false, false}, {"saxs", IO_Saxs, true, false, false},
  };
  for (const AffineRow& r : rows) {
    SCOPED_TRACE(r.name);
    auto cb = routine_cmd(2, r.rsys);
    auto ihb = support_header_blocks(2);
    routine_image(ihb[1], 16, 12, false);
    routine_image(ihb[0], 24, 20, false);
    routine_fill_random(ihb[1].Data, nullptr, 5);
    routine_affine_geometry(ihb[0]);
    routine_affine_geometry(ihb[1]);
    float Off_1, Off_2, Ps_1, Ps_2;
    int status = Failed;
    GetReference(r.rsys, 1, ihb.data(), Off_1, Off_2, Ps_1, Ps_2, status);
    ASSERT_EQ(status, Success);
    // World map: x' = 2 x + 3 pixels, y' = 0.5 y - 1 pixel (in world units of the system).
    double t[3][2];
    routine_amat(t, 2.0, 0.0, 3.0 * Ps_1, 0.0, 0.5, -1.0 * Ps_2);

    const ImgHeadBlk before = ihb[0];
    Affine(cb.get(), ihb.data(), 1, 0, t, 1, status);
    ASSERT_EQ(status, Success);

    // Same geometry in both blocks: input index i lands on output index 2 i + (Off_1 + 3), and
    // j on 0.5 j + (Off_2 / 2 - 1) ... in general i' = s (i + Off) + c - Off.
    double tp[3][2];
    routine_amat(tp, 2.0, 0.0, 2.0 * Off_1 + 3.0 - Off_1, 0.0, 0.5, 0.5 * Off_2 - 1.0 - Off_2);
    std::vector<float> want(ihb[0].Data.size());
    AffineFloat2d(ihb[1].Data.data(), nullptr, 16, 12, D, DD, want.data(), nullptr, 24, 20, D, DD,
                  tp, -1, 1, status);
    ASSERT_EQ(status, Success);
    for (size_t k = 0; k < want.size(); k++) EXPECT_NEAR(ihb[0].Data[k], want[k], kTol);

    const ImgHeadBlk& out = ihb[0];
    const double s[3] = {0.0, 2.0, 0.5};
    for (int k = 1; k <= 2; k++) {
      SCOPED_TRACE(k);
      const double bin = r.binsiz ? before.BinSiz[k].V / s[k] : before.BinSiz[k].V;
      const double pix = r.pixsiz ? ihb[1].PixSiz[k].V / s[k] : before.PixSiz[k].V;
      EXPECT_NEAR(out.BinSiz[k].V, bin, kRelTol * bin);
      EXPECT_NEAR(out.PixSiz[k].V, pix, kRelTol * pix);
    }
    // The centre moves with the data: its input index c = C - O - 0.5 lands on s c + shift.
    if (r.center) {
      const double c1 = 12.0 - 2.0 - 0.5, c2 = 8.0 + 1.0 - 0.5;
      EXPECT_NEAR(out.Center[1].V, tp[0][0] * c1 + tp[2][0] + 2.0 + 0.5, 1e-4);
      EXPECT_NEAR(out.Center[2].V, tp[1][1] * c2 + tp[2][1] - 1.0 + 0.5, 1e-4);
    } else {
      EXPECT_EQ(out.Center[1].V, before.Center[1].V);
      EXPECT_EQ(out.Center[2].V, before.Center[2].V);
    }
  }
}

// The output shift of block 0 moves the data, and a pixel size given by the user stays.
TEST(OrvaRoutineAffine, OutputShiftAndUserValues) {
  auto cb = routine_cmd(2, IO_Array);
  auto ihb = support_header_blocks(2);
  routine_image(ihb[1], 8, 8, false);
  routine_image(ihb[0], 8, 8, false);
  for (size_t k = 0; k < 64; k++) ihb[1].Data[k] = static_cast<float>(k);
  support_set(ihb[1].PixSiz[1], 1e-4f);
  support_set(ihb[1].PixSiz[2], 1e-4f);
  support_set(ihb[1].Center[1], 3.0f);
  support_set(ihb[1].Center[2], 4.0f);
  support_set(ihb[0].Shift[1], 2.0f);
  support_set(ihb[0].PixSiz[2], 5e-4f, -1);
  double id[3][2];
  routine_amat(id, 1, 0, 0, 0, 1, 0);
  int status = Failed;
  Affine(cb.get(), ihb.data(), 1, 0, id, 1, status);
  ASSERT_EQ(status, Success);
  // Input pixel i lands on output pixel i + 2 along axis 1.
  for (int i2 = 0; i2 < 8; i2++) {
    EXPECT_EQ(ihb[0].Data[0 + i2 * 8], D);
    EXPECT_EQ(ihb[0].Data[1 + i2 * 8], D);
    for (int i1 = 2; i1 < 8; i1++) EXPECT_FLOAT_EQ(ihb[0].Data[i1 + i2 * 8], i1 - 2 + i2 * 8);
  }
  EXPECT_FLOAT_EQ(ihb[0].PixSiz[1].V, 1e-4f);
  EXPECT_EQ(ihb[0].PixSiz[1].I, 1);
  EXPECT_FLOAT_EQ(ihb[0].PixSiz[2].V, 5e-4f);
  EXPECT_EQ(ihb[0].PixSiz[2].I, -1);
  // The centre's index is mapped with the data and the shift then taken off.
  EXPECT_FLOAT_EQ(ihb[0].Center[1].V, 3.0f);
  EXPECT_FLOAT_EQ(ihb[0].Center[2].V, 4.0f);
}

TEST(OrvaRoutineAffine, BlockFailures) {
  double id[3][2], singular[3][2];
  routine_amat(id, 1, 0, 0, 0, 1, 0);
  routine_amat(singular, 1, 1, 0, 1, 1, 0);
  auto ihb = support_header_blocks(2);
  routine_image(ihb[0], 4, 4, false);
  routine_image(ihb[1], 4, 4, false);
  int status = Success;

  auto one = routine_cmd(1, IO_Array);
  testing::internal::CaptureStderr();
  Affine(one.get(), ihb.data(), 1, 0, id, 1, status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " ERROR in Affine: Not enough image blocks (1 / 2) found\n");
  EXPECT_EQ(status, Failed);

  auto two = routine_cmd(2, IO_Array);
  Affine(two.get(), ihb.data(), 2, 0, id, 1, status);
  EXPECT_EQ(status, Failed);

  Affine(two.get(), ihb.data(), 1, 0, singular, 1, status);
  EXPECT_EQ(status, FloatingPointError);

  ihb[1].Data.resize(15);
  Affine(two.get(), ihb.data(), 1, 0, id, 1, status);
  EXPECT_EQ(status, SizeMismatch);

  // "normal" needs centres and pixel sizes the blocks do not have.
  ihb[1].Data.resize(16);
  auto normal = routine_cmd(2, IO_Normal);
  testing::internal::CaptureStderr();
  Affine(normal.get(), ihb.data(), 1, 0, id, 1, status);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, Failed);
}

// ------------------------------------------------------------------------------------------
// Angular intensity factor

struct LfactorGeometry {
  // Pixel (17, 12) lies on the centre.
  float O1 = 3.0f, P1 = 1e-4f, C1 = 20.5f, O2 = -2.0f, P2 = 1.5e-4f, C2 = 10.5f;
  float S = 0.8f, L = 1.2e-10f;
};

// Off and Ps of one axis written out per system.
void lfactor_reference(int32_t rsys, float O, float P, float C, float S, float L, double& off,
                       double& ps) {
  off = O - C + 0.5;
  switch (rsys) {
    case IO_Center:
      ps = 1.0;
      break;
    case IO_Normal:
      ps = P;
      break;
    case IO_Tangens:
      ps = static_cast<double>(P) / S;
      break;
    default:
      ps = (1e-9 / L) * (static_cast<double>(P) / S);
      break;
  }
}

TEST(OrvaRoutineLfactor, FourSystemsAgainstADirectComputation) {
  const int32_t n1 = 37, n2 = 21;
  const LfactorGeometry g;
  const float sangle = 0.4f;
  std::vector<float> img0(n1 * n2), var0;
  routine_fill_random(img0, &var0, 9);
  for (float& v : img0) v = v == D ? D : v + 0.5f;
  struct Flags {
    int csym, s2;
  };
  for (int32_t rsys : {IO_Center, IO_Normal, IO_Tangens, IO_Saxs}) {
    for (const Flags f : {Flags{1, 0}, Flags{0, 1}, Flags{1, 1}, Flags{0, 0}}) {
      SCOPED_TRACE(std::string(reftostr(rsys)) + " csym " + std::to_string(f.csym) + " s2 " +
                   std::to_string(f.s2));
      std::vector<float> img = img0, var = var0;
      int status = Failed;
      arc_lfactor(img.data(), var.data(), n1, n2, g.O1, g.P1, g.C1, g.O2, g.P2, g.C2, g.S, g.L, D,
                  DD, sangle, rsys, f.csym, f.s2, 0, status);
      ASSERT_EQ(status, Success);
      double off1, ps1, off2, ps2;
      lfactor_reference(rsys, g.O1, g.P1, g.C1, g.S, g.L, off1, ps1);
      lfactor_reference(rsys, g.O2, g.P2, g.C2, g.S, g.L, off2, ps2);
      for (int32_t i2 = 0; i2 < n2; i2++) {
        for (int32_t i1 = 0; i1 < n1; i1++) {
          const size_t k = static_cast<size_t>(i1) + static_cast<size_t>(i2) * n1;
          if (img0[k] == D) {
            EXPECT_EQ(img[k], D);
            EXPECT_EQ(var[k], var0[k]);
            continue;
          }
          const double x = (i1 + off1) * ps1, y = (i2 + off2) * ps2;
          const double r = std::hypot(x, y);
          // |cos| of the angle between the pixel's direction and the direction at sangle
          // from axis 2 towards -axis 1.
          const double a = r > 1e-32 ? (y * std::cos(sangle) - x * std::sin(sangle)) / r : 0.0;
          // The factor, and its scale without |a| for the tolerance.
          double scale = 1.0;
          if (f.csym) scale = std::numbers::pi / 2.0;
          if (f.s2) scale *= r * r;
          const double factor = f.csym ? std::fabs(a) * scale : scale;
          const double want = img0[k] * factor;
          EXPECT_NEAR(img[k], want, kRelTol * img0[k] * scale) << "pixel " << i1 << ", " << i2;
          const double wantvar = var0[k] < 0 ? VarDummy : var0[k] * factor * factor;
          const double vartol = var0[k] < 0 ? 0.0 : kRelTol * var0[k] * scale * scale;
          EXPECT_NEAR(var[k], wantvar, vartol) << "pixel " << i1 << ", " << i2;
        }
      }
    }
  }
}

TEST(OrvaRoutineLfactor, OtherSystemsAndMissingDistanceFail) {
  std::vector<float> img(4, 2.0f);
  const LfactorGeometry g;
  for (int32_t rsys : {IO_NoRSys, IO_Array, IO_Image, IO_Region, IO_Real, 9}) {
    SCOPED_TRACE(rsys);
    int status = Success;
    testing::internal::CaptureStderr();
    arc_lfactor(img.data(), nullptr, 2, 2, g.O1, g.P1, g.C1, g.O2, g.P2, g.C2, g.S, g.L, D, DD,
                0.0f, rsys, 1, 1, 0, status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Only the following reference systems can be chosen:\n"
              "Center, Normal, Tangens, Saxs \n");
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(OrvaErrorContext().RoutineName, "arc_lfactor");
  }
  int status = Success;
  arc_lfactor(img.data(), nullptr, 2, 2, g.O1, g.P1, g.C1, g.O2, g.P2, g.C2, 0.0f, g.L, D, DD, 0.0f,
              IO_Tangens, 1, 1, 0, status);
  EXPECT_EQ(status, DivByZero);
  for (float v : img) EXPECT_EQ(v, 2.0f);
}

// ------------------------------------------------------------------------------------------
// Public conditioning operations: the same results as the conditioning functions.

TEST(OrvaRoutineCondition, PublicFormsMatchTheConditioningOperations) {
  const int32_t n1 = 9, n2 = 6;
  std::vector<float> img0(n1 * n2), var0;
  routine_fill_random(img0, &var0, 21);

  {
    SCOPED_TRACE("rebin");
    std::vector<float> a = img0, b = img0;
    int32_t a1 = n1, a2 = n2, b1 = n1, b2 = n2;
    RebinFloat2d(a.data(), a.data(), a1, a2, D, DD, 2, 3, 1);
    rebin_float_2d(b.data(), b.data(), b1, b2, D, DD, 2, 3, 1);
    EXPECT_EQ(a1, 4);
    EXPECT_EQ(a2, 2);
    EXPECT_EQ(a, b);
  }
  {
    SCOPED_TRACE("clip");
    std::vector<float> a = img0, b = img0;
    ClipFloat2d(a.data(), n1, n2, D, DD, 0.2f, 1, 0.7f, 1);
    clip_data_2d(b.data(), nullptr, n1, n2, D, DD, 0.2f, 1, 0.7f, 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, img0);
  }
  {
    SCOPED_TRACE("transform");
    std::vector<float> a = img0, b = img0;
    TransformFloat2d(a.data(), n1, n2, D, DD, 3.0f, 0.5f);
    transform_float_2d(b.data(), n1, n2, D, DD, 3.0f, 0.5f);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, img0);
  }
  {
    SCOPED_TRACE("gnaw");
    std::vector<float> a = img0, b = img0, va = var0, vb = var0;
    int sa = Failed, sb = Failed;
    GnawFloat2d(a.data(), va.data(), n1, n2, D, DD, 1, 2, sa);
    gnaw_data_2d(b.data(), vb.data(), n1, n2, D, DD, 1, 2, sb);
    EXPECT_EQ(sa, Success);
    EXPECT_EQ(sb, Success);
    EXPECT_EQ(a, b);
    EXPECT_EQ(va, vb);
    EXPECT_NE(a, img0);
  }
}

TEST(OrvaRoutineVersion, NamesTheModule) {
  EXPECT_EQ(std::string(OrvaRoutineVersion()).rfind("OrvaRoutine V", 0), 0u);
}

}  // namespace
