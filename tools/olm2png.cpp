// olm2png: a PNG preview of one image of an OLM data file, with axes in the
// units of its geometry (nm^-1 for an Ewald-sphere projection, mm on a
// detector with pixel sizes, else pixels), a colour bar with its scale and
// the title of the header. Grey levels follow the logarithm of the pixel
// values between the smallest positive and the largest value (or the values
// themselves with --scale lin); dummy pixels are drawn in one fixed colour.
// The image is shown in raster orientation 1: axis 1 to the right, axis 2 up.
// --rings d marks the circles n/d (n = 1, 2, ...) of a powder of lattice
// spacing d (nm) on an Ewald-sphere projection.
//
//   olm2png [--scale log|lin] [--rings <d_nm>] <file.olm> <preview.png> [image number]
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "datalib/strlib.h"
#include "framework/OrvaImage.h"
#include "tools/preview/preview.h"

namespace {

constexpr unsigned char OLM2PNG_DUMMY_RGB[3] = {40, 90, 200};  // colour of dummy pixels
constexpr double OLM2PNG_FONT = 12.0;                          // text size, preview pixels
constexpr double OLM2PNG_TICK = 5.0;                           // tick length
constexpr int OLM2PNG_TICKS = 6;                               // ticks an axis aims at
constexpr double OLM2PNG_RING_RGB[3] = {0.95, 0.55, 0.1};      // ring marks

struct Olm2PngOptions {
  bool logarithmic = true;
  double ring_d = 0.0;  // lattice spacing of the ring marks, nm; 0: none
  const char* input = nullptr;
  const char* output = nullptr;
  int32_t image = 1;
};

struct Olm2PngImage {
  int32_t dim_1 = 0, dim_2 = 0;
  std::vector<float> data;
  float dummy = 0.0f, ddummy = 0.0f;
  int32_t orientation = 1;
  std::string title;
  PreviewGeometry geometry;
};

bool olm2png_args(int argc, char* argv[], Olm2PngOptions& o) {
  int k = 1;
  for (; k < argc && std::strncmp(argv[k], "--", 2) == 0; k++) {
    if (std::strcmp(argv[k], "--scale") == 0 && k + 1 < argc) {
      const std::string s = argv[++k];
      if (s != "log" && s != "lin") return false;
      o.logarithmic = s == "log";
    } else if (std::strcmp(argv[k], "--rings") == 0 && k + 1 < argc) {
      o.ring_d = std::atof(argv[++k]);
      if (!(o.ring_d > 0.0)) return false;
    } else {
      return false;
    }
  }
  if (argc - k < 2 || argc - k > 3) return false;
  o.input = argv[k];
  o.output = argv[k + 1];
  if (argc - k == 3) o.image = std::atoi(argv[k + 2]);
  return true;
}

// A float key: true with its value when present.
bool olm2png_key(int stream, int32_t image, const char* key, double& value) {
  float v = 0.0f;
  int err = 0, status = 0;
  if (!olm_read_header_float(stream, image, 1, key, &v, &err, &status) || status) return false;
  value = v;
  return true;
}

void olm2png_header(int stream, int32_t image, Olm2PngImage& im) {
  double v = 0.0;
  im.dummy = olm2png_key(stream, image, "Dummy", v) ? static_cast<float>(v) : 0.0f;
  im.ddummy = olm2png_key(stream, image, "DDummy", v) ? static_cast<float>(v) : DDSET(im.dummy);
  im.orientation = olm2png_key(stream, image, "RasterOrientation", v) ? static_cast<int32_t>(v) : 1;
  PreviewGeometry& g = im.geometry;
  const char* const offset[2] = {"Offset_1", "Offset_2"};
  const char* const center[2] = {"Center_1", "Center_2"};
  const char* const psize[2] = {"PSize_1", "PSize_2"};
  for (int c = 0; c < 2; c++) {
    g.has_offset[c] = olm2png_key(stream, image, offset[c], g.offset[c]);
    g.has_center[c] = olm2png_key(stream, image, center[c], g.center[c]);
    g.has_psize[c] = olm2png_key(stream, image, psize[c], g.psize[c]);
  }
  g.has_distance = olm2png_key(stream, image, "SampleDistance", g.distance);
  g.has_wavelength = olm2png_key(stream, image, "WaveLength", g.wavelength);
  char text[1024] = "";
  int err = 0, status = 0;
  if (olm_read_header_line(stream, image, 1, "ProjectionType", text, &err, &status) && !status)
    g.waxs = strlib_ncasecmp(text, "waxs", static_cast<size_t>(-1)) == 0;
  status = 0;
  if (olm_read_header_line(stream, image, 1, "Title", text, &err, &status) && !status)
    im.title = text;
}

// Reads image o.image of the file, shown in raster orientation 1. Prints why
// it fails.
bool olm2png_read(const char* prog, const Olm2PngOptions& o, Olm2PngImage& im) {
  int err = 0, status = 0;
  const int stream = olm_open_data_file(o.input, "read", &err, &status);
  if (status) {
    fprintf(stderr, "%s: cannot open %s: %s\n", prog, o.input, olm_report_data_error(err).c_str());
    return false;
  }
  olm2png_header(stream, o.image, im);
  int32_t dimbuf[4] = {2, 0, 0, 0};
  int32_t* pdim = dimbuf;
  void* pdata = nullptr;
  size_t size = 0;
  olm_read_data(stream, o.image, 1, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &status);
  if (status) {
    fprintf(stderr, "%s: cannot read image %d of %s: %s\n", prog, o.image, o.input,
            olm_report_data_error(err).c_str());
    olm_close_data_file(stream, &err, &status);
    return false;
  }
  im.dim_1 = dimbuf[1];
  im.dim_2 = dimbuf[2];
  const size_t n = static_cast<size_t>(im.dim_1) * static_cast<size_t>(im.dim_2);
  const float* p = static_cast<const float*>(pdata);
  im.data.assign(p, p + n);
  olm_close_data_file(stream, &err, &status);
  if (im.orientation != 1) {
    int ostatus = 0;
    orientation_float_2d(im.data.data(), im.data.data(), im.dim_1, im.dim_2, im.orientation,
                         ostatus);
    if (ostatus) {
      fprintf(stderr, "%s: raster orientation %d of %s cannot be shown\n", prog, im.orientation,
              o.input);
      return false;
    }
    if (im.orientation >= 5 && im.orientation <= 8) std::swap(im.dim_1, im.dim_2);
    // The header's geometry is that of the stored orientation: pixel axes.
    im.geometry = PreviewGeometry{};
  }
  return true;
}

// The range of the grey scale: positive values for a logarithmic scale.
void olm2png_range(const Olm2PngImage& im, bool logarithmic, double& lo, double& hi) {
  bool any = false;
  for (float v : im.data) {
    if (DUMMY(v, im.dummy, im.ddummy) || !std::isfinite(v) || (logarithmic && !(v > 0.0f)))
      continue;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  if (!any) lo = hi = 0.0;
}

// The image pixels, axis 2 up, in a cairo image surface of dim_1 x dim_2.
cairo_surface_t* olm2png_pixels(const Olm2PngImage& im, bool logarithmic, double lo, double hi) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, im.dim_1, im.dim_2);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  unsigned char* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int32_t i_2 = 0; i_2 < im.dim_2; i_2++) {
    auto* row =
        reinterpret_cast<uint32_t*>(base + static_cast<size_t>(im.dim_2 - 1 - i_2) * stride);
    for (int32_t i_1 = 0; i_1 < im.dim_1; i_1++) {
      const float v = im.data[i_1 + static_cast<size_t>(i_2) * im.dim_1];
      if (DUMMY(v, im.dummy, im.ddummy) || std::isnan(v)) {  // NaN: a dummy of a TIFF or NeXus file
        row[i_1] = (uint32_t{OLM2PNG_DUMMY_RGB[0]} << 16) | (uint32_t{OLM2PNG_DUMMY_RGB[1]} << 8) |
                   OLM2PNG_DUMMY_RGB[2];
        continue;
      }
      const double t = std::isfinite(v) ? preview_scale_fraction(logarithmic, lo, hi, v) : 0.0;
      const uint32_t g = static_cast<uint32_t>(std::lround(255.0 * t));
      row[i_1] = (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void olm2png_text(cairo_t* cr, double x, double y, const std::string& text, double ax, double ay) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - ax * e.width - e.x_bearing, y - ay * e.height - e.y_bearing);
  cairo_show_text(cr, text.c_str());
  cairo_new_path(cr);
}

void olm2png_axes(cairo_t* cr, const PreviewLayout& l, const PreviewAxis axes[2], int32_t dim_1,
                  int32_t dim_2) {
  const PreviewRect& r = l.image;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, r.x - 0.5, r.y - 0.5, r.w + 1.0, r.h + 1.0);
  cairo_stroke(cr);
  const double bottom = r.y + r.h;
  for (const PreviewTick& t : preview_axis_ticks(axes[0], dim_1, r.x, l.zoom, OLM2PNG_TICKS)) {
    const double x = std::round(t.pos) + 0.5;
    cairo_move_to(cr, x, bottom + 0.5);
    cairo_line_to(cr, x, bottom + 0.5 + OLM2PNG_TICK);
    cairo_stroke(cr);
    olm2png_text(cr, x, bottom + OLM2PNG_TICK + 4.0, t.label, 0.5, 0.0);
  }
  for (const PreviewTick& t : preview_axis_ticks(axes[1], dim_2, bottom, -l.zoom, OLM2PNG_TICKS)) {
    const double y = std::round(t.pos) + 0.5;
    cairo_move_to(cr, r.x - 0.5, y);
    cairo_line_to(cr, r.x - 0.5 - OLM2PNG_TICK, y);
    cairo_stroke(cr);
    olm2png_text(cr, r.x - OLM2PNG_TICK - 4.0, y, t.label, 1.0, 0.5);
  }
  olm2png_text(cr, r.x + r.w / 2, bottom + OLM2PNG_TICK + 4.0 + 2.2 * OLM2PNG_FONT, axes[0].label,
               0.5, 0.0);
  cairo_save(cr);
  cairo_translate(cr, 14.0, r.y + r.h / 2);
  cairo_rotate(cr, -M_PI / 2);
  olm2png_text(cr, 0.0, 0.0, axes[1].label, 0.5, 0.5);
  cairo_restore(cr);
}

