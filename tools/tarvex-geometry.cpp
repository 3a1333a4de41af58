// tarvex-geometry: prints the geometry tarvex will use for a calibration (PONI)
// file or an image header, in both of tarvex's descriptions side by side (point
// of normal incidence, sample distance and rotations; direct-beam position,
// beam distance and tilts), with the calibration tool's parameters and the
// tarvex options that give the same geometry.
//
//   tarvex-geometry <file.poni>
//   tarvex-geometry <image file> [image number]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datalib/olmio/olmio.h"
#include "datalib/poni.h"
#include "datalib/sx.h"
#include "framework/OrvaExpression.h"

namespace {

// Two input routes, a calibration file and an image header, each fill one SXParams set, and from
// there the run is the same. The set must first be completed in place, since the printing code
// reads the values of both descriptions without looking at their flags. Three blocks then go to
// standard output: the side-by-side table, the calibration parameters and the option line. An
// input that cannot be opened, read or completed ends with a message on the error stream and exit
// code 1, before anything is printed to standard output; wrong arguments end with 2.
constexpr int GEOMETRY_EXIT_OK = 0;
constexpr int GEOMETRY_EXIT_READ = 1;
constexpr int GEOMETRY_EXIT_USAGE = 2;
constexpr double GEOMETRY_RAD2DEG = 57.29577951308232;

const char* const GEOMETRY_USAGE =
    "usage: tarvex-geometry FILE.poni\n"
    "       tarvex-geometry IMAGEFILE [IMAGE]\n"
    "  Prints the geometry of a calibration file or of an image header (image 1 by\n"
    "  default) as tarvex uses it: point of normal incidence, sample distance and\n"
    "  rotations beside direct-beam position, beam distance and tilts; then the\n"
    "  calibration tool's parameters and the equivalent tarvex options.\n";

// The length test comes first because s.size() - n is unsigned and would wrap for a name shorter
// than tail. The comparison is case-sensitive, so main takes "a.PONI" for an image file.
bool geometry_ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A header value (an expression, possibly with a unit) into a parameter with flag 1.
void geometry_key(int stream, int32_t number, const char* key, SXD& field) {
  int errval = 0, status = 0;
  const char* text = nullptr;
  if (!olm_read_header_string(stream, number, 1, key, &text, &errval, &status) || status || !text)
    return;
  // A value that does not parse, or comes out infinite or NaN, is treated like a missing key:
  // field keeps the value and flag it had before the call.
  int st = 0;
  const double v = doubleexpr(text, st);
  if (st == 0 && std::isfinite(v)) field = {v, 1};
}

void geometry_print(const SXParams& p) {
  // The unit does more than label a row: "rad" also selects the form with degrees added, so 0.1
  // prints as "0.1 rad (5.72958 deg)".
  const struct {
    const char* left;
    double lv;
    const char* right;
    double rv;
    const char* unit;
  } rows[] = {
      {"Center_1", p.cen1.V, "BeamCenter_1", p.bcen1.V, "pixel"},
      {"Center_2", p.cen2.V, "BeamCenter_2", p.bcen2.V, "pixel"},
      {"SampleDistance", p.dis.V, "BeamDistance", p.bdis.V, "m"},
      {"DetectorRotation_1", p.rot1.V, "DetectorTilt_1", p.tilt1.V, "rad"},
      {"DetectorRotation_2", p.rot2.V, "DetectorTilt_2", p.tilt2.V, "rad"},
      {"DetectorRotation_3", p.rot3.V, "DetectorTilt_3", p.tilt3.V, "rad"},
  };
  // The width 59 follows from the row format below: 2 + 18 + 3 + 36 characters, then one space,
  // put the right-hand names at column 60. Change both together.
  std::printf("%-59s %s\n", "point of normal incidence", "direct beam");
  for (const auto& r : rows) {
    char left[64];
    char right[64];
    if (std::strcmp(r.unit, "rad") == 0) {
      std::snprintf(left, sizeof left, "%.9g rad (%.6g deg)", r.lv, r.lv * GEOMETRY_RAD2DEG);
      std::snprintf(right, sizeof right, "%.9g rad (%.6g deg)", r.rv, r.rv * GEOMETRY_RAD2DEG);
    } else {
      std::snprintf(left, sizeof left, "%.9g %s", r.lv, r.unit);
      std::snprintf(right, sizeof right, "%.9g %s", r.rv, r.unit);
    }
    std::printf("  %-18s = %-36s %-14s = %s\n", r.left, left, r.right, right);
  }
  std::printf(
      "  PSize_1 = %.9g m, PSize_2 = %.9g m, WaveLength = %.9g m, RasterOrientation = %ld\n",
      p.pix1.V, p.pix2.V, p.wvl.V, static_cast<long>(p.ori.V));
}

// The values are computed back from the completed set, also when the input was a calibration file.
// If the conversion fails, its message takes the place of this block; the options are still
// printed and the exit code stays 0.
void geometry_print_calibration(const SXParams& p) {
  PoniGeometry geo;
  poni_params_to_geometry(p, &geo);
  PoniCalibration cal;
  std::string message;
  int err = PONI_SUCCESS;
  poni_from_geometry(geo, &cal, &message, &err);
  if (err != PONI_SUCCESS) {
    std::printf("calibration tool: %s\n", message.c_str());
    return;
  }
  std::printf("calibration tool\n");
  std::printf("  Distance = %.9g m, Poni1 = %.9g m, Poni2 = %.9g m\n", cal.distance, cal.poni1,
              cal.poni2);
  std::printf("  Rot1 = %.9g rad, Rot2 = %.9g rad, Rot3 = %.9g rad\n", cal.rot1, cal.rot2,
              cal.rot3);
  std::printf("  pixel1 = %.9g m, pixel2 = %.9g m, orientation = %d\n", cal.pixel1, cal.pixel2,
              cal.orientation);
}

void geometry_print_options(const SXParams& p) {
  std::printf(
      "tarvex options\n  -i1cen %.9g %.9g -i1dis %.9g -i1rot %.9g %.9g %.9g -i1pix %.9g %.9g",
      p.cen1.V, p.cen2.V, p.dis.V, p.rot1.V, p.rot2.V, p.rot3.V, p.pix1.V, p.pix2.V);
  // A wavelength that is zero, negative or exactly 1 adds no option, and an orientation only
  // appears when it differs from 1.
  if (p.wvl.V > 0.0 && p.wvl.V != 1.0) std::printf(" -i1wvl %.9g", p.wvl.V);
  if (p.ori.V != 1) std::printf(" -i1ori %ld", static_cast<long>(p.ori.V));
  std::printf("\n");
}

// The set completed by the detector parameter code, as the framework does.
bool geometry_complete(SXParams& p) {
  int err = 0;
  // p is both source and result, so on success the caller's set holds the completed values.
  if (!sx_tf_params(&p, &p, 0, 1, &err)) {
    char text[128];
    sx_errval2str(text, sizeof text, err);
    std::fprintf(stderr, "tarvex-geometry: the geometry cannot be completed: %s\n", text);
    return false;
  }
  return true;
}

int geometry_poni(const char* fname) {
  PoniGeometry geo;
  std::string message;
  int err = PONI_SUCCESS;
  poni_read_geometry(fname, &geo, &message, &err);
  if (err != PONI_SUCCESS) {
    std::fprintf(stderr, "tarvex-geometry: %s\n", message.c_str());
    return GEOMETRY_EXIT_READ;
  }
  SXParams p;
  poni_geometry_to_params(geo, &p);
  if (!geometry_complete(p)) return GEOMETRY_EXIT_READ;
  std::printf("calibration file %s\n", fname);
  geometry_print(p);
  geometry_print_calibration(p);
  geometry_print_options(p);
  return GEOMETRY_EXIT_OK;
}

int geometry_image(const char* fname, int32_t number) {
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(fname, "read", &errval, &status);
  if (status || stream < 0) {
    std::fprintf(stderr, "tarvex-geometry: %s: %s\n", fname, olm_report_data_error(errval).c_str());
    return GEOMETRY_EXIT_READ;
  }
  SXParams p;
  sx_init_params(&p);
  p.pro = {1, 1};
  // Keys of both descriptions are looked up, as a header may carry either. A key that is absent
  // leaves its parameter as sx_init_params set it.
  const struct {
    const char* key;
    SXD* field;
  } keys[] = {{"PSize_1", &p.pix1},
              {"PSize_2", &p.pix2},
              {"Offset_1", &p.off1},
              {"Offset_2", &p.off2},
              {"Center_1", &p.cen1},
              {"Center_2", &p.cen2},
              {"SampleDistance", &p.dis},
              {"WaveLength", &p.wvl},
              {"DetectorRotation_1", &p.rot1},
              {"DetectorRotation_2", &p.rot2},
              {"DetectorRotation_3", &p.rot3},
              {"BeamCenter_1", &p.bcen1},
              {"BeamCenter_2", &p.bcen2},
              {"BeamDistance", &p.bdis},
              {"DetectorTilt_1", &p.tilt1},
              {"DetectorTilt_2", &p.tilt2},
              {"DetectorTilt_3", &p.tilt3}};
  for (const auto& k : keys) geometry_key(stream, number, k.key, *k.field);
  // These start values stand in for missing keys: orientation 1, dimensions 0. Their flags are not
  // consulted, as the parameters below are marked known in either case.
  SXD ori{1, 0}, dim1{0, 0}, dim2{0, 0};
  geometry_key(stream, number, "RasterOrientation", ori);
  geometry_key(stream, number, "Dim_1", dim1);
  geometry_key(stream, number, "Dim_2", dim2);
  // The range test precedes the cast because converting a double outside the int32_t range is
  // undefined. Fractions are cut, 2047.9 to 2047; negative or too large values become 0.
  auto whole = [](double v) { return v >= 0.0 && v < 2147483647.0 ? static_cast<int32_t>(v) : 0; };
  p.ori = {whole(ori.V), 1};
  p.dim1 = {whole(dim1.V), 1};
  p.dim2 = {whole(dim2.V), 1};
  // All header reads are done, and closing here means a failed completion below cannot leave the
  // stream open.
  olm_close_data_file(stream, &errval, &status);
  // The rotations are known as the framework takes them: given, or 0 with a distance.
  const bool tilts = p.tilt1.I || p.tilt2.I || p.tilt3.I;
  const bool distance = p.dis.I || p.bdis.I;
  // With SampleDistance and DetectorRotation_1 alone, all three rotations become known. Once any
  // tilt is given, missing rotations stay unknown, so that no assumed value competes with the
  // tilts.
  for (SXD* rot : {&p.rot1, &p.rot2, &p.rot3})
    if (rot->I || (!tilts && distance)) rot->I = 1;
  if (!geometry_complete(p)) return GEOMETRY_EXIT_READ;
  std::printf("image %ld of %s\n", static_cast<long>(number), fname);
  geometry_print(p);
  geometry_print_calibration(p);
  geometry_print_options(p);
  return GEOMETRY_EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // Help asked for as the sole argument goes to standard output with exit code 0; the same text
  // after a wrong call goes to the error stream with code 2.
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "--help") == 0) {
    std::fputs(GEOMETRY_USAGE, argc == 2 ? stdout : stderr);
    return argc == 2 ? GEOMETRY_EXIT_OK : GEOMETRY_EXIT_USAGE;
  }
  const std::string name = argv[1];
  if (geometry_ends_with(name, ".poni")) {
    // An image number has no meaning for a calibration file, so a second argument is refused.
    if (argc != 2) {
      std::fputs(GEOMETRY_USAGE, stderr);
      return GEOMETRY_EXIT_USAGE;
    }
    return geometry_poni(argv[1]);
  }
  int32_t number = 1;
  if (argc == 3) {
    char* end = nullptr;
    const long v = std::strtol(argv[2], &end, 10);
    // *end rejects trailing text such as "3x"; an empty argument parses as 0 and fails v < 1. The
    // upper bound keeps the cast to int32_t exact.
    if (*end || v < 1 || v > 2147483647L) {
      std::fputs(GEOMETRY_USAGE, stderr);
      return GEOMETRY_EXIT_USAGE;
    }
    number = static_cast<int32_t>(v);
  }
  return geometry_image(argv[1], number);
}
