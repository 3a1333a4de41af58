// preview: layout, axes and ticks of a PNG preview.
#include "tools/preview/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"

namespace {

// Margins around the image, preview pixels.
constexpr double PREVIEW_LEFT = 78.0;    // tick labels and the title of axis 2
constexpr double PREVIEW_RIGHT = 110.0;  // colour bar with its labels
constexpr double PREVIEW_TOP = 40.0;     // title
constexpr double PREVIEW_BOTTOM = 58.0;  // tick labels and the title of axis 1
constexpr double PREVIEW_BAR_GAP = 18.0;
constexpr double PREVIEW_BAR_WIDTH = 18.0;
constexpr double PREVIEW_MM_PER_M = 1e3;

// The header values as the framework's reference systems read them.
ImgHeadBlk preview_header(const PreviewGeometry& g) {
  ImgHeadBlk b;
  for (int c = 1; c <= 2; c++) {
    b.Offset[c] = {static_cast<float>(g.has_offset[c - 1] ? g.offset[c - 1] : 0.0), 1};
    b.Center[c] = {static_cast<float>(g.center[c - 1]), g.has_center[c - 1] ? 1 : 0};
    b.PixSiz[c] = {static_cast<float>(g.psize[c - 1]), g.has_psize[c - 1] ? 1 : 0};
    b.BinSiz[c] = {1.0f, 1};
  }
  b.SampleDistance = {static_cast<float>(g.distance), g.has_distance ? 1 : 0};
  b.WaveLength = {static_cast<float>(g.wavelength), g.has_wavelength ? 1 : 0};
  return b;
}

// Off and Ps of both axes in reference system rsys, false when the header
// lacks what it needs.
bool preview_reference(int32_t rsys, const ImgHeadBlk& b, double scale, PreviewAxis axes[2]) {
  for (int c = 1; c <= 2; c++) {
    float off = 0.0f, ps = 1.0f;
    int status = 0;
    GetReferenceC(rsys, &b, c, 0, off, ps, status);
    if (status || ps == 0.0f) return false;
    axes[c - 1].off = off;
    axes[c - 1].ps = ps * scale;
  }
  return true;
}

}  // namespace

PreviewLayout preview_layout(int32_t dim_1, int32_t dim_2) {
  PreviewLayout l;
  const int32_t longer = std::max<int32_t>(1, std::max(dim_1, dim_2));
  l.zoom = std::max<int32_t>(1, (PREVIEW_MIN_SIDE + longer - 1) / longer);
  l.image = {PREVIEW_LEFT, PREVIEW_TOP, static_cast<double>(dim_1) * l.zoom,
             static_cast<double>(dim_2) * l.zoom};
  l.bar = {l.image.x + l.image.w + PREVIEW_BAR_GAP, l.image.y, PREVIEW_BAR_WIDTH, l.image.h};
  l.width = static_cast<int32_t>(l.image.x + l.image.w + PREVIEW_RIGHT);
  l.height = static_cast<int32_t>(l.image.y + l.image.h + PREVIEW_BOTTOM);
  l.title_y = PREVIEW_TOP * 0.6;
  return l;
}

void preview_axes(const PreviewGeometry& g, PreviewAxis axes[2]) {
  const ImgHeadBlk b = preview_header(g);
  // The quiet check of what each system needs: GetReferenceC reports a
  // missing parameter on the error stream.
  const bool center = g.has_center[0] && g.has_center[1];
  const bool psize = g.has_psize[0] && g.has_psize[1];
  if (g.waxs && center && psize && g.has_distance && g.has_wavelength && g.distance != 0.0 &&
      g.wavelength != 0.0 && preview_reference(IO_Saxs, b, 1.0, axes)) {
    axes[0].unit = axes[1].unit = "nm^-1";
    axes[0].label = "q_1 (nm^-1)";
    axes[1].label = "q_2 (nm^-1)";
    return;
  }
  if (psize && preview_reference(center ? IO_Normal : IO_Real, b, PREVIEW_MM_PER_M, axes)) {
    axes[0].unit = axes[1].unit = "mm";
    axes[0].label = center ? "x_1 from Center_1 (mm)" : "x_1 (mm)";
    axes[1].label = center ? "x_2 from Center_2 (mm)" : "x_2 (mm)";
    return;
  }
  preview_reference(IO_Image, b, 1.0, axes);
  axes[0].unit = axes[1].unit = "pixel";
  axes[0].label = "axis 1 (pixels)";
  axes[1].label = "axis 2 (pixels)";
}

