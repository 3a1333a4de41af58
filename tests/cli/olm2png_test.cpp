// olm2png: the preview's size, its axis and colour-bar areas, and axes whose
// ticks stand where the header's geometry puts their values.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tools/preview/preview.h"

namespace {

constexpr int32_t PNG_DIM_1 = 40, PNG_DIM_2 = 30;  // not square: the axes cannot be swapped
constexpr double PNG_TICK_TOLERANCE = 1e-6;        // preview pixels

// The fixture's geometry: Center (12.5, 20), pixels of 200 x 100 um, 0.2 m,
// 0.1 nm, the first pixel at Offset (-5, 0).
PreviewGeometry png_geometry(bool waxs, bool psize) {
  PreviewGeometry g;
  g.has_offset[0] = g.has_offset[1] = true;
  g.offset[0] = -5.0;
  g.has_center[0] = g.has_center[1] = true;
  g.center[0] = 12.5;
  g.center[1] = 20.0;
  g.has_psize[0] = g.has_psize[1] = psize;
  g.psize[0] = 2e-4;
  g.psize[1] = 1e-4;
  g.has_distance = g.has_wavelength = true;
  g.distance = 0.2;
  g.wavelength = 1e-10;
  g.waxs = waxs;
  return g;
}

CliImage png_image(const PreviewGeometry& g) {
  CliImage im;
  im.dim_1 = PNG_DIM_1;
  im.dim_2 = PNG_DIM_2;
  for (int32_t i_2 = 0; i_2 < PNG_DIM_2; i_2++)
    for (int32_t i_1 = 0; i_1 < PNG_DIM_1; i_1++)
      im.data.push_back(1.0f + static_cast<float>(i_1 + i_2 * PNG_DIM_1));
  im.data[0] = -1.0f;  // a dummy pixel in the lower left corner
  const auto f = [](double v) { return std::to_string(v); };
  im.keys = {{"Dummy", "-1"},
             {"DDummy", "0.1"},
             {"Offset_1", f(g.offset[0])},
             {"Offset_2", f(g.offset[1])},
             {"Center_1", f(g.center[0])},
             {"Center_2", f(g.center[1])},
             {"SampleDistance", "0.2"},
             {"WaveLength", "1e-10"},
             {"Title", "A test pattern"},
             {"ProjectionType", g.waxs ? "Waxs" : "Saxs"}};
  if (g.has_psize[0]) {
    im.keys.push_back({"PSize_1", f(g.psize[0])});
    im.keys.push_back({"PSize_2", f(g.psize[1])});
  }
  return im;
}

// Where each axis puts a value, from the geometry alone: preview pixels per
// unit and the position of the value 0.
struct PngAxisExpect {
  double zero;      // position of 0
  double per_unit;  // preview pixels per unit (negative for axis 2, drawn upwards)
};

const PreviewTick* png_tick(const std::vector<PreviewTick>& ticks, double value) {
  for (const PreviewTick& t : ticks)
    if (std::fabs(t.value - value) < 1e-9) return &t;
  return nullptr;
}

TEST(Olm2PngLayout, TicksStandWhereTheGeometryPutsTheirValues) {
  const PreviewLayout l = preview_layout(PNG_DIM_1, PNG_DIM_2);
  EXPECT_EQ(l.zoom, 8);  // 40 pixels enlarged to at least 320
  const double x0 = l.image.x, bottom = l.image.y + l.image.h;
  const double z = l.zoom;
  struct Case {
    const char* name;
    bool waxs, psize;
    const char* unit;
    PngAxisExpect axis[2];
  };
  // Pixels from the first pixel's border to Center: Center - Offset. One
  // pixel is 0.2 and 0.1 mm, or (1e-9 / 1e-10) * (2e-4 / 0.2) = 0.01 and
  // 0.005 nm^-1 on the Ewald sphere; without pixel sizes the axes count pixels
  // from the border of pixel 0 at Offset.
  const Case cases[] = {
      {"Ewald sphere",
       true,
       true,
       "nm^-1",
       {{x0 + 17.5 * z, z / 0.01}, {bottom - 20.0 * z, -z / 0.005}}},
      {"detector in mm",
       false,
       true,
       "mm",
       {{x0 + 17.5 * z, z / 0.2}, {bottom - 20.0 * z, -z / 0.1}}},
      {"pixels", false, false, "pixel", {{x0 + 5.0 * z, z}, {bottom, -z}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewAxis axes[2];
    preview_axes(png_geometry(c.waxs, c.psize), axes);
    const int32_t n[2] = {PNG_DIM_1, PNG_DIM_2};
    const double start[2] = {x0, bottom};
    const double step[2] = {z, -z};
    for (int a = 0; a < 2; a++) {
      SCOPED_TRACE(a + 1);
      EXPECT_EQ(axes[a].unit, c.unit);
      const std::vector<PreviewTick> ticks =
          preview_axis_ticks(axes[a], n[a], start[a], step[a], 6);
      ASSERT_GE(ticks.size(), 3u);
      const PreviewTick* zero = png_tick(ticks, 0.0);
      ASSERT_NE(zero, nullptr);
      EXPECT_NEAR(zero->pos, c.axis[a].zero, PNG_TICK_TOLERANCE);
      EXPECT_EQ(zero->label, "0");
      for (const PreviewTick& t : ticks) {
        EXPECT_NEAR(t.pos, c.axis[a].zero + t.value * c.axis[a].per_unit, 1e-3) << t.label;
        // Every tick on the image.
        const double lo = std::min(start[a], start[a] + n[a] * step[a]);
        const double hi = std::max(start[a], start[a] + n[a] * step[a]);
        EXPECT_GE(t.pos, lo - PNG_TICK_TOLERANCE);
        EXPECT_LE(t.pos, hi + PNG_TICK_TOLERANCE);
      }
    }
  }
}

TEST(Olm2PngLayout, RoundValuesAndLabels) {
  struct Case {
    double lo, hi;
    std::vector<double> values;
  };
  const Case cases[] = {
      {-0.9, 1.15, {-0.5, 0.0, 0.5, 1.0}},
      {0.0, 64.0, {0, 10, 20, 30, 40, 50, 60}},
      {-75.0, 27.4, {-60, -40, -20, 0, 20}},
      {3.0, 3.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    const std::vector<double> v = preview_round_values(c.lo, c.hi, 6);
    ASSERT_EQ(v.size(), c.values.size());
    for (size_t k = 0; k < v.size(); k++) EXPECT_NEAR(v[k], c.values[k], 1e-12);
  }
  EXPECT_EQ(preview_label(0.5, 0.5), "0.5");
  EXPECT_EQ(preview_label(-0.25, 0.25), "-0.25");
  EXPECT_EQ(preview_label(40.0, 20.0), "40");
  EXPECT_EQ(preview_label(0.0, 0.02), "0");
}

uint32_t png_pixel(cairo_surface_t* s, double x, double y) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const auto* row = reinterpret_cast<const uint32_t*>(
      data + static_cast<size_t>(std::lround(std::floor(y))) * stride);
  return row[std::lround(std::floor(x))] & 0xffffffu;
}

int png_grey(uint32_t rgb) {
  return static_cast<int>((rgb >> 8) & 0xff);
}

TEST(Olm2PngCli, PreviewHasImageAxesAndColourBar) {
  CliDir dir;
  const PreviewGeometry g = png_geometry(false, true);
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {png_image(g)}));
  for (const char* scale : {"log", "lin"}) {
    SCOPED_TRACE(scale);
    const CliRun r =
        cli_run(dir, cli_program("olm2png"), std::string("--scale ") + scale + " in.olm in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    cairo_surface_t* s = cairo_image_surface_create_from_png(dir.file("in.png").c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(s);
    const PreviewLayout l = preview_layout(PNG_DIM_1, PNG_DIM_2);
    EXPECT_EQ(cairo_image_surface_get_width(s), l.width);
    EXPECT_EQ(cairo_image_surface_get_height(s), l.height);
    const double bottom = l.image.y + l.image.h;
    // The frame of the image, and the dummy pixel in its lower left corner.
    EXPECT_EQ(png_pixel(s, l.image.x - 1, l.image.y + l.image.h / 2), 0x000000u);
    EXPECT_EQ(png_pixel(s, l.image.x + l.zoom / 2.0, bottom - l.zoom / 2.0), 0x285ac8u);
    // Image values grow to the upper right.
    EXPECT_GT(png_grey(png_pixel(s, l.image.x + l.image.w - 2, l.image.y + 2)),
              png_grey(png_pixel(s, l.image.x + l.zoom * 1.5, bottom - 2)));
    // The colour bar: white at the top, black at the bottom.
    const double bx = l.bar.x + l.bar.w / 2;
    EXPECT_GT(png_grey(png_pixel(s, bx, l.bar.y + 2)), 240);
    EXPECT_LT(png_grey(png_pixel(s, bx, l.bar.y + l.bar.h - 2)), 15);
    // Tick marks below the image where the value 0 stands (12.5 + 5 pixels
    // from the left border), none halfway to the next.
    PreviewAxis axes[2];
    preview_axes(g, axes);
    const std::vector<PreviewTick> ticks =
        preview_axis_ticks(axes[0], PNG_DIM_1, l.image.x, l.zoom, 6);
    const PreviewTick* zero = png_tick(ticks, 0.0);
    ASSERT_NE(zero, nullptr);
    EXPECT_NEAR(zero->pos, l.image.x + 17.5 * l.zoom, PNG_TICK_TOLERANCE);
    EXPECT_LT(png_grey(png_pixel(s, std::round(zero->pos), bottom + 3)), 100);
    const double halfway = (ticks[1].pos - ticks[0].pos) / 2;
    EXPECT_EQ(png_pixel(s, std::round(zero->pos + halfway), bottom + 3), 0xffffffu);
    // Something is written in the title band.
    bool title = false;
    for (double x = l.image.x; x < l.image.x + l.image.w && !title; x += 1.0)
      for (double y = 2; y < l.image.y - 4 && !title; y += 1.0)
        title = png_grey(png_pixel(s, x, y)) < 128;
    EXPECT_TRUE(title);
    cairo_surface_destroy(s);
  }
  {
    SCOPED_TRACE("a bad scale");
    const CliRun r = cli_run(dir, cli_program("olm2png"), "--scale cubic in.olm x.png");
    EXPECT_EQ(r.code, 2);
  }
}

}  // namespace
