// preview: the layout of a PNG preview (olm2png): where the image, the axes,
// the colour bar and the title go, the axes in the units of the image's
// geometry (nm^-1 on the Ewald sphere, mm on the detector, else pixels) and
// their ticks. Only numbers here; the drawing is olm2png's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A rectangle of the preview, in its pixels (x to the right, y down).
struct PreviewRect {
  double x = 0.0, y = 0.0;  // upper left corner
  double w = 0.0, h = 0.0;  // width, height
};

struct PreviewLayout {
  int32_t width = 0, height = 0;  // the whole preview, pixels
  int32_t zoom = 1;               // preview pixels per image pixel
  PreviewRect image;              // the image, axis 1 to the right, axis 2 up
  PreviewRect bar;                // the colour bar, high values at the top
  double title_y = 0.0;           // base line of the title
};

// The layout for an image of dim_1 x dim_2 pixels: small images are enlarged
// by a whole factor to at least PREVIEW_MIN_SIDE on their longer side.
constexpr int32_t PREVIEW_MIN_SIDE = 320;
PreviewLayout preview_layout(int32_t dim_1, int32_t dim_2);

// Header values of an image that decide its axes; a flag false when the key
// is missing.
struct PreviewGeometry {
  bool has_offset[2] = {false, false};
  double offset[2] = {0.0, 0.0};  // Offset_1, Offset_2, pixels
  bool has_center[2] = {false, false};
  double center[2] = {0.0, 0.0};  // Center_1, Center_2, pixels
  bool has_psize[2] = {false, false};
  double psize[2] = {0.0, 0.0};  // PSize_1, PSize_2, m
  bool has_distance = false;
  double distance = 0.0;  // SampleDistance, m
  bool has_wavelength = false;
  double wavelength = 0.0;  // WaveLength, m
  bool waxs = false;        // ProjectionType Waxs: an Ewald-sphere projection
};

// One axis: the coordinate of the centre of pixel index i (from 0) is
// (i + off) * ps, in unit.
struct PreviewAxis {
  double off = 0.0;
  double ps = 1.0;
  std::string unit;   // "nm^-1", "mm", "pixel"
  std::string label;  // the axis title, e.g. "q_1 (nm^-1)"
};

// The axes of an image with geometry g: reciprocal space (nm^-1) for an
// Ewald-sphere projection with centre, pixel sizes, distance and wavelength;
// mm from the point of normal incidence (Center; from the first pixel's
// border without one) with
// pixel sizes; else pixels. axes[0] is axis 1, axes[1] axis 2.
void preview_axes(const PreviewGeometry& g, PreviewAxis axes[2]);

struct PreviewTick {
  double value = 0.0;  // in the axis' unit
  double pos = 0.0;    // preview pixel along the axis (x for axis 1, y for axis 2)
  std::string label;
};

// Round values (1, 2 or 5 times a power of ten apart) from lo to hi, about
// count of them (at least 2 when lo < hi).
std::vector<double> preview_round_values(double lo, double hi, int count);

// The ticks of an axis over n pixels: the pixel index i is drawn from
// start + i * step to start + (i + 1) * step (step < 0 for axis 2, drawn
// upwards from the lower edge of the image).
std::vector<PreviewTick> preview_axis_ticks(const PreviewAxis& a, int32_t n, double start,
                                            double step, int count);

// Grey level 0..1 of v on a linear or logarithmic scale from lo to hi
// (logarithmic: lo > 0), clipped.
double preview_scale_fraction(bool logarithmic, double lo, double hi, double v);

// Ticks of the colour bar: pos is the y of the value in bar (hi at the top).
std::vector<PreviewTick> preview_bar_ticks(bool logarithmic, double lo, double hi,
                                           const PreviewRect& bar, int count);

// A tick label: v with as many decimals as step needs ("0.25", "1.5", "40"),
// large and small values in exponent form, 0 always "0".
std::string preview_label(double v, double step);