std::vector<double> preview_round_values(double lo, double hi, int count) {
  std::vector<double> values;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || count < 2) return values;
  const double raw = (hi - lo) / (count - 1);
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  double step = decade;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * decade;
    if (step * 1.5 >= raw) break;  // the step nearest to raw, on the side of fewer values
  }
  // Whole multiples of step, so that 0 is a value whenever it lies inside.
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step; k += 1.0) {
    const double v = k * step;
    values.push_back(std::fabs(v) < 1e-12 * step ? 0.0 : v);
  }
  return values;
}

std::string preview_label(double v, double step) {
  char text[32];
  const double a = std::fabs(step);
  if (v == 0.0) return "0";  // the origin reads the same on every axis
  if ((std::fabs(v) >= 1e5 || std::fabs(v) < 1e-3)) {
    std::snprintf(text, sizeof(text), "%.3g", v);
    return text;
  }
  int decimals = 0;
  if (a > 0.0 && a < 1.0) decimals = static_cast<int>(std::ceil(-std::log10(a) - 1e-9));
  // A step of 0.25 needs two decimals, 0.2 one.
  if (a > 0.0 &&
      std::fabs(a * std::pow(10.0, decimals) - std::round(a * std::pow(10.0, decimals))) > 1e-6)
    decimals++;
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}

std::vector<PreviewTick> preview_axis_ticks(const PreviewAxis& a, int32_t n, double start,
                                            double step, int count) {
  std::vector<PreviewTick> ticks;
  if (n <= 0 || a.ps == 0.0) return ticks;
  // Pixel edges: index -0.5 and n - 0.5.
  const double w0 = WORLD(-0.5, a.off, a.ps), w1 = WORLD(n - 0.5, a.off, a.ps);
  const std::vector<double> values =
      preview_round_values(std::min(w0, w1), std::max(w0, w1), count);
  const double spacing = values.size() > 1 ? values[1] - values[0] : 1.0;
  for (double v : values) {
    const double index = INDEX(v, a.off, a.ps);
    ticks.push_back({v, start + (index + 0.5) * step, preview_label(v, spacing)});
  }
  return ticks;
}

double preview_scale_fraction(bool logarithmic, double lo, double hi, double v) {
  double t = 0.0;
  if (logarithmic) {
    if (!(lo > 0.0) || !(hi > lo)) return 0.0;
    t = v > 0.0 ? (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo)) : 0.0;
  } else {
    if (!(hi > lo)) return 0.0;
    t = (v - lo) / (hi - lo);
  }
  if (!std::isfinite(t)) return 0.0;
  return std::clamp(t, 0.0, 1.0);
}

std::vector<PreviewTick> preview_bar_ticks(bool logarithmic, double lo, double hi,
                                           const PreviewRect& bar, int count) {
  std::vector<PreviewTick> ticks;
  std::vector<double> values;
  if (logarithmic) {
    if (!(lo > 0.0) || !(hi > lo)) return ticks;
    // Whole decades, with 2 and 5 between them over a short range.
    const bool fine = std::log10(hi / lo) < 2.0;
    for (double d = std::floor(std::log10(lo)); d <= std::ceil(std::log10(hi)); d += 1.0) {
      for (double m : {1.0, 2.0, 5.0}) {
        if (m != 1.0 && !fine) continue;
        const double v = m * std::pow(10.0, d);
        if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) values.push_back(v);
      }
    }
  } else {
    values = preview_round_values(lo, hi, count);
  }
  const double spacing = values.size() > 1 ? values[1] - values[0] : 1.0;
  for (double v : values) {
    const double t = preview_scale_fraction(logarithmic, lo, hi, v);
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    ticks.push_back({v, bar.y + bar.h * (1.0 - t), logarithmic ? text : preview_label(v, spacing)});
  }
  return ticks;
}