void olm2png_bar(cairo_t* cr, const PreviewLayout& l, bool logarithmic, double lo, double hi) {
  const PreviewRect& b = l.bar;
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, b.y + b.h, 0, b.y);
  cairo_pattern_add_color_stop_rgb(grad, 0.0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgb(grad, 1.0, 1, 1, 1);
  cairo_rectangle(cr, b.x, b.y, b.w, b.h);
  cairo_set_source(cr, grad);
  cairo_fill(cr);
  cairo_pattern_destroy(grad);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, b.x - 0.5, b.y - 0.5, b.w + 1.0, b.h + 1.0);
  cairo_stroke(cr);
  for (const PreviewTick& t : preview_bar_ticks(logarithmic, lo, hi, b, OLM2PNG_TICKS)) {
    const double y = std::round(t.pos) + 0.5;
    cairo_move_to(cr, b.x + b.w + 0.5, y);
    cairo_line_to(cr, b.x + b.w + 0.5 + OLM2PNG_TICK, y);
    cairo_stroke(cr);
    olm2png_text(cr, b.x + b.w + OLM2PNG_TICK + 3.0, y, t.label, 0.0, 0.5);
  }
  olm2png_text(cr, b.x + b.w / 2, b.y + b.h + 8.0, logarithmic ? "log" : "lin", 0.5, 0.0);
}

