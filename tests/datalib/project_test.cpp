#include "datalib/project.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "datalib/ipol.h"

namespace {

constexpr float kTol = 1e-5f;        // hand-computed sums of a few pixels
constexpr float kSavedMin = 0.375f;  // an interpolation minimum the calls must restore
constexpr float D = -1.0f;           // image dummy
constexpr float DD = 0.1f;           // its tolerance

// Every test starts from the module defaults (the shared reset) with a distinctive IPolMin and
// checks, after the test, that no call left its temporary minimum 0 behind.
class Project : public testing::Test {
 protected:
  void SetUp() override { Ipolmin(kSavedMin); }
  void TearDown() override { EXPECT_EQ(Ipolmin(-1.0f), kSavedMin); }
};

void expect_line(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE("element " + std::to_string(i));
    EXPECT_NEAR(got[i], want[i], kTol);
  }
}

// The row 1, 2, 3, 4 along one axis: a 4 x 1 image projected onto axis 1 and the same values
// as a 1 x 4 column projected onto axis 2 must give the same line.
TEST_F(Project, FourPixelRowInBothDirections) {
  const std::vector<float> row = {1.0f, 2.0f, 3.0f, 4.0f};
  struct Row {
    const char* name;
    int32_t dim, imax;
    float width;
    int32_t ave;
    std::vector<float> want;
  };
  const Row rows[] = {
      {"unit strips", 4, 3, 1.0f, 0, {1.0f, 2.0f, 3.0f, 4.0f}},
      {"unit strips, averaged", 4, 3, 1.0f, 1, {1.0f, 2.0f, 3.0f, 4.0f}},
      {"strips of two", 2, 1, 2.0f, 0, {3.0f, 7.0f}},
      {"strips of two, averaged", 2, 1, 2.0f, 1, {1.5f, 3.5f}},
      {"strips of one and a half", 2, 1, 1.5f, 0, {2.0f, 4.0f}},
      {"strips of one and a half, averaged", 2, 1, 1.5f, 1, {2.0f / 1.5f, 4.0f / 1.5f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<float> line(r.dim, -9.0f);
    project_1(line.data(), nullptr, r.dim, 0, r.imax, 0.0f, 1.0f, row.data(), nullptr, 4, 1, -0.5f,
              99.0f, r.width, -0.5f, 0.5f, D, DD, r.ave);
    expect_line(line, r.want);

    std::vector<float> col(r.dim, -9.0f);
    project_2(col.data(), nullptr, r.dim, 0, r.imax, 0.0f, 1.0f, row.data(), nullptr, 1, 4, -0.5f,
              0.5f, -0.5f, 99.0f, r.width, D, DD, r.ave);
    expect_line(col, r.want);
  }
}

// Column and row sums of a random image with dummies, against sums formed here.
TEST_F(Project, WholeStripsGiveColumnAndRowSums) {
  const int32_t n1 = 7, n2 = 5;
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> value(0.0f, 10.0f);
  std::vector<float> img(n1 * n2), var(n1 * n2);
  for (size_t k = 0; k < img.size(); k++) {
    img[k] = k % 4 == 1 ? D : value(gen);
    var[k] = k % 6 == 0 ? VarDummy : 0.5f * value(gen);
  }
  // Column 3 wholly dummy.
  for (int32_t i2 = 0; i2 < n2; i2++) img[3 + i2 * n1] = D;

  std::vector<float> colsum(n1, 0), colw(n1, 0), colvar(n1, 0);
  std::vector<float> rowsum(n2, 0), roww(n2, 0), rowvar(n2, 0);
  std::vector<bool> colvarknown(n1, true), rowvarknown(n2, true);
  for (int32_t i2 = 0; i2 < n2; i2++) {
    for (int32_t i1 = 0; i1 < n1; i1++) {
      const float v = img[i1 + i2 * n1];
      if (v == D) continue;
      const float q = var[i1 + i2 * n1];
      colsum[i1] += v, colw[i1] += 1, rowsum[i2] += v, roww[i2] += 1;
      colvar[i1] += q, rowvar[i2] += q;
      if (q < 0) colvarknown[i1] = false, rowvarknown[i2] = false;
    }
  }

  for (int32_t ave = 0; ave <= 1; ave++) {
    SCOPED_TRACE(ave ? "averaged" : "integrals");
    std::vector<float> line(n1), varline(n1);
    project_1(line.data(), varline.data(), n1, 0, n1 - 1, 0.0f, 1.0f, img.data(), var.data(), n1,
              n2, -0.5f, 0.0f, 1.0f, -0.5f, n2 - 0.5f, D, DD, ave);
    for (int32_t i = 0; i < n1; i++) {
      SCOPED_TRACE("column " + std::to_string(i));
      if (colw[i] == 0) {
        EXPECT_EQ(line[i], 0.0f);
        EXPECT_EQ(varline[i], VarDummy);
        continue;
      }
      const float w = ave ? colw[i] : 1.0f;
      EXPECT_NEAR(line[i], colsum[i] / w, 1e-4f);
      EXPECT_NEAR(varline[i], colvarknown[i] ? colvar[i] / (w * w) : VarDummy, 1e-4f);
    }

    std::vector<float> col(n2), varcol(n2);
    project_2(col.data(), varcol.data(), n2, 0, n2 - 1, 0.0f, 1.0f, img.data(), var.data(), n1, n2,
              -0.5f, n1 - 0.5f, -0.5f, 0.0f, 1.0f, D, DD, ave);
    for (int32_t i = 0; i < n2; i++) {
      SCOPED_TRACE("row " + std::to_string(i));
      const float w = ave ? roww[i] : 1.0f;
      EXPECT_NEAR(col[i], rowsum[i] / w, 1e-4f);
      EXPECT_NEAR(varcol[i], rowvarknown[i] ? rowvar[i] / (w * w) : VarDummy, 1e-4f);
    }
  }
}

// The range is clipped to the line, and the first computed element's strip starts at f1 whatever
// imin was; elements outside the range are only initialised.
TEST_F(Project, RangeClippingDoesNotShiftTheStrips) {
  const std::vector<float> row = {1.0f, 2.0f, 3.0f, 4.0f};
  struct Row {
    const char* name;
    int32_t imin, imax;
    std::vector<float> want;
  };
  const float I = -7.0f;  // initvalue
  const Row rows[] = {
      {"imin below 0, imax beyond the line", -3, 10, {1.0f, 2.0f, 3.0f, 4.0f}},
      {"range starting at element 2", 2, 3, {I, I, 1.0f, 2.0f}},
      {"range ending at element 1", -1, 1, {1.0f, 2.0f, I, I}},
      {"imin greater than imax", 3, 1, {I, I, I, I}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int32_t ave = 0; ave <= 1; ave++) {
      SCOPED_TRACE(ave);
      std::vector<float> line(4, 123.0f), varline(4, 123.0f);
      project_1(line.data(), varline.data(), 4, r.imin, r.imax, I, 1.0f, row.data(), nullptr, 4, 1,
                -0.5f, 0.0f, 1.0f, -0.5f, 0.5f, D, DD, ave);
      expect_line(line, r.want);
      for (float v : varline) EXPECT_EQ(v, VarDummy);
      EXPECT_EQ(Ipolmin(-1.0f), kSavedMin);

      std::vector<float> col(4, 123.0f), varcol(4, 123.0f);
      project_2(col.data(), varcol.data(), 4, r.imin, r.imax, I, 1.0f, row.data(), nullptr, 1, 4,
                -0.5f, 0.5f, -0.5f, 0.0f, 1.0f, D, DD, ave);
      expect_line(col, r.want);
      for (float v : varcol) EXPECT_EQ(v, VarDummy);
      EXPECT_EQ(Ipolmin(-1.0f), kSavedMin);
    }
  }
}

// A strip over dummies only, or outside the image, leaves initvalue with variance -1; the
// neighbouring strip still gets its value.
TEST_F(Project, EmptyStripsKeepTheInitialValue) {
  const std::vector<float> img = {5.0f, D, D, 8.0f};  // 4 x 1
  const std::vector<float> var = {1.0f, 1.0f, 1.0f, 1.0f};
  struct Row {
    const char* name;
    float f1;
  };
  // Element 0 covers pixel 0 or nothing, element 1 a dummy or nothing.
  const Row rows[] = {{"dummy strip", -0.5f}, {"strips beyond the image", 10.0f}};
  for (const Row& r : rows) {
    for (float init : {0.0f, -7.0f, 3.0f}) {
      for (int32_t ave = 0; ave <= 1; ave++) {
        SCOPED_TRACE(std::string(r.name) + ", initvalue " + std::to_string(init) + ", ave " +
                     std::to_string(ave));
        const bool inside = r.f1 < 0.0f;
        std::vector<float> line(2), varline(2);
        project_1(line.data(), varline.data(), 2, 0, 1, init, 1.0f, img.data(), var.data(), 4, 1,
                  r.f1, 0.0f, 1.0f, -0.5f, 0.5f, D, DD, ave);
        EXPECT_FLOAT_EQ(line[0], inside ? 5.0f : init);
        EXPECT_FLOAT_EQ(varline[0], inside ? 1.0f : VarDummy);
        EXPECT_FLOAT_EQ(line[1], init);
        EXPECT_FLOAT_EQ(varline[1], VarDummy);

        std::vector<float> col(2), varcol(2);
        project_2(col.data(), varcol.data(), 2, 0, 1, init, 1.0f, img.data(), var.data(), 1, 4,
                  -0.5f, 0.5f, r.f1, 0.0f, 1.0f, D, DD, ave);
        EXPECT_FLOAT_EQ(col[0], inside ? 5.0f : init);
        EXPECT_FLOAT_EQ(varcol[0], inside ? 1.0f : VarDummy);
        EXPECT_FLOAT_EQ(col[1], init);
        EXPECT_FLOAT_EQ(varcol[1], VarDummy);
      }
    }
  }
}

TEST_F(Project, FactorScalesValuesAndSquaresVariances) {
  const std::vector<float> img = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> var = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int32_t ave = 0; ave <= 1; ave++) {
    SCOPED_TRACE(ave);
    std::vector<float> line(4), varline(4), col(4), varcol(4);
    project_1(line.data(), varline.data(), 4, 0, 3, 0.0f, 2.0f, img.data(), var.data(), 4, 1, -0.5f,
              0.0f, 1.0f, -0.5f, 0.5f, D, DD, ave);
    project_2(col.data(), varcol.data(), 4, 0, 3, 0.0f, 2.0f, img.data(), var.data(), 1, 4, -0.5f,
              0.5f, -0.5f, 0.0f, 1.0f, D, DD, ave);
    expect_line(line, {2.0f, 4.0f, 6.0f, 8.0f});
    expect_line(varline, {4.0f, 4.0f, 4.0f, 4.0f});
    expect_line(col, {2.0f, 4.0f, 6.0f, 8.0f});
    expect_line(varcol, {4.0f, 4.0f, 4.0f, 4.0f});
  }
}

// ave 2: project_1 averages only for 1, project_2 for every non-zero value.
TEST_F(Project, AveTwoDiffersBetweenTheDirections) {
  const std::vector<float> img = {1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> line(2), col(2);
  project_1(line.data(), nullptr, 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 4, 1, -0.5f, 0.0f, 2.0f,
            -0.5f, 0.5f, D, DD, 2);
  project_2(col.data(), nullptr, 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 1, 4, -0.5f, 0.5f, -0.5f,
            0.0f, 2.0f, D, DD, 2);
  expect_line(line, {3.0f, 7.0f});
  expect_line(col, {1.5f, 3.5f});
}

// Negative widths: element i covers f + Df to f; the integrals are negated, the means plain,
// the variances stay positive.
TEST_F(Project, NegativeWidthsRunDownwards) {
  const std::vector<float> img = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> var = {1.0f, 1.0f, 1.0f, 1.0f};
  struct Row {
    const char* name;
    int32_t dim;
    float width;
    int32_t ave;
    std::vector<float> want, wantvar;
  };
  const Row rows[] = {
      {"unit strips", 4, -1.0f, 0, {-4.0f, -3.0f, -2.0f, -1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"unit strips, averaged", 4, -1.0f, 1, {4.0f, 3.0f, 2.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"strips of two", 2, -2.0f, 0, {-7.0f, -3.0f}, {2.0f, 2.0f}},
      {"strips of two, averaged", 2, -2.0f, 1, {3.5f, 1.5f}, {0.5f, 0.5f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<float> line(r.dim), varline(r.dim), col(r.dim), varcol(r.dim);
    project_1(line.data(), varline.data(), r.dim, 0, r.dim - 1, 0.0f, 1.0f, img.data(), var.data(),
              4, 1, 3.5f, 0.0f, r.width, -0.5f, 0.5f, D, DD, r.ave);
    project_2(col.data(), varcol.data(), r.dim, 0, r.dim - 1, 0.0f, 1.0f, img.data(), var.data(), 1,
              4, -0.5f, 0.5f, 3.5f, 0.0f, r.width, D, DD, r.ave);
    expect_line(line, r.want);
    expect_line(varline, r.wantvar);
    expect_line(col, r.want);
    expect_line(varcol, r.wantvar);
  }
}

// Empty elements are told by their weight, not by their value: an integral that equals the
// dummy or initvalue is still averaged.
TEST_F(Project, IntegralEqualToDummyOrInitValueIsAveraged) {
  const std::vector<float> img = {1.0f, -0.5f, -0.5f, 4.0f};
  struct Row {
    const char* name;
    float f1, width;
    float want;
  };
  const Row rows[] = {
      {"negative strip over the pixel 1", 0.5f, -1.0f, 1.0f},
      {"strip over two pixels of -0.5", 0.5f, 2.0f, -0.5f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    float line = 0.0f, varline = 0.0f;
    project_1(&line, &varline, 1, 0, 0, D, 1.0f, img.data(), nullptr, 4, 1, r.f1, 0.0f, r.width,
              -0.5f, 0.5f, D, DD, 1);
    EXPECT_NEAR(line, r.want, kTol);
    float col = 0.0f, varcol = 0.0f;
    project_2(&col, &varcol, 1, 0, 0, 0.0f, 1.0f, img.data(), nullptr, 1, 4, -0.5f, 0.5f, r.f1,
              0.0f, r.width, D, DD, 1);
    EXPECT_NEAR(col, r.want, kTol);
  }
}

// Accumulation over images with weight arrays: mode 0 starts, other modes add, mode 1 adds and
// averages. Each element is the sum of the strip sums over the sum of the strip weights, its
// variance the sum of the variance sums over the square of the summed variance weights.
TEST_F(Project, AccumulatesOverImagesWithWeightArrays) {
  // Three 4 x 1 images; strips of two pixels; element 2 lies beyond the images.
  const std::vector<float> a = {1.0f, D, 3.0f, 4.0f}, va = {1.0f, 1.0f, 1.0f, 1.0f};
  const std::vector<float> b = {5.0f, 6.0f, D, 8.0f}, vb = {2.0f, 2.0f, 2.0f, 2.0f};
  const std::vector<float> c = {D, D, 2.0f, 2.0f}, vc = {0.5f, 0.5f, 0.5f, 0.5f};
  struct Call {
    const std::vector<float>* img;
    const std::vector<float>* var;
  };
  struct Row {
    const char* name;
    std::vector<Call> calls;
    std::vector<float> want, wantvar;
  };
  const Row rows[] = {
      // element 0: (1 + 11) / (1 + 2); element 1: (7 + 8) / (2 + 1)
      {"two images", {{&a, &va}, {&b, &vb}}, {4.0f, 5.0f}, {5.0f / 9.0f, 4.0f / 9.0f}},
      // element 1 also gets 4 with weight 2 from the image in the middle
      {"three images",
       {{&a, &va}, {&c, &vc}, {&b, &vb}},
       {4.0f, 19.0f / 5.0f},
       {5.0f / 9.0f, 5.0f / 25.0f}},
  };
  for (const Row& r : rows) {
    for (float init : {0.0f, -7.0f}) {
      SCOPED_TRACE(std::string(r.name) + ", initvalue " + std::to_string(init));
      std::vector<float> line(3), varline(3), w(3, 99.0f), vw(3, 99.0f);
      for (size_t k = 0; k < r.calls.size(); k++) {
        const int32_t mode = k == 0 ? 0 : (k + 1 == r.calls.size() ? 1 : 2);
        project_1u(line.data(), varline.data(), w.data(), vw.data(), 3, 0, 2, init, 1.0f,
                   r.calls[k].img->data(), r.calls[k].var->data(), 4, 1, -0.5f, 0.0f, 2.0f, -0.5f,
                   0.5f, D, DD, mode);
      }
      EXPECT_NEAR(line[0], r.want[0], kTol);
      EXPECT_NEAR(line[1], r.want[1], kTol);
      EXPECT_NEAR(varline[0], r.wantvar[0], kTol);
      EXPECT_NEAR(varline[1], r.wantvar[1], kTol);
      EXPECT_EQ(line[2], init);
      EXPECT_EQ(varline[2], VarDummy);
      EXPECT_EQ(w[2], 0.0f);
    }
  }
}

// A call without weight arrays starts afresh whatever its mode, so a mode other than 0 and 1
// gives the integrals of this image alone.
TEST_F(Project, WithoutWeightArraysEveryCallStartsAfresh) {
  const std::vector<float> img = {1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> line = {100.0f, 100.0f}, varline = {5.0f, 5.0f};
  project_1u(line.data(), varline.data(), nullptr, nullptr, 2, 0, 1, 0.0f, 1.0f, img.data(),
             nullptr, 4, 1, -0.5f, 0.0f, 2.0f, -0.5f, 0.5f, D, DD, 2);
  expect_line(line, {3.0f, 7.0f});
  expect_line(varline, {VarDummy, VarDummy});
}

// Variances requested for an image that has none: the values are still formed in either
// weighting, and the variances stay unknown.
TEST_F(Project, VarianceLineWithoutImageVariances) {
  const std::vector<float> img = {1.0f, 2.0f, 3.0f, 4.0f};
  for (int weighting : {IPOL_EQUAL, IPOL_WEIGHTED}) {
    SCOPED_TRACE(Ipolweight2str(weighting));
    Ipolweight(weighting);
    std::vector<float> line(2), varline(2), col(2), varcol(2);
    project_1(line.data(), varline.data(), 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 4, 1, -0.5f,
              0.0f, 2.0f, -0.5f, 0.5f, D, DD, 1);
    project_2(col.data(), varcol.data(), 2, 0, 1, 0.0f, 1.0f, img.data(), nullptr, 1, 4, -0.5f,
              0.5f, -0.5f, 0.0f, 2.0f, D, DD, 0);
    expect_line(line, {1.5f, 3.5f});
    expect_line(varline, {VarDummy, VarDummy});
    expect_line(col, {3.0f, 7.0f});
    expect_line(varcol, {VarDummy, VarDummy});
  }
}

}  // namespace
