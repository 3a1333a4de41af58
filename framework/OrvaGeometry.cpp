// OrvaGeometry: geometry from calibration files and plausibility warnings of geometry values.
#include "framework/OrvaGeometry.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datalib/libmsg.h"
#include "datalib/poni.h"
#include "framework/OrvaError.h"

namespace {

// Takes the geometry of an image block from a calibration file into its header and warns about
// values no experiment would use. orva_geometry_poni reads the file and overwrites the header
// fields; orva_geometry_warn then compares the header with a table of ranges and names the origin
// of a suspicious value. Because that origin is worked out from the block's options and not stored
// with the value, the header must already be filled when the check runs. A table of flags shared
// by all blocks limits the warnings to one per quantity.
constexpr const char* ORVAGEOMETRY_MODULE = "OrvaGeometry";

// The range of values any X-ray experiment uses, and what a value outside it most likely is.
struct OrvaGeometryRange {
  // Compared as text with the name passed to orva_geometry_implausible, and printed in the
  // warning.
  const char* quantity;
  double low, high;  // [m]
  const char* hint;
};

// The order must match `checks` in orva_geometry_warn, where one index serves the checks and the
// warned flags.
constexpr OrvaGeometryRange ORVAGEOMETRY_RANGES[] = {
    {"WaveLength", 1e-12, 1e-8,
     "wavelengths are in metres; write an angstrom as _Ao (1.54_Ao, not 1.54_A: _A is the "
     "ampere), an energy E as h*c/(E), e.g. h*c/(12.4_keV)"},
    {"SampleDistance", 1e-3, 100.0, "distances are in metres; write 250_mm or 0.25"},
    {"PSize_1", 1e-7, 1e-2, "pixel sizes are in metres; write 172_um or 172e-6"},
    {"PSize_2", 1e-7, 1e-2, "pixel sizes are in metres; write 172_um or 172e-6"},
};
constexpr int ORVAGEOMETRY_NRANGES =
    static_cast<int>(sizeof(ORVAGEOMETRY_RANGES) / sizeof(ORVAGEOMETRY_RANGES[0]));

// Quantities warned about in this run, indexed like ORVAGEOMETRY_RANGES.
bool orva_geometry_warned[ORVAGEOMETRY_NRANGES] = {};

// Block 1 with code "wvl" gives "option -i1wvl".
std::string orva_geometry_block_option(int blkno, const char* code) {
  return "option -i" + std::to_string(blkno) + code;
}

// Where a value of block blkno came from: its option, the calibration file, or the header.
std::string orva_geometry_source(const ImgBlk& b, int blkno, const IO_flexp& option,
                                 const char* code, const char* poni_key, const char* key) {
  // The first match wins: an explicit option is named even when a calibration file is given as
  // well.
  if (option.I) return orva_geometry_block_option(blkno, code);
  if (b.Poni.I && poni_key) return std::string("key ") + poni_key + " of " + b.Poni.V;
  // The distance can also stem from the beam distance, so that option is looked for before the
  // header is named.
  if (std::strcmp(key, "SampleDistance") == 0) {
    if (b.BeamDistance.I) return "derived from " + orva_geometry_block_option(blkno, "bdis");
    return "header key SampleDistance or BeamDistance";
  }
  return std::string("header key ") + key;
}

}  // namespace