// Circles n/d about q = 0 on reciprocal-space axes, each labelled "n/d".
void olm2png_rings(cairo_t* cr, const PreviewLayout& l, const PreviewAxis axes[2], int32_t dim_1,
                   int32_t dim_2, double d) {
  if (axes[0].unit != "nm^-1" || d <= 0.0) return;
  const PreviewRect& r = l.image;
  // Preview position of q along each axis (axis 2 upwards).
  auto px = [&](double q) { return r.x + (INDEX(q, axes[0].off, axes[0].ps) + 0.5) * l.zoom; };
  auto py = [&](double q) {
    return r.y + r.h - (INDEX(q, axes[1].off, axes[1].ps) + 0.5) * l.zoom;
  };
  const double qmax = std::max({std::fabs(WORLD(-0.5, axes[0].off, axes[0].ps)),
                                std::fabs(WORLD(dim_1 - 0.5, axes[0].off, axes[0].ps)),
                                std::fabs(WORLD(-0.5, axes[1].off, axes[1].ps)),
                                std::fabs(WORLD(dim_2 - 0.5, axes[1].off, axes[1].ps))}) *
                      std::sqrt(2.0);
  cairo_save(cr);
  cairo_rectangle(cr, r.x, r.y, r.w, r.h);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, OLM2PNG_RING_RGB[0], OLM2PNG_RING_RGB[1], OLM2PNG_RING_RGB[2]);
  cairo_set_line_width(cr, 1.0);
  const double dash[2] = {4.0, 4.0};
  for (int n = 1; n / d <= qmax && n <= 50; n++) {
    const double q = n / d;
    const double cx = px(0.0), cy = py(0.0);
    const double rx = std::fabs(px(q) - cx), ry = std::fabs(py(q) - cy);
    if (rx <= 0.0 || ry <= 0.0) break;
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1.0, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    // The label where the ring crosses the direction up and to the right.
    const std::string label = std::to_string(n) + "/d";
    olm2png_text(cr, cx + rx * 0.7071 + 3.0, cy - ry * 0.7071 - 3.0, label, 0.0, 1.0);
  }
  cairo_restore(cr);
}

