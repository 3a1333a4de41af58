// olm2png: a PNG preview of one image of an OLM data file. Grey levels follow
// the logarithm of the pixel values between the smallest positive and the
// largest value; dummy pixels are drawn in one fixed colour. The image is
// shown in raster orientation 1: axis 1 to the right, axis 2 up.
//
//   olm2png <file.olm> <preview.png> [image number]
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaImage.h"

namespace {

constexpr unsigned char OLM2PNG_DUMMY_RGB[3] = {40, 90, 200};  // colour of dummy pixels

struct Olm2PngFile {
  FILE* fp = nullptr;
  ~Olm2PngFile() {
    if (fp) fclose(fp);
  }
};

// Writes rgb (3 bytes per pixel, rows top to bottom). Returns false on failure.
bool olm2png_write(const char* name, int32_t width, int32_t height,
                   const std::vector<unsigned char>& rgb) {
  Olm2PngFile f;
  f.fp = fopen(name, "wb");
  if (!f.fp) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f.fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t r = 0; r < height; r++)
    png_write_row(png, rgb.data() + static_cast<size_t>(r) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "Usage: %s <file.olm> <preview.png> [image number]\n", argv[0]);
    return 2;
  }
  const int32_t image = argc == 4 ? std::atoi(argv[3]) : 1;
  int err = 0, status = 0;
  const int stream = olm_open_data_file(argv[1], "read", &err, &status);
  if (status) {
    fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[1],
            olm_report_data_error(err).c_str());
    return 1;
  }
  float dummy = 0.0f, ddummy = 0.0f;
  int32_t orientation = 1;
  int kerr = 0, kstatus = 0;
  if (!olm_read_header_float(stream, image, 1, "Dummy", &dummy, &kerr, &kstatus)) dummy = 0.0f;
  kstatus = 0;
  if (!olm_read_header_float(stream, image, 1, "DDummy", &ddummy, &kerr, &kstatus) || kstatus)
    ddummy = DDSET(dummy);
  kstatus = 0;
  if (!olm_read_header_long(stream, image, 1, "RasterOrientation", &orientation, &kerr, &kstatus) ||
      kstatus)
    orientation = 1;

  int32_t dimbuf[4] = {2, 0, 0, 0};
  int32_t* pdim = dimbuf;
  void* pdata = nullptr;
  size_t size = 0;
  olm_read_data(stream, image, 1, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &status);
  if (status) {
    fprintf(stderr, "%s: cannot read image %d of %s: %s\n", argv[0], image, argv[1],
            olm_report_data_error(err).c_str());
    olm_close_data_file(stream, &err, &status);
    return 1;
  }
  int32_t dim_1 = dimbuf[1], dim_2 = dimbuf[2];
  const size_t n = static_cast<size_t>(dim_1) * static_cast<size_t>(dim_2);
  std::vector<float> data(static_cast<const float*>(pdata), static_cast<const float*>(pdata) + n);
  olm_close_data_file(stream, &err, &status);

  if (orientation != 1) {
    int ostatus = 0;
    orientation_float_2d(data.data(), data.data(), dim_1, dim_2, orientation, ostatus);
    if (ostatus) {
      fprintf(stderr, "%s: raster orientation %d of %s cannot be shown\n", argv[0], orientation,
              argv[1]);
      return 1;
    }
    if (orientation >= 5 && orientation <= 8) std::swap(dim_1, dim_2);
  }

  float lo = 0.0f, hi = 0.0f;
  bool any = false;
  for (float v : data) {
    if (DUMMY(v, dummy, ddummy) || !(v > 0.0f) || !std::isfinite(v)) continue;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  const double llo = any ? std::log(lo) : 0.0;
  const double span = any && hi > lo ? std::log(hi) - llo : 1.0;

  std::vector<unsigned char> rgb(n * 3);
  for (int32_t i_2 = 0; i_2 < dim_2; i_2++) {
    unsigned char* row = rgb.data() + static_cast<size_t>(dim_2 - 1 - i_2) * dim_1 * 3;
    for (int32_t i_1 = 0; i_1 < dim_1; i_1++) {
      const float v = data[i_1 + static_cast<size_t>(i_2) * dim_1];
      unsigned char* px = row + static_cast<size_t>(i_1) * 3;
      if (DUMMY(v, dummy, ddummy) || std::isnan(v)) {  // NaN: a dummy of a TIFF or NeXus file
        px[0] = OLM2PNG_DUMMY_RGB[0];
        px[1] = OLM2PNG_DUMMY_RGB[1];
        px[2] = OLM2PNG_DUMMY_RGB[2];
        continue;
      }
      double t = v > 0.0f && std::isfinite(v) ? (std::log(v) - llo) / span : 0.0;
      t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
      px[0] = px[1] = px[2] = static_cast<unsigned char>(std::lround(255.0 * t));
    }
  }
  if (!olm2png_write(argv[2], dim_1, dim_2, rgb)) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