// Both failure exits come before the first assignment, so a failed call leaves the header as it
// was. Without a calibration file the call succeeds and changes nothing.
void orva_geometry_poni(const ImgBlk& b, ImgHeadBlk& h, int& status) {
  status = Success;
  if (!b.Poni.I) return;
  PoniGeometry geo;
  std::string message;
  int err = PONI_SUCCESS;
  poni_read_geometry(b.Poni.V, &geo, &message, &err);
  if (err != PONI_SUCCESS) {
    orva_fail(Failed, ORVAGEOMETRY_MODULE, "orva_geometry_poni", message.c_str(), status);
    return;
  }
  // A centre counted from the other side needs the file's detector size to be the image's.
  if (geo.orientation != 1 && h.Dim[1] > 0 && h.Dim[2] > 0 &&
      (geo.dim_1 != h.Dim[1] || geo.dim_2 != h.Dim[2])) {
    // The message gives rows first, hence dim_2 before dim_1, and the image size is printed in the
    // same order.
    const std::string text = std::string(b.Poni.V) +
                             ": key Detector_config max_shape: " + std::to_string(geo.dim_2) +
                             " rows of " + std::to_string(geo.dim_1) + " pixels, the image has " +
                             std::to_string(h.Dim[2]) + " rows of " + std::to_string(h.Dim[1]);
    orva_fail(Failed, ORVAGEOMETRY_MODULE, "orva_geometry_poni", text.c_str(), status);
    return;
  }
  // The flag -1 marks the field as set, yet keeps it distinct from the positive flags that the
  // loop at the end clears.
  auto set = [](IO_float& field, double value) { field = {static_cast<float>(value), -1}; };
  set(h.Center[1], geo.center_1);
  set(h.Center[2], geo.center_2);
  set(h.SampleDistance, geo.sample_distance);
  set(h.DetRot[1], geo.rotation_1);
  set(h.DetRot[2], geo.rotation_2);
  set(h.DetRot[3], geo.rotation_3);
  set(h.PixSiz[1], geo.psize_1);
  set(h.PixSiz[2], geo.psize_2);
  // A file without a positive wavelength leaves the header's own value in place.
  if (geo.wavelength > 0.0) set(h.WaveLength, geo.wavelength);
  if (geo.has_orientation) {
    h.Orientation = {geo.orientation, -1};
    h.rori = geo.orientation;
  }
  // The beam description of the file header would contradict the calibration.
  IO_float* beam[] = {&h.BeamCenter[1], &h.BeamCenter[2], &h.BeamDistance,
                      &h.DetTilt[1],    &h.DetTilt[2],    &h.DetTilt[3]};
  // Only fields with a positive flag are dropped; zero and negative flags stay as they are.
  for (IO_float* field : beam) {
    if (field->I > 0) field->I = 0;
  }
}

// Returns an empty text for a plausible value and for a quantity missing from the table. Both
// limits count as plausible: a SampleDistance of 100 passes, while 250, meant as millimetres, is
// reported as outside 0.001 to 100 m.
std::string orva_geometry_implausible(const char* quantity, double value, const char* source) {
  for (const OrvaGeometryRange& range : ORVAGEOMETRY_RANGES) {
    if (std::strcmp(range.quantity, quantity) != 0) continue;
    if (std::isfinite(value) && value >= range.low && value <= range.high) return "";
    char text[512];
    // Zero, negative and non-finite values get their own wording, since quoting the range would
    // not explain them.
    if (!std::isfinite(value) || value <= 0.0) {
      std::snprintf(text, sizeof(text), "WARNING: %s = %g (%s) is %s; %s\n", quantity, value,
                    source, std::isfinite(value) ? "not positive" : "not finite", range.hint);
    } else {
      std::snprintf(text, sizeof(text), "WARNING: %s = %g m (%s) lies outside %g to %g m; %s\n",
                    quantity, value, source, range.low, range.high, range.hint);
    }
    return text;
  }
  return "";
}

// The sources are put together for all four quantities before any value is tested. Both pixel
// sizes share the option code "pix", and the calibration file numbers the axes the other way
// round: pixel2 belongs to PSize_1.
void orva_geometry_warn(const ImgBlk& b, const ImgHeadBlk& h, int blkno) {
  const struct {
    const char* quantity;
    const IO_float& value;
    std::string source;
  } checks[] = {
      {"WaveLength", h.WaveLength,
       orva_geometry_source(b, blkno, b.WaveLength, "wvl", "Wavelength", "WaveLength")},
      {"SampleDistance", h.SampleDistance,
       orva_geometry_source(b, blkno, b.SampleDistance, "dis", "Distance", "SampleDistance")},
      {"PSize_1", h.PixSiz[1],
       orva_geometry_source(b, blkno, b.PixSiz[1], "pix", "pixel2", "PSize_1")},
      {"PSize_2", h.PixSiz[2],
       orva_geometry_source(b, blkno, b.PixSiz[2], "pix", "pixel1", "PSize_2")},
  };
  for (int k = 0; k < ORVAGEOMETRY_NRANGES; ++k) {
    const auto& check = checks[k];
    // An unset value is passed over without setting its flag, so a later block can still raise the
    // warning.
    if (!check.value.I || orva_geometry_warned[k]) continue;
    const std::string text =
        orva_geometry_implausible(check.quantity, check.value.V, check.source.c_str());
    if (text.empty()) continue;
    // The flag is not tied to a block: once block 1 has warned about WaveLength, block 2 stays
    // silent about it.
    orva_geometry_warned[k] = true;
    libmsg_puts(text.c_str());
  }
}

// Lets each quantity be warned about once more.
void orva_geometry_reset() {
  for (bool& warned : orva_geometry_warned) warned = false;
}