bool olm2png_draw(const Olm2PngOptions& o, const Olm2PngImage& im) {
  double lo = 0.0, hi = 0.0;
  olm2png_range(im, o.logarithmic, lo, hi);
  const PreviewLayout l = preview_layout(im.dim_1, im.dim_2);
  PreviewAxis axes[2];
  preview_axes(im.geometry, axes);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, OLM2PNG_FONT);

  cairo_surface_t* pixels = olm2png_pixels(im, o.logarithmic, lo, hi);
  cairo_save(cr);
  cairo_translate(cr, l.image.x, l.image.y);
  cairo_scale(cr, l.zoom, l.zoom);
  cairo_set_source_surface(cr, pixels, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, im.dim_1, im.dim_2);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(pixels);

  olm2png_rings(cr, l, axes, im.dim_1, im.dim_2, o.ring_d);
  olm2png_axes(cr, l, axes, im.dim_1, im.dim_2);
  olm2png_bar(cr, l, o.logarithmic, lo, hi);
  cairo_set_font_size(cr, OLM2PNG_FONT + 1.0);
  const std::string title = im.title.empty() ? std::string(o.input) : im.title;
  olm2png_text(cr, l.image.x + l.image.w / 2, l.title_y, title, 0.5, 0.5);

  cairo_destroy(cr);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                  cairo_surface_write_to_png(surface, o.output) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  Olm2PngOptions o;
  if (!olm2png_args(argc, argv, o)) {
    fprintf(stderr,
            "Usage: %s [--scale log|lin] [--rings <d_nm>] <file.olm> <preview.png> "
            "[image number]\n",
            argv[0]);
    return 2;
  }
  Olm2PngImage im;
  if (!olm2png_read(argv[0], o, im)) return 1;
  const bool written = olm2png_draw(o, im);
  // Cairo's font caches, and the font configuration they hold, handed back.
  cairo_debug_reset_static_data();
  FcFini();
  if (!written) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], o.output);
    return 1;
  }
  return 0;
}
