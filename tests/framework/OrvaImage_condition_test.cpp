/*
 * Tests the pixel operations of OrvaImage one by one and then their combination in condition_2d.
 * Two markers run through it all: the dummy value marks an invalid pixel, with dummy 0 meaning
 * that there is none, and VAR marks an unknown variance. Image and variance arrays run in
 * parallel, with pixel (i1, i2) at i1 + i2 * dim_1. The combined tests build a block with
 * orvaimage_block, switch on steps through ConditionOptions and look at values, variances,
 * dimensions and geometry afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "tests/support/fault_sweep.h"

namespace {

// Absolute tolerance for variances carried through a value program; the values themselves are
// compared exactly.
constexpr float VALUE_TOL = 1e-5f;
constexpr float VAR = VarDummy;

// A block of dim_1 x dim_2 pixels with the given values (variances optional).
ImgHeadBlk orvaimage_block(int32_t dim_1, int32_t dim_2, std::vector<float> data,
                           std::vector<float> vardat = {}, float dummy = 0.0f,
                           float ddummy = 0.1f) {
  // Initialisation has to come first, since it empties the arrays and resets the flags that are
  // filled in below.
  ImgHeadBlk b;
  init_header_block(&b, 0);
  b.Dim[0] = 2;
  b.Dim[1] = dim_1;
  b.Dim[2] = dim_2;
  b.Data = std::move(data);
  b.VarDat = std::move(vardat);
  // Taken from b.Data because the parameter has already been moved from.
  b.ImgByteLen = b.Data.size() * sizeof(float);
  // The flag is set even for the default dummy 0, which still means that no pixel is invalid.
  b.Dummy.V = dummy;
  b.Dummy.I = 1;
  b.DDummy.V = ddummy;
  b.DDummy.I = 1;
  return b;
}

// The flag defaults to 1, which selects the step; ConditionOptions passes 0 so that its values
// have no effect.
IO_float orvaimage_float(float v, int flag = 1) {
  return IO_float{v, flag};
}
IO_long orvaimage_long(int32_t v, int flag = 1) {
  return IO_long{v, flag};
}

// Options that select no step.
struct ConditionOptions {
  // A test selects a step by assigning a record with flag 1. Changing only V leaves the step off,
  // which NoFlagNoChange relies on.
  IO_float MinClip = orvaimage_float(-ORVAIMAGE_MAXFLOAT, 0);
  IO_float MaxClip = orvaimage_float(ORVAIMAGE_MAXFLOAT, 0);
  IO_long Gnaw_1 = orvaimage_long(0, 0);
  IO_long Gnaw_2 = orvaimage_long(0, 0);
  IO_long Bin_1 = orvaimage_long(1, 0);
  IO_long Bin_2 = orvaimage_long(1, 0);
  IO_prog Val = IO_prog{nullptr, 0};
  IO_prog ErrVal = IO_prog{nullptr, 0};
  IO_float Factor = orvaimage_float(1.0f, 0);
  IO_float Const = orvaimage_float(0.0f, 0);
  // 1 makes a bin the mean of its valid pixels, 0 their sum.
  int32_t Ave = 1;
  // 1 updates dimensions and geometry but leaves the pixels alone.
  int Simulate = 0;
  int TestBit = 0;
};

int orvaimage_condition(ImgHeadBlk& b, const ConditionOptions& o) {
  // Preset to Failed, so Success can only come from condition_2d itself.
  int status = Failed;
  condition_2d(&b, o.MinClip, o.MaxClip, o.Gnaw_1, o.Gnaw_2, o.Bin_1, o.Bin_2, o.Val, o.ErrVal,
               o.Factor, o.Const, o.Ave, o.Simulate, o.TestBit, status);
  return status;
}

// Compiles an expression in _i1val for the value step. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; after a parse error the caller gets whatever
// num_str2prog returned.
NumProg* orvaimage_program1(const char* text) {
  int errval = 0;
  NumProg* prog = num_str2prog("i1val", text, nullptr, &errval, 1, "i1val");
  EXPECT_EQ(errval, 0) << text;
  return prog;
}

// Variance programs take two variables, and their order counts: the value first, then its
// variance.
NumProg* orvaimage_program2(const char* text) {
  int errval = 0;
  NumProg* prog = num_str2prog("i1err", text, nullptr, &errval, 2, "i1val", "i1err");
  EXPECT_EQ(errval, 0) << text;
  return prog;
}

// ---------------------------------------------------------------------------

struct ClipRow {
  // minI and maxI are the flags of the two limits; a limit with flag 0 is ignored whatever its
  // value. The variance starts at 4 in each row, so 4 means untouched.
  const char* name;
  float dummy;
  float value;
  float minclip;
  int minI;
  float maxclip;
  int maxI;
  float expected;
  float expected_var;
};

TEST(OrvaImageClip, LowerAndUpperWithAndWithoutDummy) {
  // A clipped value becomes the dummy if there is one and the limit otherwise, and its variance
  // turns unknown either way. A pixel that is already dummy is skipped: -1 lies below the limit 0
  // but keeps its variance 4. With crossed limits the upper one has the last word: -5 is raised to
  // 3, then cut to 1.
  const ClipRow rows[] = {
      {"low, no dummy", 0.0f, -5.0f, 0.0f, 1, 0.0f, 0, 0.0f, VAR},
      {"low, dummy -1", -1.0f, -5.0f, 0.0f, 1, 0.0f, 0, -1.0f, VAR},
      {"dummy stays", -1.0f, -1.0f, 0.0f, 1, 0.0f, 0, -1.0f, 4.0f},
      {"inside", -1.0f, 3.0f, 0.0f, 1, 5.0f, 1, 3.0f, 4.0f},
      {"high, no dummy", 0.0f, 9.0f, 0.0f, 0, 5.0f, 1, 5.0f, VAR},
      {"high, dummy -1", -1.0f, 9.0f, 0.0f, 0, 5.0f, 1, -1.0f, VAR},
      {"flags off", -1.0f, 9.0f, 10.0f, 0, 5.0f, 0, 9.0f, 4.0f},
      {"both, crossed limits", 0.0f, -5.0f, 3.0f, 1, 1.0f, 1, 1.0f, VAR},
  };
  for (const ClipRow& row : rows) {
    SCOPED_TRACE(row.name);
    float data[1] = {row.value};
    float var[1] = {4.0f};
    clip_data_2d(data, var, 1, 1, row.dummy, 0.1f, row.minclip, row.minI, row.maxclip, row.maxI);
    EXPECT_EQ(data[0], row.expected);
    EXPECT_EQ(var[0], row.expected_var);
  }
  clip_data_2d(nullptr, nullptr, 1, 1, 0.0f, 0.1f, 0.0f, 1, 0.0f, 1);  // no data: nothing
}

// ---------------------------------------------------------------------------

// Gnaw mask of a single dummy in the middle of a 7 x 7 image, row i_2 = 0 first.
std::string orvaimage_gnaw_single(int32_t g1, int32_t g2) {
  std::vector<float> data(49, 5.0f);
  std::vector<float> var(49, 2.0f);
  // Index 24, the centre. Its variance is made unknown as well, so that dummy and unknown variance
  // agree from the start, even when the widths are 0.
  data[3 + 3 * 7] = -1.0f;
  var[3 + 3 * 7] = VAR;
  int status = Failed;
  gnaw_data_2d(data.data(), var.data(), 7, 7, -1.0f, 0.1f, g1, g2, status);
  EXPECT_EQ(status, Success);
  std::string rows;
  for (int i2 = 0; i2 < 7; i2++) {
    for (int i1 = 0; i1 < 7; i1++) {
      const bool dummy = data[i1 + 7 * i2] == -1.0f;
      // A gnawed pixel must lose its variance and a kept one must keep it, so the two arrays have
      // to agree at each position.
      EXPECT_EQ(dummy, var[i1 + 7 * i2] == VAR) << i1 << "," << i2;
      rows += dummy ? 'x' : '.';
    }
    rows += '\n';
  }
  return rows;
}

TEST(OrvaImageGnaw, EllipseAroundOneDummy) {
  // With widths 1 and 1 the corner still counts: 1*2 + 1*2 = 4 does not exceed 2*2 = 4, giving a
  // full square. With 2 and 2 the point (2, 1) gives 20 + 5 = 25, just inside 25, while the corner
  // (2, 2) gives 40 and stays out.
  EXPECT_EQ(orvaimage_gnaw_single(1, 1),
            ".......\n"
            ".......\n"
            "..xxx..\n"
            "..xxx..\n"
            "..xxx..\n"
            ".......\n"
            ".......\n");
  EXPECT_EQ(orvaimage_gnaw_single(2, 2),
            ".......\n"
            "..xxx..\n"
            ".xxxxx.\n"
            ".xxxxx.\n"
            ".xxxxx.\n"
            "..xxx..\n"
            ".......\n");
  EXPECT_EQ(orvaimage_gnaw_single(0, 2),
            ".......\n"
            "...x...\n"
            "...x...\n"
            "...x...\n"
            "...x...\n"
            "...x...\n"
            ".......\n");
  // A negative width acts like 0.
  EXPECT_EQ(orvaimage_gnaw_single(-3, 0), orvaimage_gnaw_single(0, 0));  // only the dummy
}

// Compares the routine with a slow search that, for each pixel, looks through the whole image for
// a dummy close enough to reach it.
TEST(OrvaImageGnaw, MatchesDirectEllipseTestNearBorders) {
  const int32_t d1 = 41, d2 = 29;
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> value(0.0f, 10.0f);
  std::bernoulli_distribution isdummy(0.03);
  std::vector<float> image(d1 * d2);
  for (float& v : image) v = isdummy(rng) ? -1.0f : value(rng);
  image[0] = -1.0f;  // corners, to reach past every border
  image[d1 * d2 - 1] = -1.0f;

  // The widths include a 0 on either axis and a 40 that is larger than the image height of 29.
  const int32_t widths[][2] = {{3, 1}, {1, 3}, {4, 2}, {5, 5}, {0, 3}, {3, 0}, {7, 40}};
  for (const auto& g : widths) {
    SCOPED_TRACE(std::to_string(g[0]) + " x " + std::to_string(g[1]));
    // Each pair of widths starts from the unchanged image, so results do not build on each other.
    std::vector<float> data = image;
    int status = Failed;
    gnaw_data_2d(data.data(), nullptr, d1, d2, -1.0f, 0.1f, g[0], g[1], status);
    ASSERT_EQ(status, Success);
    // The squared half axes are width squared plus 1. For widths 3 and 1, a is 2 and c is 10: the
    // step (2, 1) gives 8 + 10 = 18 and is within 20, but (3, 1) gives 18 + 10 = 28 and is not.
    // Integers of 64 bits keep the comparison exact.
    const int64_t a = int64_t{g[1]} * g[1] + 1, c = int64_t{g[0]} * g[0] + 1;
    for (int32_t j2 = 0; j2 < d2; j2++) {
      for (int32_t j1 = 0; j1 < d1; j1++) {
        bool reached = false;
        for (int32_t i2 = 0; i2 < d2 && !reached; i2++) {
          for (int32_t i1 = 0; i1 < d1 && !reached; i1++) {
            const int64_t dj1 = j1 - i1, dj2 = j2 - i2;
            // Looks at image, not data, so freshly gnawed pixels do not spread further. The limits
            // on each axis are needed besides the ellipse: with width 0, c is 1 and a step of 1
            // would pass, since 1*a <= a*1.
            reached = image[i1 + i2 * d1] == -1.0f && std::abs(dj1) <= g[0] &&
                      std::abs(dj2) <= g[1] && dj1 * dj1 * a + dj2 * dj2 * c <= a * c;
          }
        }
        ASSERT_EQ(data[j1 + j2 * d1], reached ? -1.0f : image[j1 + j2 * d1]) << j1 << "," << j2;
      }
    }
  }
}

TEST(OrvaImageGnaw, NothingWithoutDummyOrWidths) {
  std::vector<float> data = {0.0f, 1.0f, 2.0f, 0.0f};
  const std::vector<float> before = data;
  int status = Failed;
  // The zeros in the data must not be taken for dummies.
  gnaw_data_2d(data.data(), nullptr, 2, 2, 0.0f, 0.1f, 2, 2, status);  // dummy 0: none
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data, before);
  data[1] = -1.0f;
  // There is a dummy at data[1] now, but with both widths 0 its neighbours stay as they are.
  gnaw_data_2d(data.data(), nullptr, 2, 2, -1.0f, 0.1f, 0, 0, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data[0], 0.0f);
  // Missing pixels are no error: there is nothing to do and the status is Success.
  gnaw_data_2d(nullptr, nullptr, 2, 2, -1.0f, 0.1f, 1, 1, status);
  EXPECT_EQ(status, Success);
}

// ---------------------------------------------------------------------------

TEST(OrvaImageRebin, FiveByThreeInPlaceDropsTheRest) {
  std::vector<float> data(15);
  for (int i2 = 0; i2 < 3; i2++) {
    // The value spells the position, column in units and row in tens, so a wrong pixel in a bin
    // changes the mean.
    for (int i1 = 0; i1 < 5; i1++) data[i1 + 5 * i2] = static_cast<float>(i1 + 10 * i2);
  }
  // The dimensions go in as the old size and come back as the new one: 5 / 2 = 2 and 3 / 2 = 1.
  // Column 4 and row 2 fill no bin and are dropped.
  int32_t dim_1 = 5, dim_2 = 3;
  rebin_float_2d(data.data(), data.data(), dim_1, dim_2, 0.0f, 0.1f, 2, 2, 1);
  EXPECT_EQ(dim_1, 2);
  EXPECT_EQ(dim_2, 1);
  EXPECT_FLOAT_EQ(data[0], 5.5f);  // (0 + 1 + 10 + 11) / 4
  EXPECT_FLOAT_EQ(data[1], 7.5f);  // (2 + 3 + 12 + 13) / 4
}

struct RebinRow {
  // value and var are the expected first output pixel; b1 and b2 are the bin factors.
  const char* name;
  std::vector<float> values, vars;
  int32_t b1, b2, ave;
  float value, var;
};

TEST(OrvaImageRebin, DummiesAndVariancesOfOneBin) {
  // Dummies are left out of the count. With values 1 and 3 valid, the mean is 4 / 2 = 2 with
  // variance (1 + 1) / 2^2 = 0.5. The sum is 4 with variance 2 and is not scaled up for the two
  // missing pixels. A bin of dummies gives a dummy with unknown variance, even if its input
  // variances were known. Factors below 1 act as 1.
  const RebinRow rows[] = {
      {"two dummies, mean",
       {-1.0f, 1.0f, -1.0f, 3.0f},
       {VAR, 1.0f, VAR, 1.0f},
       2,
       2,
       1,
       2.0f,
       0.5f},
      {"two dummies, sum", {-1.0f, 1.0f, -1.0f, 3.0f}, {VAR, 1.0f, VAR, 1.0f}, 2, 2, 0, 4.0f, 2.0f},
      {"only dummies", {-1.0f, -1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 2, 2, 1, -1.0f, VAR},
      {"variances 1, 1", {2.0f, 4.0f}, {1.0f, 1.0f}, 2, 1, 1, 3.0f, 0.5f},
      {"negative variance as 0", {2.0f, 4.0f}, {VAR, 2.0f}, 1, 2, 1, 3.0f, 0.5f},
      {"factors below 1", {2.0f, 4.0f}, {1.0f, 3.0f}, 0, -2, 1, 2.0f, 1.0f},
  };
  for (const RebinRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> values = row.values, vars = row.vars;
    // Filled with 99 so that an output pixel that was not written stands out.
    std::vector<float> out(values.size(), 99.0f), outvar(values.size(), 99.0f);
    // Chosen so that one bin covers the whole image, except in the last row, where factors count
    // as 1 and the image is 1 x 2.
    int32_t dim_1 = row.b1 > 1 ? row.b1 : 1;
    int32_t dim_2 = static_cast<int32_t>(values.size()) / dim_1;
    rebin_data_2d(values.data(), out.data(), vars.data(), outvar.data(), dim_1, dim_2, -1.0f, 0.1f,
                  row.b1, row.b2, row.ave);
    EXPECT_FLOAT_EQ(out[0], row.value);
    EXPECT_FLOAT_EQ(outvar[0], row.var);
  }
}

TEST(OrvaImageRebin, InPlaceEqualsSeparateOutput) {
  // Neither size divides evenly: 37 / 3 leaves 1 column and 23 / 2 leaves 1 row, so skipping the
  // remainder is covered too.
  const int32_t d1 = 37, d2 = 23;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 10.0f);
  std::bernoulli_distribution isdummy(0.2);
  std::vector<float> data(d1 * d2), var(d1 * d2);
  for (size_t i = 0; i < data.size(); i++) {
    data[i] = isdummy(rng) ? -1.0f : value(rng);
    // The range runs from -2 to 8, which brings in negative variances.
    var[i] = value(rng) - 2.0f;
  }
  for (int32_t ave : {0, 1}) {
    SCOPED_TRACE(ave);
    std::vector<float> out(data.size()), outvar(data.size());
    int32_t o1 = d1, o2 = d2;
    rebin_data_2d(data.data(), out.data(), var.data(), outvar.data(), o1, o2, -1.0f, 0.1f, 3, 2,
                  ave);
    std::vector<float> inplace = data, inplacevar = var;
    int32_t i1 = d1, i2 = d2;
    // Input and output are the same arrays here. This works only as long as no pixel is
    // overwritten before its bin has been read.
    rebin_data_2d(inplace.data(), inplace.data(), inplacevar.data(), inplacevar.data(), i1, i2,
                  -1.0f, 0.1f, 3, 2, ave);
    ASSERT_EQ(o1, 12);
    ASSERT_EQ(o2, 11);
    ASSERT_EQ(i1, o1);
    ASSERT_EQ(i2, o2);
    for (int32_t k = 0; k < o1 * o2; k++) {
      // Compared exactly, because both runs should do the same arithmetic in the same order.
      EXPECT_EQ(inplace[k], out[k]) << k;
      EXPECT_EQ(inplacevar[k], outvar[k]) << k;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(OrvaImageProgram, ValueProgramWithVariances) {
  // The variance follows the squared slope of the program: doubling has slope 2, so 4 becomes 2^2
  // * 4 = 16.
  NumProg* doubling = orvaimage_program1("_i1val*2");
  ASSERT_NE(doubling, nullptr);
  // With dummy -1 in effect: value 3 (variance 4) -> 6 (16); a dummy keeps its
  // value and gets -1; an unknown variance stays unknown.
  std::vector<float> data = {3.0f, -1.0f, 5.0f};
  std::vector<float> var = {4.0f, 7.0f, VAR};
  int status = Failed;
  prog_data_2d(data.data(), var.data(), 3, 1, -1.0f, 0.1f, doubling, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data, (std::vector<float>{6.0f, -1.0f, 10.0f}));
  EXPECT_NEAR(var[0], 16.0f, VALUE_TOL);
  EXPECT_EQ(var[1], VAR);
  EXPECT_EQ(var[2], VAR);

  // Without dummy every pixel is valid and a variance <= 0 becomes 0.
  data = {3.0f, -1.0f, 0.0f};
  var = {4.0f, VAR, 0.0f};
  prog_data_2d(data.data(), var.data(), 3, 1, 0.0f, 0.1f, doubling, status);
  EXPECT_EQ(data, (std::vector<float>{6.0f, -2.0f, 0.0f}));
  EXPECT_NEAR(var[0], 16.0f, VALUE_TOL);
  EXPECT_EQ(var[1], 0.0f);
  EXPECT_EQ(var[2], 0.0f);

  // A program without its variable: every valid value the constant, variance 0.
  NumProg* constant = orvaimage_program1("5");
  data = {3.0f, -1.0f, 8.0f};
  var = {4.0f, 2.0f, VAR};
  prog_data_2d(data.data(), var.data(), 3, 1, -1.0f, 0.1f, constant, status);
  EXPECT_EQ(data, (std::vector<float>{5.0f, -1.0f, 5.0f}));
  // The third variance was unknown and becomes 0, since a constant result no longer depends on the
  // pixel; doubling kept it unknown.
  EXPECT_EQ(var, (std::vector<float>{0.0f, VAR, 0.0f}));
}

TEST(OrvaImageProgram, RunErrorLeavesThePixel) {
  // Dividing by the pixel value 0 fails for that pixel only. It keeps value and variance, the next
  // pixel is still computed as 1 / 4, and the status remains Success, so the caller gets no sign
  // of it.
  NumProg* inverse = orvaimage_program1("1/_i1val");
  std::vector<float> data = {0.0f, 4.0f};
  std::vector<float> var = {1.0f, 0.0f};
  int status = Failed;
  prog_data_2d(data.data(), var.data(), 2, 1, -1.0f, 0.1f, inverse, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data, (std::vector<float>{0.0f, 0.25f}));
  EXPECT_EQ(var, (std::vector<float>{1.0f, 0.0f}));
}

TEST(OrvaImageProgram, VarianceProgram) {
  NumProg* prog = orvaimage_program2("_i1val+10*_i1err");
  std::vector<float> data = {3.0f, -1.0f, 2.0f};
  std::vector<float> var = {4.0f, 9.0f, VAR};
  int status = Failed;
  // The program's result becomes the new variance directly: 3 + 10 * 4 = 43. At the third pixel
  // the unknown variance enters as 0, giving 2.
  prog_vardat_2d(data.data(), var.data(), 3, 1, -1.0f, 0.1f, prog, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(data, (std::vector<float>{3.0f, -1.0f, 2.0f}));  // values stay
  EXPECT_EQ(var, (std::vector<float>{43.0f, VAR, 2.0f}));    // unknown counts as 0
  // Without dummy the -1 pixel is valid too.
  var = {4.0f, 9.0f, VAR};
  prog_vardat_2d(data.data(), var.data(), 3, 1, 0.0f, 0.1f, prog, status);
  // With the dummy switched off, the second pixel gives -1 + 10 * 9 = 89 instead of an unknown
  // variance.
  EXPECT_EQ(var, (std::vector<float>{43.0f, 89.0f, 2.0f}));
  // Without a variance array nothing happens.
  prog_vardat_2d(data.data(), nullptr, 3, 1, 0.0f, 0.1f, prog, status);
  EXPECT_EQ(status, Success);
}

// ---------------------------------------------------------------------------

TEST(OrvaImageTransform, FactorAndConstant) {
  std::vector<float> data = {1.5f, -1.0f, 0.0f};
  // In single precision 1 + 1e-10 is exactly 1, so this is the identity and the data must come
  // back bit for bit.
  transform_float_2d(data.data(), 3, 1, -1.0f, 0.1f, 1.0f + 1e-10f, 0.0f);
  EXPECT_EQ(data, (std::vector<float>{1.5f, -1.0f, 0.0f}));
  // The factor is applied before the constant: 1.5 * 2 + 1 = 4.
  transform_float_2d(data.data(), 3, 1, -1.0f, 0.1f, 2.0f, 1.0f);
  EXPECT_EQ(data, (std::vector<float>{4.0f, -1.0f, 1.0f}));  // the dummy stays
  transform_float_2d(data.data(), 3, 1, 0.0f, 0.1f, 1.0f, -1.0f);
  EXPECT_EQ(data, (std::vector<float>{3.0f, -2.0f, 0.0f}));  // no dummy: every value
}

// ---------------------------------------------------------------------------

TEST(OrvaImageCondition, NoFlagNoChange) {
  ImgHeadBlk b = orvaimage_block(2, 2, {1.0f, -1.0f, 3.0f, 4.0f}, {1.0f, VAR, 1.0f, 1.0f}, -1.0f);
  const std::vector<float> data = b.Data, var = b.VarDat;
  ConditionOptions o;
  // These values would clip, gnaw, bin and scale the image if the flags, all still 0, were not
  // respected.
  o.MinClip.V = 2.0f;
  o.Gnaw_1.V = 3;
  o.Bin_1.V = 2;
  o.Factor.V = 5.0f;
  EXPECT_EQ(orvaimage_condition(b, o), Success);
  EXPECT_EQ(b.Data, data);
  EXPECT_EQ(b.VarDat, var);
  EXPECT_EQ(b.Dim[1], 2);
}

TEST(OrvaImageCondition, StepsRunInOrder) {
  // Clip before gnaw: the clipped pixel is gnawed around.
  std::vector<float> ones(25, 1.0f);
  // Index 12 is the centre of the 5 x 5 image. It becomes a dummy by clipping, and gnawing then
  // takes the 3 x 3 square around it, 9 pixels. In the opposite order only the clipped pixel
  // itself would be lost.
  ones[12] = 10.0f;
  ImgHeadBlk b = orvaimage_block(5, 5, ones, std::vector<float>(25, 0.5f), -1.0f);
  ConditionOptions o;
  o.MaxClip = orvaimage_float(5.0f);
  o.Gnaw_1 = orvaimage_long(1);
  o.Gnaw_2 = orvaimage_long(1);
  // Makes condition_2d print the name of a step as it runs, which shows the order and also that no
  // further step ran.
  o.TestBit = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(orvaimage_condition(b, o), Success);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " --- clip_data_2d\n --- gnaw_data_2d\n");
  int lost = 0;
  for (size_t i = 0; i < 25; i++) lost += b.Data[i] == -1.0f;
  EXPECT_EQ(lost, 9);

  // Value program before the affine transform: (1*2)*3 + 1 = 7.
  ImgHeadBlk c = orvaimage_block(1, 1, {1.0f}, {1.0f});
  ConditionOptions p;
  // The opposite order would give (1 * 3 + 1) * 2 = 8 instead of 7.
  p.Val = IO_prog{orvaimage_program1("_i1val*2"), 1};
  p.Factor = orvaimage_float(3.0f);
  p.Const = orvaimage_float(1.0f);
  EXPECT_EQ(orvaimage_condition(c, p), Success);
  EXPECT_FLOAT_EQ(c.Data[0], 7.0f);
  EXPECT_FLOAT_EQ(c.VarDat[0], 36.0f);  // 1 -> 4 (program) -> 36 (factor^2)
}

TEST(OrvaImageCondition, BinningFollowsTheGeometry) {
  ImgHeadBlk b = orvaimage_block(5, 3, std::vector<float>(15, 2.0f), std::vector<float>(15, 1.0f));
  b.Offset[1] = orvaimage_float(4.0f);
  b.Offset[2] = orvaimage_float(6.0f);
  b.Center[1] = orvaimage_float(10.0f);
  b.Center[2] = orvaimage_float(21.0f);
  b.PixSiz[1] = orvaimage_float(1e-4f);
  b.PixSiz[2] = orvaimage_float(2e-4f, -1);
  ConditionOptions o;
  o.Bin_1 = orvaimage_long(2);
  o.Bin_2 = orvaimage_long(3);
  // With sums, each 2 x 3 bin gives 6 * 2 = 12 and the variance 6 * 1 = 6. The fifth column is
  // dropped.
  o.Ave = 0;
  EXPECT_EQ(orvaimage_condition(b, o), Success);
  EXPECT_EQ(b.Dim[1], 2);
  EXPECT_EQ(b.Dim[2], 1);
  EXPECT_EQ(b.Data, (std::vector<float>{12.0f, 12.0f}));
  EXPECT_EQ(b.VarDat, (std::vector<float>{6.0f, 6.0f}));
  EXPECT_EQ(b.ImgByteLen, 2 * sizeof(float));
  // Positions counted in pixels shrink by the bin factor: 4 / 2 for Offset[1] and 21 / 3 for
  // Center[2]. Sizes grow by it, so BinSiz goes from 1 to 2 and PixSiz from 1e-4 to 2e-4.
  EXPECT_FLOAT_EQ(b.Offset[1].V, 2.0f);
  EXPECT_FLOAT_EQ(b.Offset[2].V, 2.0f);
  EXPECT_FLOAT_EQ(b.Center[1].V, 5.0f);
  EXPECT_FLOAT_EQ(b.Center[2].V, 7.0f);
  EXPECT_FLOAT_EQ(b.BinSiz[1].V, 2.0f);
  EXPECT_FLOAT_EQ(b.BinSiz[2].V, 3.0f);
  // BinSiz had flag 0 before; binning marks it as set.
  EXPECT_EQ(b.BinSiz[1].I, 1);
  EXPECT_EQ(b.BinSiz[2].I, 1);
  EXPECT_FLOAT_EQ(b.PixSiz[1].V, 2e-4f);
  EXPECT_FLOAT_EQ(b.PixSiz[2].V, 6e-4f);
  EXPECT_EQ(b.PixSiz[2].I, -1);  // flags of the sizes stay

  // A header-only image: the geometry follows, no pixel array appears.
  ImgHeadBlk h = orvaimage_block(1000, 1000, {});
  h.Offset[1] = orvaimage_float(10.0f);
  h.PixSiz[1] = orvaimage_float(1e-4f);
  ConditionOptions s;
  s.Bin_1 = orvaimage_long(2);
  s.Bin_2 = orvaimage_long(2);
  // A clip limit is set as well, to show that a pixel step without pixels does not fail.
  s.MinClip = orvaimage_float(0.0f);
  s.Simulate = 1;
  EXPECT_EQ(orvaimage_condition(h, s), Success);
  EXPECT_EQ(h.Dim[1], 500);
  EXPECT_EQ(h.Dim[2], 500);
  EXPECT_TRUE(h.Data.empty());
  EXPECT_FLOAT_EQ(h.Offset[1].V, 5.0f);
  EXPECT_FLOAT_EQ(h.PixSiz[1].V, 2e-4f);
}

TEST(OrvaImageCondition, SimulateTouchesNoPixel) {
  // The dimensions follow the binning but the pixels do not. Real processing would leave (1 + 2) /
  // 2 * 3 = 4.5 in the first pixel instead of 1.
  ImgHeadBlk b = orvaimage_block(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  ConditionOptions o;
  o.Bin_1 = orvaimage_long(2);
  o.Factor = orvaimage_float(3.0f);
  o.Simulate = 1;
  EXPECT_EQ(orvaimage_condition(b, o), Success);
  EXPECT_EQ(b.Dim[1], 2);
  EXPECT_EQ(b.Data[0], 1.0f);
}

TEST(OrvaImageCondition, LostValuesLoseTheirVariance) {
  const int32_t d1 = 64, d2 = 48;
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::bernoulli_distribution isdummy(0.05);
  std::vector<float> data(d1 * d2), var(d1 * d2);
  for (size_t i = 0; i < data.size(); i++) {
    const bool dummy = isdummy(rng);
    data[i] = dummy ? -1.0f : value(rng);
    // The input already obeys the rule checked at the end: a pixel is dummy exactly when its
    // variance is unknown. Each step then has to preserve it.
    var[i] = dummy ? VAR : value(rng);
  }
  ImgHeadBlk b = orvaimage_block(d1, d2, data, var, -1.0f);
  ConditionOptions o;
  o.MinClip = orvaimage_float(0.05f);
  o.MaxClip = orvaimage_float(0.95f);
  o.Gnaw_1 = orvaimage_long(1);
  o.Gnaw_2 = orvaimage_long(2);
  o.Bin_1 = orvaimage_long(2);
  o.Bin_2 = orvaimage_long(2);
  // Valid results stay at or above 2 * 0.05 + 0.5 = 0.6, so a scaled value cannot be mistaken for
  // the dummy -1.
  o.Factor = orvaimage_float(2.0f);
  o.Const = orvaimage_float(0.5f);
  ASSERT_EQ(orvaimage_condition(b, o), Success);
  ASSERT_EQ(b.Data.size(), size_t{32 * 24});
  int lost = 0;
  for (size_t i = 0; i < b.Data.size(); i++) {
    const bool dummy = b.Data[i] == -1.0f;
    lost += dummy;
    EXPECT_EQ(dummy, b.VarDat[i] == VAR) << i;
    if (!dummy) {
      EXPECT_GE(b.VarDat[i], 0.0f);
    }
  }
  // Guards against an empty test: without lost pixels the comparison above would say nothing about
  // them.
  EXPECT_GT(lost, 0);
}

TEST(OrvaImageCondition, ArraysMustMatchTheDimensions) {
  // 8 values for 9 pixels, and below it 3 variances for 4 pixels. Both are refused although no
  // step is selected; an empty variance array, by contrast, is allowed.
  ImgHeadBlk b = orvaimage_block(3, 3, std::vector<float>(8, 1.0f));
  EXPECT_EQ(orvaimage_condition(b, ConditionOptions()), SizeMismatch);
  ImgHeadBlk v = orvaimage_block(2, 2, std::vector<float>(4, 1.0f), std::vector<float>(3, 1.0f));
  EXPECT_EQ(orvaimage_condition(v, ConditionOptions()), SizeMismatch);
}

// Every step at once with the Nth allocation failing, once or from then on:
// NotEnoughMemoryAvailable comes back, the image keeps arrays of the size its
// dimensions say, and the run without a fault gives what an unswept run gives.
TEST(OrvaImageCondition, EveryFailedAllocationGivesItsStatus) {
  std::vector<float> pixels(48);
  // Values run from 0 to 6, so the upper limit 5 clips the sixes and gives gnawing more dummies
  // than the one set by hand.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 7);
  pixels[20] = -1.0f;
  const ImgHeadBlk original = orvaimage_block(8, 6, pixels, std::vector<float>(48, 0.5f), -1.0f);
  ConditionOptions o;
  o.MaxClip = orvaimage_float(5.0f);
  o.Gnaw_1 = orvaimage_long(1);
  o.Gnaw_2 = orvaimage_long(2);
  o.Bin_1 = orvaimage_long(2);
  o.Bin_2 = orvaimage_long(3);
  o.Val = IO_prog{orvaimage_program1("_i1val*2"), 1};
  o.ErrVal = IO_prog{orvaimage_program2("_i1err+1"), 1};
  o.Factor = orvaimage_float(3.0f);
  o.Const = orvaimage_float(1.0f);
  // The result of a run without faults, kept as the reference for runs that succeed within the
  // sweep.
  ImgHeadBlk expected = original;
  ASSERT_EQ(orvaimage_condition(expected, o), Success);
  for (const FaultSweep& sweep : fault_sweeps(FAULT_ALLOC, {NotEnoughMemoryAvailable})) {
    ImgHeadBlk b;
    // The first lambda restores the image, since a failed run may have changed it; the second runs
    // all the steps; the third inspects what is left.
    const uint64_t runs = fault_sweep(
        sweep, [&] { b = original; }, [&] { return orvaimage_condition(b, o); },
        [&](int status) {
          ASSERT_EQ(b.Dim[0], 2);
          // The sizes must agree after a failure too, so that a caller can still index the arrays
          // by the dimensions. The factors are widened before multiplying.
          EXPECT_EQ(b.Data.size(), static_cast<size_t>(b.Dim[1]) * static_cast<size_t>(b.Dim[2]));
          EXPECT_EQ(b.VarDat.size(), b.Data.size());
          // After a failure only the array sizes are promised, not the pixel contents.
          if (status != Success) return;
          EXPECT_EQ(b.Data, expected.Data);
          EXPECT_EQ(b.VarDat, expected.VarDat);
        });
    // More than one run is needed to show that the sweep went beyond a single attempt.
    EXPECT_GT(runs, 1u);
  }
}

}  // namespace
